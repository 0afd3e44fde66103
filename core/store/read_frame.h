// The frame of every read outside the writer thread: a pooled read-only
// connection taken for the body and given back on every path, and a read
// transaction ("BEGIN" ... "COMMIT") for bodies whose statements must see one
// snapshot. "COMMIT" runs whenever "BEGIN" succeeded; no reader ever rolls
// back. A connection still inside a transaction when its body ends (a failed
// "COMMIT", a body that left one open) is closed instead of pooled.
//
// Synchronous: the calling thread blocks; callers run reads on blocking
// threads. Bodies take a Connection& and return Expected<T>.
#pragma once

#include <type_traits>
#include <utility>

#include "base/error.h"
#include "store/reader_pool.h"
#include "store/store.h"

namespace fm::store::read {

namespace detail {
// Gives the connection back, or closes it when a transaction is still open,
// also when the body unwinds.
struct FrameRelease {
    ReaderConn& guard;
    ~FrameRelease() {
        if (guard.conn().in_transaction()) guard.discard();
    }
};
}  // namespace detail

template <typename Body>
auto with_reader(const Store& store, Body&& body) -> std::invoke_result_t<Body, Connection&> {
    auto guard = acquire_reader(store);
    if (!guard) return std::unexpected(std::move(guard.error()));
    detail::FrameRelease release{*guard};
    return std::forward<Body>(body)(guard->conn());
}

template <typename Body>
auto in_read_transaction(Connection& conn, Body&& body) -> std::invoke_result_t<Body, Connection&> {
    if (auto begun = conn.exec_cached("BEGIN"); !begun) return std::unexpected(std::move(begun.error()));
    auto result = std::forward<Body>(body)(conn);
    if (auto committed = conn.exec_cached("COMMIT"); !committed)
        return std::unexpected(std::move(committed.error()));
    return result;
}

}  // namespace fm::store::read

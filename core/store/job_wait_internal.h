// Module-private helpers for maintenance code that blocks on the writer: run
// a one-shot body as a writer job, or as a raw task on the bare connection,
// and wait for its answer. Blocking threads only.
#pragma once

#include <utility>

#include "store/store.h"

namespace fm::store::internal {

template <typename T, typename Body>
Expected<T> run_job_blocking(const Store& store, Durability durability, bool checkpoint,
                             Body body) {
    StepFn<T> fn = [body = std::move(body)](WriteCtx& ctx,
                                            std::uint64_t) mutable -> Expected<JobStep<T>> {
        auto r = body(ctx);
        if (!r) return std::unexpected(std::move(r.error()));
        return JobStep<T>::done(std::move(*r));
    };
    return wait_reply_blocking(submit_job<T>(store, durability, checkpoint, std::move(fn)));
}

template <typename T, typename Body>
Expected<T> run_raw_blocking(const Store& store, Body body) {
    auto [tx, rx] = oneshot<Expected<T>>();
    submit_raw(store, [tx = std::move(tx), body = std::move(body)](Connection& conn) mutable {
        (void)tx.send(body(conn));
    });
    return wait_reply_blocking<T>(std::move(rx));
}

}  // namespace fm::store::internal

// MessageView: one live message list opened with Core::open_view. The host
// holds it by std::shared_ptr and calls it from any thread.
//
// A view's rows are addressed by position (from 0) in the list's current
// order. Its id, grouping and unread-only setting never change; changes of
// its rows are announced with CoreObserver::on_view_rows_changed under its
// id, and every window answers the generation it was read at.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "ffi/call_handle.h"
#include "ffi/ffi_error.h"
#include "ffi/row_records.h"
#include "ffi/runtimes.h"

namespace fm::ffi {

struct FfiWindow {
    std::uint64_t total = 0;  // rows in the view now
    std::uint64_t start = 0;  // position of the first row returned
    std::uint64_t generation = 0;
    std::vector<FfiRow> rows;  // in list order
};

struct FfiIndices {
    std::uint64_t total = 0;
    std::uint64_t generation = 0;  // the view's generation at the read
    // One entry per requested message id, in request order; none where the
    // message is not in the view.
    std::vector<std::optional<std::uint64_t>> positions;
};

// The list behind a view: reads of the store on pooled read-only
// connections. Each member is one blocking step, run on the "user"
// runtime's blocking pool, possibly several at once.
class MessageViewSource {
  public:
    virtual ~MessageViewSource() = default;
    virtual Expected<std::uint64_t> count() = 0;
    virtual Expected<std::vector<std::uint64_t>> date_positions(
        std::vector<std::int64_t> timestamps) = 0;
    virtual Expected<std::optional<std::uint64_t>> index_of(std::int64_t message_id) = 0;
    virtual Expected<FfiIndices> indexes_of(std::vector<std::int64_t> messages) = 0;
    virtual Expected<FfiWindow> window(std::uint64_t start, std::uint64_t count, bool related) = 0;
};

class MessageView {
  public:
    MessageView(std::uint64_t id, bool grouped, bool unread_only,
                std::shared_ptr<MessageViewSource> source, std::shared_ptr<Runtimes> runtimes);

    std::uint64_t id() const { return id_; }
    bool is_grouped() const { return grouped_; }
    bool is_unread_only() const { return unread_only_; }

    // Awaited methods: answered on a core thread, in any order among
    // themselves; after shutdown cancelled "core shut down".
    CallHandle count(Completion<std::uint64_t> done) const;
    // One position per timestamp (seconds since 1970), in request order.
    CallHandle date_positions(std::vector<std::int64_t> timestamps,
                              Completion<std::vector<std::uint64_t>> done) const;
    CallHandle index_of(std::int64_t message_id,
                        Completion<std::optional<std::uint64_t>> done) const;
    CallHandle indexes_of(std::vector<std::int64_t> messages, Completion<FfiIndices> done) const;
    // `related`: also list the related messages of each conversation.
    CallHandle window(std::uint64_t start, std::uint64_t count, bool related,
                      Completion<FfiWindow> done) const;

  private:
    const std::uint64_t id_;
    const bool grouped_;
    const bool unread_only_;
    const std::shared_ptr<MessageViewSource> source_;
    const std::shared_ptr<Runtimes> runtimes_;
};

}  // namespace fm::ffi

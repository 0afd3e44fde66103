#include "ffi/message_view.h"

#include <utility>

#include "ffi/call.h"

namespace fm::ffi {

MessageView::MessageView(std::uint64_t id, bool grouped, bool unread_only,
                         std::shared_ptr<MessageViewSource> source,
                         std::shared_ptr<Runtimes> runtimes)
    : id_(id),
      grouped_(grouped),
      unread_only_(unread_only),
      source_(std::move(source)),
      runtimes_(std::move(runtimes)) {}

CallHandle MessageView::count(Completion<std::uint64_t> done) const {
    return call_blocking<std::uint64_t>(
        runtimes_, RuntimeKind::User, [source = source_] { return source->count(); },
        std::move(done));
}

CallHandle MessageView::date_positions(std::vector<std::int64_t> timestamps,
                                       Completion<std::vector<std::uint64_t>> done) const {
    return call_blocking<std::vector<std::uint64_t>>(
        runtimes_, RuntimeKind::User,
        [source = source_, timestamps = std::move(timestamps)]() mutable {
            return source->date_positions(std::move(timestamps));
        },
        std::move(done));
}

CallHandle MessageView::index_of(std::int64_t message_id,
                                 Completion<std::optional<std::uint64_t>> done) const {
    return call_blocking<std::optional<std::uint64_t>>(
        runtimes_, RuntimeKind::User,
        [source = source_, message_id] { return source->index_of(message_id); }, std::move(done));
}

CallHandle MessageView::indexes_of(std::vector<std::int64_t> messages,
                                   Completion<FfiIndices> done) const {
    return call_blocking<FfiIndices>(
        runtimes_, RuntimeKind::User,
        [source = source_, messages = std::move(messages)]() mutable {
            return source->indexes_of(std::move(messages));
        },
        std::move(done));
}

CallHandle MessageView::window(std::uint64_t start, std::uint64_t count, bool related,
                               Completion<FfiWindow> done) const {
    return call_blocking<FfiWindow>(
        runtimes_, RuntimeKind::User,
        [source = source_, start, count, related] { return source->window(start, count, related); },
        std::move(done));
}

}  // namespace fm::ffi

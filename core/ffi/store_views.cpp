#include "ffi/store_views.h"

#include "store/views/registry.h"
#include "store/views/view_reads.h"

namespace fm::ffi {

FfiRow row_from_store(store::SummaryRow row) {
    FfiRow out;
    out.id = row.id;
    out.account_id = row.account_id;
    out.thread_id = row.thread_id;
    out.date = row.date;
    out.from_name = std::move(row.from_name);
    out.from_addr = std::move(row.from_addr);
    out.subject = std::move(row.subject);
    out.snippet = std::move(row.snippet);
    out.flags = row.flags;
    out.has_attachments = row.has_attachments;
    out.risk_level = row.risk_level;
    out.risk_reasons = row.risk_reasons;
    out.spam_band = row.spam_band == 1   ? FfiSpamBand::Review
                    : row.spam_band == 2 ? FfiSpamBand::Spam
                                         : FfiSpamBand::Ham;
    if (row.spam_reason) {
        constexpr std::uint8_t kKinds = static_cast<std::uint8_t>(FfiSpamReasonKind::Shape) + 1;
        const std::uint8_t kind = row.spam_reason->first;
        if (kind < kKinds)
            out.spam_reason = FfiSpamReason{static_cast<FfiSpamReasonKind>(kind),
                                            std::move(row.spam_reason->second)};
    }
    out.thread_count = row.thread_count;
    out.thread_unread = row.thread_unread;
    out.participants = std::move(row.participants);
    out.thread_has_attachments = row.thread_has_attachments;
    out.thread_flagged = row.thread_flagged;
    out.new_sender_domain = std::move(row.new_sender_domain);
    out.aux_flag = row.aux_flag;
    return out;
}

Expected<store::views::ViewKey> store_view_key(const FfiViewKey& key) {
    namespace v = store::views;
    using K = FfiViewKey;
    v::ViewKey out;
    const auto kind = [&](std::uint8_t k) {
        out.kind = k;
        return out;
    };
    return std::visit(
        [&](const auto& c) -> Expected<v::ViewKey> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, K::UnifiedInbox>) return kind(v::kUnifiedInbox);
            else if constexpr (std::is_same_v<T, K::Mailbox>) {
                out.argument = c.id;
                return kind(v::kMailboxView);
            } else if constexpr (std::is_same_v<T, K::Snoozed>) return kind(v::kSnoozedView);
            else if constexpr (std::is_same_v<T, K::Reminders>) return kind(v::kRemindersView);
            else if constexpr (std::is_same_v<T, K::Outbox>) return kind(v::kSavedView);
            else if constexpr (std::is_same_v<T, K::SavedView>) {
                out.argument = c.id;
                return kind(v::kSavedView);
            } else if constexpr (std::is_same_v<T, K::Role>) {
                if (c.role == FfiMailboxRole::Other)
                    return fail(ErrorCode::InvalidArgument, "a role view needs a role");
                out.role = static_cast<std::uint8_t>(c.role);
                return kind(v::kRoleView);
            } else if constexpr (std::is_same_v<T, K::Flagged>) return kind(v::kFlaggedView);
            else if constexpr (std::is_same_v<T, K::Vips> || std::is_same_v<T, K::Vip>)
                return kind(v::kVipView);
            else if constexpr (std::is_same_v<T, K::Invoices>) return kind(v::kInvoicesView);
            else if constexpr (std::is_same_v<T, K::InvoiceReview>) return kind(v::kInvoiceReviewView);
            else return kind(v::kSpamReviewView);
        },
        key.key);
}

StoreViewSource::~StoreViewSource() {
    if (auto registry = store::views::registry_of(store_)) registry->remove_view(view_id_);
}

Expected<std::uint64_t> StoreViewSource::count() {
    auto registry = store::views::registry_of(store_);
    std::optional<std::uint64_t> n;
    if (registry) n = registry->row_count(static_cast<std::int64_t>(view_id_));
    if (!n) return fail(ErrorCode::NotFound, "view " + std::to_string(view_id_));
    return *n;
}

Expected<std::vector<std::uint64_t>> StoreViewSource::date_positions(std::vector<std::int64_t> timestamps) {
    return store::views::date_positions(store_, view_id_, timestamps);
}

Expected<std::optional<std::uint64_t>> StoreViewSource::index_of(std::int64_t message_id) {
    auto at = store::read::view_position(store_, view_id_, message_id);
    if (!at) return std::unexpected(std::move(at.error()));
    if (!at->found) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(at->position);
}

Expected<FfiIndices> StoreViewSource::indexes_of(std::vector<std::int64_t> messages) {
    auto at = store::read::view_positions(store_, view_id_, messages);
    if (!at) return std::unexpected(std::move(at.error()));
    auto total = count();
    if (!total) return std::unexpected(std::move(total.error()));
    FfiIndices out;
    out.total = *total;
    out.generation = at->generation;
    out.positions = std::move(at->positions);
    return out;
}

Expected<FfiWindow> StoreViewSource::window(std::uint64_t start, std::uint64_t count, bool related) {
    auto rows = store::view_window(store_, view_id_, start, count, related);
    if (!rows) return std::unexpected(std::move(rows.error()));
    FfiWindow out;
    out.total = rows->total;
    out.start = rows->start;
    out.generation = rows->generation;
    out.rows.reserve(rows->rows.size());
    for (auto& row : rows->rows) out.rows.push_back(row_from_store(std::move(row)));
    return out;
}

std::shared_ptr<MessageView> store_message_view(const store::Store& store,
                                                const std::shared_ptr<Runtimes>& runtimes,
                                                std::uint64_t view_id, bool grouped, bool unread_only) {
    return std::make_shared<MessageView>(view_id, grouped, unread_only,
                                         std::make_shared<StoreViewSource>(store, view_id), runtimes);
}

}  // namespace fm::ffi

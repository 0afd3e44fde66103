#include "ffi/sidebar.h"

#include <chrono>
#include <limits>
#include <string>
#include <unordered_map>

#include "store/live_reads.h"
#include "store/sidebar_reads.h"
#include "store/views/account_reads.h"
#include "store/views/view_reads.h"

namespace fm::ffi::mail {
namespace {

std::int64_t now_unix() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

FfiMailboxRole role_of(std::uint8_t code) {
    return code < kFfiMailboxRoleCount - 1 ? static_cast<FfiMailboxRole>(code) : FfiMailboxRole::Other;
}

// The last path component and the parent folder (the account's folder whose
// path is everything before the last delimiter).
void arrange_mailboxes(const std::vector<store::read::MailboxRow>& rows, std::vector<FfiMailbox>& out) {
    std::unordered_map<std::string, std::int64_t> by_path;
    by_path.reserve(rows.size());
    for (const auto& r : rows) by_path.emplace(std::to_string(r.account_id) + '\n' + r.path, r.id);
    out.reserve(rows.size());
    for (const auto& r : rows) {
        FfiMailbox box;
        box.id = r.id;
        box.account_id = r.account_id;
        box.path = r.path;
        box.name = r.path;
        if (r.delimiter && *r.delimiter < 0x80) {
            const std::size_t cut = r.path.rfind(static_cast<char>(*r.delimiter));
            if (cut != std::string::npos && cut + 1 < r.path.size()) {
                box.name = r.path.substr(cut + 1);
                auto parent = by_path.find(std::to_string(r.account_id) + '\n' + r.path.substr(0, cut));
                if (parent != by_path.end()) box.parent_id = parent->second;
            }
        }
        box.role = role_of(r.role);
        box.total_count = r.total_count;
        box.unread_count = r.unread_count;
        box.sort_order = r.sort_order;
        out.push_back(std::move(box));
    }
}

// Everything of the sidebar but the VIPs; the first failing read fails it.
}  // namespace

Expected<FfiSidebar> sidebar_data(const store::Store& store) {
    FfiSidebar out;
    auto accounts = store::read::accounts(store);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    auto mailboxes = store::read::mailboxes(store, std::nullopt);
    if (!mailboxes) return std::unexpected(std::move(mailboxes.error()));
    auto corrections = store::read::drafts_count_corrections(store);
    if (!corrections) return std::unexpected(std::move(corrections.error()));
    for (const auto& [mailbox_id, correction] : *corrections) {
        for (auto& box : *mailboxes) {
            if (box.id != mailbox_id) continue;
            const std::int64_t sum = static_cast<std::int64_t>(box.total_count) + correction;
            box.total_count = sum <= 0                                        ? 0
                            : sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                              : static_cast<std::uint32_t>(sum);
            break;
        }
    }
    auto inbox = store::read::unified_inbox_counts(store);
    if (!inbox) return std::unexpected(std::move(inbox.error()));
    for (const auto& a : *accounts) {
        out.accounts.push_back({a.id, a.display_name, a.address, a.color, a.in_unified, a.is_local, a.enabled});
        if (a.enabled && a.in_unified && !a.is_local) out.unified_inbox = true;
    }
    arrange_mailboxes(*mailboxes, out.mailboxes);
    out.inbox_total = inbox->total;
    out.inbox_unread = inbox->unread;
    auto counters = store::read::sidebar_counters(store, now_unix());
    if (!counters) return std::unexpected(std::move(counters.error()));
    out.snoozed_count = counters->snoozed;
    out.outbox_waiting = counters->outbox_waiting;
    out.outbox_failed = counters->outbox_failed;
    out.reminder_count = counters->reminders;
    out.review_count = counters->review;
    out.invoice_review_count = counters->invoice_review;
    out.invoice_count = counters->invoices;
    auto flagged = store::read::flagged_counts(store);
    if (!flagged) return std::unexpected(std::move(flagged.error()));
    out.flagged_total = flagged->total;
    out.flagged_unread = flagged->unread;
    return out;
}

}  // namespace fm::ffi::mail

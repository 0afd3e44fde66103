#include "store/uid_changes.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "store/ops/fetched.h"
#include "store/ops/membership.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

using Step = Expected<JobStep<std::monostate>>;

// One turn works off at most this many items.
std::uint64_t turn_quota(std::uint64_t budget) {
    return std::max<std::uint64_t>(budget, 1);
}

Expected<void> apply_flag_change(WriteCtx& ctx, std::int64_t mailbox_id, const UidFlagChange& c) {
    auto message = ops::message_by_uid(ctx.conn, mailbox_id, c.uid);
    if (!message) return pass(message);
    if (!*message) return {};
    if (auto r = ops::apply_server_flags(ctx, **message, c.flags); !r) return r;
    if (c.modseq) return ops::set_modseq_by_uid(ctx.conn, mailbox_id, c.uid, *c.modseq);
    return {};
}

Expected<void> apply_label_change(WriteCtx& ctx, std::int64_t mailbox_id, const UidLabelChange& c) {
    auto folder = lookup_mailbox(ctx.caches.mailboxes, mailbox_id);
    if (!folder) return pass(folder);
    auto message = ops::message_by_uid(ctx.conn, mailbox_id, c.uid);
    if (!message) return pass(message);
    if (!*message) return {};
    return ops::apply_gmail_labels(ctx, **message, folder->account_id, mailbox_id, c.labels);
}

// Flag changes, then label changes; the position runs over both lists.
class UidChangesJob {
  public:
    UidChangesJob(std::int64_t mailbox_id, std::vector<UidFlagChange> flags,
                  std::vector<UidLabelChange> labels)
        : mailbox_id_(mailbox_id), flags_(std::move(flags)), labels_(std::move(labels)) {}

    Step step(WriteCtx& ctx, std::uint64_t budget) {
        const std::uint64_t quota = turn_quota(budget);
        const std::size_t total = flags_.size() + labels_.size();
        std::uint64_t handled = 0;
        while (handled < quota && position_ < total) {
            Expected<void> r = position_ < flags_.size()
                                   ? apply_flag_change(ctx, mailbox_id_, flags_[position_])
                                   : apply_label_change(ctx, mailbox_id_, labels_[position_ - flags_.size()]);
            if (!r) return pass(r);
            ++position_;
            ++handled;
        }
        if (position_ < total) return JobStep<std::monostate>::more(handled);
        return JobStep<std::monostate>::done({}, std::max<std::uint64_t>(handled, 1));
    }

  private:
    std::int64_t mailbox_id_;
    std::vector<UidFlagChange> flags_;
    std::vector<UidLabelChange> labels_;
    std::size_t position_ = 0;
};

class VanishedJob {
  public:
    VanishedJob(std::int64_t mailbox_id, std::vector<std::uint32_t> uids,
                std::optional<MailboxSyncState> sync_state)
        : mailbox_id_(mailbox_id), uids_(std::move(uids)), sync_state_(sync_state) {
        // Servers may repeat a UID (VANISHED ranges overlapping EXPUNGE
        // answers); the first occurrence keeps its place.
        std::unordered_set<std::uint32_t> seen;
        seen.reserve(uids_.size());
        auto kept = std::remove_if(uids_.begin(), uids_.end(),
                                   [&](std::uint32_t uid) { return !seen.insert(uid).second; });
        uids_.erase(kept, uids_.end());
    }

    Step step(WriteCtx& ctx, std::uint64_t budget) {
        const std::uint64_t quota = turn_quota(budget);
        std::uint64_t handled = 0;
        // Most folders skip no UID: then no mark needs removing this turn.
        auto marks = any_ignored(ctx.conn);
        if (!marks) return pass(marks);
        while (handled < quota && position_ < uids_.size()) {
            if (auto r = vanish(ctx, uids_[position_], *marks); !r) return pass(r);
            ++position_;
            ++handled;
        }
        if (position_ < uids_.size()) return JobStep<std::monostate>::more(handled);
        if (sync_state_) {
            if (auto r = ops::set_mailbox_sync_state(ctx.conn, mailbox_id_, *sync_state_); !r)
                return pass(r);
        }
        return JobStep<std::monostate>::done({}, std::max<std::uint64_t>(handled, 1));
    }

  private:
    Expected<bool> any_ignored(Connection& conn) {
        auto st = conn.cached("SELECT EXISTS(SELECT 1 FROM mailbox_ignored_uid WHERE mailbox_id = ?1)");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id_);
        auto row = (*st)->step();
        if (!row) return pass(row);
        const bool any = *row && (*st)->int64(0) != 0;
        (*st)->reset();
        return any;
    }

    Expected<void> vanish(WriteCtx& ctx, std::uint32_t uid, bool marks) {
        auto message = ops::message_by_uid(ctx.conn, mailbox_id_, uid);
        if (!message) return pass(message);
        if (*message) {
            if (auto r = ops::unlink_message_mailbox(ctx, **message, mailbox_id_); !r) return pass(r);
        }
        if (!marks) return {};
        auto st = ctx.conn.cached("DELETE FROM mailbox_ignored_uid WHERE mailbox_id = ?1 AND uid = ?2");
        if (!st) return pass(st);
        (*st)->bind(1, mailbox_id_).bind(2, static_cast<std::int64_t>(uid));
        if (auto r = (*st)->run(); !r) return pass(r);
        return {};
    }

    std::int64_t mailbox_id_;
    std::vector<std::uint32_t> uids_;
    std::optional<MailboxSyncState> sync_state_;
    std::size_t position_ = 0;
};

template <typename Job>
ReplyReceiver<std::monostate> submit_sliced(const Store& store, std::int64_t mailbox_id,
                                            std::shared_ptr<Job> job) {
    return submit_job_with_wish<std::monostate>(
        store, Durability::for_mailbox(mailbox_id),
        [job = std::move(job)](WriteCtx& ctx, std::uint64_t budget) { return job->step(ctx, budget); });
}

}  // namespace

ReplyReceiver<std::monostate> apply_uid_changes(const Store& store, std::int64_t mailbox_id,
                                                std::vector<UidFlagChange> flag_changes,
                                                std::vector<UidLabelChange> label_changes) {
    return submit_sliced(store, mailbox_id,
                         std::make_shared<UidChangesJob>(mailbox_id, std::move(flag_changes),
                                                         std::move(label_changes)));
}

ReplyReceiver<std::monostate> apply_uid_labels(const Store& store, std::int64_t mailbox_id,
                                               std::vector<UidLabelChange> label_changes) {
    return apply_uid_changes(store, mailbox_id, {}, std::move(label_changes));
}

ReplyReceiver<std::monostate> apply_vanished_uids(const Store& store, std::int64_t mailbox_id,
                                                  std::vector<std::uint32_t> uids,
                                                  std::optional<MailboxSyncState> sync_state) {
    return submit_sliced(store, mailbox_id,
                         std::make_shared<VanishedJob>(mailbox_id, std::move(uids), sync_state));
}

}  // namespace fm::store

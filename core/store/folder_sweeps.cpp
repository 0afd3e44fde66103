#include "store/folder_sweeps.h"

#include <algorithm>
#include <memory>

#include "store/accounts.h"
#include "store/ops/domains.h"
#include "store/ops/mailbox_removal.h"
#include "store/ops/membership.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

std::uint64_t quota_of(std::uint64_t budget) {
    return std::max<std::uint64_t>(budget, 1);
}

}  // namespace

// ---- orphans ----

OrphanRemovalJob::OrphanRemovalJob(std::int64_t account_id, std::vector<std::int64_t> message_ids)
    : account_id_(account_id), ids_(std::move(message_ids)) {}

Expected<JobStep<std::uint64_t>> OrphanRemovalJob::step(WriteCtx& ctx, std::uint64_t budget) {
    const std::uint64_t quota = quota_of(budget);
    for (std::uint64_t done = 0; done < quota && next_ < ids_.size(); ++done) {
        auto gone = ops::delete_orphan_message(ctx, account_id_, ids_[next_]);
        if (!gone) return pass(gone);
        if (*gone) ++deleted_;
        ++next_;
    }
    if (next_ < ids_.size()) return JobStep<std::uint64_t>::more(quota);
    ids_ = {};
    return JobStep<std::uint64_t>::done(deleted_, quota);
}

// ---- local import ----

LocalImportJob::LocalImportJob(std::int64_t mailbox_id, std::vector<PreparedImport> messages)
    : mailbox_id_(mailbox_id), messages_(std::move(messages)) {
    ids_.reserve(messages_.size());
}

Expected<std::int64_t> LocalImportJob::import_one(WriteCtx& ctx, const PreparedImport& item) {
    auto box = lookup_mailbox(ctx.caches.mailboxes, mailbox_id_);
    if (!box) return pass(box);
    if (!box->account_is_local) {
        return std::unexpected(invalid_argument_with_reason("not a local mailbox", "not_local"));
    }
    auto blob = find_blob_by_hash(ctx.conn, item.source.hash);
    if (!blob) return pass(blob);
    if (*blob) {
        auto st = ctx.conn.cached(
            "SELECT m.id FROM message m JOIN message_mailbox mm ON mm.message_id = m.id AND "
            "mm.mailbox_id = ?2 WHERE m.blob_id = ?1 LIMIT 1");
        if (!st) return pass(st);
        (*st)->bind(1, **blob).bind(2, mailbox_id_);
        auto row = (*st)->step();
        if (!row) return pass(row);
        if (*row) return (*st)->int64(0);
    }
    auto message = ops::insert_message(ctx, box->account_id, item.header);
    if (!message) return pass(message);
    if (item.count_contacts_sent) {
        if (*item.count_contacts_sent) {
            if (auto r = add_sent_contacts(ctx, message->id, std::nullopt, message->date); !r)
                return pass(r);
        } else if (item.header.from) {
            if (auto r = note_received_contact(ctx, box->role, item.header.from->name,
                                               item.header.from->addr, message->date);
                !r) {
                return pass(r);
            }
        }
    }
    auto blob_id = write_blob(ctx, item.source, ctx.clock);
    if (!blob_id) return pass(blob_id);
    {
        auto st = ctx.conn.cached(
            "UPDATE message SET blob_id = ?2, body_state = 1, index_state = 0 WHERE id = ?1");
        if (!st) return pass(st);
        (*st)->bind(1, message->id).bind(2, *blob_id);
        if (auto r = (*st)->run(); !r) return pass(r);
    }
    raise_index_flag(ctx);
    if (auto r = ops::upsert_membership(ctx, *message, mailbox_id_, std::nullopt, std::nullopt, 0,
                                        false);
        !r)
        return pass(r);
    return message->id;
}

Expected<JobStep<std::vector<std::int64_t>>> LocalImportJob::step(WriteCtx& ctx,
                                                                  std::uint64_t budget) {
    const std::uint64_t quota = quota_of(budget);
    for (std::uint64_t done = 0; done < quota && next_ < messages_.size(); ++done) {
        auto id = import_one(ctx, messages_[next_]);
        if (!id) return pass(id);
        ids_.push_back(*id);
        messages_[next_] = {};  // the source bytes are no longer needed
        ++next_;
    }
    if (next_ < messages_.size()) return JobStep<std::vector<std::int64_t>>::more(quota);
    messages_ = {};
    return JobStep<std::vector<std::int64_t>>::done(std::move(ids_), quota);
}

// ---- snooze wake-up ----

Expected<JobStep<std::uint32_t>> SnoozeWakeJob::step(WriteCtx& ctx, std::uint64_t budget) {
    const std::uint64_t quota = quota_of(budget);
    std::vector<std::int64_t> due;
    {
        auto st = ctx.conn.cached(
            "SELECT id FROM message WHERE snoozed_until IS NOT NULL AND snoozed_until <= ?1 ORDER "
            "BY "
            "snoozed_until, id LIMIT ?2");
        if (!st) return pass(st);
        const std::int64_t limit = quota >= static_cast<std::uint64_t>(INT64_MAX)
                                       ? INT64_MAX
                                       : static_cast<std::int64_t>(quota + 1);
        (*st)->bind(1, wake_time_).bind(2, limit);
        while (true) {
            auto row = (*st)->step();
            if (!row) return pass(row);
            if (!*row) break;
            due.push_back((*st)->int64(0));
        }
    }
    const bool more = due.size() > quota;
    if (more) due.resize(quota);
    std::uint32_t woken_now = 0;
    for (std::int64_t id : due) {
        auto meta = load_message_meta(ctx.conn, id);
        if (!meta) return pass(meta);
        if (!*meta) continue;
        MessageMeta& message = **meta;
        std::optional<std::int64_t> inbox;
        for (const auto& [box_id, box] : ctx.caches.mailboxes) {
            if (box.account_id == message.account_id && box.role == mailbox_role::kInbox &&
                (!inbox || box_id < *inbox)) {
                inbox = box_id;
            }
        }
        if (inbox) {
            const std::int64_t listed = message.received > 0 ? message.received : message.date;
            auto st = ctx.conn.cached(
                "UPDATE message_mailbox SET date = ?3 WHERE mailbox_id = ?1 AND message_id = ?2");
            if (!st) return pass(st);
            (*st)->bind(1, *inbox).bind(2, message.id).bind(3, std::max(wake_time_, listed));
            if (auto r = (*st)->run(); !r) return pass(r);
        }
        if (auto r = ops::set_snooze(ctx, message, std::nullopt); !r) return pass(r);
        ++woken_now;
    }
    woken_ += woken_now;
    if (more) return JobStep<std::uint32_t>::more(std::max<std::uint32_t>(woken_now, 1));
    return JobStep<std::uint32_t>::done(woken_, std::max<std::uint64_t>(woken_now, 1));
}

namespace folders {

ReplyReceiver<std::uint64_t> delete_orphan_messages(const Store& store, std::int64_t account_id,
                                                    std::vector<std::int64_t> message_ids) {
    auto job = std::make_shared<OrphanRemovalJob>(account_id, std::move(message_ids));
    return submit_job<std::uint64_t>(
        store, Durability::normal(), true,
        [job](WriteCtx& ctx, std::uint64_t budget) { return job->step(ctx, budget); });
}

ReplyReceiver<std::vector<std::int64_t>> import_local_messages(
    const Store& store, std::int64_t mailbox_id, std::vector<PreparedImport> messages) {
    auto job = std::make_shared<LocalImportJob>(mailbox_id, std::move(messages));
    return submit_job<std::vector<std::int64_t>>(
        store, Durability::for_mailbox(mailbox_id), false,
        [job](WriteCtx& ctx, std::uint64_t budget) { return job->step(ctx, budget); });
}

ReplyReceiver<std::uint32_t> wake_snoozed(const Store& store, std::int64_t wake_time) {
    auto job = std::make_shared<SnoozeWakeJob>(wake_time);
    return submit_job<std::uint32_t>(
        store, Durability::normal(), false,
        [job](WriteCtx& ctx, std::uint64_t budget) { return job->step(ctx, budget); });
}

}  // namespace folders

}  // namespace fm::store

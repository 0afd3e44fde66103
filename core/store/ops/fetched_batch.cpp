#include "store/ops/fetched_batch.h"

#include <algorithm>
#include <memory>

#include "store/ops/mailboxes.h"
#include "store/text_fold.h"

namespace fm::store {

namespace {

template <typename T>
std::unexpected<CoreError> pass(Expected<T>& r) {
    return std::unexpected(std::move(r.error()));
}

}  // namespace

FetchedBatchJob::FetchedBatchJob(FetchedBatch batch) : batch_(std::move(batch)) {
    // Marks are taken from the end, lowest position first.
    std::sort(batch_.domains.begin(), batch_.domains.end(),
              [](const order::DomainMark& a, const order::DomainMark& b) {
                  return order::domain_marks(a, b) < 0;
              });
    out_.stored_ids.reserve(batch_.messages.size());
}

Expected<JobStep<FetchedBatchResult>> FetchedBatchJob::step(WriteCtx& ctx, std::uint64_t budget) {
    std::int64_t floor = 0;
    {
        auto st = ctx.conn.cached("SELECT COALESCE((SELECT MAX(id) FROM message), 0)");
        if (!st) return pass(st);
        auto row = (*st)->step();
        if (!row) return pass(row);
        floor = *row ? (*st)->int64(0) : 0;
    }
    const std::uint64_t quota = std::max<std::uint64_t>(budget, 1);
    std::uint64_t stored = 0;
    while (stored < quota && position_ < batch_.messages.size()) {
        auto box = lookup_mailbox(ctx.caches.mailboxes, batch_.folder_id);
        if (!box) return pass(box);
        const FetchTarget target{box->account_id, box->role};
        auto id = ops::apply_fetched_header(ctx, batch_.folder_id, target, batch_.messages[position_]);
        if (!id) return pass(id);
        out_.stored_ids.push_back(*id);
        if (*id > floor && !first_new_id_) first_new_id_ = *id;
        ++position_;
        ++stored;
    }
    // Sender domains count once their message is stored.
    while (!batch_.domains.empty() && batch_.domains.back().position < position_) {
        const std::string domain = normalize_domain(batch_.domains.back().domain);
        batch_.domains.pop_back();
        if (domain.empty()) continue;
        auto st = ctx.conn.cached(
            "INSERT INTO domain_seen (domain, first_seen, message_count) VALUES (?1, ?2, 1) ON "
            "CONFLICT (domain) DO UPDATE SET message_count = message_count + 1 RETURNING "
            "message_count");
        if (!st) return pass(st);
        (*st)->bind(1, domain).bind(2, ctx.clock);
        auto row = (*st)->step();
        if (!row) return pass(row);
        while (*row) {
            row = (*st)->step();
            if (!row) return pass(row);
        }
    }
    if (position_ < batch_.messages.size()) return JobStep<FetchedBatchResult>::more(stored);
    if (auto r = ops::ignore_uids(ctx.conn, batch_.folder_id, batch_.ignore_uids); !r) return pass(r);
    if (batch_.sync_state) {
        if (auto r = ops::set_mailbox_sync_state(ctx.conn, batch_.folder_id, *batch_.sync_state); !r)
            return pass(r);
    }
    FetchedBatchResult done = std::move(out_);
    out_ = {};
    return JobStep<FetchedBatchResult>::done(std::move(done), std::max<std::uint64_t>(stored, 1));
}

namespace ops {

ReplyReceiver<FetchedBatchResult> store_fetched_batch(const Store& store, FetchedBatch batch) {
    auto job = std::make_shared<FetchedBatchJob>(std::move(batch));
    return submit_job<FetchedBatchResult>(
        store, Durability::normal(), false,
        [job](WriteCtx& ctx, std::uint64_t budget) { return job->step(ctx, budget); });
}

}  // namespace ops

}  // namespace fm::store

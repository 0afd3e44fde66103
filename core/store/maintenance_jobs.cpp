#include "store/maintenance_jobs.h"

#include <utility>

namespace fm::store {
namespace {

// A single-shot full-durability job over a moved-in batch.
template <typename Record, typename Body>
ReplyReceiver<std::uint64_t> submit_seal_batch(const Store& store, std::vector<Record> records,
                                               Body body) {
    return submit_durable<std::uint64_t>(
        store,
        [input = OnceInput<std::vector<Record>>(std::move(records)), body](
            WriteCtx& ctx, std::uint64_t) mutable -> Expected<JobStep<std::uint64_t>> {
            auto batch = input.take();
            if (!batch) return fail(std::move(batch.error()));
            auto changed = body(ctx, std::span<const Record>(*batch));
            if (!changed) return fail(std::move(changed.error()));
            return JobStep<std::uint64_t>::done(*changed);
        });
}

}  // namespace

ReplyReceiver<PackLease> reserve_pack_range(const Store& store, std::uint64_t length,
                                            std::uint32_t compacted, bool sealed) {
    return submit_job<PackLease>(
        store, Durability::normal(), false,
        [used = false, length, compacted, sealed](
            WriteCtx& ctx, std::uint64_t) mutable -> Expected<JobStep<PackLease>> {
            if (std::exchange(used, true)) return fail(writer_stopped_error());
            auto lease = ctx.pack_writer.reserve_region(sealed, length, compacted);
            if (!lease) return fail(std::move(lease.error()));
            return JobStep<PackLease>::done(std::move(*lease));
        });
}

Expected<std::uint64_t> seal_texts(WriteCtx& ctx, std::span<const SealedText> records) {
    std::uint64_t count = 0;
    for (const SealedText& r : records) {
        auto stmt = ctx.conn.cached(
            "UPDATE attachment_text SET sealed = ?2, text = NULL "
            "WHERE attachment_id = ?1 AND text = ?3");
        if (!stmt) return fail(std::move(stmt.error()));
        (*stmt)->bind(1, r.attachment_id).bind_blob(2, r.sealed).bind(3, std::string_view(r.plain));
        auto changed = (*stmt)->run();
        if (!changed) return fail(std::move(changed.error()));
        count += static_cast<std::uint64_t>(*changed);
    }
    return count;
}

ReplyReceiver<std::uint64_t> submit_seal_packs(const Store& store,
                                               std::vector<blobs::SealedPacked> records) {
    return submit_seal_batch(store, std::move(records),
                             [](WriteCtx& ctx, std::span<const blobs::SealedPacked> batch) {
                                 return blobs::seal_packed_blobs(ctx, batch);
                             });
}

ReplyReceiver<std::uint64_t> submit_seal_small_blobs(const Store& store,
                                                     std::vector<blobs::SealedSmall> records) {
    return submit_seal_batch(store, std::move(records),
                             [](WriteCtx& ctx, std::span<const blobs::SealedSmall> batch) {
                                 return blobs::seal_small_blobs(ctx, batch);
                             });
}

ReplyReceiver<std::uint64_t> submit_seal_texts(const Store& store,
                                               std::vector<SealedText> records) {
    return submit_seal_batch(
        store, std::move(records),
        [](WriteCtx& ctx, std::span<const SealedText> batch) { return seal_texts(ctx, batch); });
}

}  // namespace fm::store

#include "store/blob.h"

#include <zstd.h>

#include <cstring>
#include <limits>

#include "store/pack_file.h"
#include "store/pack_writer.h"
#include "store/sealed_form.h"

namespace fm::store {
namespace {

CoreError zstd_error(std::size_t code) {
    return io_error(ZSTD_getErrorName(code));
}

// One compression and one decompression context per thread: building them
// per call costs more than compressing a typical message.
struct ZstdContexts {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    ~ZstdContexts() {
        ZSTD_freeCCtx(cctx);
        ZSTD_freeDCtx(dctx);
    }
};

ZstdContexts& zstd_contexts() {
    thread_local ZstdContexts contexts;
    return contexts;
}

}  // namespace

Expected<PreparedBlob> hash_and_compress(std::span<const std::uint8_t> raw) {
    PreparedBlob out;
    out.hash = fm::crypto::blake3_hash(raw);
    out.raw_len = raw.size();
    out.compressed.resize(ZSTD_compressBound(raw.size()));
    ZSTD_CCtx* cctx = zstd_contexts().cctx;
    if (cctx == nullptr) return fail(CoreError::internal("zstd context"));
    const std::size_t n = ZSTD_compressCCtx(cctx, out.compressed.data(), out.compressed.size(),
                                            raw.data(), raw.size(), kBlobCompressionLevel);
    if (ZSTD_isError(n)) return fail(CoreError::internal(ZSTD_getErrorName(n)));
    out.compressed.resize(n);
    return out;
}

Expected<std::optional<std::int64_t>> find_blob_by_hash(Connection& conn,
                                                        const fm::crypto::Digest32& hash) {
    for (const char* sql : {"SELECT id FROM blob_small WHERE hash = ?1",
                            "SELECT id FROM blob_pack WHERE hash = ?1"}) {
        auto stmt = conn.cached(sql);
        if (!stmt) return fail(std::move(stmt.error()));
        (*stmt)->bind_blob(1, hash);
        auto row = (*stmt)->step();
        if (!row) return fail(std::move(row.error()));
        if (*row) return std::optional<std::int64_t>((*stmt)->int64(0));
    }
    return std::optional<std::int64_t>();
}

Expected<std::int64_t> next_blob_id(Connection& conn) {
    return conn.query_int(
        "SELECT max(coalesce((SELECT max(id) FROM blob_small), 0), "
        "coalesce((SELECT max(id) FROM blob_pack), 0), "
        "coalesce((SELECT blob_floor FROM storage_state WHERE id = 1), 0)) + 1");
}

Expected<std::int64_t> write_blob(WriteCtx& ctx, const PreparedBlob& blob,
                                  std::int64_t created_at) {
    auto existing = find_blob_by_hash(ctx.conn, blob.hash);
    if (!existing) return fail(std::move(existing.error()));
    if (*existing) return **existing;
    // A blob the read side would refuse to decompress is never stored.
    if (blob.raw_len > kMaxBlobRawLength) return fail(CoreError::internal("blob too large"));

    const auto key = ctx.pack_writer.data_key();
    std::vector<std::uint8_t> sealed;
    std::span<const std::uint8_t> stored = blob.compressed;
    if (key) {
        auto s = crypto::seal(*key, crypto::SealBinding::blob(blob.hash), blob.compressed);
        if (!s) return fail(std::move(s.error()));
        sealed = std::move(*s);
        stored = sealed;
    }
    const std::int64_t enc = key ? 1 : 0;
    const std::int64_t id = ctx.next_blob_id;

    if (blob.compressed.size() < kSmallBlobLimit) {
        auto stmt = ctx.conn.cached(
            "INSERT INTO blob_small (id, hash, raw_len, created_at, data, enc) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        if (!stmt) return fail(std::move(stmt.error()));
        (*stmt)->bind(1, id).bind_blob(2, blob.hash);
        (*stmt)->bind(3, static_cast<std::int64_t>(blob.raw_len)).bind(4, created_at);
        (*stmt)->bind_blob(5, stored).bind(6, enc);
        if (auto r = (*stmt)->run(); !r) return fail(std::move(r.error()));
    } else {
        if (stored.size() > kMaxStoredBlobLength) {
            return fail(CoreError::internal("blob too large"));
        }
        auto where = ctx.pack_writer.append(key != nullptr, blob.hash, stored);
        if (!where) return fail(std::move(where.error()));
        auto stmt = ctx.conn.cached(
            "INSERT INTO blob_pack (id, hash, pack, offset, length, raw_len, created_at, enc) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        if (!stmt) return fail(std::move(stmt.error()));
        (*stmt)->bind(1, id).bind_blob(2, blob.hash);
        (*stmt)->bind(3, static_cast<std::int64_t>(where->pack));
        (*stmt)->bind(4, static_cast<std::int64_t>(where->offset));
        (*stmt)->bind(5, static_cast<std::int64_t>(stored.size()));
        (*stmt)->bind(6, static_cast<std::int64_t>(blob.raw_len)).bind(7, created_at).bind(8, enc);
        if (auto r = (*stmt)->run(); !r) return fail(std::move(r.error()));
    }
    ctx.next_blob_id = id + 1;
    return id;
}

Expected<std::optional<BlobRow>> load_blob(Connection& conn, std::int64_t id) {
    auto bad_row = [] { return fail(CoreError::internal("blob row out of range")); };
    {
        auto stmt = conn.cached("SELECT hash, raw_len, data, enc FROM blob_small WHERE id = ?1");
        if (!stmt) return fail(std::move(stmt.error()));
        (*stmt)->bind(1, id);
        auto row = (*stmt)->step();
        if (!row) return fail(std::move(row.error()));
        if (*row) {
            auto hash = hash_from_column((*stmt)->blob(0));
            if (!hash) return fail(std::move(hash.error()));
            const std::int64_t raw_len = (*stmt)->int64(1);
            if (raw_len < 0) return bad_row();
            auto data = (*stmt)->blob(2);
            SmallBlobRow out{*hash, static_cast<std::uint64_t>(raw_len),
                             std::vector<std::uint8_t>(data.begin(), data.end()),
                             (*stmt)->int64(3) != 0};
            return std::optional<BlobRow>(std::move(out));
        }
    }
    auto stmt =
        conn.cached("SELECT hash, pack, offset, length, raw_len, enc FROM blob_pack WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    (*stmt)->bind(1, id);
    auto row = (*stmt)->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return std::optional<BlobRow>();
    auto hash = hash_from_column((*stmt)->blob(0));
    if (!hash) return fail(std::move(hash.error()));
    const std::int64_t pack = (*stmt)->int64(1);
    const std::int64_t offset = (*stmt)->int64(2);
    const std::int64_t length = (*stmt)->int64(3);
    const std::int64_t raw_len = (*stmt)->int64(4);
    if (pack < 0 || pack > std::numeric_limits<std::uint32_t>::max() || offset < 0 || length < 0 ||
        raw_len < 0) {
        return bad_row();
    }
    PackedBlobRow out{*hash,
                      static_cast<std::uint32_t>(pack),
                      static_cast<std::uint64_t>(offset),
                      static_cast<std::uint64_t>(length),
                      static_cast<std::uint64_t>(raw_len),
                      (*stmt)->int64(5) != 0};
    return std::optional<BlobRow>(out);
}

Expected<std::vector<std::uint8_t>> decompress_frame(std::span<const std::uint8_t> frame,
                                                     std::uint64_t raw_len) {
    if (raw_len > kMaxBlobRawLength) return fail(io_error("blob larger than the decoder limit"));
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR) return fail(io_error("Unknown frame descriptor"));
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > raw_len) {
        return fail(io_error("Destination buffer is too small"));
    }
    // Frames of our own writer declare their size, and a damaged row's length
    // must not decide how much we allocate when the frame says less; a frame
    // that declares nothing is still decoded, never past raw_len.
    const std::uint64_t capacity = declared != ZSTD_CONTENTSIZE_UNKNOWN ? declared : raw_len;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(capacity));
    ZSTD_DCtx* dctx = zstd_contexts().dctx;
    if (dctx == nullptr) return fail(CoreError::internal("zstd context"));
    const std::size_t n =
        ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(n)) return fail(zstd_error(n));
    out.resize(n);
    return out;
}

}  // namespace fm::store

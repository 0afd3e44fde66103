#include "store/model_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <zstd.h>

#include "base/base64.h"

namespace fm::store::model_codec {

namespace {

constexpr int kCompressionLevel = 3;
// Received frames may ask for any window; 8 MiB bounds the decoder's memory.
constexpr int kWindowLogMax = 23;

float f32_at(const std::uint8_t* p) {
    std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                         static_cast<std::uint32_t>(p[2]) << 16 |
                         static_cast<std::uint32_t>(p[3]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void put_f32(std::string& out, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

void store_f32(std::uint8_t* p, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((bits >> (8 * i)) & 0xFF);
}

bool valid_weight(float z, float n) {
    return std::isfinite(z) && std::isfinite(n) && std::fabs(z) <= kMaxAbsZ && n >= 0.0f &&
           n <= kMaxN;
}

bool empty_weight(float z, float n) { return z == 0.0f && n == 0.0f; }

struct DCtxFree {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// Inflates one frame into at most `limit` bytes; none on a decoder error.
// Answers the bytes produced, which may stop at the limit.
std::optional<std::string> inflate_limited(std::string_view frame, std::size_t limit) {
    std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
    if (!dctx) return std::nullopt;
    if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kWindowLogMax)))
        return std::nullopt;
    std::string out;
    out.resize(std::min<std::size_t>(limit, 1 << 16));
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    std::size_t produced = 0;
    while (true) {
        if (produced == out.size()) {
            if (out.size() >= limit) break;
            out.resize(std::min(limit, out.size() * 2));
        }
        ZSTD_outBuffer o{out.data() + produced, out.size() - produced, 0};
        const std::size_t rc = ZSTD_decompressStream(dctx.get(), &o, &in);
        if (ZSTD_isError(rc)) return std::nullopt;
        produced += o.pos;
        if (rc == 0) {
            // One frame only: bytes after it are not ours to ignore.
            if (in.pos != in.size) return std::nullopt;
            break;
        }
        if (o.pos == 0 && in.pos == in.size) return std::nullopt;  // truncated frame
    }
    out.resize(produced);
    return out;
}

}  // namespace

std::optional<Varint> read_varint(std::span<const std::uint8_t> bytes, std::size_t pos) {
    std::uint32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        if (pos >= bytes.size()) return std::nullopt;
        const std::uint8_t b = bytes[pos++];
        if (i == 4) {
            if (b >= 16) return std::nullopt;  // no continuation, no bits past 32
            return Varint{value | (static_cast<std::uint32_t>(b) << 28), pos};
        }
        value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) return Varint{value, pos};
    }
    return std::nullopt;
}

std::optional<std::string> pack_entries(std::span<const WeightEntry> entries) {
    if (entries.size() >= (std::uint64_t{1} << 32)) return std::nullopt;
    std::string buf;
    buf.reserve(10 * entries.size() + 5);
    buf.push_back(1);
    const auto count = static_cast<std::uint32_t>(entries.size());
    for (int i = 0; i < 4; ++i) buf.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const WeightEntry& e = entries[i];
        if (i > 0 && e.feature <= previous) return std::nullopt;
        std::uint32_t v = i == 0 ? e.feature : e.feature - previous - 1;
        do {
            std::uint8_t b = v & 0x7F;
            v >>= 7;
            if (v != 0) b |= 0x80;
            buf.push_back(static_cast<char>(b));
        } while (v != 0);
        put_f32(buf, e.z);
        put_f32(buf, e.n);
        previous = e.feature;
    }
    std::string out(ZSTD_compressBound(buf.size()), '\0');
    const std::size_t n =
        ZSTD_compress(out.data(), out.size(), buf.data(), buf.size(), kCompressionLevel);
    if (ZSTD_isError(n)) return std::nullopt;
    out.resize(n);
    return out;
}

std::optional<std::string> encode_weights(std::span<const WeightBlock> rows,
                                          std::uint32_t block_limit, std::size_t byte_budget,
                                          const ModelParams& params) {
    std::vector<const WeightBlock*> used;
    for (const WeightBlock& r : rows) {
        if (r.block < block_limit && r.data.size() == kBlockBytes) used.push_back(&r);
    }
    std::sort(used.begin(), used.end(), [](const WeightBlock* a, const WeightBlock* b) {
        return order::weight_blocks(*a, *b) < 0;
    });
    std::vector<WeightEntry> entries;
    const WeightBlock* last = nullptr;
    for (const WeightBlock* r : used) {
        if (last && last->block == r->block) continue;
        last = r;
        for (std::size_t slot = 0; slot < kSlots; ++slot) {
            const float z = f32_at(r->data.data() + 4 * slot);
            const float n = f32_at(r->data.data() + 256 + 4 * slot);
            if (!valid_weight(z, n) || empty_weight(z, n)) continue;
            entries.push_back({static_cast<std::uint32_t>(r->block * kSlots + slot), z, n});
        }
    }
    auto packed = pack_entries(entries);
    if (!packed) return std::nullopt;
    if (packed->size() > byte_budget && params.lambda1 > 0) {
        std::erase_if(entries, [&](const WeightEntry& e) { return !(std::fabs(e.z) > params.lambda1); });
        packed = pack_entries(entries);
        if (!packed) return std::nullopt;
    }
    while (packed->size() > byte_budget) {
        if (entries.empty()) return std::nullopt;
        const std::uint64_t count = entries.size();
        std::uint64_t keep = static_cast<std::uint64_t>(
            (static_cast<unsigned __int128>(byte_budget) * 85 * count) /
            (static_cast<unsigned __int128>(packed->size()) * 100));
        keep = std::max<std::uint64_t>(keep, 1);
        keep = std::min<std::uint64_t>(keep, count - 1);
        std::sort(entries.begin(), entries.end(), [&](const WeightEntry& a, const WeightEntry& b) {
            return order::weight_magnitude(a, b, params) < 0;
        });
        entries.resize(keep);
        std::sort(entries.begin(), entries.end(), [](const WeightEntry& a, const WeightEntry& b) {
            return order::weight_features(a, b) < 0;
        });
        packed = pack_entries(entries);
        if (!packed) return std::nullopt;
    }
    return base64::encode(*packed);
}

std::optional<std::vector<WeightBlock>> decode_weights(std::string_view text,
                                                       std::uint32_t block_limit,
                                                       std::size_t byte_budget) {
    if (text.size() > 4 * (byte_budget / 3) + 8) return std::nullopt;
    auto compressed = base64::decode_strict(text);
    if (!compressed || compressed->size() > byte_budget) return std::nullopt;
    const std::uint64_t max_packed = std::uint64_t{block_limit} * 832 + 16;
    auto packed = inflate_limited(*compressed, max_packed + 1);
    if (!packed || packed->size() > max_packed || packed->size() < 5 || (*packed)[0] != 1)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(packed->data());
    const std::span<const std::uint8_t> span(bytes, packed->size());
    const std::uint32_t count = static_cast<std::uint32_t>(bytes[1]) |
                                static_cast<std::uint32_t>(bytes[2]) << 8 |
                                static_cast<std::uint32_t>(bytes[3]) << 16 |
                                static_cast<std::uint32_t>(bytes[4]) << 24;
    const std::uint64_t feature_limit = std::uint64_t{block_limit} * kSlots;
    if (count > feature_limit) return std::nullopt;
    std::size_t pos = 5;
    std::vector<WeightBlock> blocks;  // ascending, since features ascend
    std::uint32_t previous = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto v = read_varint(span, pos);
        if (!v) return std::nullopt;
        pos = v->next;
        std::uint64_t feature = v->value;
        if (i > 0) {
            if (previous == UINT32_MAX) return std::nullopt;
            feature = std::uint64_t{previous} + 1 + v->value;
            if (feature > UINT32_MAX) return std::nullopt;
        }
        if (feature >= feature_limit) return std::nullopt;
        if (span.size() - pos < 8) return std::nullopt;
        const float z = f32_at(bytes + pos);
        const float n = f32_at(bytes + pos + 4);
        pos += 8;
        if (!valid_weight(z, n)) return std::nullopt;
        const auto block = static_cast<std::uint32_t>(feature / kSlots);
        const std::size_t slot = feature % kSlots;
        if (blocks.empty() || blocks.back().block != block) {
            blocks.push_back({block, std::vector<std::uint8_t>(kBlockBytes, 0)});
        }
        store_f32(blocks.back().data.data() + 4 * slot, z);
        store_f32(blocks.back().data.data() + 256 + 4 * slot, n);
        previous = static_cast<std::uint32_t>(feature);
    }
    if (pos != span.size()) return std::nullopt;
    return blocks;
}

std::optional<nlohmann::json> spam_model_payload(const Model& model, std::int64_t user_examples,
                                                 std::int64_t trained_until_ms) {
    if (model.model_version != 1) return std::nullopt;
    auto text = encode_weights(model.blocks, kSpamLimits.block_limit, kSpamLimits.byte_budget,
                               kSpamLimits.params);
    if (!text) return std::nullopt;
    nlohmann::json p = nlohmann::json::object();
    p["version"] = 1;
    p["spam_examples"] = std::max<std::int64_t>(model.first_examples, 0);
    p["ham_examples"] = std::max<std::int64_t>(model.second_examples, 0);
    p["user_examples"] = std::max<std::int64_t>(user_examples, 0);
    p["trained_until_ms"] = std::max<std::int64_t>(trained_until_ms, 0);
    p["weights_zstd_b64"] = std::move(*text);
    return p;
}

std::optional<nlohmann::json> invoice_model_payload(const Model& model,
                                                    std::int64_t trained_until_ms) {
    if (model.model_version != 1) return std::nullopt;
    auto text = encode_weights(model.blocks, kInvoiceLimits.block_limit,
                               kInvoiceLimits.byte_budget, kInvoiceLimits.params);
    if (!text) return std::nullopt;
    nlohmann::json p = nlohmann::json::object();
    p["version"] = 1;
    p["invoice_examples"] = std::max<std::int64_t>(model.first_examples, 0);
    p["other_examples"] = std::max<std::int64_t>(model.second_examples, 0);
    p["trained_until_ms"] = std::max<std::int64_t>(trained_until_ms, 0);
    p["weights_zstd_b64"] = std::move(*text);
    return p;
}

}  // namespace fm::store::model_codec

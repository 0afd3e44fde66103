#include "store/model_codec.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>

#include "base/base64.h"

namespace fm::store::model_codec {
namespace {

constexpr std::uint32_t kB = kInvoiceLimits.block_limit;
constexpr std::size_t kBudget = kInvoiceLimits.byte_budget;

std::string compress(std::string_view raw) {
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3));
    return out;
}

std::string inflate(std::string_view frame) {
    std::string out(ZSTD_getFrameContentSize(frame.data(), frame.size()), '\0');
    out.resize(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size()));
    return out;
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_f32(std::string& out, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put_u32(out, bits);
}

// A packed form written by hand: version, count, then (varint bytes, z, n).
struct RawEntry {
    std::string varint;
    float z = 1;
    float n = 1;
};
std::string packed(std::uint32_t count, const std::vector<RawEntry>& entries, char version = 1) {
    std::string out(1, version);
    put_u32(out, count);
    for (const auto& e : entries) {
        out += e.varint;
        put_f32(out, e.z);
        put_f32(out, e.n);
    }
    return out;
}

std::string text_of(std::string_view raw) { return base64::encode(compress(raw)); }

WeightBlock block_with(std::uint32_t block, std::map<std::size_t, std::pair<float, float>> slots) {
    WeightBlock b{block, std::vector<std::uint8_t>(kBlockBytes, 0)};
    for (const auto& [slot, w] : slots) {
        std::memcpy(b.data.data() + 4 * slot, &w.first, 4);
        std::memcpy(b.data.data() + 256 + 4 * slot, &w.second, 4);
    }
    return b;
}

std::vector<WeightEntry> entries_of(const std::vector<WeightBlock>& blocks) {
    std::vector<WeightEntry> out;
    for (const auto& b : blocks) {
        for (std::size_t s = 0; s < kSlots; ++s) {
            float z, n;
            std::memcpy(&z, b.data.data() + 4 * s, 4);
            std::memcpy(&n, b.data.data() + 256 + 4 * s, 4);
            if (z != 0 || n != 0) out.push_back({static_cast<std::uint32_t>(b.block * 64 + s), z, n});
        }
    }
    return out;
}

TEST(ModelCodec, EmptyModelAndVarints) {
    const std::vector<WeightBlock> zeros{block_with(3, {{0, {0.0f, -0.0f}}})};
    auto text = encode_weights(zeros, kB, kBudget, kInvoiceLimits.params);
    ASSERT_TRUE(text);
    EXPECT_EQ(inflate(*base64::decode_strict(*text)), std::string("\x01\0\0\0\0", 5));
    EXPECT_EQ(decode_weights(*text, kB, kBudget).value(), std::vector<WeightBlock>{});

    const std::vector<WeightEntry> e{{0, 1, 1}, {1, 1, 1}, {5, 1, 1}};
    const std::string raw = inflate(*pack_entries(e));
    ASSERT_EQ(raw.size(), 5u + 3 * 9);
    EXPECT_EQ(raw[5], 0);
    EXPECT_EQ(raw[14], 0);
    EXPECT_EQ(raw[23], 3);
    EXPECT_FALSE(pack_entries(std::vector<WeightEntry>{{5, 1, 1}, {5, 1, 1}}));

    const std::uint8_t five[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    EXPECT_EQ(read_varint(five, 0)->value, 0xFFFFFFFFu);
    const std::uint8_t sixth[] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
    EXPECT_FALSE(read_varint(sixth, 0));
    const std::uint8_t big_fifth[] = {0x80, 0x80, 0x80, 0x80, 0x10};
    EXPECT_FALSE(read_varint(big_fifth, 0));
    const std::uint8_t cut[] = {0x80};
    EXPECT_FALSE(read_varint(cut, 0));
}

TEST(ModelCodec, RoundTripKeepsValidWeightsAndZeroFillsBlocks) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<WeightBlock> rows{
        block_with(9, {{0, {2.0f, 3.0f}}, {63, {-1.5f, 0.0f}}, {5, {nan, 1.0f}}, {6, {1.0f, -1.0f}}}),
        block_with(2, {{1, {1e6f, 1e12f}}}),
        block_with(9, {{1, {7.0f, 7.0f}}}),        // second row of block 9: skipped
        block_with(kB, {{0, {1.0f, 1.0f}}}),       // at the limit: ignored
        WeightBlock{4, std::vector<std::uint8_t>(511, 1)},  // wrong length: ignored
    };
    auto text = encode_weights(rows, kB, kBudget, kInvoiceLimits.params);
    ASSERT_TRUE(text);
    auto blocks = decode_weights(*text, kB, kBudget);
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ((*blocks)[0].block, 2u);
    EXPECT_EQ((*blocks)[1].block, 9u);
    const auto e = entries_of(*blocks);
    // Exactly one row of block 9 contributed; invalid weights were left out.
    const bool first_row = e.size() == 3 && e[1].feature == 9 * 64 && e[2].feature == 9 * 64 + 63;
    const bool second_row = e.size() == 2 && e[1].feature == 9 * 64 + 1;
    EXPECT_TRUE(first_row || second_row);
    EXPECT_EQ(e[0].feature, 2u * 64 + 1);
    EXPECT_EQ(e[0].z, 1e6f);
}

TEST(ModelCodec, HostileTextsAreRefused) {
    const std::string ok = text_of(packed(1, {{"\x05", 1, 1}}));
    ASSERT_TRUE(decode_weights(ok, kB, kBudget));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::string text;
    };
    std::string spaced = ok;
    spaced.insert(4, " ");
    std::string unpadded = ok;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    const Case cases[] = {
        {"n -1", text_of(packed(1, {{"\x05", 1, -1}}))},
        {"z 2e6", text_of(packed(1, {{"\x05", 2e6f, 1}}))},
        {"nan z", text_of(packed(1, {{"\x05", nan, 1}}))},
        {"inf n", text_of(packed(1, {{"\x05", 1, inf}}))},
        {"sixth varint byte", text_of(packed(1, {{std::string("\x80\x80\x80\x80\x80\x00", 6), 1, 1}}))},
        {"trailing bytes", text_of(packed(1, {{"\x05", 1, 1}}) + "x")},
        {"count over B*64", text_of(packed(kB * 64 + 1, {}))},
        {"count over entries", text_of(packed(2, {{"\x05", 1, 1}}))},
        {"first byte 2", text_of(packed(0, {}, 2))},
        {"too short", text_of(std::string("\x01\0\0", 3))},
        {"feature at limit", text_of(packed(1, {{"\x80\x80\x10", 1, 1}}))},  // 262144
        {"gap overflows", text_of(packed(2, {{"\x05", 1, 1}, {"\xFF\xFF\xFF\xFF\x0F", 1, 1}}))},
        {"value cut", text_of(packed(1, {{"\x05", 1, 1}}).substr(0, 12))},
        {"white space", spaced},
        {"no padding", unpadded},
        {"not zstd", base64::encode("\x01\0\0\0\0")},
        {"frame plus junk", base64::encode(compress(packed(0, {})) + "zz")},
        {"over the length limit", std::string(4 * (kBudget / 3) + 9, 'A')},
    };
    for (const auto& c : cases) EXPECT_FALSE(decode_weights(c.text, kB, kBudget)) << c.name;

    // A frame that inflates far past the limit is cut off at the limit.
    std::string huge(64u << 20, '\0');
    huge[0] = 1;
    const std::string bomb = text_of(huge);
    EXPECT_LT(bomb.size(), 20000u);
    EXPECT_FALSE(decode_weights(bomb, kB, kBudget));
}

TEST(ModelCodec, LambdaFilterComesFirst) {
    std::mt19937 rng(3);
    std::vector<WeightBlock> rows;
    for (std::uint32_t b = 0; b < 200; ++b) {
        std::map<std::size_t, std::pair<float, float>> slots;
        for (std::size_t s = 0; s < kSlots; ++s) {
            const float z = std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
            slots[s] = {z, std::uniform_real_distribution<float>(0.0f, 50.0f)(rng)};
        }
        rows.push_back(block_with(b, slots));
    }
    std::size_t strong = 0;
    for (const auto& e : entries_of(rows)) strong += std::fabs(e.z) > 1.0f;
    // A budget between the filtered and the unfiltered size.
    const std::size_t full = pack_entries(entries_of(rows))->size();
    const std::size_t budget = full * 3 / 4;
    auto text = encode_weights(rows, kB, budget, kInvoiceLimits.params);
    ASSERT_TRUE(text);
    const auto kept = entries_of(*decode_weights(*text, kB, budget));
    for (const auto& e : kept) EXPECT_GT(std::fabs(e.z), 1.0f);
    EXPECT_EQ(kept.size(), strong);
}

TEST(ModelCodec, FullSpamModelFitsAndKeepsTheStrongest) {
    std::mt19937_64 rng(11);
    std::vector<WeightBlock> rows;
    rows.reserve(kSpamLimits.block_limit);
    std::uniform_real_distribution<float> z(-50.0f, 50.0f), n(0.0f, 1e6f);
    for (std::uint32_t b = 0; b < kSpamLimits.block_limit; ++b) {
        WeightBlock row{b, std::vector<std::uint8_t>(kBlockBytes)};
        for (std::size_t s = 0; s < kSlots; ++s) {
            const float zv = z(rng), nv = n(rng);
            std::memcpy(row.data.data() + 4 * s, &zv, 4);
            std::memcpy(row.data.data() + 256 + 4 * s, &nv, 4);
        }
        rows.push_back(std::move(row));
    }
    auto text = encode_weights(rows, kSpamLimits.block_limit, kSpamLimits.byte_budget,
                               kSpamLimits.params);
    ASSERT_TRUE(text);
    const auto compressed = base64::decode_strict(*text);
    EXPECT_LE(compressed->size(), kSpamLimits.byte_budget);
    auto blocks = decode_weights(*text, kSpamLimits.block_limit, kSpamLimits.byte_budget);
    ASSERT_TRUE(blocks);
    const auto all = entries_of(rows);
    const auto kept = entries_of(*blocks);
    ASSERT_FALSE(kept.empty());
    ASSERT_LT(kept.size(), all.size());
    // Every kept entry is the original weight, bit for bit.
    std::vector<bool> is_kept(all.size());
    for (const auto& k : kept) {
        const auto& o = all[k.feature];
        EXPECT_EQ(std::memcmp(&o, &k, sizeof k), 0);
        is_kept[k.feature] = true;
    }
    // No dropped weight is stronger than a kept one.
    const auto& p = kSpamLimits.params;
    float weakest_kept = std::numeric_limits<float>::infinity();
    float strongest_dropped = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const float m = order::weight_magnitude_of(all[i], p);
        if (is_kept[i]) weakest_kept = std::min(weakest_kept, m);
        else strongest_dropped = std::max(strongest_dropped, m);
    }
    EXPECT_GE(weakest_kept, strongest_dropped);

    Model model{rows, 10, 20, 1};
    auto payload = spam_model_payload(model, 3, 1700000000000);
    ASSERT_TRUE(payload);
    const std::string dumped = payload->dump();
    EXPECT_EQ(dumped.substr(0, 40), R"({"ham_examples":20,"spam_examples":10,"t)");
    EXPECT_EQ((*payload)["weights_zstd_b64"], *text);
    model.model_version = 2;
    EXPECT_FALSE(spam_model_payload(model, 3, 0));
    model.model_version = 1;
    auto invoice = invoice_model_payload(Model{{}, 1, 2, 1}, 5);
    ASSERT_TRUE(invoice);
    EXPECT_EQ(invoice->dump().substr(0, 21), R"({"invoice_examples":1)");
}

}  // namespace
}  // namespace fm::store::model_codec

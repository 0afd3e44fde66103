#include "url/percent_encoding.h"

#include <array>
#include <cstdint>

#include "base/text.h"

namespace fm::url {
namespace {

constexpr std::size_t kSetCount = 8;

// One bit per encode set for each byte value, built once at compile time.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    auto add = [&](int from_set, std::string_view chars) {
        for (char c : chars) {
            for (int s = from_set; s < static_cast<int>(kSetCount); ++s) {
                table[static_cast<unsigned char>(c)] |= static_cast<std::uint8_t>(1u << s);
            }
        }
    };
    for (int b = 0; b < 256; ++b) {
        if (b <= 0x1F || b > 0x7E) table[b] = 0xFF;
    }
    constexpr int kFragment = static_cast<int>(EncodeSet::Fragment);
    constexpr int kQuery = static_cast<int>(EncodeSet::Query);
    constexpr int kSpecialQuery = static_cast<int>(EncodeSet::SpecialQuery);
    constexpr int kPath = static_cast<int>(EncodeSet::Path);
    constexpr int kUserinfo = static_cast<int>(EncodeSet::Userinfo);
    constexpr int kComponent = static_cast<int>(EncodeSet::Component);
    constexpr int kForm = static_cast<int>(EncodeSet::FormUrlencoded);
    // The fragment set is not on the query chain: mark it alone.
    for (char c : std::string_view(" \"<>`")) {
        table[static_cast<unsigned char>(c)] |= static_cast<std::uint8_t>(1u << kFragment);
    }
    // Query and everything derived from it (special-query is a side branch
    // too: only it and nothing after it takes the apostrophe).
    for (char c : std::string_view(" \"#<>")) {
        for (int s : {kQuery, kSpecialQuery, kPath, kUserinfo, kComponent, kForm}) {
            table[static_cast<unsigned char>(c)] |= static_cast<std::uint8_t>(1u << s);
        }
    }
    table[static_cast<unsigned char>('\'')] |= static_cast<std::uint8_t>(1u << kSpecialQuery);
    add(kPath, "?^`{}");
    add(kUserinfo, "/:;=@[\\]|");
    add(kComponent, "$%&+,");
    add(kForm, "!'()~");
    return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

using text::hex_value;

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
    return (kTable[byte] >> static_cast<int>(set)) & 1u;
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (in_encode_set(b, set)) {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
        } else {
            out.push_back(c);
        }
    }
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
    std::string out;
    out.reserve(bytes.size());
    percent_encode_append(out, bytes, set);
    return out;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size()) {
            const int hi = hex_value(input[i + 1]);
            const int lo = hex_value(input[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(input[i]);
    }
    return out;
}

}  // namespace fm::url

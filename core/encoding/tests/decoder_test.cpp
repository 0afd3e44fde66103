#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "encoding/encoding.h"

namespace fm::encoding {
namespace {

using namespace std::string_view_literals;

std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string to_hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Feeds the input in pieces of `piece` bytes through one Decoder.
std::string decode_in_pieces(Encoding e, std::string_view bytes, std::size_t piece) {
    Decoder decoder(e);
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += piece)
        decoder.decode(bytes.substr(i, piece), out, false);
    decoder.decode({}, out, true);
    return out;
}

// Expected outputs written by the text-encoding package's own decoders
// (tools/gen-encoding-indexes/generate.js): every single-byte encoding over
// all 256 bytes, every CJK lead byte against a spread of trail bytes, and
// pseudo-random strings over each decoder's interesting bytes.
TEST(Decoder, MatchesTheReferenceDecoders) {
    std::ifstream file(FM_ENCODING_EXPECTATIONS);
    ASSERT_TRUE(file) << FM_ENCODING_EXPECTATIONS;
    std::string line;
    int rows = 0;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, input_hex, expected_hex;
        std::getline(fields, name, '\t');
        std::getline(fields, input_hex, '\t');
        std::getline(fields, expected_hex, '\t');
        const auto encoding = encoding_for_label(name);
        ASSERT_TRUE(encoding.has_value()) << name;
        const std::string input = from_hex(input_hex);
        EXPECT_EQ(to_hex(decode(*encoding, input)), expected_hex) << name << " " << input_hex;
        EXPECT_EQ(to_hex(decode_in_pieces(*encoding, input, 1)), expected_hex)
            << name << " byte by byte " << input_hex;
        ++rows;
    }
    EXPECT_GT(rows, 4000);
}

TEST(Decoder, Utf8ReplacesEachMaximalSubpartOnce) {
    struct Case {
        std::string_view input, expected;
    };
    const Case cases[] = {
        {"", ""},
        {"a\xC3\xA9z", "a\xC3\xA9z"},
        {"\x80", "\xEF\xBF\xBD"},
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong lead is never valid
        {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE1\x80", "\xEF\xBF\xBD"},  // truncated at the end: one
        {"\xE1\x80"
         "a",
         "\xEF\xBF\xBD"
         "a"},                                                     // truncated before ASCII: one
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF5\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xEF\xBB\xBF"
         "a",
         "\xEF\xBB\xBF"
         "a"},  // BOM kept without sniffing
        {"\0x"sv, "\0x"sv},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_hex(decode(Encoding::Utf8, c.input)), to_hex(c.expected)) << to_hex(c.input);
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << to_hex(c.input);
    }
}

TEST(Decoder, Utf16PairsSurrogatesAndReplacesLoneOnes) {
    struct Case {
        Encoding encoding;
        std::string_view input, expected;
    };
    const Case cases[] = {
        {Encoding::Utf16Le, "A\0"sv, "A"},
        {Encoding::Utf16Be, "\0A"sv, "A"},
        {Encoding::Utf16Le, "\x3D\xD8\x00\xDE"sv, "\xF0\x9F\x98\x80"},
        {Encoding::Utf16Be, "\xD8\x3D\xDE\x00"sv, "\xF0\x9F\x98\x80"},
        {Encoding::Utf16Le,
         "\x3D\xD8"
         "A\0"sv,
         "\xEF\xBF\xBD"
         "A"},
        {Encoding::Utf16Le, "\x00\xDC"sv, "\xEF\xBF\xBD"},
        {Encoding::Utf16Le, "\x3D\xD8"sv, "\xEF\xBF\xBD"},
        {Encoding::Utf16Le, "A"sv, "\xEF\xBF\xBD"},  // odd byte at the end
        {Encoding::Utf16Be, "\xD8\x3D\xD8\x3D\xDE\x00"sv, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_hex(decode(c.encoding, c.input)), to_hex(c.expected)) << to_hex(c.input);
}

TEST(Decoder, BomSniffingChoosesTheEncodingAndDropsTheMark) {
    struct Case {
        std::string_view input;
        Encoding fallback, used;
        std::string_view expected;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBFh\xC3\xA9", Encoding::Windows1252, Encoding::Utf8, "h\xC3\xA9"},
        {"\xFE\xFF\0h"sv, Encoding::Utf8, Encoding::Utf16Be, "h"},
        {"\xFF\xFEh\0"sv, Encoding::Utf8, Encoding::Utf16Le, "h"},
        {"h\xE9", Encoding::Windows1252, Encoding::Windows1252, "h\xC3\xA9"},
        {"\xEF\xBB", Encoding::Utf8, Encoding::Utf8, "\xEF\xBF\xBD"},
        {"", Encoding::Utf16Le, Encoding::Utf16Le, ""},
    };
    for (const auto& c : cases) {
        Encoding used{};
        EXPECT_EQ(decode_with_bom_sniff(c.fallback, c.input, &used), c.expected) << to_hex(c.input);
        EXPECT_EQ(used, c.used) << to_hex(c.input);
    }
}

TEST(Decoder, ReplacementGivesOneCharacterForAnyInput) {
    EXPECT_EQ(decode(Encoding::Replacement, ""), "");
    EXPECT_EQ(decode(Encoding::Replacement, "anything at all"), "\xEF\xBF\xBD");
    EXPECT_EQ(decode_in_pieces(Encoding::Replacement, "anything", 2), "\xEF\xBF\xBD");
}

TEST(Decoder, EveryMultiByteDecoderGivesTheSameTextForEverySplit) {
    struct Case {
        Encoding encoding;
        std::string_view input;
    };
    const Case cases[] = {
        {Encoding::Utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE1\x80z\xF0\x9F"},
        {Encoding::Utf16Le, "a\0\x3D\xD8\x00\xDE\x3D\xD8z\0\x00"sv},
        {Encoding::Gb18030, "a\x81\x30\x81\x30\xB0\xA1\x84\x31\xA4\x39\x81\x30\x81z\x81"},
        {Encoding::Big5, "a\x88\x62\xA4\x40\x81z\xFE"},
        {Encoding::EucJp, "a\xB0\xA1\x8E\xB1\x8F\xB0\xA1\x8Fz\xA1"},
        {Encoding::ShiftJis, "a\x88\x9F\xB1\xF0\x40\x81z\x81"},
        {Encoding::EucKr, "a\xB0\xA1\x81\x41\x81z\xB0"},
        {Encoding::Iso2022Jp, "a\x1B$B0!\x1B(J\\~\x1B(I1\x1B(B\x1B$\x1B(z\x1B"},
    };
    for (const auto& c : cases) {
        const std::string whole = decode(c.encoding, c.input);
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            Decoder decoder(c.encoding);
            std::string out;
            decoder.decode(c.input.substr(0, cut), out, false);
            decoder.decode(c.input.substr(cut), out, true);
            EXPECT_EQ(to_hex(out), to_hex(whole)) << encoding_name(c.encoding) << " cut " << cut;
        }
    }
}

TEST(Decoder, StandardExamplesOfTheCjkDecoders) {
    struct Case {
        Encoding encoding;
        std::string_view input, expected;
    };
    const Case cases[] = {
        // Big5 pointers that stand for two code points.
        {Encoding::Big5, "\x88\x62\x88\x64", "\xC3\x8A\xCC\x84\xC3\x8A\xCC\x8C"},
        // A failed pair gives its ASCII trail back.
        {Encoding::Big5,
         "\x81"
         "A",
         "\xEF\xBF\xBD"
         "A"},
        {Encoding::ShiftJis, "\xF0\x40", "\xEE\x80\x80"},  // user-defined area → PUA
        {Encoding::Gb18030, "\x80", "\xE2\x82\xAC"},
        {Encoding::Gb18030, "\x84\x31\xA4\x39", "\xEF\xBF\xBF"},      // U+FFFF by range
        {Encoding::Gb18030, "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},  // U+10000
        {Encoding::Gb18030, "\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
        {Encoding::Gb18030, "\xE3\x32\x9A\x36", "\xEF\xBF\xBD"},      // past U+10FFFF
        // GB18030-2022 pairs: vertical forms and CJK ideographs, not private use.
        {Encoding::Gb18030, "\xA6\xD9\xA6\xDA\xA6\xF3", "\xEF\xB8\x90\xEF\xB8\x92\xEF\xB8\x99"},
        {Encoding::Gbk, "\xFE\x59\xFE\xA0", "\xE9\xBE\xB4\xE9\xBE\xBB"},
        {Encoding::Iso2022Jp, "\x1B(I!", "\xEF\xBD\xA1"},
        // Two escapes in a row without output between them are an error.
        {Encoding::Iso2022Jp, "\x1B(B\x1B(Ja",
         "\xEF\xBF\xBD"
         "a"},
        {Encoding::Iso2022Jp, "\x0E", "\xEF\xBF\xBD"},
        {Encoding::EucJp, "\x8E\xB1", "\xEF\xBD\xB1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_hex(decode(c.encoding, c.input)), to_hex(c.expected))
            << encoding_name(c.encoding) << " " << to_hex(c.input);
}

}  // namespace
}  // namespace fm::encoding

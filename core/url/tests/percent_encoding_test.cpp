#include "url/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace fm::url {
namespace {

TEST(PercentEncoding, EachSetEncodesExactlyItsCharacters) {
    // The printable ASCII characters each set adds, over C0 controls and
    // non-ASCII which every set encodes.
    struct Case {
        EncodeSet set;
        std::string_view encoded;
    };
    const Case cases[] = {
        {EncodeSet::C0Control, ""},
        {EncodeSet::Fragment, " \"<>`"},
        {EncodeSet::Query, " \"#<>"},
        {EncodeSet::SpecialQuery, " \"#'<>"},
        {EncodeSet::Path, " \"#<>?^`{}"},
        {EncodeSet::Userinfo, " \"#/:;<=>?@[\\]^`{|}"},
        {EncodeSet::Component, " \"#$%&+,/:;<=>?@[\\]^`{|}"},
        {EncodeSet::FormUrlencoded, " !\"#$%&'()+,/:;<=>?@[\\]^`{|}~"},
    };
    for (const auto& c : cases) {
        std::string got;
        for (int b = 0x20; b < 0x7F; ++b) {
            if (in_encode_set(static_cast<unsigned char>(b), c.set))
                got.push_back(static_cast<char>(b));
        }
        EXPECT_EQ(got, c.encoded) << static_cast<int>(c.set);
        for (int b : {0x00, 0x1F, 0x7F, 0x80, 0xFF}) {
            EXPECT_TRUE(in_encode_set(static_cast<unsigned char>(b), c.set)) << b;
        }
    }
}

TEST(PercentEncoding, EncodesBytesUpperCase) {
    EXPECT_EQ(percent_encode("a b\xC3\xBC\x7F", EncodeSet::Path), "a%20b%C3%BC%7F");
    EXPECT_EQ(percent_encode(std::string_view("\0x", 2), EncodeSet::C0Control), "%00x");
    EXPECT_EQ(percent_encode("", EncodeSet::Component), "");
}

TEST(PercentEncoding, DecodesOnlyWellFormedTriplets) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"", ""},       {"%41", "A"},     {"%4a%4A", "JJ"},       {"%", "%"},     {"%4", "%4"},
        {"%zz", "%zz"}, {"%%41", "%A"},   {"%C3%BC", "\xC3\xBC"}, {"a%2", "a%2"}, {"%ff", "\xFF"},
        {"%g1", "%g1"}, {"100%", "100%"}, {"%2541", "%41"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
    EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace fm::url

#include "base/base64.h"

#include <gtest/gtest.h>

namespace fm::base64 {
namespace {

TEST(Base64, EncodesWithPadding) {
    struct Case {
        std::string_view bytes, text;
    };
    constexpr Case cases[] = {{"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},
                              {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.bytes), c.text) << c.text;
        EXPECT_EQ(decode_strict(c.text), std::string(c.bytes)) << c.text;
    }
    std::string out = "data:";
    encode_append(out, "foobar\xff");
    EXPECT_EQ(out, "data:Zm9vYmFy/w==");
    // Every byte value in every position of a group survives the round trip.
    std::string all;
    for (int i = 0; i < 256 * 3; ++i) all.push_back(static_cast<char>(i / 3 + (i % 3) * 85));
    EXPECT_EQ(decode_strict(encode(all)), all);
}

TEST(Base64, StrictDecoderRefusesNonCanonicalText) {
    const char* bad[] = {
        "Zg",        // padding missing
        "Zg=",       // short padding
        "Zh==",      // non-zero bits after the last byte
        "Zm9=",      // same, one pad
        "Zm 9v",     // white space
        "Zm9v\n",    // line break
        "Zm9v====",  // padding alone
        "Z===",      // three pads
        "Zg==Zg==",  // padding inside
        "Zm-v",      // URL alphabet
        "=Zm9",
    };
    for (const char* t : bad) EXPECT_FALSE(decode_strict(t).has_value()) << t;
}

}  // namespace
}  // namespace fm::base64

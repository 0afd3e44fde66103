#include "mime/words.h"

#include <gtest/gtest.h>

namespace fm::mime::words {
namespace {

TEST(EncodedWords, Decoding) {
    struct Case {
        std::string_view value;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"plain text", std::nullopt},
        {"=?x-unknown?Q?abc?=", std::nullopt},
        {"=?UTF-8?Q?caf=C3=A9?=", "café"},
        {"=?utf-8?q?a_b?=", "a b"},
        {"=?Utf-8?b?w6k=?=", "é"},
        // Adjacent words of one charset across a fold, a character split between them.
        {"=?UTF-8?B?w6E=?=\r\n =?UTF-8?Q?=C3?= =?utf-8?Q?=A9x?=", "áéx"},
        // ISO-2022-JP words each end in their own "ESC ( B": decoded one by
        // one, joined without a replacement character between them.
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=",
         "テストテスト"},
        // Shift_JIS keeps joining bytes: a character split between two words.
        {"=?Shift_JIS?Q?=83e=83?= =?shift_jis?Q?X=83g?=", "テスト"},
        // Different charsets: decoded separately, the white space still dropped.
        {"=?iso-8859-1?Q?=E9?= =?UTF-8?Q?=C3=A9?=", "éé"},
        // Literal text around and between words; CR LF removed, the fold space kept.
        {"Re: =?UTF-8?Q?a?= and\r\n =?UTF-8?Q?b?= end", "Re: a and b end"},
        // A word holding a space or lacking "?=" stays literal; scanning goes on.
        {"=?UTF-8?Q?a b?= =?UTF-8?Q?c?=", "=?UTF-8?Q?a b?= c"},
        {"x =?UTF-8?Q?abc", std::nullopt},
        // Directional overrides dropped, controls become spaces.
        {"=?UTF-8?Q?a=E2=80=AEb?=", "ab"},
        {"=?UTF-8?Q?a=09b=00c?=", "a b c"},
        // Missing padding decodes; a character outside the alphabet does not.
        {"=?UTF-8?B?YWJj?= =?UTF-8?B?YQ?=", "abca"},
        {"=?UTF-8?B?Y!Jj?=", std::nullopt},
        // RFC 2231 language suffix, latin1 as windows-1252.
        {"=?ISO-8859-1*de?Q?=80?=", "€"},
        {"=?"
         "?Q?a?=",
         std::nullopt},
        // A lone "=" in Q text stays literal.
        {"=?UTF-8?Q?a=zz?=", "a=zz"},
        {"=?UTF-8?Q?"
         "?=",
         ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_encoded_words(c.value), c.decoded) << c.value;
}

TEST(EncodedWords, OverlongEncodedTextStaysLiteral) {
    const std::string text(kMaxEncodedText + 1, 'a');
    EXPECT_EQ(decode_encoded_words("=?UTF-8?Q?" + text + "?="), std::nullopt);
    EXPECT_EQ(decode_encoded_words("=?UTF-8?Q?" + text.substr(1) + "?="), text.substr(1));
}

}  // namespace
}  // namespace fm::mime::words

namespace fm::mime::words {
namespace {

TEST(EncodedWords, ManyUnclosedWordsScanOnce) {
    // Each "=?" would otherwise scan 4 KiB before giving up.
    std::string value;
    for (int i = 0; i < 200000; ++i) value += "=?a?q?x";
    EXPECT_EQ(decode_encoded_words(value), std::nullopt);
    value += "=?utf-8?q?y?=";
    const auto decoded = decode_encoded_words(value);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->substr(decoded->size() - 8), "=?a?q?xy");
}

}  // namespace
}  // namespace fm::mime::words

#include <gtest/gtest.h>

#include <string>

#include "encoding/encoding.h"
#include "encoding/indexes.h"
#include "encoding/labels_internal.h"

namespace fm::encoding {
namespace {

TEST(EncodingLabels, MapsLabelsAsTheStandardDoes) {
    struct Case {
        std::string_view label;
        std::optional<Encoding> expected;
    };
    const Case cases[] = {
        {"utf-8", Encoding::Utf8},
        {"UTF8", Encoding::Utf8},
        {" \t\n\f\rutf-8\r\n", Encoding::Utf8},
        {"unicode-1-1-utf-8", Encoding::Utf8},
        {"iso-8859-1", Encoding::Windows1252},
        {"latin1", Encoding::Windows1252},
        {"US-ASCII", Encoding::Windows1252},
        {"iso-8859-9", Encoding::Windows1254},
        {"iso-8859-11", Encoding::Windows874},
        {"gbk", Encoding::Gbk},
        {"GB2312", Encoding::Gbk},
        {"gb18030", Encoding::Gb18030},
        {"big5-hkscs", Encoding::Big5},
        {"euc-kr", Encoding::EucKr},
        {"ks_c_5601-1987", Encoding::EucKr},
        {"windows-949", Encoding::EucKr},
        {"iso-2022-kr", Encoding::Replacement},
        {"hz-gb-2312", Encoding::Replacement},
        {"iso-2022-jp", Encoding::Iso2022Jp},
        {"x-sjis", Encoding::ShiftJis},
        {"utf-16", Encoding::Utf16Le},
        {"utf-16be", Encoding::Utf16Be},
        {"koi8-ru", Encoding::Koi8U},
        {"logical", Encoding::Iso8859_8I},
        {"x-user-defined", Encoding::XUserDefined},
        // Not labels: other white space, inner spaces, near misses, overlong.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\vutf-8", std::nullopt},
        {"utf 8", std::nullopt},
        {"utf-7", std::nullopt},
        {"utf-32", std::nullopt},
        {"x-user-defined-and-more", std::nullopt},
        {std::string_view("utf-8\0", 6), std::nullopt},
        {"\xC4\xB1so-8859-1", std::nullopt},  // dotless i must not fold to i
    };
    for (const auto& c : cases) EXPECT_EQ(encoding_for_label(c.label), c.expected) << c.label;
}

TEST(EncodingLabels, TableIsSortedAndEveryLabelResolves) {
    for (std::size_t i = 0; i < detail::label_count(); ++i) {
        if (i > 0) {
            EXPECT_LT(detail::label_at(i - 1), detail::label_at(i));
        }
        EXPECT_TRUE(encoding_for_label(detail::label_at(i)).has_value()) << detail::label_at(i);
    }
}

TEST(EncodingLabels, NamesAreTheStandardsAndMatchTheGeneratedTables) {
    EXPECT_EQ(encoding_name(Encoding::Windows1252), "windows-1252");
    EXPECT_EQ(encoding_name(Encoding::EucKr), "EUC-KR");
    EXPECT_EQ(encoding_name(Encoding::ShiftJis), "Shift_JIS");
    EXPECT_EQ(encoding_name(Encoding::XUserDefined), "x-user-defined");
    EXPECT_EQ(encoding_name(static_cast<Encoding>(kEncodingCount)), "");
    for (std::size_t i = 0; i < detail::kSingleByteCount; ++i)
        EXPECT_EQ(encoding_name(static_cast<Encoding>(i)), detail::kSingleByteNames[i]);
    // Each name is also a label of its own encoding.
    for (std::size_t i = 0; i < kEncodingCount; ++i) {
        const auto e = static_cast<Encoding>(i);
        EXPECT_EQ(encoding_for_label(encoding_name(e)), e) << encoding_name(e);
    }
}

}  // namespace
}  // namespace fm::encoding

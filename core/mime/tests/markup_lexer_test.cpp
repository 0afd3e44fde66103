#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/scan.h"

namespace fm::mime::scan {
namespace {

// One line per token: "T(0,1)", "S:div", "E:p", "O", "X" (end), "M" (too many).
std::vector<std::string> lex(std::string_view in, bool count_only = false) {
    MarkupLexer lx(in, count_only);
    std::vector<std::string> out;
    for (int guard = 0; guard < 100; ++guard) {
        const LexToken t = lx.next_token();
        switch (t.kind) {
            case LexKind::Text:
                out.push_back("T(" + std::to_string(t.start) + "," + std::to_string(t.end) + ")");
                break;
            case LexKind::StartTag:
                out.push_back("S:" + std::string(lx.name()) + (lx.self_closing ? "/" : ""));
                break;
            case LexKind::EndTag:
                out.push_back("E:" + std::string(lx.name()));
                break;
            case LexKind::Other:
                out.push_back(lx.cdata ? "C" + std::to_string(lx.cdata_start) : "O");
                break;
            case LexKind::TooManyAttributes:
                out.push_back("M");
                return out;
            case LexKind::End:
                out.push_back("X");
                return out;
        }
    }
    ADD_FAILURE() << "no end: " << in;
    return out;
}

using Tokens = std::vector<std::string>;

TEST(MarkupLexer, CutsMarkupIntoTokens) {
    struct Case {
        std::string_view in;
        Tokens want;
    };
    const Case cases[] = {
        {"", {"X"}},
        {"a<b", {"T(0,1)", "O", "X"}},  // an unterminated tag is dropped
        {"a < b", {"T(0,5)", "X"}},
        {"a<", {"T(0,2)", "X"}},
        {"a</", {"T(0,3)", "X"}},
        {"<p/>", {"S:p/", "X"}},
        {"<p / >x", {"S:p", "T(6,7)", "X"}},
        {"<!-->x", {"O", "T(5,6)", "X"}},
        {"<!--->x", {"O", "T(6,7)", "X"}},
        {"<!-- a -- b -->c", {"O", "T(15,16)", "X"}},
        {"<!-- a --!>c", {"O", "T(11,12)", "X"}},
        {"<!-- open", {"O", "X"}},
        {"<!DocType html>x", {"O", "T(15,16)", "X"}},
        {"<![CDATA[ a > b ]]>", {"C9", "T(13,19)", "X"}},
        {"<![cdata[x]]>y", {"O", "T(13,14)", "X"}},  // only the exact case opens CDATA
        {"<?xml x?>y", {"O", "T(9,10)", "X"}},
        {"</>x", {"O", "T(3,4)", "X"}},
        {"</ x>y", {"O", "T(5,6)", "X"}},
        {"</DIV foo=1>", {"E:div", "X"}},
        {"<a title='x>y'>z", {"S:a", "T(15,16)", "X"}},
        {"<a title=\"x", {"O", "X"}},  // no closing quote
        {"<abcdefghijklmnopq>", {"S:", "X"}},  // 17 letters: no name kept
        {"<abcdefghijklmnop>", {"S:abcdefghijklmnop", "X"}},
    };
    for (const auto& c : cases) EXPECT_EQ(lex(c.in), c.want) << c.in;
}

TEST(MarkupLexer, RecordsAttributesInSourceOrder) {
    const std::string_view in = "<DIV Class=x =y a = 'q r' b=\"\" c/ d>";
    MarkupLexer lx(in, false);
    ASSERT_EQ(lx.next_token().kind, LexKind::StartTag);
    EXPECT_EQ(lx.name(), "div");
    std::vector<std::pair<std::string_view, std::string_view>> got;
    for (const auto& a : lx.attributes)
        got.emplace_back(lx.slice(a.name_start, a.name_end), lx.slice(a.value_start, a.value_end));
    const std::vector<std::pair<std::string_view, std::string_view>> want = {
        {"Class", "x"}, {"=y", ""}, {"a", "q r"}, {"b", ""}, {"c", ""}, {"d", ""}};
    EXPECT_EQ(got, want);
}

TEST(MarkupLexer, CountOnlyStopsAfterAThousandAttributes) {
    for (const std::size_t n : {std::size_t{1000}, std::size_t{1001}}) {
        std::string tag = "<p";
        for (std::size_t i = 0; i < n; ++i) tag += " a" + std::to_string(i);
        tag += ">x";
        EXPECT_EQ(lex(tag, true).front(), n == 1000 ? "S:p" : "M") << n;
        EXPECT_EQ(lex(tag, false).front(), "S:p") << n;
    }
}

TEST(MarkupLexer, RawModesReadContentUpToTheirEndTag) {
    struct Case {
        std::uint8_t mode;
        std::string_view end_name;
        std::string_view in;
        Tokens want;
    };
    const Case cases[] = {
        {kModeRawText, "style", "a<b>c</STYLE >d", {"T(0,5)", "E:style", "T(14,15)", "X"}},
        {kModeRawText, "style", "</style>d", {"E:style", "T(8,9)", "X"}},  // empty content
        {kModeRawText, "style", "a</styles>b", {"T(0,11)", "X"}},
        {kModeRawText, "style", "a</style", {"T(0,8)", "X"}},  // no byte after the name
        {kModeRawText, "title", "", {"X"}},
        {kModePlaintext, "", "a</plaintext>b", {"T(0,14)", "X"}},
        {kModeScriptData, "script", "a<!--<script></script>--></script>b",
         {"T(0,25)", "E:script", "T(34,35)", "X"}},
        {kModeScriptData, "script", "a<!--</script>b", {"T(0,5)", "E:script", "T(14,15)", "X"}},
        {kModeScriptData, "script", "<!--><script></script>b",
         {"T(0,13)", "E:script", "T(22,23)", "X"}},
        // "-->" ends a double escape too; "</script>" inside one does not end the content.
        {kModeScriptData, "script", "<!--<script>--></script>x",
         {"T(0,15)", "E:script", "T(24,25)", "X"}},
        {kModeScriptData, "script", "<!--<script>a</script>b-->c</script>d",
         {"T(0,27)", "E:script", "T(36,37)", "X"}},
    };
    for (const auto& c : cases) {
        MarkupLexer lx(c.in, false);
        lx.mode = c.mode;
        lx.raw_end_name = c.end_name;
        Tokens got;
        for (int guard = 0; guard < 10; ++guard) {
            const LexToken t = lx.next_token();
            if (t.kind == LexKind::Text)
                got.push_back("T(" + std::to_string(t.start) + "," + std::to_string(t.end) + ")");
            else if (t.kind == LexKind::EndTag)
                got.push_back("E:" + std::string(lx.name()));
            else if (t.kind == LexKind::End) {
                got.push_back("X");
                break;
            } else
                got.push_back("?");
        }
        EXPECT_EQ(got, c.want) << c.in;
    }
}

TEST(MarkupLexer, LimitEndsTheSearchForTags) {
    MarkupLexer lx("ab<p>cd", true);
    lx.limit = 2;
    LexToken t = lx.next_token();
    EXPECT_EQ(t.kind, LexKind::Text);
    EXPECT_EQ(t.end, 2u);
    EXPECT_EQ(lx.next_token().kind, LexKind::End);
    lx.pos = 5;  // a caller may move past the limit
    EXPECT_EQ(lx.next_token().kind, LexKind::End);
}

TEST(MarkupLexer, ClassifiesRawTextElements) {
    struct Case {
        std::string_view name;
        std::uint8_t kind;
    };
    constexpr Case cases[] = {{"xmp", 1},      {"style", 1},    {"title", 1},    {"iframe", 1},
                              {"noembed", 1},  {"noscript", 1}, {"noframes", 1}, {"textarea", 1},
                              {"script", 2},   {"plaintext", 3}, {"STYLE", 0},   {"div", 0},
                              {"", 0},         {"scripts", 0}};
    for (const auto& c : cases) EXPECT_EQ(raw_text_kind(c.name), c.kind) << c.name;
}

}  // namespace
}  // namespace fm::mime::scan

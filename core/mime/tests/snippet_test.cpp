#include <gtest/gtest.h>

#include "mime/snippet.h"

namespace fm::mime::text {
namespace {

// Both entries: the lazy one must agree with the one over all lines.
std::string snippet_of(std::string_view body) {
    const std::string s = build_snippet(split_lines(body));
    EXPECT_EQ(build_snippet_of_text(body), s) << body.substr(0, 60);
    return s;
}

TEST(Snippet, TakesTheNewText) {
    struct Case {
        std::string_view body, snippet;
    };
    constexpr Case cases[] = {
        {"Hi Anna,\n\nthanks!\n\n-- \nBob", "Hi Anna, thanks!"},
        {"Hello\nSent from my iPhone\nmore", "Hello"},
        {"Sent from my iPhone\n\n-----Original Message-----\nx", "Sent from my iPhone x"},
        {"Thanks\nOn Mon, 3 May, Bob\nwrote:\n> quoted\n> more", "Thanks"},
        {"Thanks\n\nAm 3. Mai schrieb Bob:\n> zitiert", "Thanks"},
        {"Ok\nBob <bob@x.test> a \u00E9crit :\n> cit\u00E9", "Ok"},
        {"Top\nFrom: Bob\nSent: Monday\nTo: Anna\n\nold", "Top"},
        {"From: Bob\none\ntwo\nthree\nfour", "From: Bob one two three four"},
        {"> all\n> quoted", "all quoted"},
        {"above\n____________\nbelow", "above"},
        {"above\n_____\nbelow", "above _____ below"},
        {"text\n> -- \nmore", "text"},
        // A line ending in ":" before a quote is taken for an attribution: the
        // main pass finds nothing and the fallback takes every line.
        {"Answer:\n> quoted question", "Answer: quoted question"},
        {"a\u200Bb\u00ADc \u202E d\uFEFF", "abc \u202E d"},
        {"  lots   of\t\tspace  ", "lots of space"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(snippet_of(c.body), c.snippet) << c.body;
}

TEST(Snippet, CutsAtTwoHundredCharacters) {
    const std::string long_word(300, 'x');
    EXPECT_EQ(snippet_of(long_word), std::string(200, 'x'));
    const std::string spaced = std::string(189, 'a') + " " + std::string(100, 'b');
    EXPECT_EQ(snippet_of(spaced), std::string(189, 'a'));
    std::string emoji;
    for (int i = 0; i < 250; ++i) emoji += "\U0001F600";
    const std::string s = snippet_of(emoji);
    EXPECT_EQ(s.size(), 200u * 4);  // characters, not bytes or UTF-16 units
}

TEST(Snippet, LineTests) {
    EXPECT_TRUE(is_separator_line("-----urspr\u00FCngliche nachricht-----"));
    EXPECT_TRUE(is_separator_line("begin forwarded message: x"));
    EXPECT_FALSE(is_separator_line("_________"));
    EXPECT_TRUE(is_attribution_line("el lunes, juan escribi\u00F3:"));
    EXPECT_FALSE(is_attribution_line("bob wrote"));

    struct Case {
        std::string_view line;
        std::optional<QuoteHeaderKind> kind;
    };
    constexpr Case cases[] = {
        {"Objet : Test", QuoteHeaderKind::Other},
        {"Gesendet: Montag", QuoteHeaderKind::SentDate},
        {"  Fr\u00C5n: Bob", QuoteHeaderKind::Sender},
        {"This is not: a header", std::nullopt},
        {"Importance-level-x: 1", std::nullopt},
        {"no colon", std::nullopt},
        {"Asunto/Subject: x", QuoteHeaderKind::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_header_kind(c.line), c.kind) << c.line;

    std::string s;
    EXPECT_EQ(append_collapsed(s, "  a  b "), 3u);
    EXPECT_EQ(append_collapsed(s, "c"), 2u);
    EXPECT_EQ(s, "a b c");
}

}  // namespace
}  // namespace fm::mime::text

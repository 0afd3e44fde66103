#include "html/tokenizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "html/named_references.h"
#include "html/parser.h"
#include "mime/tests/hash_flood.h"

namespace fm::html {
namespace {

using namespace std::string_view_literals;

// Records tokens as short strings: S:name[a=v,...]/ E:name C:text D:... #:comment
// N (null) EOF; character runs are merged so that split points do not show.
class RecordingSink : public TokenSink {
  public:
    SinkAnswer process_token(Token& t) override {
        switch (t.kind) {
            case TokenKind::Characters:
            case TokenKind::NullCharacter:
                if (t.kind == TokenKind::NullCharacter) {
                    add("N");
                } else if (!tokens.empty() && tokens.back().starts_with("C:")) {
                    tokens.back().append(t.text);
                } else {
                    add("C:" + std::string(t.text));
                }
                break;
            case TokenKind::Tag: {
                std::string s = t.tag->kind == TagKind::Start ? "S:" : "E:";
                s += t.tag->name;
                if (!t.tag->attributes.empty()) {
                    s += '[';
                    for (std::size_t i = 0; i < t.tag->attributes.size(); ++i) {
                        if (i) s += ',';
                        s += t.tag->attributes[i].name + "=" + t.tag->attributes[i].value;
                    }
                    s += ']';
                }
                if (t.tag->self_closing) s += '/';
                add(s);
                if (t.tag->kind == TagKind::Start) {
                    if (t.tag->name == "title" || t.tag->name == "textarea")
                        return SinkAnswer::Rcdata;
                    if (t.tag->name == "style" || t.tag->name == "xmp") return SinkAnswer::Rawtext;
                    if (t.tag->name == "script") return SinkAnswer::ScriptData;
                    if (t.tag->name == "plaintext") return SinkAnswer::Plaintext;
                    if (t.tag->name == "svg") foreign = true;
                    if (t.tag->name == "pause") return SinkAnswer::Pause;
                } else if (t.tag->name == "svg") {
                    foreign = false;
                }
                break;
            }
            case TokenKind::Comment:
                add("#:" + std::string(t.text));
                break;
            case TokenKind::Doctype: {
                const Doctype& d = *t.doctype;
                add("D:" + d.name.value_or("-") + "|" + d.public_id.value_or("-") + "|" +
                    d.system_id.value_or("-") + (d.force_quirks ? "|q" : ""));
                break;
            }
            case TokenKind::Eof:
                add("EOF");
                break;
            case TokenKind::ParseError:
                errors.emplace_back(t.text);
                break;
        }
        return SinkAnswer::Continue;
    }
    bool adjusted_current_node_is_foreign() override { return foreign; }
    void end() override { ++ends; }

    std::string joined() const {
        std::string s;
        for (const auto& t : tokens) {
            if (!s.empty()) s += ' ';
            s += t;
        }
        return s;
    }

    std::vector<std::string> tokens;
    std::vector<std::string> errors;
    bool foreign = false;
    int ends = 0;

  private:
    void add(std::string s) { tokens.push_back(std::move(s)); }
};

std::string tokenize(std::string_view input, TokenizerOptions options = {}) {
    RecordingSink sink;
    Tokenizer tok(sink, options);
    BufferQueue q;
    q.push_back(input);
    EXPECT_EQ(tok.end(q), FeedResult::Done);
    EXPECT_EQ(sink.ends, 1);
    return sink.joined();
}

// Feeds the input split at every byte position; the tokens must not change.
std::string tokenize_split_everywhere(std::string_view input) {
    const std::string whole = tokenize(input);
    for (std::size_t cut = 1; cut < input.size(); ++cut) {
        RecordingSink sink;
        Tokenizer tok(sink);
        BufferQueue q;
        q.push_back(input.substr(0, cut));
        tok.feed(q);
        q.push_back(input.substr(cut));
        tok.end(q);
        EXPECT_EQ(sink.joined(), whole) << "split at " << cut << " of " << input;
    }
    return whole;
}

struct Case {
    std::string_view input;
    std::string_view tokens;
};

TEST(Tokenizer, TokenTable) {
    const Case cases[] = {
        {"", "EOF"},
        {"plain text", "C:plain text EOF"},
        {"<p>hi</p>", "S:p C:hi E:p EOF"},
        {"<P CLASS=a Id='b' data-x=\"c d\">", "S:p[class=a,id=b,data-x=c d] EOF"},
        {"<br/>", "S:br/ EOF"},
        {"<a b c=d e>", "S:a[b=,c=d,e=] EOF"},
        {"<a x=1 x=2 X=3>", "S:a[x=1] EOF"},
        {"</p foo=bar>", "E:p[foo=bar] EOF"},
        {"a<b", "C:a EOF"},
        {"a<", "C:a< EOF"},
        {"a</", "C:a</ EOF"},
        {"</>x", "C:x EOF"},
        {"< p>", "C:< p> EOF"},
        {"<3", "C:<3 EOF"},
        {"</3>", "#:3 EOF"},
        {"<?xml version?>", "#:?xml version? EOF"},
        {"<!-- c -->", "#: c  EOF"},
        {"<!---->", "#: EOF"},
        {"<!-->", "#: EOF"},
        {"<!--->", "#: EOF"},
        {"<!-- a -- b --!>x", "#: a -- b  C:x EOF"},
        {"<!-- <!-- x -->", "#: <!-- x  EOF"},
        {"<!-- unterminated", "#: unterminated EOF"},
        {"<!x>", "#:x EOF"},
        {"<![CDATA[x]]>", "#:[CDATA[x]] EOF"},
        {"<!DOCTYPE html>", "D:html|-|- EOF"},
        {"<!doctype HTML SYSTEM 'about:legacy-compat'>", "D:html|-|about:legacy-compat EOF"},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://x\">",
         "D:html|-//W3C//DTD HTML 4.01//EN|http://x EOF"},
        {"<!DOCTYPE>", "D:-|-|-|q EOF"},
        {"<!DOCTYPE html bogus>", "D:html|-|-|q EOF"},
        {"<!DOCTYPE html PUBLIC>", "D:html|-|-|q EOF"},
        {"<!DOCTYPE html", "D:html|-|-|q EOF"},
        {"a\r\nb\rc", "C:a\nb\nc EOF"},
        {"a\0b"sv, "C:a N C:b EOF"},
        {"<a\0b>"sv,
         "S:a\xEF\xBF\xBD"
         "b EOF"},
        {"<div", "EOF"},
        {"<div a='x", "EOF"},
        {"<title><b>&amp;</title>", "S:title C:<b>& E:title EOF"},
        {"<title>a</titlex></title>", "S:title C:a</titlex> E:title EOF"},
        {"<style>a</b>&amp;</style>", "S:style C:a</b>&amp; E:style EOF"},
        {"<script>a<!--<script></script>-->b</script>",
         "S:script C:a<!--<script></script>-->b E:script EOF"},
        {"<script>x</SCRIPT >", "S:script C:x E:script EOF"},
        {"<plaintext></plaintext>&amp;", "S:plaintext C:</plaintext>&amp; EOF"},
        {"<textarea>\0</textarea>"sv, "S:textarea C:\xEF\xBF\xBD E:textarea EOF"},
        {"<svg><![CDATA[a<b]]]>c</svg><![CDATA[d]]>", "S:svg C:a<b]c E:svg #:[CDATA[d]] EOF"},
        {"<svg><![CDATA[open", "S:svg C:open EOF"},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenize(c.input), c.tokens) << c.input;
}

TEST(Tokenizer, CharacterReferences) {
    const Case cases[] = {
        {"&amp;&lt;&gt;&quot;&apos;", "C:&<>\"' EOF"},
        {"&amp", "C:& EOF"},
        {"&ampx", "C:&x EOF"},
        {"&notit;", "C:\xC2\xACit; EOF"},  // longest match "&not"
        {"&notin;", "C:\xE2\x88\x89 EOF"},
        {"&NotEqualTilde;", "C:\xE2\x89\x82\xCC\xB8 EOF"},
        {"&bogus;", "C:&bogus; EOF"},
        {"& x", "C:& x EOF"},
        {"&#65;&#x41;&#X61;", "C:AAa EOF"},
        {"&#65", "C:A EOF"},
        {"&#;&#x;", "C:&#;&#x; EOF"},
        {"&#0;", "C:\xEF\xBF\xBD EOF"},
        {"&#xD800;", "C:\xEF\xBF\xBD EOF"},
        {"&#x110000;", "C:\xEF\xBF\xBD EOF"},
        {"&#99999999999999999999;", "C:\xEF\xBF\xBD EOF"},
        {"&#128;&#x9f;", "C:\xE2\x82\xAC\xC5\xB8 EOF"},
        {"&#x1F600;", "C:\xF0\x9F\x98\x80 EOF"},
        {"<a href='?a=1&amp=2&copy=3&copy;'>", "S:a[href=?a=1&amp=2&copy=3\xC2\xA9] EOF"},
        {"<a t=&amp;x>", "S:a[t=&x] EOF"},
        {"<a t=&ampx>", "S:a[t=&ampx] EOF"},
        {"<a t='&lt'>", "S:a[t=<] EOF"},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenize(c.input), c.tokens) << c.input;
}

TEST(Tokenizer, NamedReferenceTableIsTheStandardsAndSorted) {
    const auto table = named_references();
    ASSERT_EQ(table.size(), 2231u);
    for (std::size_t i = 1; i < table.size(); ++i)
        EXPECT_LT(std::string_view(table[i - 1].name), std::string_view(table[i].name));
}

TEST(Tokenizer, EverySplitPointGivesTheSameTokens) {
    const std::string_view inputs[] = {
        "<!DOCTYPE html PUBLIC \"p\" 'q'><p class=\"a&amp;b\" id=x>t&notin;&#x41;\r\n</p>",
        "<!-- c --><![CDATA[x]]><?pi?></a b>",
        "<svg><![CDATA[x]]></svg>&notit;&amp",
        "<script>a<!--<script>-->b</script><title>&lt;</title>",
        "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC <b>\xF0\x9F\x98\x80</b>",
    };
    for (auto in : inputs) tokenize_split_everywhere(in);
}

TEST(Tokenizer, LeadingByteOrderMarkIsDroppedOnlyAtTheStart) {
    EXPECT_EQ(tokenize("\xEF\xBB\xBFx\xEF\xBB\xBF"), "C:x\xEF\xBB\xBF EOF");
    TokenizerOptions keep;
    keep.discard_bom = false;
    EXPECT_EQ(tokenize("\xEF\xBB\xBFx", keep), "C:\xEF\xBB\xBFx EOF");
}

TEST(Tokenizer, InvalidUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(tokenize("a\xFF"
                       "b\xE2\x82"
                       "c\xC3"),
              "C:a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xEF\xBF\xBD EOF");
    // A character split across two buffers is joined, not replaced.
    RecordingSink sink;
    Tokenizer tok(sink);
    BufferQueue q;
    q.push_back("x\xE2\x82");
    tok.feed(q);
    q.push_back("\xAC");
    tok.end(q);
    EXPECT_EQ(sink.joined(), "C:x\xE2\x82\xAC EOF");
}

TEST(Tokenizer, InitialStateAndLastStartTagForFragments) {
    TokenizerOptions o;
    o.initial_state = TokenizerState::Rcdata;
    o.last_start_tag = "textarea";
    EXPECT_EQ(tokenize("a<b>&amp;</textarea>c", o), "C:a<b>& E:textarea C:c EOF");
    o.last_start_tag.reset();
    EXPECT_EQ(tokenize("a</textarea>", o), "C:a</textarea> EOF");
}

TEST(Tokenizer, PauseReturnsControlAndResumes) {
    RecordingSink sink;
    Tokenizer tok(sink);
    BufferQueue q;
    q.push_back("a<pause>b<i>c");
    EXPECT_EQ(tok.feed(q), FeedResult::Paused);
    EXPECT_EQ(sink.joined(), "C:a S:pause");
    EXPECT_EQ(tok.feed(q), FeedResult::NeedMoreInput);
    EXPECT_EQ(tok.end(q), FeedResult::Done);
    EXPECT_EQ(sink.joined(), "C:a S:pause C:b S:i C:c EOF");
}

// The display conversion tests whether a cut point is a clean token boundary
// by feeding a prefix, then "<p>", without ending the input.
TEST(Tokenizer, PrefixThenStartTagProbe) {
    auto probe = [](std::string_view prefix) {
        RecordingSink sink;
        Tokenizer tok(sink);
        BufferQueue q;
        q.push_back(prefix);
        tok.feed(q);
        const std::size_t before = sink.tokens.size();
        q.push_back("<p>");
        tok.feed(q);
        for (std::size_t i = before; i < sink.tokens.size(); ++i)
            if (!sink.tokens[i].starts_with("C:")) return sink.tokens[i] == "S:p";
        return false;
    };
    EXPECT_TRUE(probe("<div>"));
    EXPECT_TRUE(probe("text &amp"));
    EXPECT_FALSE(probe("<div class=\"a"));
    EXPECT_FALSE(probe("<!-- x"));
    EXPECT_FALSE(probe("<div"));
}

TEST(Tokenizer, ManyAttributesStayLinearAndDeduplicated) {
    std::string tag = "<x";
    for (int i = 0; i < 20000; ++i) tag += " a" + std::to_string(i % 10000) + "=v";
    tag += ">";
    RecordingSink sink;
    Tokenizer tok(sink);
    BufferQueue q;
    q.push_back(tag);
    tok.end(q);
    EXPECT_EQ(sink.errors.size(), 10000u);
    ASSERT_EQ(sink.tokens.size(), 2u);
}

// Attribute names are outside input and key the sets that find repeated
// names, in the tokenizer (one tag) and in the tree (a repeated <html> tag
// merging its attributes into the first). Names chosen to collide under an
// unkeyed hash must not make either quadratic. Compared with as many names
// that do not collide (the chosen bytes reversed).
TEST(Tokenizer, CollidingAttributeNamesStayLinear) {
    constexpr std::size_t kCount = 10000;
    const auto names = mime::testing::strings_colliding_under_std_hash("", "", kCount, [](char c) {
        return c > ' ' && c <= '~' && !(c >= 'A' && c <= 'Z') &&
               std::string_view("/>=\"'<").find(c) == std::string_view::npos;
    });
    if (!mime::testing::all_hash_alike(names))
        GTEST_SKIP() << "this standard library hashes strings differently";
    std::string colliding, plain;
    for (const auto& n : names) {
        colliding += " " + n;
        plain += " " + std::string(n.rbegin(), n.rend());
    }
    struct Case {
        const char* what;
        std::string (*document)(const std::string& attributes);
    };
    const Case cases[] = {
        {"one tag", [](const std::string& a) { return "<p" + a + ">"; }},
        {"repeated html tag", [](const std::string& a) { return "<html" + a + "><html" + a + ">"; }},
    };
    for (const auto& c : cases) {
        const auto time = [&](const std::string& attributes) {
            const std::string html = c.document(attributes);
            const auto start = std::chrono::steady_clock::now();
            const Dom dom = parse_document(html);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            std::size_t most = 0;
            for (std::uint32_t i = 0; i < dom.node_count(); ++i)
                most = std::max(most, dom.node(i).attributes.size());
            EXPECT_EQ(most, kCount) << c.what;
            return elapsed;
        };
        const auto plain_time = time(plain);
        const auto colliding_time = time(colliding);
        EXPECT_LT(colliding_time, 10 * plain_time + std::chrono::milliseconds(500)) << c.what;
    }
}

}  // namespace
}  // namespace fm::html

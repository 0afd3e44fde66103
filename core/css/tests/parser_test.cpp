#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "css/parser.h"
#include "css/rules.h"
#include "css/serialize.h"

namespace fm::css {
namespace {

// Serialises what is left of a stretch, blocks included, skipping comments
// and writing white space as one space.
std::string rest(Parser& p) {
    std::string out;
    for (;;) {
        auto t = p.next_including_whitespace();
        if (!t) return out;
        serialize_token(**t, out, p.source());
        if ((*t)->opens_block()) {
            const TokenType type = (*t)->type;
            (void)p.parse_nested_block([&](Parser& inner) { out += rest(inner); });
            out += type == TokenType::OpenSquare ? "]" : type == TokenType::OpenCurly ? "}" : ")";
        }
    }
}

std::vector<std::string> top_level_tokens(std::string_view css) {
    Parser p(css);
    std::vector<std::string> out;
    for (auto t = p.next(); t; t = p.next()) {
        std::string s;
        serialize_token(**t, s);
        out.push_back(s);
    }
    return out;
}

TEST(Parser, SkipsUnreadBlocksWhole) {
    using V = std::vector<std::string>;
    EXPECT_EQ(top_level_tokens("a /* c */ f(b c) d"), (V{"a", "f(", "d"}));
    // Closing tokens of another kind inside a block are ordinary tokens.
    EXPECT_EQ(top_level_tokens("( [ ) ] ) x"), (V{"(", "x"}));
    EXPECT_EQ(top_level_tokens("{ a ; } ; ] )"), (V{"{", ";", "]", ")"}));
    // A block left open runs to the end of the text.
    EXPECT_EQ(top_level_tokens("a ( b [ c"), (V{"a", "("}));
}

TEST(Parser, ReadsNestedBlocksAndStopsAtTheirEnd) {
    Parser p("calc( 1px + ( 2 * 3 ) ) after");
    auto f = p.next();
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)->type, TokenType::Function);
    std::string inner;
    auto r = p.parse_nested_block([&](Parser& block) -> Result<int> {
        auto first = block.next();
        if (!first) return std::unexpected(first.error());
        inner = rest(block);
        EXPECT_FALSE(block.next());  // stays at the end of the block
        return 7;
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 7);
    EXPECT_EQ(inner, " + ( 2 * 3 ) ");
    EXPECT_EQ(p.expect_ident().value_or(""), "after");
    EXPECT_TRUE(p.is_exhausted());
    // Without a block to read, parse_nested_block refuses.
    EXPECT_FALSE(p.parse_nested_block([](Parser&) {}));
}

TEST(Parser, EnforcesTheNestingLimitWithoutRecursingWhileSkipping) {
    // Reads every block recursively; answers the deepest level reached.
    struct Walker {
        static Result<std::size_t> walk(Parser& p) {
            std::size_t deepest = p.depth();
            for (auto t = p.next(); t; t = p.next()) {
                if (!(*t)->opens_block()) continue;
                auto r = p.parse_nested_block([](Parser& inner) { return walk(inner); });
                if (!r) return r;
                deepest = std::max(deepest, *r);
            }
            return deepest;
        }
    };
    const auto nested = [](std::size_t n) {
        return std::string(n, '(') + "x" + std::string(n, ')');
    };
    {
        const std::string css = nested(kDefaultNestingLimit);
        Parser p(css);
        auto r = Walker::walk(p);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, kDefaultNestingLimit);
    }
    {
        const std::string css = nested(kDefaultNestingLimit + 1) + " tail";
        Parser p(css);
        auto r = Walker::walk(p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ParseError::Kind::NestingTooDeep);
        EXPECT_EQ(r.error().to_core_error().code(), ErrorCode::InvalidArgument);
    }
    {
        // Hostile depth: one million open blocks are skipped in a loop.
        const std::string deep = std::string(1'000'000, '[') + "x";
        Parser p(deep);
        EXPECT_EQ((*p.next())->type, TokenType::OpenSquare);
        EXPECT_FALSE(p.next());
    }
}

TEST(Parser, ReadsUpToTheNextTopLevelDelimiter) {
    Parser p("a: f(x;y) b; c, d; e");
    std::vector<std::string> parts;
    while (!p.is_exhausted()) {
        parts.push_back(p.parse_until_after(kSemicolon, [](Parser& d) { return rest(d); }));
    }
    EXPECT_EQ(parts, (std::vector<std::string>{"a: f(x;y) b", " c, d", " e"}));

    // Nested delimiters: a comma list inside a declaration value, stopping
    // at the enclosing semicolon too.
    Parser q("x, y; z");
    const std::string first = q.parse_until_before(kComma, [](Parser& d) { return rest(d); });
    EXPECT_EQ(first, "x");
    const std::string second = q.parse_until_before(kSemicolon, [](Parser& d) {
        d.parse_until_after(kComma, [](Parser&) {});
        return rest(d);
    });
    EXPECT_EQ(second, " y");
    EXPECT_TRUE(q.expect_semicolon());
    // A callback that reads nothing leaves nothing of its stretch unread.
    Parser r("a b { c ; } d; e");
    r.parse_until_after(kSemicolon, [](Parser&) {});
    EXPECT_EQ(r.expect_ident().value_or(""), "e");
}

TEST(Parser, TryParseRestoresThePositionOnFailure) {
    Parser p("a b");
    auto failed = p.try_parse([](Parser& q) -> Result<void> {
        (void)q.next();
        return std::unexpected(ParseError{ParseError::Kind::Invalid, 0});
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(p.expect_ident().value_or(""), "a");
    auto error = p.expect_colon();
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().kind, ParseError::Kind::UnexpectedToken);
    EXPECT_EQ(error.error().position, 2u);
}

// Records rules the way a style-sheet reader would; @media is read as a
// nested rule list, every other at-rule is refused.
struct RuleRecorder {
    std::vector<std::string> log;

    std::optional<std::string> qualified_rule_prelude(Parser& p) {
        std::string prelude = rest(p);
        if (prelude.find("bad") != std::string::npos) return std::nullopt;
        return prelude;
    }
    void qualified_rule_block(std::string& prelude, Parser& block) {
        log.push_back("rule[" + prelude + "]{" + rest(block) + "}");
    }
    std::optional<std::string> at_rule_prelude(std::string_view name, Parser& p) {
        std::string prelude = rest(p);
        if (name != "media" && name != "charset") return std::nullopt;
        return std::string(name) + prelude;
    }
    void at_rule_block(std::string& prelude, Parser& block) {
        log.push_back("@" + prelude + "{");
        parse_rule_list(block, *this, RuleListKind::Nested);
        log.push_back("}");
    }
    void at_rule_without_block(std::string& prelude) { log.push_back("@" + prelude + ";"); }
};

TEST(RuleList, CallsTheHandlerForEachRule) {
    RuleRecorder h;
    Parser p(
        "<!-- @charset 'x'; a , b{color:red} @import url(x.css); @font-face{src:url(y)} "
        "@media screen { p{m:0} @media print { q{} } } bad{x:y} c{d:e;} --> e{f:g}"
        "{orphan} h");
    parse_rule_list(p, h);
    EXPECT_EQ(h.log, (std::vector<std::string>{
                         "@charset \"x\";",
                         "rule[a , b]{color:red}",
                         "@media screen {",
                         "rule[p]{m:0}",
                         "@media print {",
                         "rule[q]{}",
                         "}",
                         "}",
                         "rule[c]{d:e;}",
                         "rule[e]{f:g}",
                         "rule[]{orphan}",
                     }));
}

// A reader that keeps the source text of each prelude, as a declaration
// scanner does: the text from where the prelude starts to where it ends.
struct PreludeSlicer {
    std::vector<std::string> preludes;

    std::optional<int> qualified_rule_prelude(Parser& p) {
        const std::size_t start = p.position();
        while (p.next()) {
        }
        preludes.emplace_back(p.slice_from(start));
        if (preludes.back().find("bad") != std::string::npos) return std::nullopt;
        return 0;
    }
    void qualified_rule_block(int&, Parser&) {}
    std::optional<int> at_rule_prelude(std::string_view, Parser&) { return std::nullopt; }
    void at_rule_block(int&, Parser&) {}
    void at_rule_without_block(int&) {}
};

TEST(RuleList, PreludeStartsAfterARefusedRulesBlock) {
    PreludeSlicer h;
    Parser p("@font-face{src:x}p{a:b}bad{c:d}q{e:f}");
    parse_rule_list(p, h);
    EXPECT_EQ(h.preludes, (std::vector<std::string>{"p", "bad", "q"}));
}

TEST(RuleList, StopsAtTheNestingLimit) {
    std::string css;
    for (int i = 0; i < 200; ++i) css += "@media x {";
    css += "p{}";
    RuleRecorder h;
    Parser p(css);
    parse_rule_list(p, h);
    // Each @media opens one block; the 76th is refused unread.
    std::size_t opened = 0;
    for (const auto& line : h.log) opened += line.starts_with("@media");
    EXPECT_EQ(opened, kDefaultNestingLimit);
}

TEST(DeclarationList, ReadsNamesAndValuesAndSkipsTheRest) {
    struct Recorder {
        std::vector<std::pair<std::string, std::string>> seen;
        void declaration(std::string_view name, Parser& value) {
            seen.emplace_back(name, rest(value));
        }
    } h;
    Parser p(
        "color: red !important; ;x;margin:0 /*c*/; 5px: y; @foo {a:b} z: 1; "
        "font-family: f(a;b), serif; --x:{a;b}; n\\61me:v; last:w");
    parse_declaration_list(p, h);
    EXPECT_EQ(h.seen, (std::vector<std::pair<std::string, std::string>>{
                          {"color", " red !important"},
                          {"margin", "0 "},
                          {"z", " 1"},
                          {"font-family", " f(a;b), serif"},
                          {"--x", "{a;b}"},
                          {"name", "v"},
                          {"last", "w"},
                      }));
}

TEST(Parser, PositionsSliceTheSource) {
    // A declaration scanner's use: the value's source text from its first
    // token to the end of its last, blocks included.
    const std::string_view css = "a:  f( x ) 1px  ;b";
    Parser p(css);
    (void)p.expect_ident();
    (void)p.expect_colon();
    std::size_t first = 0, last = 0;
    p.parse_until_before(kSemicolon, [&](Parser& v) {
        for (auto t = v.next(); t; t = v.next()) {
            if (first == 0) first = (*t)->start;
            if ((*t)->opens_block()) (void)v.parse_nested_block([](Parser&) {});
            last = v.position();
        }
    });
    EXPECT_EQ(p.slice(first, last), "f( x ) 1px");
}

}  // namespace
}  // namespace fm::css

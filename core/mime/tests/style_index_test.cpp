#include "mime/style_index.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>

#include "mime/stylesheet.h"

namespace fm::mime::stylesheet {
namespace {

// ---- Media queries ----

struct MediaCase {
    std::string_view list;
    MediaListResult::Kind kind;
    std::string_view text = "";
    ColorScheme scheme = ColorScheme::Any;
};

TEST(MediaList, Cases) {
    using K = MediaListResult::Kind;
    const MediaCase cases[] = {
        {"screen", K::Unconditional},
        {"all", K::Unconditional},
        {"only screen", K::Unconditional},
        {"ONLY SCREEN", K::Unconditional},
        {"print", K::Never},
        {"screen, print", K::Unconditional},
        {"(prefers-color-scheme: dark)", K::Conditional, "", ColorScheme::Dark},
        {"screen and (prefers-color-scheme: light)", K::Conditional, "", ColorScheme::Light},
        {"only screen and (max-width: 600px)", K::Conditional, "screen and (max-width:600px)"},
        {"(max-width:600px) and (orientation:landscape)", K::Conditional,
         "(max-width:600px) and (orientation:landscape)"},
        {"(MAX-WIDTH: 37.5EM) AND (Orientation: Portrait)", K::Conditional,
         "(max-width:37.5EM) and (orientation:portrait)"},
        {"(min-resolution: 2dppx), (-webkit-min-device-pixel-ratio: 2)", K::Conditional,
         "(min-resolution:2dppx),(-webkit-min-device-pixel-ratio:2)"},
        {"(max-width: 50%)", K::Never},
        {"(max-width: 10cm)", K::Never},
        {"(min-aspect-ratio: 16/9)", K::Never},
        {"(hover: hover)", K::Never},
        {"(max-width: 600px) (min-width: 300px)", K::Never},
        {"(max-width: 600px 700px)", K::Never},
        {"(max-width: calc(1px))", K::Never},
        {"(prefers-color-scheme: dark), (max-width: 600px)", K::Never},
        {"(prefers-color-scheme: dark), (prefers-color-scheme: dark) and (max-width: 600px)",
         K::Conditional, "", ColorScheme::Dark},
        {"(prefers-color-scheme: dark) and (prefers-color-scheme: dark)", K::Never},
        {"print, (prefers-color-scheme: dark)", K::Conditional, "", ColorScheme::Dark},
        {"screen and", K::Never},
        {"and (max-width: 600px)", K::Never},
        {"screen and and (max-width: 1px)", K::Never},
        {"", K::Never},
        {"screen,", K::Unconditional},
        {"(max-width: 1px),", K::Never},
        {"not screen", K::Never},
        {"braille", K::Never},
        {"braille, screen", K::Unconditional},
        {"((max-width: 1px))", K::Never},
        {"(prefers-color-scheme: blue)", K::Never},
    };
    for (const auto& c : cases) {
        const auto r = parse_media_list(c.list);
        EXPECT_EQ(r.kind, c.kind) << c.list;
        if (r.kind != K::Conditional || c.kind != K::Conditional) continue;
        EXPECT_EQ(r.condition->text, c.text) << c.list;
        EXPECT_EQ(r.condition->scheme, c.scheme) << c.list;
    }
    // Deeply nested parentheses stay within the parser's limit.
    EXPECT_EQ(parse_media_list(std::string(1000, '(')).kind, K::Never);
}

// ---- Selectors ----

CompoundSelector compound(std::optional<std::string> tag, std::vector<std::string> classes = {},
                          Combinator combinator = Combinator::None, bool chain = true) {
    CompoundSelector c;
    c.tag = std::move(tag);
    c.classes = std::move(classes);
    c.combinator = combinator;
    c.descendant_chain = chain;
    return c;
}

TEST(SelectorList, Model) {
    const auto a = parse_selector_list("DIV.Note > P");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 1u);
    EXPECT_EQ((*a)[0],
              (Selector{compound("div", {"Note"}), compound("p", {}, Combinator::Child, false)}));

    const auto link = parse_selector_list("a:link");
    ASSERT_TRUE(link);
    EXPECT_EQ((*link)[0][0].attribute_tests, (std::vector<AttributeTest>{{"href", std::nullopt}}));

    const auto root = parse_selector_list(":root p");
    ASSERT_TRUE(root);
    EXPECT_EQ((*root)[0], (Selector{compound("html"), compound("p", {}, Combinator::Descendant)}));

    const auto star = parse_selector_list("*.x, *");
    ASSERT_TRUE(star);
    ASSERT_EQ(star->size(), 2u);
    EXPECT_EQ((*star)[0], (Selector{compound(std::nullopt, {"x"})}));
    EXPECT_EQ((*star)[1], (Selector{compound(std::nullopt)}));

    const auto attrs = parse_selector_list("[ HREF ], [lang=en], [title=\"a b\"]:hover");
    ASSERT_TRUE(attrs);
    ASSERT_EQ(attrs->size(), 3u);
    EXPECT_EQ((*attrs)[0][0].attribute_tests[0], (AttributeTest{"href", std::nullopt}));
    EXPECT_EQ((*attrs)[1][0].attribute_tests[0], (AttributeTest{"lang", "en"}));
    EXPECT_EQ((*attrs)[2][0].attribute_tests[0], (AttributeTest{"title", "a b"}));
    EXPECT_EQ((*attrs)[2][0].pseudo_classes, (std::vector<PseudoClass>{PseudoClass::Hover}));

    // The chain mark stops at the first child combinator.
    const auto chain = parse_selector_list("a b > c d");
    ASSERT_TRUE(chain);
    const auto& s = (*chain)[0];
    ASSERT_EQ(s.size(), 4u);
    EXPECT_TRUE(s[0].descendant_chain);
    EXPECT_TRUE(s[1].descendant_chain);
    EXPECT_FALSE(s[2].descendant_chain);
    EXPECT_FALSE(s[3].descendant_chain);
}

std::size_t count(std::string_view prelude) {
    const auto list = parse_selector_list(prelude);
    return list ? list->size() : 0;
}

TEST(SelectorList, RefusedForms) {
    struct Case {
        std::string_view prelude;
        std::size_t kept;
    };
    const std::string eight = "a a a a a a a a";
    const std::string nine = eight + " a";
    const std::string eight_child = "a>a>a>a>a>a>a>a";
    std::string thirty_two = "a";
    for (int i = 0; i < 31; ++i) thirty_two += ".c";
    const std::string thirty_three = thirty_two + ".c";
    const Case cases[] = {
        {"a + b", 0},
        {"a ~ b", 0},
        {"p::before", 0},
        {":not(p)", 0},
        {"[lang|=en]", 0},
        {"[x~=y]", 0},
        {"#1x", 0},
        {"svg|a", 0},
        {"h1, a + b", 1},
        {"a >", 0},
        {"> a", 0},
        {"a > > b", 0},
        {"a:unknown", 0},
        {": hover", 0},
        {"a*", 0},
        {"**", 0},
        {"#a#b", 0},
        {"a b", 1},
        {"p, a:hover, ul li", 3},
        {eight, 1},
        {nine, 0},
        {eight_child, 1},
        {thirty_two, 1},
        {thirty_three, 0},
        {"", 0},
        {",", 0},
        {"a,,b", 2},
        {"a[x=1]", 0},
        {"[x y]", 0},
        {". a", 0},
        {"a .b", 1},
        {":root:root", 0},
        {"p:ROOT", 0},
        {"@x", 0},
        {"a{", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(count(c.prelude), c.kept) << c.prelude;
}

TEST(SelectorList, Specificity) {
    const auto spec = [](std::string_view s) { return specificity(parse_selector_list(s)->at(0)); };
    EXPECT_EQ(spec("#a .b p"), (1u << 20) + (1u << 10) + 1);
    EXPECT_EQ(spec("ul li a"), 3u);
    EXPECT_EQ(spec("[href]"), 1u << 10);
    EXPECT_EQ(spec("a:hover"), (1u << 10) + 1);
    EXPECT_EQ(spec("*"), 0u);
}

// Within 8 compounds and 32 simple selectors the packed number orders
// selectors as (ids, classes + attributes + pseudo-classes, tags) compared
// field by field: no field reaches the next.
TEST(SelectorList, PackedSpecificityOrdersLikeSeparateCounts) {
    std::mt19937 rng(7);
    struct Counts {
        std::uint32_t ids, classes, tags, packed;
    };
    std::vector<Counts> all;
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        std::uint32_t ids = 0, classes = 0, tags = 0, simple = 0;
        const int compounds = 1 + static_cast<int>(rng() % 6);  // at most 5 simple each
        for (int c = 0; c < compounds; ++c) {
            if (c) text += ' ';
            if (rng() % 2 && simple < 32) {
                text += "p";
                ++tags;
                ++simple;
            }
            if (rng() % 3 == 0 && simple < 32) {
                text += "#i" + std::to_string(c);
                ++ids;
                ++simple;
            }
            const int n = static_cast<int>(rng() % 4);
            for (int k = 0; k < n && simple < 32; ++k) {
                text += k % 2 ? ".c" : "[x]";
                ++classes;
                ++simple;
            }
            if (simple == 0 || text.back() == ' ') {
                text += "a";
                ++tags;
                ++simple;
            }
        }
        const auto list = parse_selector_list(text);
        ASSERT_TRUE(list) << text;
        all.push_back({ids, classes, tags, specificity(list->at(0))});
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& a = all[i];
        const auto& b = all[(i * 7919 + 13) % all.size()];
        const bool separate =
            std::tie(a.ids, a.classes, a.tags) < std::tie(b.ids, b.classes, b.tags);
        EXPECT_EQ(a.packed < b.packed, separate);
    }
}

std::optional<std::string> scoped(std::string_view prelude, ColorScheme scheme = ColorScheme::Any) {
    const auto list = parse_selector_list(prelude);
    if (!list || list->size() != 1) return "(unparsed)";
    std::string out = "x";
    if (!write_scoped_selector(list->front(), scheme, out)) {
        EXPECT_EQ(out, "x") << prelude;  // nothing appended
        return std::nullopt;
    }
    return out.substr(1);
}

TEST(ScopedSelector, Cases) {
    EXPECT_EQ(scoped("a:hover"), "body.fm-mail a:hover");
    EXPECT_EQ(scoped("a:hover", ColorScheme::Dark), "html.fm-dark body.fm-mail a:hover");
    EXPECT_EQ(scoped("a:hover", ColorScheme::Light), "html:not(.fm-dark) body.fm-mail a:hover");
    EXPECT_EQ(scoped("body > .nav li:first-child"), "body.fm-mail>.fm-c-nav li:first-child");
    EXPECT_EQ(scoped(".nav > li"), "body.fm-mail .fm-c-nav>li");
    EXPECT_EQ(scoped("html body"), "body.fm-mail");
    EXPECT_EQ(scoped("body"), "body.fm-mail");
    EXPECT_EQ(scoped("html > body p"), "body.fm-mail p");
    EXPECT_EQ(scoped("html"), std::nullopt);
    EXPECT_EQ(scoped("div html"), std::nullopt);
    EXPECT_EQ(scoped("body.x"), std::nullopt);
    EXPECT_EQ(scoped("div body"), std::nullopt);
    EXPECT_EQ(scoped("#menu:hover"), "body.fm-mail .fm-i-menu:hover");
    EXPECT_EQ(scoped("[id=menu]:focus"), "body.fm-mail .fm-i-menu:focus");
    EXPECT_EQ(scoped("[class=x]"), "body.fm-mail .fm-c-x");
    EXPECT_EQ(scoped(":hover"), "body.fm-mail *:hover");
    EXPECT_EQ(scoped("td.A_b-1#X"), "body.fm-mail td.fm-c-A_b-1.fm-i-X");
    EXPECT_EQ(scoped("a[title=\"Grüße\"]:hover"), "body.fm-mail a[title=\"Gr\\fc \\df e\"]:hover");
    EXPECT_EQ(scoped("a[title=\"a\\\"b<c>\"]"), "body.fm-mail a[title=\"a\\22 b\\3c c\\3e \"]");
    EXPECT_EQ(scoped("a[href=\"x://y.z/a?b#c\"]"), "body.fm-mail a[href=\"x://y.z/a\\3f b#c\"]");
    EXPECT_EQ(scoped("[data-x]:hover"), std::nullopt);
    EXPECT_EQ(scoped("[class]:hover"), std::nullopt);
    EXPECT_EQ(scoped("[id=\"a b\"]"), std::nullopt);
    EXPECT_EQ(scoped(".a\\+b:hover"), std::nullopt);
    EXPECT_EQ(scoped(".\\7b x"), std::nullopt);
    EXPECT_EQ(scoped("." + std::string(128, 'a')), "body.fm-mail .fm-c-" + std::string(128, 'a'));
    EXPECT_EQ(scoped("." + std::string(129, 'a')), std::nullopt);
    EXPECT_EQ(scoped(".caf\\e9"), std::nullopt);
}

// ---- Declarations ----

TEST(Declarations, StripImportant) {
    struct Case {
        std::string_view in, value;
        bool important;
    };
    const Case cases[] = {
        {"important", "important", false}, {"!important", "", true},
        {"red !important", "red", true},   {"red!IMPORTANT", "red", true},
        {"red ! important", "red", true},  {"red important", "red important", false},
        {" red ", "red", false},           {"a!b", "a!b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_important(c.in).first, c.value) << c.in;
        EXPECT_EQ(strip_important(c.in).second, c.important) << c.in;
    }
}

TEST(Declarations, ListsAndCascade) {
    std::vector<Declaration> list = {{"color", "red"}, {"margin", "0"}, {"color", "blue"}};
    set_declaration(list, "color", "green");
    EXPECT_EQ(list, (std::vector<Declaration>{{"margin", "0"}, {"color", "green"}}));
    EXPECT_EQ(join_declarations(list), "margin:0;color:green");
    EXPECT_EQ(join_declarations(std::span<const Declaration>{}), "");

    const Declaration red{"color", "red"}, zero{"margin", "0"}, blue{"color", "blue"};
    const Declaration* cascade[] = {&red, &zero, &blue};
    const auto reduced = cascade_declarations(cascade, 100);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(join_declarations(*reduced), "margin:0;color:blue");
    EXPECT_TRUE(cascade_declarations(cascade, 20));
    EXPECT_FALSE(cascade_declarations(cascade, 19));
    EXPECT_EQ(cascade_declarations({}, 0)->size(), 0u);
}

TEST(Declarations, StyleEntities) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"a&amp;b&copy;", "a&b&copy;"},
        {"&amp;lt;", "&lt;"},
        {"&quot;x&quot;&lt;&gt;&nbsp;", "\"x\"<>\xC2\xA0"},
        {"&AMP;&", "&AMP;&"},
        {"&&amp", "&&amp"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        std::string storage;
        EXPECT_EQ(decode_style_entities(c.in, storage), c.out) << c.in;
    }
    std::string storage;
    const std::string_view plain = "no entity";
    EXPECT_EQ(decode_style_entities(plain, storage).data(), plain.data());
}

TEST(Declarations, ReadDeclarations) {
    const auto a = read_declarations("position:absolute;color:red;COLOR:blue");
    EXPECT_EQ(a.normal, (std::vector<Declaration>{{"color", "blue"}}));
    EXPECT_TRUE(a.important.empty());
    const auto b = read_declarations("color:red!important;color:blue");
    EXPECT_EQ(b.normal, (std::vector<Declaration>{{"color", "blue"}}));
    EXPECT_EQ(b.important, (std::vector<Declaration>{{"color", "red"}}));
    EXPECT_TRUE(read_declarations("background:url(x.png)").normal.empty());
}

// ---- Compound test ----

TEST(CompoundMatches, Cases) {
    const auto first = [](std::string_view s) { return parse_selector_list(s)->at(0).back(); };
    const std::string_view classes[] = {"a", "b"};
    std::uint64_t budget = 0;
    ElementView div{"div", std::nullopt, classes, {}};
    EXPECT_EQ(compound_matches(first("div.a.b"), div, budget), CompoundResult::Match);
    ElementView upper{"DIV", std::nullopt, classes, {}};
    EXPECT_EQ(compound_matches(first("div.a.b"), upper, budget), CompoundResult::NoMatch);
    EXPECT_EQ(compound_matches(first("div.c"), div, budget), CompoundResult::NoMatch);
    EXPECT_EQ(compound_matches(first("#x"), div, budget), CompoundResult::NoMatch);

    const ElementAttribute attrs[] = {{"DATA-X", "1"}, {"title", "t"}};
    ElementView with_attrs{"p", "x", {}, attrs};
    EXPECT_EQ(compound_matches(first("[data-x=\"1\"]"), with_attrs, budget), CompoundResult::Match);
    EXPECT_EQ(compound_matches(first("#x[title]"), with_attrs, budget), CompoundResult::Match);
    EXPECT_EQ(compound_matches(first("#X"), with_attrs, budget), CompoundResult::NoMatch);
    const ElementAttribute other[] = {{"data-x", "01"}};
    ElementView with_other{"p", std::nullopt, {}, other};
    EXPECT_EQ(compound_matches(first("[data-x=\"1\"]"), with_other, budget),
              CompoundResult::NoMatch);
    EXPECT_EQ(compound_matches(first(".a"), with_other, budget), CompoundResult::NoMatch);

    // The cost is charged before the test: 2 attribute tests × 2 attributes.
    budget = kStyleWorkBudget - 4;
    EXPECT_EQ(compound_matches(first("[a][b]"), with_attrs, budget), CompoundResult::NoMatch);
    EXPECT_EQ(budget, kStyleWorkBudget);
    EXPECT_EQ(compound_matches(first("p"), with_attrs, budget), CompoundResult::Match);
    EXPECT_EQ(compound_matches(first(".a"), with_attrs, budget), CompoundResult::BudgetExhausted);
    budget = UINT64_MAX;
    EXPECT_EQ(compound_matches(first(".a"), with_attrs, budget), CompoundResult::BudgetExhausted);
    EXPECT_EQ(budget, UINT64_MAX);
}

// ---- The index ----

StyleIndex index_of(std::string_view sheet, bool keep = true) {
    StyleIndex index;
    index.keep_rules = keep;
    parse_rule_list(index, sheet);
    return index;
}

std::string kept_sheet(const StyleIndex& index) {
    std::string out;
    for (const auto& rule : index.kept_rules) {
        const ColorScheme scheme = rule.condition ? rule.condition->scheme : ColorScheme::Any;
        if (rule.condition && !rule.condition->text.empty())
            out += "@media " + rule.condition->text + "{";
        for (std::size_t i = 0; i < rule.selectors.size(); ++i) {
            if (i) out += ",";
            EXPECT_TRUE(write_scoped_selector(rule.selectors[i], scheme, out));
        }
        out += "{" + rule.text + "}";
        if (rule.condition && !rule.condition->text.empty()) out += "}";
    }
    return out;
}

TEST(StyleIndex, FilesRulesByTheirSubjects) {
    const auto index = index_of(
        "#a .b p{color:red} .x.y{margin:0} div{padding:0} *{border:0} [href]{color:blue}"
        " p, a:hover, ul li{color:green!important}");
    EXPECT_FALSE(index.overflow);
    ASSERT_EQ(index.rules.size(), 6u);
    EXPECT_EQ(index.selectors.size(), 7u);
    EXPECT_EQ(index.by_tag.at("p"), (std::vector<std::uint32_t>{0, 5}));
    EXPECT_EQ(index.by_class.at("x"), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(index.by_tag.at("div"), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(index.by_tag.at("li"), (std::vector<std::uint32_t>{6}));
    EXPECT_EQ(index.universal, (std::vector<std::uint32_t>{3, 4}));
    EXPECT_TRUE(index.by_id.empty());
    EXPECT_EQ(index.selectors[0].specificity, (1u << 20) + (1u << 10) + 1);
    EXPECT_EQ(index.selectors[6].rule_index, 5u);
    EXPECT_EQ(index.rules[5].important, (std::vector<Declaration>{{"color", "green"}}));
    EXPECT_TRUE(index.any_attribute_tests);
    EXPECT_TRUE(index.any_class_tests);
    EXPECT_EQ(kept_sheet(index), "body.fm-mail a:hover{color:green!important;}");

    // Without keeping, the hover selector is dropped.
    const auto plain = index_of("p, a:hover, ul li{color:green}", false);
    EXPECT_EQ(plain.selectors.size(), 2u);
    EXPECT_TRUE(plain.kept_rules.empty());
    // A block without a kept declaration files nothing.
    EXPECT_TRUE(index_of("p{background:url(x.png)} p{position:fixed}").rules.empty());
}

TEST(StyleIndex, AtRules) {
    EXPECT_EQ(index_of("@media screen { p { color: red } }").rules.size(), 1u);
    EXPECT_TRUE(index_of("@media print { p { color: red } }").rules.empty());
    const auto nested =
        index_of("@media screen { @media screen { p { color: red } } a{color:blue} }");
    EXPECT_EQ(nested.rules.size(), 1u);
    EXPECT_EQ(nested.by_tag.count("a"), 1u);
    for (const auto sheet :
         {"@import url(x.css); p{color:red}", "@font-face{src:url(x)} p{color:red}",
          "@keyframes k{from{color:red}} p{color:red}",
          "@supports (x:y){a{color:red}} p{color:red}", "@page{margin:0} p{color:red}",
          "@MEDIA\\ x{a{color:blue}} p{color:red}"}) {
        const auto index = index_of(sheet);
        EXPECT_EQ(index.rules.size(), 1u) << sheet;
        EXPECT_EQ(index.by_tag.count("p"), 1u) << sheet;
    }
    // Conditional blocks go only to the keeper, and only when keeping.
    const auto dark =
        index_of("@media (prefers-color-scheme: dark){p{color:white} body{background:#000}}");
    EXPECT_TRUE(dark.rules.empty());
    EXPECT_EQ(kept_sheet(dark),
              "html.fm-dark body.fm-mail p{color:white;}"
              "html.fm-dark body.fm-mail{background:#000!important;}");
    EXPECT_TRUE(index_of("@media (max-width:600px){p{color:red}}", false).kept_rules.empty());
    const auto narrow = index_of(
        "@media only screen and (max-width: 596px) { .small-12 { width: 100% !important } "
        "body p { color: red } } @media only screen and (max-width: 596px) { a{color:blue} }");
    EXPECT_EQ(
        kept_sheet(narrow),
        "@media screen and (max-width:596px){body.fm-mail .fm-c-small-12{width:100%!important;}}"
        "@media screen and (max-width:596px){body.fm-mail p{color:red;}}"
        "@media screen and (max-width:596px){body.fm-mail a{color:blue;}}");
    // Written as one sheet, the rules of one block share a wrapper.
    const auto written = write_kept_sheet(narrow);
    EXPECT_EQ(
        written.css,
        "@media screen and (max-width:596px){body.fm-mail .fm-c-small-12{width:100%!important;}"
        "body.fm-mail p{color:red;}}"
        "@media screen and (max-width:596px){body.fm-mail a{color:blue;}}");
    EXPECT_FALSE(written.has_dark_rules);
    EXPECT_TRUE(write_kept_sheet(dark).has_dark_rules);
    ASSERT_EQ(narrow.kept_rules.size(), 3u);
    EXPECT_EQ(narrow.kept_rules[0].condition, narrow.kept_rules[1].condition);  // one shared record
    EXPECT_NE(narrow.kept_rules[1].condition, narrow.kept_rules[2].condition);
}

TEST(StyleIndex, KeepRule) {
    StyleIndex index;
    index.keep_rules = true;
    keep_rule(index, nullptr, *parse_selector_list("a:hover, [data-x]:hover"),
              "COLOR: RED !IMPORTANT; position: absolute; font-family: \"</style>\"; margin:0");
    ASSERT_EQ(index.kept_rules.size(), 1u);
    EXPECT_EQ(index.kept_rules[0].selectors.size(), 1u);
    EXPECT_EQ(index.kept_rules[0].text,
              "color:RED!important;font-family:\"\\3c /style>\";margin:0;");
    EXPECT_EQ(index.kept_size, 64 + index.kept_rules[0].text.size());

    // Nothing acceptable: nothing kept, nothing charged.
    const auto before = index.kept_size;
    keep_rule(index, nullptr, *parse_selector_list("a:hover"), "background:url(x)");
    keep_rule(index, nullptr, *parse_selector_list("[data-x]:hover"), "color:red");
    EXPECT_EQ(index.kept_rules.size(), 1u);
    EXPECT_EQ(index.kept_size, before);

    // Body only under a condition: every declaration important.
    const auto cond = std::make_shared<MediaCondition>(MediaCondition{"", ColorScheme::Dark});
    keep_rule(index, cond, *parse_selector_list("body"), "color:white;margin:0");
    keep_rule(index, cond, *parse_selector_list("body p"), "color:white");
    keep_rule(index, nullptr, *parse_selector_list("body"), "color:white");
    EXPECT_EQ(index.kept_rules[1].text, "color:white!important;margin:0!important;");
    EXPECT_EQ(index.kept_rules[2].text, "color:white;");
    EXPECT_EQ(index.kept_rules[3].text, "color:white;");

    // A long selector is charged its written length.
    const auto size_before = index.kept_size;
    const std::string long_class = std::string(100, 'z');
    keep_rule(index, nullptr, *parse_selector_list("." + long_class + ":hover"), "color:red");
    EXPECT_EQ(index.kept_size - size_before,
              std::string("body.fm-mail .fm-c-" + long_class + ":hover,").size() + 10);

    // Names the kept selectors refer to.
    keep_rule(index, nullptr, *parse_selector_list(".a.b[id=x]:hover, #y[class=c]:focus"),
              "color:red");
    for (const auto n : {"a", "b", "c"}) EXPECT_EQ(index.kept_classes.count(n), 1u) << n;
    for (const auto n : {"x", "y"}) EXPECT_EQ(index.kept_ids.count(n), 1u) << n;
}

TEST(StyleIndex, KeptBudget) {
    StyleIndex index;
    index.keep_rules = true;
    index.kept_size = 65'500;
    keep_rule(index, nullptr, *parse_selector_list("a:hover"), "color:red;");  // 10 bytes written
    EXPECT_TRUE(index.kept_rules.empty());
    EXPECT_EQ(index.kept_size, 65'500u);
    index.kept_size = 65'462;
    keep_rule(index, nullptr, *parse_selector_list("a:hover"), "color:red");
    EXPECT_EQ(index.kept_rules.size(), 1u);
    EXPECT_EQ(index.kept_size, 65'536u);

    // 300 KB of body rules under a dark query stop at the budget.
    std::string sheet = "@media (prefers-color-scheme: dark){";
    while (sheet.size() < 300 * 1024) sheet += "body{color:#ffffff;background-color:#000000}";
    sheet += "}";
    const auto dark = index_of(sheet);
    EXPECT_LE(dark.kept_size, kKeptRulesBudget);
    EXPECT_GT(dark.kept_size, kKeptRulesBudget - 200);
    EXPECT_LT(kept_sheet(dark).size(), kKeptRulesBudget);
}

TEST(StyleIndex, Overflow) {
    std::string rules;
    for (int i = 0; i < 4096; ++i) rules += "p{color:red}";
    EXPECT_FALSE(index_of(rules).overflow);
    EXPECT_EQ(index_of(rules).rules.size(), 4096u);
    const auto over = index_of(rules + "p{color:red} p{color:blue}");
    EXPECT_TRUE(over.overflow);
    EXPECT_EQ(over.rules.size(), 4096u);

    std::string selectors = "a";
    for (int i = 1; i < 8192; ++i) selectors += ",a";
    EXPECT_FALSE(index_of(selectors + "{color:red}").overflow);
    EXPECT_TRUE(index_of(selectors + ",a{color:red}").overflow);
    EXPECT_TRUE(index_of(selectors + "{color:red} b{color:red}").overflow);
}

TEST(StyleIndex, HostileSheets) {
    // Deep blocks, unterminated constructs: no crash, what can be read is.
    std::string deep = "p{color:red}";
    deep += std::string(1000, '{') + "x" + std::string(1000, '}');
    deep += "a{color:blue}";
    const auto index = index_of(deep);
    EXPECT_EQ(index.by_tag.count("p"), 1u);
    for (const auto sheet : {"p{color:red", "p{font-family:\"abc", "p{color:red}/* open",
                             "p{font-family:'</style>'} a:hover{font-family:'x</style>'}"}) {
        const auto i = index_of(sheet);
        EXPECT_FALSE(i.overflow) << sheet;
        EXPECT_EQ(kept_sheet(i).find('<'), std::string::npos) << sheet;
    }
}

}  // namespace
}  // namespace fm::mime::stylesheet

namespace fm::mime::stylesheet {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The <style> elements of a document, a media attribute read as the
// style-sheet pass reads it (the element wrapped in an @media block).
StyleIndex index_of_document(std::string_view html) {
    StyleIndex index;
    index.keep_rules = true;
    TagCursor cursor(html);
    for (;;) {
        const TagItem item = next_tag(cursor);
        if (item.kind == TagItem::Kind::End) break;
        if (item.kind != TagItem::Kind::StyleElement) continue;
        std::string sheet(html.substr(item.content_start, item.content_end - item.content_start));
        const std::size_t media = item.attributes.find("media=\"");
        if (media != std::string_view::npos) {
            const std::size_t end = item.attributes.find('"', media + 7);
            sheet = "@media " + std::string(item.attributes.substr(media + 7, end - media - 7)) +
                    "{" + sheet + "}";
        }
        parse_rule_list(index, sheet);
    }
    return index;
}

TEST(RealSheets, MjmlNewsletters) {
    struct Case {
        std::string file;
        std::vector<std::string_view> kept;  // pieces of the kept sheet
    };
    const Case cases[] = {
        {"weekly.html",
         {"@media screen and (min-width:480px){body.fm-mail "
          ".fm-c-mj-column-per-100{width:100%!important;",
          "body.fm-mail .fm-c-story a:hover{color:#0b5394!important;text-decoration:underline;}",
          "body.fm-mail .fm-c-footer-link:hover{color:#ffffff;}"}},
        {"dark.html",
         {"html.fm-dark body.fm-mail{background-color:#111111!important;color:#eeeeee!important;}",
          "html.fm-dark body.fm-mail .fm-c-card div{color:#eeeeee!important;}",
          "body.fm-mail .fm-c-cta a:hover{background-color:#0b5394!important;}"}},
        {"shop.html",
         {"@media screen and (max-width:479px){body.fm-mail .fm-c-price{font-size:20px!important;}"
          "body.fm-mail .fm-c-hide-mobile{display:none!important;}}",
          "body.fm-mail .fm-c-product img:hover{opacity:0.8;}"}},
    };
    for (const auto& c : cases) {
        const std::string html = read_file(std::string(FM_MJML_NEWSLETTERS) + "/" + c.file);
        ASSERT_FALSE(html.empty()) << c.file;
        const StyleIndex index = index_of_document(html);
        EXPECT_FALSE(index.overflow) << c.file;
        EXPECT_FALSE(index.rules.empty()) << c.file;
        const KeptSheet sheet = write_kept_sheet(index);
        for (const auto piece : c.kept)
            EXPECT_NE(sheet.css.find(piece), std::string::npos) << c.file << ": " << piece;
        EXPECT_EQ(sheet.has_dark_rules, c.file == "dark.html");
    }
}

TEST(RealSheets, FoundationEmails) {
    const std::string css =
        read_file(std::string(FM_FOUNDATION_EMAILS) + "/dist/foundation-emails.css");
    if (css.empty()) GTEST_SKIP() << "foundation-emails is installed by scripts/setup";
    const StyleIndex index = index_of(css);
    EXPECT_FALSE(index.overflow);
    EXPECT_GT(index.rules.size(), 150u);
    EXPECT_EQ(index.by_id.count("backgroundTable"), 1u);
    const KeptSheet sheet = write_kept_sheet(index);
    EXPECT_FALSE(sheet.has_dark_rules);
    for (const std::string_view piece :
         {"body.fm-mail a:hover{color:rgb(20.0897959184, 124.906122449, 193.9102040816);}",
          "@media screen and (max-width:596px){body.fm-mail .fm-c-small-float-center{margin:0 "
          "auto!important;float:none!important;text-align:center!important;}"})
        EXPECT_NE(sheet.css.find(piece), std::string::npos) << piece;
    EXPECT_EQ(sheet.css.find('<'), std::string::npos);

    // Repeated to 256 KiB it stays within both limits.
    std::string big;
    while (big.size() + css.size() <= 256 * 1024) big += css;
    EXPECT_FALSE(index_of(big).overflow);
}

}  // namespace
}  // namespace fm::mime::stylesheet

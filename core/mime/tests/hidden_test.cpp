#include "mime/hidden.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/hidden_values.h"

namespace fm::mime::hidden {
namespace {

TEST(HiddenValues, SplitImportant) {
    struct Case {
        std::string_view in, value;
        bool important;
    };
    const Case cases[] = {
        {"none !important;", "none", true},
        {" red ! IMPORTANT ;; ", "red", true},
        {"red!important", "red", true},
        {"red !importantx", "red !importantx", false},
        {"a !important b", "a !important b", false},
        {"a ! b !important", "a ! b", true},
        {"red important", "red important", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        const auto s = split_important(c.in);
        EXPECT_EQ(s.value, c.value) << c.in;
        EXPECT_EQ(s.important, c.important) << c.in;
    }
}

TEST(HiddenValues, CleanValue) {
    const auto a = clean_value("12px/* x */ !IMPORTANT;");
    EXPECT_EQ(a.value, "12px");
    EXPECT_TRUE(a.important);
    const auto b = clean_value("red /* never closed");
    EXPECT_EQ(b.value, "red");
    EXPECT_FALSE(b.important);
    EXPECT_EQ(clean_value("no/**/ne").value, "no ne");
}

TEST(HiddenValues, Numbers) {
    struct Case {
        std::string_view text;
        bool parses;
        float number;
        std::string_view unit;
    };
    const Case cases[] = {
        {" -0.5em ", true, -0.5f, "em"},
        {"+3", true, 3, ""},
        {"1e3", true, 1, "e3"},
        {".5%", true, 0.5f, "%"},
        {"0 auto", true, 0, " auto"},
        {"px", false, 0, ""},
        {"-", false, 0, ""},
        {".", false, 0, ""},
        {"1.2.3", false, 0, ""},
        {"1000000000000000000000000000000000000000000000000000000000000", false, 0, ""},
    };
    for (const auto& c : cases) {
        const auto n = parse_number(c.text);
        ASSERT_EQ(n.has_value(), c.parses) << c.text;
        if (!n) continue;
        EXPECT_FLOAT_EQ(n->number, c.number) << c.text;
        EXPECT_EQ(n->unit, c.unit) << c.text;
    }
    EXPECT_EQ(strip_calc(" calc( (0px) ) "), "0px");
    EXPECT_EQ(strip_calc("calc(1px) + (2px)"), "1px) + (2px");

    for (const auto v : {"calc((0px))", "-0.5em", "0", "0%", "-1px", "(0)"})
        EXPECT_TRUE(is_non_positive(v)) << v;
    for (const auto v : {"0 auto", "1px", "auto", "", "0e3x1"})
        EXPECT_FALSE(is_non_positive(v)) << v;

    struct Length {
        std::string_view text;
        std::optional<float> px;
    };
    const Length lengths[] = {{"-600px", -600.0f},   {"-1in", -96.0f}, {"-50%", std::nullopt},
                              {"2em", 32.0f},        {"3pt", 4.0f},    {"calc(-9999px)", -9999.0f},
                              {"1vw", std::nullopt}, {"12", 12.0f},    {"1cm", 37.8f}};
    for (const auto& l : lengths) {
        const auto px = length_px(l.text);
        ASSERT_EQ(px.has_value(), l.px.has_value()) << l.text;
        if (px) {
            EXPECT_NEAR(*px, *l.px, 1e-3) << l.text;
        }
    }
}

TEST(HiddenValues, FontSizes) {
    struct Case {
        std::string_view value;
        bool css;
        FontSizeClass kind;
        bool non_positive;
    };
    const Case cases[] = {
        {"0", true, FontSizeClass::Absolute, true},
        {"1.5", true, FontSizeClass::Unknown, false},
        {"50%", true, FontSizeClass::Relative, false},
        {"smaller", true, FontSizeClass::Relative, false},
        {"INHERIT", true, FontSizeClass::InheritLike, false},
        {"initial", true, FontSizeClass::Initial, false},
        {"xx-small", true, FontSizeClass::Absolute, false},
        {"calc((0px))", true, FontSizeClass::Absolute, true},
        {"-0.5em", true, FontSizeClass::Relative, true},
        {"0vmin", true, FontSizeClass::Absolute, true},
        {"1foo", true, FontSizeClass::Unknown, false},
        {"0px", false, FontSizeClass::Absolute, true},
        {"calc(0px)", false, FontSizeClass::Unknown, false},
        {"2px", false, FontSizeClass::Absolute, false},
    };
    for (const auto& c : cases) {
        const auto f = font_size_class(c.value, c.css);
        EXPECT_EQ(f.kind, c.kind) << c.value;
        EXPECT_EQ(f.non_positive, c.non_positive) << c.value;
    }
}

TEST(HiddenValues, Colours) {
    struct Case {
        std::string_view text;
        std::optional<CssColour> colour;
    };
    const Case cases[] = {
        {"#FFF", CssColour{0xFFFFFF, 1}},
        {"#ffffff", CssColour{0xFFFFFF, 1}},
        {"#0008", CssColour{0, 8 * 17 / 255.0f}},
        {"#11223380", CssColour{0x112233, 128 / 255.0f}},
        {"#12345", std::nullopt},
        {"#+12", std::nullopt},
        {"#-12", std::nullopt},
        {"#", std::nullopt},
        {"rgba(255, 255, 255, 0.05)", CssColour{0xFFFFFF, 0.05f}},
        {"rgb(255 255 255 / 5%)", CssColour{0xFFFFFF, 0.05f}},
        {"rgb(100%, 50%, 0)", CssColour{0xFF8000, 1}},
        {"rgb(300, -1, 127.5)", CssColour{0xFF0080, 1}},
        {"rgb(1,2)", std::nullopt},
        {"rgb(1,2,3,4,5)", std::nullopt},
        {"rgb(1 2 3 / 4 / 5)", std::nullopt},
        {"rgb(a,b,c)", std::nullopt},
        {"hsl(0.5turn, 100%, 50%)", CssColour{0x00FFFF, 1}},
        {"hsl(-120, 100%, 50%)", CssColour{0x0000FF, 1}},
        {"hsla(200grad, 100%, 50%, 0.5)", CssColour{0x00FFFF, 0.5f}},
        {"hsl(120deg 100% 25%)", CssColour{0x008000, 1}},
        {"whitesmoke", CssColour{0xF5F5F5, 1}},
        {" lightyellow ", CssColour{0xFFFFE0, 1}},
        {"pink", std::nullopt},
        {"rgb(", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_colour(c.text);
        ASSERT_EQ(got.has_value(), c.colour.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->rgb, c.colour->rgb) << c.text;
        EXPECT_NEAR(got->alpha, c.colour->alpha, 1e-6) << c.text;
    }

    using C = ColourClass;
    EXPECT_EQ(colour_class("transparent").first, C::Transparent);
    EXPECT_EQ(colour_class("rgba(0,0,0,0.09)").first, C::Transparent);
    EXPECT_EQ(colour_class("rgba(0,0,0,0.1)").first, C::Opaque);
    EXPECT_EQ(colour_class("linear-gradient(red, blue)").first, C::Unrecognised);
    EXPECT_EQ(colour_class("currentcolor").first, C::InheritLike);
    EXPECT_EQ(colour_class("unset").first, C::InheritLike);
    EXPECT_EQ(colour_class("initial").first, C::Initial);
    EXPECT_EQ(colour_class("navy"), std::make_pair(C::Opaque, std::uint32_t{0x000080}));
}

TEST(HiddenValues, HexValueAt) {
    EXPECT_EQ(hex_value_at("#ff", 1), 255);
    EXPECT_EQ(hex_value_at("x+a", 1), 10);
    EXPECT_EQ(hex_value_at("x+g", 1), std::nullopt);
    EXPECT_EQ(hex_value_at("0G", 0), std::nullopt);
    EXPECT_EQ(hex_value_at("abc", 2), std::nullopt);
    EXPECT_EQ(hex_value_at("ab", 5), std::nullopt);
    EXPECT_EQ(hex_value_at("A0", 0), 0xA0);
}

TEST(HiddenWords, Cases) {
    EXPECT_TRUE(has_hidden_word("scroll hidden"));
    EXPECT_FALSE(has_hidden_word("HIDDEN"));
    EXPECT_TRUE(has_hidden_word("x\xC2\xA0hidden"));
    EXPECT_FALSE(has_hidden_word("hiddenx"));
    EXPECT_FALSE(has_hidden_word(""));
}

TEST(HiddenReasonNames, BitOrder) {
    EXPECT_TRUE(reason_names(0).empty());
    EXPECT_EQ(reason_names(0xFFFF),
              (std::vector<std::string_view>{"comment", "display_none", "visibility_hidden",
                                             "zero_opacity", "zero_font", "invisible_color",
                                             "offscreen", "hidden_attribute", "zero_size",
                                             "not_rendered", "collapsed_details", "text_indent"}));
    EXPECT_EQ(reason_names(reason::kTextIndent | reason::kComment),
              (std::vector<std::string_view>{"comment", "text_indent"}));
}

ElementFacts named(std::string_view name) {
    ElementFacts f;
    f.name = name;
    return f;
}

// One element of a chain from the root to the element holding the text.
struct Element {
    ElementFacts facts;
    std::string_view style;
};

// What the display conversion would decide for text in the innermost element.
HiddenReasons text_in(std::initializer_list<Element> chain) {
    HiddenStyle parent;
    bool hidden = false;
    for (const auto& e : chain) {
        const auto decls = stylesheet::split_declarations(e.style);
        const HiddenStyle style = evaluate_style(parent, decls, e.facts, true);
        hidden = hidden || style.own_reasons != 0;
        parent = style;
    }
    return hidden ? parent.reasons : text_reasons(parent, true);
}

TEST(EvaluateStyle, HidingByStyle) {
    using namespace reason;
    struct Case {
        std::string_view what;
        HiddenReasons reasons;
        std::vector<std::string_view> styles;  // outermost first, each a span
    };
    const Case cases[] = {
        {"display none", kDisplayNone, {"display:none"}},
        {"important upper case", kDisplayNone, {"display: NONE !important"}},
        {"none-ish", 0, {"display:none-ish"}},
        {"visibility", kVisibilityHidden, {"visibility: collapse"}},
        {"opacity inherited", kZeroOpacity, {"opacity:0.01", ""}},
        {"opacity 0.02", 0, {"opacity:0.02"}},
        {"opacity 1%", kZeroOpacity, {"opacity:1%"}},
        {"font-size 0", kZeroFont, {"font-size:0"}},
        {"font-size 0px", kZeroFont, {"font-size:0px"}},
        {"font-size calc", kZeroFont, {"font-size:calc((0px))"}},
        {"font-size negative em", kZeroFont, {"font-size:-0.5em"}},
        {"relative child of zero", kZeroFont, {"font-size:0", "font-size:150%"}},
        {"absolute child of zero", 0, {"font-size:0", "font-size:12px"}},
        {"font shorthand", kZeroFont, {"font: bold 0/0 a"}},
        {"font shorthand weight", kZeroFont, {"font: italic 700 0 Arial"}},
        {"font shorthand sized", 0, {"font: 12px Arial"}},
        {"white on default", kInvisibleColor, {"color:#ffffff"}},
        {"white on white", kInvisibleColor, {"background-color:#ffffff", "color:white"}},
        {"250 grey", kInvisibleColor, {"color:rgb(250,250,250)"}},
        {"249 grey", 0, {"color:rgb(249,250,250)"}},
        {"black on 030303", kInvisibleColor, {"background:#030303"}},
        {"black on 050505", 0, {"background:#050505"}},
        {"image background", 0, {"color:white; background:url(x.png)"}},
        {"gradient background", 0, {"color:white; background:linear-gradient(#fff,#fff)"}},
        {"transparent", kInvisibleColor, {"color:transparent"}},
        {"low alpha", kInvisibleColor, {"color:rgba(0,0,0,0.05)"}},
        {"currentcolor inherits", kInvisibleColor, {"color:white", "color:currentcolor"}},
        {"initial resets", 0, {"color:white", "color:initial"}},
        {"unreadable colour", 0, {"color:pink"}},
        {"important wins",
         kInvisibleColor,
         {"background:#000 !important; background:#fff; color:#010101"}},
        {"later wins", 0, {"background:#000; background:#fff; color:#010101"}},
        {"background word", kInvisibleColor, {"background:#fff no-repeat; color:#fefefe"}},
        {"half transparent background", 0, {"background:rgba(255,255,255,0.5); color:#fff"}},
        {"clear background inherits",
         kInvisibleColor,
         {"background:#000", "background:rgba(1,1,1,0.01); color:#000"}},
        {"offscreen", kOffscreen, {"margin-left:-600px"}},
        {"offscreen padded back", 0, {"margin-left:-600px; padding-left:700px"}},
        {"offscreen margin", kOffscreen, {"margin:0 0 0 -9999px"}},
        {"offscreen margin 3", kOffscreen, {"margin:0 -9999px 0"}},
        {"margin percent", 0, {"margin-left:-100%"}},
        {"zero size", kZeroSize, {"width:0; overflow:hidden"}},
        {"zero size y", kZeroSize, {"max-height:0px; overflow-y: scroll hidden"}},
        {"width 0 alone", 0, {"width:0"}},
        {"indent only marks", 0, {"text-indent:-9999px"}},
        {"comment in value", kDisplayNone, {"display:/*x*/none"}},
    };
    for (const auto& c : cases) {
        HiddenStyle parent;
        bool hidden = false;
        for (const auto s : c.styles) {
            const auto decls = stylesheet::split_declarations(s);
            const HiddenStyle style = evaluate_style(parent, decls, named("span"), true);
            hidden = hidden || style.own_reasons != 0;
            parent = style;
        }
        const HiddenReasons got = hidden ? parent.reasons : text_reasons(parent, true);
        EXPECT_EQ(got, c.reasons) << c.what;
    }
}

TEST(EvaluateStyle, TextIndentMarksWithoutHiding) {
    HiddenStyle root;
    const auto decls = stylesheet::split_declarations("text-indent:-9999px");
    HiddenStyle s = evaluate_style(root, decls, named("p"), true);
    EXPECT_EQ(s.own_reasons, 0);
    EXPECT_EQ(s.indent_reasons, reason::kTextIndent);
    EXPECT_EQ(text_reasons(s, true), 0);
    const HiddenStyle child = evaluate_style(s, {}, named("b"), true);
    EXPECT_EQ(child.indent_reasons, reason::kTextIndent);
}

TEST(EvaluateStyle, Attributes) {
    using namespace reason;
    ElementFacts hidden_div = named("div");
    hidden_div.has_hidden = true;
    EXPECT_EQ(text_in({{hidden_div, ""}}), kHiddenAttribute);
    ElementFacts white_font = named("font");
    white_font.color = " WHITE ";
    EXPECT_EQ(text_in({{white_font, ""}}), kInvisibleColor);
    EXPECT_EQ(text_in({{white_font, "color:black"}}), 0);
    ElementFacts black_cell = named("td");
    black_cell.bgcolor = "#000000";
    EXPECT_EQ(text_in({{black_cell, ""}}), kInvisibleColor);
    black_cell.bgcolor = "bogus";
    EXPECT_EQ(text_in({{black_cell, ""}}), 0);
    // A link's own blue stays visible on a white page, but not on blue.
    ElementFacts link = named("a");
    link.has_href = true;
    EXPECT_EQ(text_in({{link, ""}}), 0);
    EXPECT_EQ(text_in({{named("span"), "background:#0000ef"}, {link, ""}}), kInvisibleColor);
    EXPECT_EQ(text_in({{named("span"), "background:#0000ef"}, {named("a"), ""}}), 0);
}

TEST(EvaluateStyle, ClosedDetails) {
    using namespace reason;
    for (const bool open : {false, true}) {
        HiddenStyle root;
        ElementFacts d = named("details");
        d.has_open = open;
        HiddenStyle details = evaluate_style(root, {}, d, true);
        EXPECT_EQ(details.closed_details, !open);
        EXPECT_EQ(text_reasons(details, true), open ? 0 : kCollapsedDetails);
        const HiddenStyle first = evaluate_style(details, {}, named("summary"), true);
        const HiddenStyle second = evaluate_style(details, {}, named("summary"), true);
        const HiddenStyle other = evaluate_style(details, {}, named("p"), true);
        EXPECT_EQ(first.own_reasons, 0);
        EXPECT_EQ(second.own_reasons, open ? 0 : kCollapsedDetails);
        EXPECT_EQ(other.own_reasons, open ? 0 : kCollapsedDetails);
        EXPECT_EQ(details.summary_seen, !open);
    }
}

TEST(EvaluateStyle, PlainModeFollowsOnlyTheFont) {
    HiddenStyle root;
    root.reasons = reason::kOffscreen;
    const auto decls = stylesheet::split_declarations("display:none; font-size:0px !important");
    ElementFacts p = named("p");
    p.has_hidden = true;
    const HiddenStyle s = evaluate_style(root, decls, p, false);
    EXPECT_TRUE(s.zero_font);
    EXPECT_EQ(s.own_reasons, 0);
    EXPECT_EQ(s.reasons, reason::kOffscreen);
    EXPECT_EQ(text_reasons(s, false), reason::kZeroFont);
    // The shorthand counts only when analysing.
    const auto shorthand = stylesheet::split_declarations("font: 0 a");
    EXPECT_FALSE(evaluate_style(root, shorthand, named("p"), false).zero_font);
    EXPECT_TRUE(evaluate_style(root, shorthand, named("p"), true).zero_font);
}

TEST(ScanRawHtml, Cases) {
    using namespace reason;
    struct Case {
        std::string_view html;
        HiddenReasons reasons;
    };
    const Case cases[] = {
        {"<!-- buy cheap watches now -->", kComment},
        {"<!-- two words -->", 0},
        {"<!-- a b c", kComment},
        {"<!-- x 1 2 3 ! ? -->", 0},  // words need a letter
        {"<!-- \xC3\xA9t\xC3\xA9 \xE6\x97\xA5 \xD0\xB6 -->", kComment},
        {"<!--[if mso]> <table> lots of words here <![endif]-->", 0},
        {"<!-- [endif] a b c -->", 0},
        {"<!--<![endif]--> text here and more", 0},
        {"<script>var x = 1;</script>", kNotRendered},
        {"<SCRIPT type=x>9</SCRIPT>", kNotRendered},
        {"<script></script>", 0},
        {"<script> ;; {} () </script>", 0},
        {"<script><!-- --></script>", 0},
        {"<scripts>hello</scripts>", 0},
        {"<template><p>a</p></template>", kNotRendered},
        {"<noscript>\xE6\x97\xA5</noscript>", kNotRendered},
        {"<noscript><img src=x></noscript>", 0},
        {"<script>", 0},
        {"<script>abc", kNotRendered},
        {"<script>; </script> text", 0},
        {"<!-- one two --><script>x</script><!-- a b c -->", kComment | kNotRendered},
        {"<", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_raw_html(c.html), c.reasons) << c.html;
}

}  // namespace
}  // namespace fm::mime::hidden

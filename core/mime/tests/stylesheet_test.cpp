#include "mime/stylesheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "css/tokenizer.h"

namespace fm::mime::stylesheet {
namespace {

TEST(AllowedProperties, SortedAndComplete) {
    EXPECT_EQ(kAllowedProperties.size(), 89u);
    EXPECT_TRUE(std::is_sorted(kAllowedProperties.begin(), kAllowedProperties.end()));
    EXPECT_EQ(std::adjacent_find(kAllowedProperties.begin(), kAllowedProperties.end()),
              kAllowedProperties.end());
    for (const auto p : kAllowedProperties) EXPECT_TRUE(is_allowed_property(p)) << p;
    for (const auto p : {"position", "content", "Color", "", "z-index", "word-wrap"})
        EXPECT_FALSE(is_allowed_property(p)) << p;
}

TEST(FilterDeclarations, Policy) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"color: RED; background: url(x)", "color:RED"},
        {"COLOR:rgb(0, 0, 0)", "color:rgb(0, 0, 0)"},
        {"color:RGB(0,0,0)", "color:rgb(0,0,0)"},
        {"font-family: \"Helvetica Neue\", Arial", "font-family:\"Helvetica Neue\", Arial"},
        {"font: 12px 'Open Sans'", "font:12px \"Open Sans\""},
        {"content: \"x\"; color: \"x\"", ""},
        {"width: expression(alert(1)); color: red", "color:red"},
        {"color: var(--x); height: attr(h); width: image-set(x 1x)", ""},
        // Four nested blocks are allowed, a fifth is not.
        {"background: linear-gradient(calc((1px + (2px)) * 2), red)",
         "background:linear-gradient(calc((1px + (2px)) * 2), red)"},
        {"background: linear-gradient(calc((1px + ((2px))) * 2), red)", ""},
        {"color: red !important", "color:red !important"},
        {"color red; margin: 0", "margin:0"},
        {"*zoom: 1; margin: 0", "margin:0"},
        {"color: red /* note */ ; margin:/**/0", "color:red;margin:0"},
        {"color: /* only */", ""},
        {"margin:0;;;padding:0", "margin:0;padding:0"},
        {"margin  :  0   auto  ", "margin:0 auto"},
        {"margin: 1.50px 0.0 +3", "margin:1.5px 0.0 +3"},
        // An at-rule with its block is skipped to the next ";" only.
        {"@x{a:b} color:red; margin:0", "margin:0"},
        {"@import url(x); color: red", "color:red"},
        {"color: red; width: 10px @x", "color:red"},
        {"color: red; background: #fff url(\"x\")", "color:red"},
        // Escapes do not turn a function into an allowed one.
        {"background: \\75 rl(x); color: u\\72l(x)", ""},
        {"background: ur/**/l(x)", ""},
        // Unbalanced and stray blocks.
        {"color: rgb(0,0,0", "color:rgb(0,0,0)"},
        {"color: red); margin: 0", "margin:0"},
        {"color: [red]; margin: 0", "margin:0"},
        {"margin: {0}; padding: 0", "padding:0"},
        {"color: red; font-family: \"</style>\"", "color:red;font-family:\"</style>\""},
        // A bad string; the quote after it opens a string to the end.
        {"color: red; font-family: \"a\nb\"; margin: 0", "color:red"},
        {"color: red <!-- ; margin: 0", "margin:0"},
        {"color: #ABC; border: 1px solid #000", "color:#ABC;border:1px solid #000"},
        {"width: 10px # ; height: 1px", "height:1px"},
        // An escaped space that trimming would cut to a lone backslash.
        {"color:\\ ", ""},
        {"color:a\\ ;margin:0", "margin:0"},
        {"display: none; color: red", "display:none;color:red"},
        {"", ""},
        {";;;", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_declarations(c.in), c.out) << c.in;
}

TEST(FilterDeclarations, Exclusions) {
    EXPECT_EQ(filter_declarations("display:none;color:red;max-width:600px;overflow:hidden",
                                  kBodyStyleExclusions),
              "color:red");
    const std::string_view only_color[] = {"color"};
    EXPECT_EQ(filter_declarations("COLOR:red;margin:0", only_color), "margin:0");
}

TEST(FilterValue, Depth) {
    // The filter's own limit: a function at depth 4 rejects.
    std::string out;
    css::Parser deep("rgb(1)");
    EXPECT_FALSE(filter_value(deep, "color", out, 4));
    out.clear();
    css::Parser ok("rgb(1)");
    EXPECT_TRUE(filter_value(ok, "color", out, 3));
    EXPECT_EQ(out, "rgb(1)");
    out.clear();
    css::Parser empty("");
    EXPECT_TRUE(filter_value(empty, "color", out, 0));
    EXPECT_EQ(out, "");
}

TEST(ValueIsClean, Cases) {
    struct Case {
        std::string_view property, value;
        bool clean;
    };
    const Case cases[] = {
        {"margin", "0 auto", true},
        {"margin", "0  auto", false},
        {"margin", " 0 auto", false},
        {"color", "RGB(0,0,0)", false},
        {"color", "rgb(0,0,0)", true},
        {"margin", "1.50px", false},
        {"color", "red/**/", false},
        {"color", "\"x\"", false},
        {"font-family", "\"x\"", true},
        {"font-family", "'x'", false},
        {"color", "", true},
        {"color", "url(x)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_is_clean(c.property, c.value), c.clean) << c.property << ": " << c.value;
}

// Every token the filter can write reads back as the same text.
TEST(ValueIsClean, FilteredOutputIsStable) {
    const std::string_view values[] = {"\\7b x",
                                       "\\40 x",
                                       "a\\ b",
                                       "-\\31 x",
                                       "1e3",
                                       "1E-2px",
                                       "+.5em",
                                       "-0",
                                       "1\\65 x",
                                       "#\\31 23",
                                       "\"a\\\"b\"",
                                       "\"\\\n\"",
                                       "10.000000001",
                                       "1e30",
                                       "\\0",
                                       "\xF0\x9F\x98\x80",
                                       "--x",
                                       "-",
                                       "calc(1px+2px)",
                                       "calc( 1px )",
                                       "a,b",
                                       "5\\%",
                                       "#-",
                                       "\xC2\xA0x"};
    for (const auto v : values) {
        const std::string once = filter_declarations(std::string("font:") + std::string(v));
        const std::string twice = filter_declarations(once);
        EXPECT_EQ(once, twice) << v;
        if (!once.empty()) {
            EXPECT_TRUE(value_is_clean("font", once.substr(5))) << v;
        }
    }
}

TEST(FilterDeclarations, LargeInputsStayLinear) {
    std::string many;
    for (int i = 0; i < 100000; ++i) many += "color:red;";
    const std::string out = filter_declarations(many);
    EXPECT_EQ(out.size(), 100000u * 10 - 1);

    std::string huge = "font-family:";
    huge.append(1 << 20, 'a');
    EXPECT_EQ(filter_declarations(huge).size(), huge.size());

    std::string nested = "color:";
    nested.append(100000, '(');
    EXPECT_EQ(filter_declarations(nested + ";margin:0"), "");
    EXPECT_EQ(filter_declarations(nested + ";margin:0" + std::string(100000, ')') + ";padding:0"),
              "padding:0");
}

// The plain road gives exactly what the parser gives, on every text it takes.
TEST(SplitDeclarations, PlainRoadAgreesWithParser) {
    const std::string_view alphabet[] = {"a", "b", "-", "--", "_", ":", ";", " ", "\t", "!", "#", "%",
                                         "0", "9", ".", ",", "+", "*", "=", "\xC3\xA9", "e", "x",
                                         "important", "color", "display", "none", "px", "\n"};
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const std::size_t pieces = next() % 14;
        for (std::size_t i = 0; i < pieces; ++i) text += alphabet[next() % std::size(alphabet)];
        EXPECT_EQ(split_declarations(text), split_declarations_parsed(text)) << text;
    }
    for (const std::string_view text :
         {"color:red; font-size: 12px !important ;;", "-webkit-x:1", "-1a:2", "a :b", ":x", "a:b:c",
          "\xC3\xA9t\xC3\xA9:\xC3\xA9", "--v:1", "a", "a;b:c", "a:;b:c"})
        EXPECT_EQ(split_declarations(text), split_declarations_parsed(text)) << text;
}

TEST(SplitDeclarations, Cases) {
    using D = DeclarationView;
    struct Case {
        std::string_view in;
        std::vector<D> out;
    };
    const Case cases[] = {
        {"color: red !important; ;x;margin:0 /*c*/",
         {{"color", "red !important"}, {"margin", "0"}}},
        {"font-family: f(a;b), serif", {{"font-family", "f(a;b), serif"}}},
        {"COLOR : Red", {{"COLOR", "Red"}}},
        {"a:b;;c:d", {{"a", "b"}, {"c", "d"}}},
        {"@x{a:b} c:d; e:f", {{"e", "f"}}},
        {"a:; b: /**/ ; c:{x;y} z", {{"c", "{x;y} z"}}},
        {"1a:b; c d; e:f", {{"e", "f"}}},
        {"a:[x", {{"a", "[x"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_declarations(c.in), c.out) << c.in;
}

std::vector<TagItem> scan(std::string_view text) {
    TagCursor cursor(text);
    std::vector<TagItem> items;
    for (;;) {
        TagItem item = next_tag(cursor);
        if (item.kind == TagItem::Kind::End) break;
        items.push_back(item);
        if (items.size() > 100) break;
    }
    return items;
}

TEST(NextTag, Items) {
    using K = TagItem::Kind;
    {
        const std::string_view t = "<p title=\"a>b\">x";
        const auto items = scan(t);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].kind, K::StartTag);
        EXPECT_EQ(items[0].name, "p");
        EXPECT_EQ(items[0].attributes, " title=\"a>b\"");
        EXPECT_EQ(items[0].end, t.size() - 1);
    }
    EXPECT_TRUE(scan("<p title=\"a").empty());
    EXPECT_TRUE(scan("<p title='a>").empty());
    {
        const std::string_view t = "<STYLE media=x>a{}</Style >b";
        const auto items = scan(t);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].kind, K::StyleElement);
        EXPECT_EQ(t.substr(items[0].content_start, items[0].content_end - items[0].content_start),
                  "a{}");
        EXPECT_EQ(items[0].end, t.size() - 1);
        EXPECT_EQ(items[0].attributes, " media=x");
    }
    {
        const std::string_view t = "<style>a{}</styles><b></style";
        const auto items = scan(t);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].content_end, t.size() - 7);
        EXPECT_EQ(items[0].end, t.size());
    }
    {
        const auto items = scan("<style>a{}");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].content_end, 10u);
        EXPECT_EQ(items[0].end, 10u);
    }
    {
        const auto items = scan("<styles><br/>");
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].kind, K::StartTag);
        EXPECT_EQ(items[0].name, "styles");
        EXPECT_EQ(items[1].name, "br");
        EXPECT_EQ(items[1].attributes, "/");
    }
    {
        const auto items = scan("</ div >");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].kind, K::EndTag);
        EXPECT_EQ(items[0].name, "div");
    }
    {
        // A comment ends at its first ">"; what follows is text.
        const auto items = scan("<!-- a > <b> --><i>");
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].name, "b");
        EXPECT_EQ(items[1].name, "i");
    }
    EXPECT_TRUE(scan("< p><3 <").empty());
    EXPECT_TRUE(scan("<?xml x?>").empty());
    EXPECT_TRUE(scan("</p").empty());
    EXPECT_TRUE(scan("").empty());
}

TEST(ColourComponent, Sequence) {
    const std::string_view t = "100%, 300, -4";
    std::size_t pos = 0;
    EXPECT_EQ(next_colour_component(t, pos, ", "), 255);
    EXPECT_EQ(next_colour_component(t, pos, ", "), 255);
    EXPECT_EQ(next_colour_component(t, pos, ", "), 0);
    EXPECT_EQ(next_colour_component(t, pos, ", "), std::nullopt);

    struct Case {
        std::string_view text;
        std::optional<std::uint8_t> first;
    };
    const Case cases[] = {{"127.5", 128},      {"50%", 128},          {"0.4", 0},
                          {"x", std::nullopt}, {"", std::nullopt},    {"  ,, 7", 7},
                          {"1e2", 100},        {"inf", std::nullopt}, {"150%", 255}};
    for (const auto& c : cases) {
        std::size_t p = 0;
        EXPECT_EQ(next_colour_component(c.text, p, ", /"), c.first) << c.text;
    }
}

}  // namespace
}  // namespace fm::mime::stylesheet

#include "mime/sanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mime/parser.h"
#include "mime/tests/hash_flood.h"
#include "mime/tests/sanitized_output.h"

namespace fm::mime::html {
namespace {

using fm::html::AttributeAction;

struct Variant {
    bool message_mode, style_sheets;
    const char* name;
};
constexpr std::array<Variant, 4> kVariants = {{{false, false, "base"},
                                               {true, false, "message"},
                                               {false, true, "styled"},
                                               {true, true, "styled message"}}};

std::string clean(const Variant& v, std::string_view html) {
    return sanitizer(v.message_mode, v.style_sheets).clean_fragment(html);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

TEST(MessageSanitizer, ListsOfEachVariant) {
    constexpr std::string_view kTags =
        "a abbr acronym address article aside b bdi bdo big blockquote br caption center cite "
        "code col colgroup dd del details dfn div dl dt em figcaption figure font footer h1 h2 "
        "h3 h4 h5 h6 header hgroup hr i img ins kbd li main mark nav ol p pre q s samp section "
        "small span strike strong sub summary sup table tbody td tfoot th thead time tr tt u ul "
        "var wbr";
    constexpr std::string_view kRemoved =
        "script style title template iframe frame frameset noframes noembed noscript object "
        "embed applet select textarea svg math xmp plaintext";
    for (const auto& v : kVariants) {
        const auto& c = sanitizer(v.message_mode, v.style_sheets).config();
        SCOPED_TRACE(v.name);
        EXPECT_EQ(c.allowed_tags.size(), v.style_sheets ? 75u : 74u);
        EXPECT_EQ(joined(c.allowed_tags),
                  v.style_sheets ? std::string(kTags) + " style" : std::string(kTags));
        EXPECT_EQ(c.content_removed_tags.size(), v.style_sheets ? 18u : 19u);
        std::string removed(kRemoved);
        if (v.style_sheets) removed.erase(removed.find(" style"), 6);
        EXPECT_EQ(joined(c.content_removed_tags), removed);
        EXPECT_EQ(joined(c.generic_attributes), v.style_sheets
                                                    ? "lang title dir style align hidden class id"
                                                    : "lang title dir style align hidden");
        std::size_t tags = 20;
        tags += v.message_mode;
        tags += v.style_sheets;
        ASSERT_EQ(c.tag_attributes.size(), tags);
        EXPECT_EQ(c.tag_attributes.front().tag, "a");
        EXPECT_EQ(joined(c.tag_attributes[7].names), "src data-remote-src alt width height border");
        EXPECT_EQ(c.tag_attributes[19].tag, "ul");
        if (v.message_mode) {
            EXPECT_EQ(c.tag_attributes[20].tag, "details");
            EXPECT_EQ(joined(c.tag_attributes[20].names), "open");
        }
        if (v.style_sheets) {
            EXPECT_EQ(c.tag_attributes.back().tag, "style");
            EXPECT_EQ(joined(c.tag_attributes.back().names), "media");
            EXPECT_TRUE(c.allowed_classes.empty());
        } else {
            ASSERT_EQ(c.allowed_classes.size(), 3u);
            EXPECT_EQ(c.allowed_classes[0].names.size(), 10u);
            EXPECT_EQ(joined(c.allowed_classes[1].names),
                      "gmail_quote protonmail_quote feldmirran_quote");
            EXPECT_EQ(joined(c.allowed_classes[2].names), "moz-signature");
        }
        EXPECT_EQ(joined(c.url_schemes), "http https mailto tel cid data");
        EXPECT_EQ(c.link_rel, "noopener noreferrer");
        EXPECT_EQ(c.attribute_filter, &filter_attribute);
    }
}

TEST(MessageSanitizer, EachVariantIsBuiltOnceForAllThreads) {
    std::array<std::array<const fm::html::Sanitizer*, 4>, 8> seen{};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&seen, t] {
            for (std::size_t i = 0; i < kVariants.size(); ++i)
                seen[t][i] = &sanitizer(kVariants[i].message_mode, kVariants[i].style_sheets);
        });
    for (auto& t : threads) t.join();
    for (const auto& row : seen) EXPECT_EQ(row, seen.front());
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = i + 1; j < 4; ++j) EXPECT_NE(seen[0][i], seen[0][j]);
}

TEST(MessageSanitizer, FilterAttribute) {
    using Kind = AttributeAction::Kind;
    struct Row {
        std::string_view element, attribute, value;
        Kind kind;
        std::string_view replacement = {};
    };
    const Row rows[] = {
        {"img", "src", "http://x/y.png", Kind::Keep},
        {"img", "src", " HTTPS://x/y.png ", Kind::Keep},
        {"img", "src", "\xE3\x80\x80https://x/y.png", Kind::Keep},  // U+3000 trimmed
        {"img", "src", "cid:part1", Kind::Keep},
        {"img", "src", "CID:", Kind::Keep},
        {"img", "src", "cid", Kind::Drop},
        {"img", "src", "data:image/PNG;base64,AAAA", Kind::Keep},
        {"img", "src", "data:image/jpg,xx", Kind::Keep},
        {"img", "src", "data:image/png", Kind::Drop},
        {"img", "src", "data:image/pngx;base64,AA", Kind::Drop},
        {"img", "src", "data:image/svg+xml;base64,AAAA", Kind::Drop},
        {"img", "src", "data:text/html,<script>", Kind::Drop},
        {"img", "src", "photo.png", Kind::Drop},
        {"img", "src", "mailto:a@b", Kind::Drop},
        {"span", "src", "http://x", Kind::Drop},
        {"a", "href", "http://x", Kind::Keep},
        {"a", "href", "MAILTO:a@b", Kind::Keep},
        {"a", "href", "tel:", Kind::Keep},
        {"a", "href", "te", Kind::Drop},
        {"a", "href", "cid:x", Kind::Drop},
        {"a", "href", "data:text/html,x", Kind::Drop},
        {"a", "href", "javascript:alert(1)", Kind::Drop},
        {"a", "href", "#top", Kind::Drop},
        {"img", "data-remote-src", "https://x/y", Kind::Keep},
        {"img", "data-remote-src", "javascript:alert(1)", Kind::Drop},
        {"img", "data-remote-src", "cid:x", Kind::Drop},
        {"div", "data-remote-src", "https://x/y", Kind::Drop},
        {"p", "style", "", Kind::Drop},
        {"p", "style", "position:fixed;background:url(x)", Kind::Drop},
        {"p", "style", "width:expression(alert(1))", Kind::Drop},
        {"p", "style", "COLOR: Red; position:fixed", Kind::Replace, "color:Red"},
        {"td", "style", "font-family:\"Arial\", sans-serif ; margin:0 0 10px 0;", Kind::Replace,
         "font-family:\"Arial\", sans-serif;margin:0 0 10px 0"},
        {"p", "title", "anything", Kind::Keep},
        {"td", "width", "javascript:x", Kind::Keep},
    };
    for (const auto& r : rows) {
        const AttributeAction a = filter_attribute(r.element, r.attribute, r.value);
        EXPECT_EQ(a.kind, r.kind) << r.element << " " << r.attribute << "=" << r.value;
        EXPECT_EQ(a.value, r.replacement) << r.element << " " << r.attribute << "=" << r.value;
    }
}

// Expected outputs per variant: base, message, styled, styled message. An
// empty optional means "as in the base variant".
struct EdgeRow {
    std::string_view input;
    std::string_view base;
    std::optional<std::string_view> message = std::nullopt;
    std::optional<std::string_view> styled = std::nullopt;
    std::optional<std::string_view> styled_message = std::nullopt;
};

void expect_rows(std::span<const EdgeRow> rows) {
    for (const auto& r : rows) {
        const std::optional<std::string_view> per_variant[] = {r.base, r.message, r.styled,
                                                               r.styled_message};
        for (std::size_t i = 0; i < kVariants.size(); ++i) {
            const std::string_view want =
                per_variant[i].value_or(i == 3 && r.styled ? *r.styled : r.base);
            const std::string out = clean(kVariants[i], r.input);
            EXPECT_EQ(out, want) << kVariants[i].name << ": " << r.input;
            const auto fault = testing::sanitized_output_fault(
                sanitizer(kVariants[i].message_mode, kVariants[i].style_sheets), out);
            EXPECT_FALSE(fault) << kVariants[i].name << ": " << r.input << ": " << *fault;
        }
    }
}

TEST(MessageSanitizer, EdgeCasesOfTheConfiguration) {
    const EdgeRow rows[] = {
        {"<img src=\"photo.png\">", "<img>"},
        {"<img src=\" HTTPS://x/y.png \">", "<img src=\" HTTPS://x/y.png \">"},
        {"<img src=\"cid:part1\">", "<img src=\"cid:part1\">"},
        {"<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">", "<img>"},
        {"<img src=\"data:image/PNG;base64,iVBO\">", "<img src=\"data:image/PNG;base64,iVBO\">"},
        {"<a href=\"javascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"#top\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"ftp://x\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"tel:\">x</a>", "<a href=\"tel:\" rel=\"noopener noreferrer\">x</a>"},
        {"<a>x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<span src=\"http://x\">x</span>", "<span>x</span>"},
        {"<div class=\"gmail_quote other\">x</div>", "<div class=\"gmail_quote\">x</div>",
         std::nullopt, "<div class=\"gmail_quote other\">x</div>"},
        {"<span class=\"gmail_quote\" id=i>x</span>", "<span>x</span>", std::nullopt,
         "<span class=\"gmail_quote\" id=\"i\">x</span>"},
        {"<blockquote class='feldmirran_quote x gmail_quote' type=cite>q</blockquote>",
         "<blockquote class=\"feldmirran_quote gmail_quote\" type=\"cite\">q</blockquote>",
         std::nullopt,
         "<blockquote class=\"feldmirran_quote x gmail_quote\" type=\"cite\">q</blockquote>"},
        {"<pre class=moz-signature>s</pre>", "<pre class=\"moz-signature\">s</pre>"},
        {"<style media=screen type=text/css>p{color:red}</style>x", "x", std::nullopt,
         "<style media=\"screen\">p{color:red}</style>x"},
        {"<details open><summary>s</summary>d</details>",
         "<details><summary>s</summary>d</details>",
         "<details open=\"\"><summary>s</summary>d</details>",
         "<details><summary>s</summary>d</details>",
         "<details open=\"\"><summary>s</summary>d</details>"},
        {"<p style=\"\">x</p>", "<p>x</p>"},
        {"<p style=\"position:absolute;behavior:url(x)\">x</p>", "<p>x</p>"},
        {"<p style='COLOR: Red; position:fixed' align=center>x</p>",
         "<p style=\"color:Red\" align=\"center\">x</p>"},
        {"<form action=x><input value=v>text<button>go</button></form>", "textgo"},
        {"a<textarea>t</textarea><select><option>o</select><svg><text>s</text></svg>"
         "<math><mi>m</mi></math><iframe>i</iframe>b",
         "ab"},
        {"<table width=600 onclick=x><tr bgcolor=red><td colspan=2 nowrap>c</td></tr></table>",
         "<table width=\"600\"><tbody><tr bgcolor=\"red\"><td colspan=\"2\" "
         "nowrap=\"\">c</td></tr></tbody></table>"},
        {"<font color=red face=Arial size=2 class=x>f</font>",
         "<font color=\"red\" face=\"Arial\" size=\"2\">f</font>", std::nullopt,
         "<font color=\"red\" face=\"Arial\" size=\"2\" class=\"x\">f</font>"},
    };
    expect_rows(rows);
}

// Every attack gives the same output in all four variants.
TEST(MessageSanitizer, AttacksInEveryVariant) {
    const EdgeRow rows[] = {
        {"<a href=\"javascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"vbscript:msgbox(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"data:text/html,<script>alert(1)</script>\">x</a>",
         "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"java&#9;script:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\" javascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"&#106;avascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"//evil.test/x\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
        {"<a href=\"http://x\" target=_blank rel=opener>x</a>",
         "<a href=\"http://x\" rel=\"noopener noreferrer\">x</a>"},
        {"<p onclick=\"alert(1)\" onmouseover=x ONLOAD=y>x</p>", "<p>x</p>"},
        {"<img src=x onerror=\"alert(1)\">", "<img>"},
        {"<math><mi><mglyph><style><img src=x onerror=alert(1)></style></mglyph></mi></math>", ""},
        {"<svg><foreignObject><p onclick=x>t</p></foreignObject></svg>", ""},
        // img leaves foreign content as an HTML element, and is cleaned as one.
        {"<svg><style><img src=x onerror=alert(1)></style></svg>", "<img>"},
        {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>", ""},
        {"<template><img src=x onerror=alert(1)></template>", ""},
        {"<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>", ""},
        {"<object data=\"javascript:alert(1)\"></object>", ""},
        {"<embed src=\"javascript:alert(1)\">", ""},
        {"<form action=\"http://evil.test\"><p>t</p></form>", "<p>t</p>"},
        {"<button formaction=\"javascript:alert(1)\">b</button>", "b"},
        {"<base href=\"http://evil.test/\">x", "x"},
        {"<meta http-equiv=refresh content=\"0;url=http://evil.test\">x", "x"},
        {"<link rel=stylesheet href=\"http://evil.test/x.css\">x", "x"},
        {"<img src=\"data:image/svg+xml;base64,PHN2Zz4=\">", "<img>"},
        {"<img src=\"data:image/PNG;base64,iVBO\">", "<img src=\"data:image/PNG;base64,iVBO\">"},
        {"<img data-remote-src=\"javascript:alert(1)\">", "<img>"},
        {"<img data-remote-src=\"https://x/y.png\">", "<img data-remote-src=\"https://x/y.png\">"},
        {"<p style=\"position:fixed;background:url(x)\">x</p>", "<p>x</p>"},
        {"<p><!--<img src=x onerror=alert(1)>-->x</p>", "<p>x</p>"},
        {"<div xlink:href=\"javascript:alert(1)\" xml:lang=en>x</div>", "<div>x</div>"},
        {"<xmp><img src=x onerror=alert(1)></xmp>", ""},
        {"<title><img src=x onerror=alert(1)></title>", ""},
        {"<plaintext><img src=x onerror=alert(1)>", ""},
        {"<noembed><img src=x onerror=alert(1)></noembed>", ""},
        {"<select><template><img src=x onerror=alert(1)></template></select>", ""},
        {"<image src=x onerror=alert(1)>", "<img>"},
        {"<isindex action=javascript:alert(1)>", ""},
        {"<a href=\"https://x\"><style>a{}</style>y</a>",
         "<a href=\"https://x\" rel=\"noopener noreferrer\">y</a>", std::nullopt,
         "<a href=\"https://x\" rel=\"noopener noreferrer\"><style>a{}</style>y</a>"},
    };
    expect_rows(rows);
}

std::vector<std::filesystem::path> foundation_templates() {
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(FM_FOUNDATION_TEMPLATES))
        if (e.path().extension() == ".html") paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::pair<std::string, std::string>> real_inputs() {
    std::vector<std::pair<std::string, std::string>> inputs;
    for (const auto& p : foundation_templates())
        inputs.emplace_back(p.filename().string(), read_file(p));
    std::vector<std::filesystem::path> corpus;
    for (const auto& e : std::filesystem::directory_iterator(FM_MIME_CORPUS))
        if (e.path().extension() == ".eml") corpus.push_back(e.path());
    std::sort(corpus.begin(), corpus.end());
    for (const auto& p : corpus) {
        const std::string raw = read_file(p);
        const auto m = parse(raw);
        if (!m) continue;
        for (const auto i : m->html_body())
            inputs.emplace_back(p.filename().string(), m->decoded_text(m->parts()[i]));
    }
    return inputs;
}

// Style values are outside input and key the filter's answer cache: values
// chosen to collide under an unkeyed hash must not turn cleaning quadratic.
// Compared with as many values that do not collide (the same bytes reversed).
TEST(MessageSanitizer, CollidingStyleValuesStayLinear) {
    constexpr std::size_t kCount = 10000;
    // The cache's key: element, NUL, attribute, NUL, value.
    const std::string prefix("p\0style\0", 8);
    const auto keys = testing::strings_colliding_under_std_hash(
        prefix, "", kCount, [](char c) { return c >= ' ' && c <= '~' && c != '"' && c != '&'; });
    if (!testing::all_hash_alike(keys))
        GTEST_SKIP() << "this standard library hashes strings differently";
    std::vector<std::string> values;
    for (const auto& k : keys) values.push_back(k.substr(prefix.size()));
    std::string colliding, plain;
    for (const auto& v : values) {
        colliding += "<p style=\"" + v + "\">x";
        plain += "<p style=\"" + std::string(v.rbegin(), v.rend()) + "\">x";
    }
    const auto& s = sanitizer(false, false);
    const auto time = [&](const std::string& html) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s.clean_fragment(html).size(), kCount * 8);  // "<p>x</p>"
        return std::chrono::steady_clock::now() - start;
    };
    const auto plain_time = time(plain);
    const auto colliding_time = time(colliding);
    EXPECT_LT(colliding_time, 10 * plain_time + std::chrono::milliseconds(500));
}

// The built foundation-emails templates and the HTML of the message corpus:
// the output holds only what the lists allow, text, tables and images
// survive, and cleaning again changes nothing.
TEST(MessageSanitizer, RealMailHtml) {
    const auto inputs = real_inputs();
    EXPECT_EQ(foundation_templates().size(), 11u);
    EXPECT_GE(inputs.size(), 13u);
    for (const auto& [name, html] : inputs) {
        for (const auto& v : kVariants) {
            const auto& s = sanitizer(v.message_mode, v.style_sheets);
            const std::string out = s.clean_fragment(html);
            const auto fault = testing::sanitized_output_fault(s, out);
            EXPECT_FALSE(fault) << name << " " << v.name << ": " << *fault;
            EXPECT_EQ(s.clean_fragment(out), out) << name << " " << v.name;
            if (html.find("<table") != std::string::npos) {
                EXPECT_NE(out.find("<table"), std::string::npos) << name;
            }
            if (html.find("<img") != std::string::npos) {
                EXPECT_NE(out.find("<img"), std::string::npos) << name;
            }
        }
    }
}

}  // namespace
}  // namespace fm::mime::html

#include "html/sanitizer.h"

#include <gtest/gtest.h>

#include "html/parser.h"
#include "html/serializer.h"

namespace fm::html {
namespace {

AttributeAction test_filter(std::string_view element, std::string_view attribute,
                            std::string_view value) {
    if (attribute == "title" && value == "drop") return AttributeAction::drop();
    if (attribute == "title" && value == "swap") return AttributeAction::replace("<swapped>");
    if (attribute == "href" && element == "a" && value.starts_with("mailto:"))
        return AttributeAction::drop();
    return AttributeAction::keep();
}

SanitizerConfig small_config() {
    SanitizerConfig c;
    c.allowed_tags = {"a", "b", "div", "img", "p", "table", "tbody", "tr", "td", "span"};
    c.content_removed_tags = {"script", "style", "template", "svg", "math"};
    c.generic_attributes = {"title", "lang"};
    c.tag_attributes = {{"a", {"href"}}, {"img", {"src", "alt"}}};
    c.url_schemes = {"http", "https", "mailto"};
    c.link_rel = "noopener";
    c.allowed_classes = {{"div", {"keep", "also"}}};
    c.attribute_filter = test_filter;
    c.cached_filter_attributes = {"title"};
    return c;
}

const Sanitizer& small() {
    static const Sanitizer s = *Sanitizer::create(small_config());
    return s;
}

TEST(Sanitizer, CleansByTheLists) {
    struct Row {
        std::string_view input, output;
    };
    const Row rows[] = {
        {"", ""},
        {"plain &amp; <b>bold</b>", "plain &amp; <b>bold</b>"},
        // Unknown elements are unwrapped in place, nested ones too.
        {"<p>a<font color=red>b<em>c</em>d</font>e</p>", "<p>abcde</p>"},
        {"<form action=x><input value=v>text<button>go</button></form>", "textgo"},
        // Removed elements take their content with them, template contents too.
        {"a<script>alert(1)</script>b<style>p{}</style>c", "abc"},
        {"a<template><b>t</b></template>b", "ab"},
        {"a<svg><foreignObject><b>x</b></foreignObject></svg>b", "ab"},
        {"<math><mi><mglyph><style><img src=x></style></mglyph></mi></math>", ""},
        {"a<!--c-->b<?pi?>c", "abc"},
        // Attribute lists: generic, per tag, namespaced and unknown ones.
        {"<p title=t lang=de onclick=x style=s>x</p>", "<p title=\"t\" lang=\"de\">x</p>"},
        {"<p xlink:href=u xml:lang=en>x</p>", "<p>x</p>"},
        {"<span alt=a>x</span>", "<span>x</span>"},
        {"<img src=http://h/i alt=\"a&quot;\">", "<img src=\"http://h/i\" alt=\"a&quot;\">"},
        // URLs: relative, unknown schemes and obfuscated ones go.
        {"<a href=https://h/>x</a>", "<a href=\"https://h/\" rel=\"noopener\">x</a>"},
        {"<a href=/rel>x</a>", "<a rel=\"noopener\">x</a>"},
        {"<a href=//evil.test/x>x</a>", "<a rel=\"noopener\">x</a>"},
        {"<a href='java&#9;script:alert(1)'>x</a>", "<a rel=\"noopener\">x</a>"},
        {"<a href=' javascript:alert(1)'>x</a>", "<a rel=\"noopener\">x</a>"},
        {"<a href='&#106;avascript:alert(1)'>x</a>", "<a rel=\"noopener\">x</a>"},
        {"<a href=ftp://h/>x</a>", "<a rel=\"noopener\">x</a>"},
        {"<img src=x onerror=alert(1)>", "<img>"},
        // rel is replaced, never merged.
        {"<a rel=opener href=http://h>x</a>", "<a href=\"http://h\" rel=\"noopener\">x</a>"},
        // The filter runs after the lists and may drop or replace.
        {"<a href=mailto:a@b>x</a>", "<a rel=\"noopener\">x</a>"},
        {"<b title=drop>x</b><b title=swap>y</b>", "<b>x</b><b title=\"&lt;swapped&gt;\">y</b>"},
        // Answers remembered for repeated values are the filter's own.
        {"<b title=swap>1</b><b title=drop>2</b><b title=swap>3</b><p title=drop>4</p>",
         "<b title=\"&lt;swapped&gt;\">1</b><b>2</b><b title=\"&lt;swapped&gt;\">3</b><p>4</p>"},
        // Classes: reduced on listed elements, removed elsewhere.
        {"<div class='other also  keep also'>x</div>", "<div class=\"also keep\">x</div>"},
        {"<div class=other>x</div>", "<div>x</div>"},
        {"<span class=keep>x</span>", "<span>x</span>"},
        // Tables keep their structure; the parser's implied elements stay.
        {"<table><td>x</table>", "<table><tbody><tr><td>x</td></tr></tbody></table>"},
        // Text that an unwrapped raw-text element held is escaped as text.
        {"<xmp>&lt;b&gt;</xmp>", "&amp;lt;b&amp;gt;"},
    };
    for (const auto& r : rows) EXPECT_EQ(small().clean_fragment(r.input), r.output) << r.input;
}

TEST(Sanitizer, RefusesContradictoryConfigurations) {
    struct Row {
        const char* what;
        void (*change)(SanitizerConfig&);
    };
    const Row rows[] = {
        {"tag allowed and removed", [](SanitizerConfig& c) { c.allowed_tags.push_back("style"); }},
        {"removed tag with attributes",
         [](SanitizerConfig& c) {
             c.tag_attributes.push_back({"script", {"src"}});
         }},
        {"class generic beside a class list",
         [](SanitizerConfig& c) { c.generic_attributes.push_back("class"); }},
        {"rel on a beside link rel",
         [](SanitizerConfig& c) { c.tag_attributes[0].names.push_back("rel"); }},
        {"rel generic beside link rel",
         [](SanitizerConfig& c) { c.generic_attributes.push_back("rel"); }},
    };
    for (const auto& r : rows) {
        SanitizerConfig c = small_config();
        r.change(c);
        const auto s = Sanitizer::create(std::move(c));
        ASSERT_FALSE(s) << r.what;
        EXPECT_EQ(s.error().code(), ErrorCode::InvalidArgument) << r.what;
    }
    EXPECT_TRUE(Sanitizer::create(small_config()));
}

TEST(Sanitizer, TemplateContentsOfKeptTemplatesAreCleaned) {
    SanitizerConfig c = small_config();
    std::erase(c.content_removed_tags, "template");
    c.allowed_tags.push_back("template");
    const auto s = Sanitizer::create(std::move(c));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->clean_fragment("<template><i>x</i><b onclick=y>z</b></template>"),
              "<template>x<b>z</b></template>");
}

TEST(Sanitizer, UnwrapsAndRemovesDeepTreesWithoutRecursion) {
    std::string html;
    for (int i = 0; i < 50000; ++i) html += "<q><b>";
    html += "x<script>y";
    const std::string out = small().clean_fragment(html);
    // Open-element limits of the tree builder flatten part of the nesting;
    // whatever is left holds only b elements and the text.
    EXPECT_EQ(out.find("<q"), std::string::npos);
    EXPECT_NE(out.find('x'), std::string::npos);
    EXPECT_EQ(out.find('y'), std::string::npos);
}

TEST(Sanitizer, UnwrapSplicesChildrenInPlace) {
    Dom dom = parse_fragment("div", "a<i>b<u>c</u>d</i>e");
    const std::uint32_t root = fragment_root(dom);
    const std::uint32_t i = dom.node(dom.node(root).first_child).next;
    dom.unwrap(i);
    EXPECT_EQ(serialize_children(dom, root), "ab<u>c</u>de");
    for (std::uint32_t c = dom.node(root).first_child; c != kNoNode; c = dom.node(c).next)
        EXPECT_EQ(dom.node(c).parent, root);
    EXPECT_EQ(dom.node(dom.node(root).last_child).data, "e");
    EXPECT_EQ(dom.node(i).parent, kNoNode);
}

}  // namespace
}  // namespace fm::html

#include "mime/simple_style.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mime/attribute_checks.h"
#include "mime/compose.h"
#include "mime/extract.h"
#include "mime/message.h"
#include "mime/parser.h"
#include "mime/text.h"
#include "mime/words.h"

namespace fm::mime {
namespace {

TEST(StripImportant, Cases) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"red ! IMPORTANT ", "red"},
        {"important", "important"},
        {"x!important", "x"},
        {" red ", "red"},
        {"red important", "red important"},
        {"!important", ""},
        {"a !important !important", "a !important"},
        {"red\xC2\xA0!important\xE2\x80\x83", "red"},
    };
    for (const auto& c : cases) EXPECT_EQ(html::strip_important(c.in), c.out) << c.in;
}

TEST(DeclarationIsSimple, Cases) {
    struct Case {
        std::string_view element, property, value;
        bool simple;
    };
    const Case cases[] = {
        {"body", "width", "100% !important", true},
        {"body", "width", "600px", false},
        {"blockquote", "border-left", "2px solid #ccc", true},
        {"div", "border-left", "2px solid #ccc", false},
        {"div", "border-top", "solid #E1E1E1 1.0pt", true},
        {"p", "font-family", "Arial", true},
        {"p", "margin-left", "40px", true},
        {"p", "padding", "9px", true},
        {"p", "position", "absolute", false},
        {"p", "COLOR", "red", false},
        {"p", "color", "anything at all", true},
        {"td", "background", "#FFF", true},
        {"td", "background", "#fff url(x)", false},
        {"td", "background-color", "Transparent !IMPORTANT", true},
        {"p", "height", "AUTO", true},
        {"p", "min-height", "0", false},
        {"p", "float", "none", true},
        {"p", "float", "left", false},
        {"p", "display", "inline-block", true},
        {"p", "display", "none", false},
        {"p", "display", "flex", false},
        {"p", "border", "0 none", true},
        {"p", "border-bottom", "Medium None", true},
        {"p", "border", "1px solid", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(html::declaration_is_simple(c.element, c.property, c.value), c.simple)
            << c.element << " " << c.property << ": " << c.value;
}

TEST(BodyStyleIsSimple, Cases) {
    EXPECT_TRUE(html::body_style_is_simple(""));
    EXPECT_TRUE(html::body_style_is_simple("margin:0; padding:0; font-family:Arial; width:100%"));
    EXPECT_FALSE(html::body_style_is_simple("margin:0; width:600px"));
    EXPECT_FALSE(html::body_style_is_simple("background:#000"));
}

TEST(StyleLengthPx, Cases) {
    struct Case {
        std::string_view style, property;
        std::optional<float> px;
    };
    const Case cases[] = {
        {"width: 10px; width: 20.5px !important", "width", 20.5f},
        {"width: 10PX", "width", std::nullopt},
        {"width: auto", "width", std::nullopt},
        {"height: inf", "height", std::nullopt},
        {"height: 12", "height", 12.0f},
        {"height: -3px", "height", -3.0f},
        {"Height: 3px", "height", std::nullopt},
        {"width: 3px", "height", std::nullopt},
        {"width: 1e40px", "width", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(html::style_length_px(c.style, c.property), c.px) << c.style;
}

TEST(AttributeChecks, DataImageUrl) {
    struct Case {
        std::string_view value;
        bool ok;
    };
    const Case cases[] = {
        {"DATA:IMAGE/PNG;base64,xx", true}, {"data:image/png", false},
        {"data:image/pngx,", false},        {"data:image/jpg,abc", true},
        {"data:image/jpeg;x", true},        {"data:image/gif;", true},
        {"data:image/webp,", true},         {"data:image/svg+xml,<svg/>", false},
        {" data:image/png;x", false},       {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(html::is_data_image_url(c.value), c.ok) << c.value;
}

TEST(AttributeChecks, SignatureClass) {
    struct Case {
        std::string_view value;
        bool ok;
    };
    const Case cases[] = {
        {"mysignature", false},
        {"x signature", true},
        {"Signature", false},
        {"signature\vx", false},
        {"\tsignature\n", true},
        {"a\fsignature\rb", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(html::has_signature_class(c.value), c.ok) << c.value;
}

TEST(AttributeChecks, AttributeNames) {
    std::vector<fm::html::Attribute> attrs(2);
    attrs[0].name = "href";
    attrs[1].name = "face";
    EXPECT_TRUE(html::has_font_breakout_attribute(attrs));
    attrs[1].name = "Face";
    EXPECT_FALSE(html::has_font_breakout_attribute(attrs));
    const std::string_view names[] = {"src", "href"};
    EXPECT_TRUE(html::has_any_attribute_named(names, attrs));
    EXPECT_FALSE(html::has_any_attribute_named({}, attrs));
}

TEST(SmallTextTests, ContainsIgnoringCase) {
    const std::vector<std::string> list = {"Alpha", "beta"};
    EXPECT_TRUE(words::contains_ignoring_case(list, "ALPHA"));
    EXPECT_TRUE(words::contains_ignoring_case(list, "beta"));
    EXPECT_FALSE(words::contains_ignoring_case(list, "bet"));
    EXPECT_FALSE(words::contains_ignoring_case({}, ""));
}

TEST(SmallTextTests, DomainHasBadLabel) {
    struct Case {
        std::string domain;
        bool bad;
    };
    const Case cases[] = {
        {"a.bc", false},
        {"a.bc.", true},
        {".a.bc", true},
        {"a..b", true},
        {"", true},
        {"-a.bc", true},
        {"a-.bc", true},
        {"xn--bcher-kva.de", false},
        {"a_b.de", true},
        {std::string(63, 'a') + ".de", false},
        {std::string(64, 'a') + ".de", true},
        {"ä.de", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compose::domain_has_bad_label(c.domain), c.bad) << c.domain;
}

TEST(SmallTextTests, HeifBrand) {
    EXPECT_TRUE(extract::is_heif_brand("mif1"));
    EXPECT_TRUE(extract::is_heif_brand("heic"));
    EXPECT_FALSE(extract::is_heif_brand("MIF1"));
    EXPECT_FALSE(extract::is_heif_brand("avif"));
    EXPECT_FALSE(extract::is_heif_brand("mif"));
}

TEST(SmallTextTests, QuotedLine) {
    std::string out;
    text::write_flowed_line(out, 2, "");
    EXPECT_EQ(out, ">>\n");
    text::write_flowed_line(out, 1, "a");
    text::write_flowed_line(out, 0, "b");
    EXPECT_EQ(out, ">>\n> a\nb\n");
}

TEST(SmallTextTests, NextHeaderValue) {
    const std::string raw = "subject: one\r\nX: y\r\nSUBJECT: a\r\n b\r\n\r\nbody\r\n";
    const auto message = parse(raw);
    ASSERT_TRUE(message);
    const Part& top = message->parts()[0];
    std::size_t cursor = 0;
    EXPECT_EQ(message::next_header_value(*message, top, cursor, "Subject"), "one");
    EXPECT_EQ(message::next_header_value(*message, top, cursor, "Subject"), "a b");
    EXPECT_EQ(message::next_header_value(*message, top, cursor, "Subject"), std::nullopt);

    // Stored offsets that run past the message, or backwards, are passed over.
    Part broken;
    broken.fields = {{"Subject", 9, raw.size() + 1}, {"Subject", 12, 10}, top.fields[0]};
    cursor = 0;
    EXPECT_EQ(message::next_header_value(*message, broken, cursor, "SUBJECT"), "one");
    EXPECT_EQ(cursor, 3u);
}

}  // namespace
}  // namespace fm::mime

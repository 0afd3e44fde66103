#include <gtest/gtest.h>

#include "mime/display.h"
#include "mime/message.h"

namespace fm::mime::message {
namespace {

TEST(MessageModel, RichTextImageRefs) {
    text::TextRecord record;
    auto add = [&](text::ImageSource::Kind kind, std::string value) {
        text::ImageAttachment a;
        a.source = {kind, std::move(value)};
        record.attachments.push_back(std::move(a));
    };
    add(text::ImageSource::Kind::Cid, "<<Logo@Example.COM>>");
    add(text::ImageSource::Kind::Cid, "logo@example.com");
    add(text::ImageSource::Kind::Cid, "\xC3\x84" "bc@x");
    add(text::ImageSource::Kind::Remote, "https://img.example.com/x.png");
    add(text::ImageSource::Kind::Data, "data:image/png;base64,AA");
    EXPECT_EQ(rich_text_image_refs(record), (KeySet{"logo@example.com", "\xC3\x84" "bc@x"}));
    EXPECT_TRUE(rich_text_image_refs(text::TextRecord{}).empty());
    // From a conversion: only images shown from inline parts.
    const auto r = scan::convert_html_plain("<img src=\"cid:<A@x>\"><img width=\"1\" src=\"cid:px@x\">");
    EXPECT_EQ(rich_text_image_refs(r.text), KeySet{"a@x"});
}

TEST(MessageModel, OneClickUnsubscribe) {
    struct Row {
        std::optional<std::string> value;
        bool one_click;
    };
    const Row rows[] = {
        {"List-Unsubscribe=One-Click", true},
        {"  list-unsubscribe=one-click \t", true},
        {"List-Unsubscribe=One-Click; x=y", false},
        {"List-Unsubscribe=One-Click-Extra", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& row : rows) {
        MessageHeaders h;
        h.list_unsubscribe_post = row.value;
        EXPECT_EQ(has_one_click_unsubscribe(h), row.one_click) << row.value.value_or("(none)");
    }
}

TEST(MessageModel, HtmlBodyText) {
    const std::string head = "From: a@example.com\r\nTo: b@example.com\r\nSubject: s\r\nMIME-Version: 1.0\r\n";
    // Plain text only: nothing.
    EXPECT_FALSE(html_body_text(head + "Content-Type: text/plain\r\n\r\nhello\r\n").has_value());
    // One HTML part.
    const auto one = html_body_text(head + "Content-Type: text/html\r\n\r\n<p>Hello <b>you</b></p>\r\n");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->first, "Hello you");
    EXPECT_TRUE(one->second);
    const auto table = html_body_text(head + "Content-Type: text/html\r\n\r\n<table><tr><td>x</td></tr></table>");
    ASSERT_TRUE(table.has_value());
    EXPECT_FALSE(table->second);
    // Two HTML body parts joined without separator (multipart/mixed shows both).
    const auto two = html_body_text(head +
                                    "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
                                    "text/html\r\n\r\n<span>ab</span>\r\n--b\r\nContent-Type: text/html\r\n\r\n"
                                    "<span>cd</span>\r\n--b--\r\n");
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->first, "abcd");  // no separator: the spans run together
    // HTML the pre-scan refuses: nothing.
    std::string attrs = "<p";
    for (int i = 0; i < 1001; ++i) attrs += " a" + std::to_string(i) + "=1";
    attrs += ">x</p>";
    EXPECT_FALSE(html_body_text(head + "Content-Type: text/html\r\n\r\n" + attrs).has_value());
    EXPECT_FALSE(html_body_text("").has_value());
}

}  // namespace
}  // namespace fm::mime::message

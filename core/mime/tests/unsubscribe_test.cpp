#include "mime/unsubscribe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fm::mime::unsubscribe {
namespace {

using Strings = std::vector<std::string>;

TEST(UnsubscribeHeaderBlock, LengthAndEnd) {
    struct Row {
        std::string_view raw;
        std::size_t len;
        std::optional<std::size_t> end;
    };
    const Row rows[] = {
        {"", 0, std::nullopt},
        {"\n", 1, 1},
        {"\r\n", 2, 2},
        {"a: b\n\nbody", 6, 6},
        {"a\r\n\r\nb", 5, 5},
        {"a: b\r\nc: d", 10, std::nullopt},  // no empty line: the whole message
        {"a\nb", 3, std::nullopt},
        {"a\n\r\r\n", 5, std::nullopt},  // "\r\r" is not an empty line
        {"a\n \nb", 5, std::nullopt},  // a blank line is not an empty one
    };
    for (const auto& r : rows) {
        EXPECT_EQ(message::header_block_len(r.raw), r.len) << r.raw;
        EXPECT_EQ(message::header_end(r.raw), r.end) << r.raw;
    }
}

TEST(Unsubscribe, UriList) {
    std::string seventeen;
    for (int i = 0; i < 17; ++i) seventeen += "<https://x.test/" + std::to_string(i) + ">, ";
    Strings sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back("https://x.test/" + std::to_string(i));
    const std::string long_uri = "<" + std::string(4097, 'a') + ">, <ok>";
    const std::string max_uri = "<" + std::string(4096, 'a') + ">";
    struct Row {
        std::string value;
        Strings uris;
    };
    const Row rows[] = {
        {"<first>, (comment <not a uri>) <second>", {"first", "second"}},
        {"<ab\r\n cd>", {"abcd"}},
        {seventeen, sixteen},
        {"<>", {}},
        {long_uri, {"ok"}},
        {max_uri, {std::string(4096, 'a')}},
        {"(a (nested <x>) still) <y>", {"y"}},
        {"(escaped \\) <x>) <y>", {"y"}},
        {"<mailto:a@b.test?subject=(x)>", {"mailto:a@b.test?subject=(x)"}},
        {"<unclosed", {}},
        {"no brackets at all", {}},
        {"<a\xE2\x80\x83" "b>", {"ab"}},  // Unicode white space dropped too
    };
    for (const auto& r : rows) EXPECT_EQ(parse_unsubscribe_uris(r.value), r.uris) << r.value;
}

TEST(Unsubscribe, DkimTags) {
    const std::string base =
        "v=1; a=rsa-sha256; d=Example.TEST.; s=Sel; h=From : To:List-Unsubscribe; bh=x; b=ab cd";
    const DkimTags good = parse_dkim_tags(base);
    EXPECT_EQ(good.domain, "example.test");
    EXPECT_EQ(good.selector, "sel");
    EXPECT_EQ(good.signed_headers, (Strings{"from", "to", "list-unsubscribe"}));
    EXPECT_EQ(good.signature, "abcd");
    EXPECT_TRUE(good.well_formed);
    struct Row {
        std::string value;
        bool well_formed;
    };
    const Row rows[] = {
        {base + ";", true},
        {"v=2; d=example.test; h=from; b=x", false},
        {"v=1; d=example.test;; h=from; b=x", false},
        {"v=1; d=example.test; d=other.test; h=from", false},
        {"v=1; x; d=example.test; h=from", false},
        {"v=1; D=example.test; h=from", false},  // tag names are case-sensitive
        {"v=1; d=example.test; h=from", true},   // no b= needed
        {"v=1; d=example.test; b=x", false},     // h= is
        {"v=1; d=...; h=from", false},
        {"v=1; d=example.test; h=", false},
        {"v=1; 1x=y; d=example.test; h=from", false},
        {"", false},
    };
    for (const auto& r : rows) EXPECT_EQ(parse_dkim_tags(r.value).well_formed, r.well_formed) << r.value;
    // A repeated tag keeps the first value.
    EXPECT_EQ(parse_dkim_tags("d=a.test; d=b.test").domain, "a.test");
    EXPECT_FALSE(parse_dkim_tags("s=; d=a.test").selector.has_value());
}

TEST(Unsubscribe, Mailto) {
    struct Row {
        std::string url;
        std::optional<MailtoTarget> target;
    };
    const Row rows[] = {
        {"MAILTO:first@a.test,second@b.test?subject=Hi%20there&body=Line1%0D%0ALine2",
         MailtoTarget{"first@a.test", "Hi there", "Line1\nLine2"}},
        {"mailto:not-an-address,second@b.test", MailtoTarget{"second@b.test", {}, {}}},
        {"mailto:?to=x@c.test", MailtoTarget{"x@c.test", {}, {}}},
        {"mailto:bad?to=also%20bad,y@d.test&to=z@e.test", MailtoTarget{"y@d.test", {}, {}}},
        {"mailto:a@b.test#fragment?subject=x", MailtoTarget{"a@b.test", {}, {}}},
        {"mailto:a%40b.test", MailtoTarget{"a@b.test", {}, {}}},
        {"mailto:a@b.test?Subject=one&subject=two", MailtoTarget{"a@b.test", "one", {}}},
        {"mailto:a@b.test?subject=%01tab%09x%7F", MailtoTarget{"a@b.test", "tab x", {}}},
        {"mailto:a@b.test?body=%00a%09b%0Dc", MailtoTarget{"a@b.test", {}, "a\tbc"}},
        {"mailto:a@b.test?subject=%20%20&body=", MailtoTarget{"a@b.test", {}, {}}},
        {"mailto:nobody,nowhere", std::nullopt},
        {"https://example.test/unsubscribe", std::nullopt},
        {"mailtox:a@b.test", std::nullopt},
        {"mailto", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(parse_mailto(r.url), r.target) << r.url;
    // Subject cut to 255 characters (not bytes), body to 4096.
    std::string long_subject;
    for (int i = 0; i < 300; ++i) long_subject += "%C3%A4";
    const auto s = parse_mailto("mailto:a@b.test?subject=" + long_subject + "&body=" + std::string(5000, 'x'));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->subject);
    EXPECT_EQ(s->subject->size(), 255u * 2);
    EXPECT_EQ(s->body->size(), 4096u);
}

TEST(Unsubscribe, ListHeadersOfAMessage) {
    const std::string raw =
        "From: \"News Desk\" <News@Example.TEST>\r\n"
        "List-Id: Announcements <News.Example.TEST>\r\n"
        "List-Unsubscribe: <https://example.test/u?1>,\r\n <mailto:u@example.test>\r\n"
        "List-Unsubscribe: <https://example.test/second>\r\n"
        "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"
        "List-Unsubscribe-Post:\r\n"
        "DKIM-Signature: v=1; d=example.test; s=k; h=from:list-unsubscribe:list-unsubscribe-post; b=a\r\n"
        "DKIM-Signature: v=2; d=example.test; h=from\r\n"
        "Authentication-Results: mx.test; dkim=pass\r\n header.d=example.test\r\n"
        "Subject: hello\r\n"
        "\r\n"
        "List-Id: <body.is.not.read>\r\n";
    const ListHeaders h = list_headers(raw);
    EXPECT_EQ(h.unsubscribe_uris, (Strings{"https://example.test/u?1", "mailto:u@example.test"}));
    EXPECT_EQ(h.unsubscribe_field_count, 2u);
    EXPECT_EQ(h.unsubscribe_post, Strings{"List-Unsubscribe=One-Click"});
    EXPECT_EQ(h.post_field_count, 2u);
    ASSERT_EQ(h.dkim_signatures.size(), 2u);
    EXPECT_TRUE(h.dkim_signatures[0].well_formed);
    EXPECT_FALSE(h.dkim_signatures[1].well_formed);
    EXPECT_EQ(h.authentication_results, Strings{"mx.test; dkim=pass header.d=example.test"});
    EXPECT_EQ(h.list_id, "news.example.test");
    EXPECT_EQ(h.list_name, "Announcements");
    ASSERT_TRUE(h.from_mailbox);
    EXPECT_EQ(h.from_mailbox->address, "News@Example.TEST");
    EXPECT_EQ(h.from_mailbox->name, "News Desk");
    EXPECT_EQ(list_key(h), "news.example.test");
    EXPECT_EQ(list_label(h), "Announcements");
    EXPECT_TRUE(has_one_click(h));

    // Empty or header-less input: the empty record.
    EXPECT_EQ(list_headers(""), ListHeaders{});
    // A List-Id without angle brackets is taken whole; without a phrase the
    // label is the sender's name.
    const ListHeaders bare = list_headers("From: Ann <a@b.test>\nList-Id:  Plain.List.TEST \n\n");
    EXPECT_EQ(bare.list_id, "plain.list.test");
    EXPECT_FALSE(bare.list_name.has_value());
    EXPECT_EQ(list_label(bare), "Ann");
    // An encoded-word phrase is decoded.
    EXPECT_EQ(list_headers("List-Id: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= <g.test>\n\n").list_name, "Grüße");
}

TEST(Unsubscribe, ListIdentity) {
    using message::MessageAddress;
    struct Row {
        std::optional<std::string> list_id;
        std::optional<std::string> list_name;
        std::optional<MessageAddress> from;
        std::optional<std::string> key;
        std::optional<std::string> label;
    };
    const Row rows[] = {
        {"list.test", "List", MessageAddress{"Ann", "ann@x.test"}, "list.test", "List"},
        {std::nullopt, std::nullopt, MessageAddress{"Ann", " Ann@X.Test "}, "ann@x.test", "Ann"},
        // Unicode lower-casing, final sigma included.
        {std::nullopt, std::nullopt, MessageAddress{{}, "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3@x.test"}, "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82@x.test", std::nullopt},
        {std::nullopt, std::nullopt, MessageAddress{"Ann", " \t"}, std::nullopt, "Ann"},
        {"list.test", std::nullopt, MessageAddress{"Ann", "ann@x.test"}, "list.test", "Ann"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& r : rows) {
        ListHeaders h;
        h.list_id = r.list_id;
        h.list_name = r.list_name;
        h.from_mailbox = r.from;
        EXPECT_EQ(list_key(h), r.key) << r.key.value_or("-");
        EXPECT_EQ(list_label(h), r.label) << r.key.value_or("-");
    }
    struct Post {
        Strings values;
        bool one_click;
    };
    const Post posts[] = {
        {{" list-unsubscribe=one-click "}, true},
        {{"List-Unsubscribe=One-Click; x"}, false},
        {{"other", "List-Unsubscribe=One-Click"}, true},
        {{}, false},
    };
    for (const auto& p : posts) {
        ListHeaders h;
        h.unsubscribe_post = p.values;
        EXPECT_EQ(has_one_click(h), p.one_click);
    }
}

}  // namespace
}  // namespace fm::mime::unsubscribe

#include "mime/fields.h"

#include <gtest/gtest.h>

namespace fm::mime {
namespace {

TEST(ContentType, ParametersAndRfc2231) {
    const auto ct = parse_content_type(
        "Application/PDF; name*0*=utf-8''R%C3%A9; name*1=sum\xC3\xA9.pdf; charset=\"a\\\"b\"");
    EXPECT_EQ(ct.type, "application");
    EXPECT_EQ(ct.subtype, "pdf");
    ASSERT_TRUE(ct.parameter("NAME"));
    EXPECT_EQ(*ct.parameter("name"), "Résumé.pdf");
    EXPECT_EQ(*ct.parameter("charset"), "a\"b");

    struct Case {
        std::string_view value;
        std::string parameter;
    };
    const Case cases[] = {
        {"attachment; filename*=iso-8859-1'de'Gr%FC%DFe.txt", "Grüße.txt"},
        {"attachment; filename=\"=?UTF-8?B?w6kudHh0?=\"", "é.txt"},
        // The RFC 2231 form wins over the plain one.
        {"attachment; filename=\"plain.txt\"; filename*=UTF-8''fancy.txt", "fancy.txt"},
        // Sections after a gap are ignored.
        {"attachment; filename*0=a; filename*2=c", "a"},
        {"attachment; filename=latin\xE9.txt", "latin\xC3\xA9.txt"},
        {"attachment; filename=\"with ; semicolon\"", "with ; semicolon"},
    };
    for (const auto& c : cases) {
        const auto ct = parse_content_type(c.value);
        const auto* p = ct.parameter("filename");
        ASSERT_TRUE(p) << c.value;
        EXPECT_EQ(*p, c.parameter) << c.value;
    }
    EXPECT_FALSE(parse_content_type("text").subtype);
    EXPECT_EQ(parse_content_type(" text/plain (comment); charset=x").subtype, "plain");
}

TEST(AddressList, Forms) {
    using M = Mailbox;
    using O = std::optional<std::string>;
    struct Case {
        std::string_view value;
        std::vector<Mailbox> mailboxes;
    };
    const Case cases[] = {
        {"\"Doe, John\" <john@example.com>, jane@example.com",
         {M{O("Doe, John"), O("john@example.com")}, M{std::nullopt, O("jane@example.com")}}},
        {"Team: a@x.org, \"B\" <b@x.org>;, c@x.org",
         {M{std::nullopt, O("a@x.org")}, M{O("B"), O("b@x.org")}, M{std::nullopt, O("c@x.org")}}},
        {"undisclosed-recipients:;", {}},
        {"john@example.com (John Doe)", {M{O("John Doe"), O("john@example.com")}}},
        {"John Smith", {M{O("John Smith"), std::nullopt}}},
        {"\"Only Name\"", {M{O("Only Name"), std::nullopt}}},
        {"<@route.example,@other:user@host.example>", {M{std::nullopt, O("user@host.example")}}},
        {"user . name @ example . com", {M{std::nullopt, O("user.name@example.com")}}},
        {"user .name@ example.com", {M{std::nullopt, O("user.name@example.com")}}},
        // A word holding its own "@" after a blank is not glued to what went before.
        {"tim@example.com concierge@example.com",
         {M{std::nullopt, O("tim@example.com")}, M{std::nullopt, O("concierge@example.com")}}},
        {"Big Bug bb@bug.com", {M{O("Big Bug"), O("bb@bug.com")}}},
        {"\"Big Bug\" bb@bug.com (x)", {M{O("Big Bug"), O("bb@bug.com")}}},
        {"a @x b@y", {M{std::nullopt, O("a@x")}, M{std::nullopt, O("b@y")}}},
        {"\"a b\"@x", {M{std::nullopt, O("\"a b\"@x")}}},
        {"=?UTF-8?Q?J=C3=B6rg?= <j@x.de>", {M{O("=?UTF-8?Q?J=C3=B6rg?="), O("j@x.de")}}},
        {"J\xF6rg <j@x.de>", {M{O("J\xC3\xB6rg"), O("j@x.de")}}},
        {"Mary  (the boss)  Smith <m@x>", {M{O("Mary Smith"), O("m@x")}}},
        {", ,", {}},
        {"<>", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_address_list(c.value), c.mailboxes) << c.value;
}

TEST(AddressList, LimitBoundsEntries) {
    std::string value;
    for (std::size_t i = 0; i < kMaxAddressesPerField + 10; ++i) value += "a@b,";
    EXPECT_EQ(parse_address_list(value).size(), kMaxAddressesPerField);
}

TEST(Date, Forms) {
    struct Case {
        std::string_view value;
        std::optional<std::int64_t> unix_time;
    };
    const Case cases[] = {
        {"Thu, 17 Dec 2026 21:30:00 +0100", 1797539400},
        {"17 Dec 2026 20:30 GMT", 1797539400},
        {"Thu, 17 Dec 26 15:30:00 EST", 1797539400},
        {"Fri, 01 Jan 99 00:00:00 +0000", 915148800},
        {"Fri, 01 Jan 099 00:00:00 +0000", 915148800},
        {"Thu Dec 17 20:30:00 2026", 1797539400},
        {"17-Dec-2026 21:30:00 +0100 (CET)", 1797539400},
        {"Thu, 17 Dec 2026 21:30:00 CET", 1797539400},
        {"Thu, 17 Dec 2026 20:30:00 Z", 1797539400},
        {"Thu, 17 Dec 2026 25:30:00 +0000", std::nullopt},
        {"Thu, 0 Dec 2026 20:30:00 +0000", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto d = parse_date(c.value);
        EXPECT_EQ(d ? std::optional<std::int64_t>(d->to_unix()) : std::nullopt, c.unix_time)
            << c.value;
    }
}

}  // namespace
}  // namespace fm::mime

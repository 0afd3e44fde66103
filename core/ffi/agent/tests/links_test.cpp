#include "ffi/agent/links.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fm::ffi::agent::links {
namespace {

using Strings = std::vector<std::string>;
const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kArrow = " \xE2\x86\x92 ";

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

url::Url url_of(std::string_view text) {
    auto url = url::parse(text);
    EXPECT_TRUE(url) << text;
    return url ? *url : url::Url{};
}

struct RenderCase {
    std::string name;
    std::string href;
    std::optional<std::string> base;
    MarkRelative mark;
    std::string display;
    std::optional<std::string> host;
    bool truncated;
    bool has_query;
    bool deceptive;
};

std::vector<RenderCase> render_cases() {
    const std::string long_host = std::string(49, 'a') + "." + std::string(49, 'b') + "." +
                                  std::string(46, 'c') + ".com";    // 150 bytes
    const std::string long_query = "url=" + std::string(296, 'q');  // 300 bytes
    const std::string long_path = "/" + std::string(299, 'p');
    const auto No = MarkRelative::No;
    const auto Yes = MarkRelative::Yes;
    const std::optional<std::string> none;
    const std::optional<std::string> base = "https://example.com/dir/";
    // 300 bytes of href, " → ", the resolved display form (its path already
    // cut at the budget), all cut again at 400 bytes.
    const std::string relative_cut_display =
        (std::string(300, 'a') + kArrow + "https://example.com/" + std::string(180, 'a') +
         kEllipsis)
            .substr(0, 400) +
        kEllipsis;
    return {
        {"no URL at all, cut", std::string(250, 'n'), none, No, std::string(200, 'n') + kEllipsis,
         none, true, false, false},
        {"cut moves back to a character boundary", "x" + repeat("\xC3\xA9", 150), none, No,
         "x" + repeat("\xC3\xA9", 99) + kEllipsis, none, true, false, false},
        {"script link as written", "JavaScript:alert(1)", none, No, "JavaScript:alert(1)", none,
         false, false, true},
        {"data link", "data:text/html,<script>x</script>", none, No,
         "data:text/html,<script>x</script>", none, false, false, true},
        {"vbscript link", "vbscript:msgbox(1)", none, No, "vbscript:msgbox(1)", none, false, false,
         true},
        {"user name before the real host", "https://www.bank.example@evil.example/login", none, No,
         "https://evil.example/login", "evil.example", false, false, true},
        {"user name and password", "http://u:p@evil.example/", none, No, "http://evil.example/",
         "evil.example", false, false, true},
        {"host of 150 bytes", "https://" + long_host + "/", none, No,
         "https://" + kEllipsis + std::string(46, 'c') + ".com/", long_host, true, false, true},
        {"host of 100 bytes is whole", "https://" + std::string(96, 'h') + ".com/", none, No,
         "https://" + std::string(96, 'h') + ".com/", std::string(96, 'h') + ".com", false, false,
         false},
        {"ordinary query is not shown", "https://shop.example/item?id=5", none, No,
         "https://shop.example/item", "shop.example", false, true, false},
        {"redirect parameter query is shown", "https://shop.example/login?redirect_uri=abc", none,
         No, "https://shop.example/login?redirect_uri=abc", "shop.example", false, true, false},
        {"encoded URL in query is shown in its own case",
         "https://t.example/x?a=HTTPS%3A%2F%2Fevil", none, No,
         "https://t.example/x?a=HTTPS%3A%2F%2Fevil", "t.example", false, true, false},
        {"shown query of 300 bytes cut at 120", "https://t.example/r?" + long_query, none, No,
         "https://t.example/r?" + long_query.substr(0, 120) + kEllipsis, "t.example", true, true,
         false},
        {"empty query", "https://t.example/r?", none, No, "https://t.example/r", "t.example", false,
         false, false},
        {"default port hidden", "https://example.com:443/", none, No, "https://example.com/",
         "example.com", false, false, false},
        {"other port shown", "https://example.com:8443/a", none, No, "https://example.com:8443/a",
         "example.com", false, false, false},
        {"path cut at the budget", "https://example.com" + long_path, none, No,
         "https://example.com" + long_path.substr(0, 181) + kEllipsis, "example.com", true, false,
         false},
        {"fragment never shown", "https://Example.com/a/b?x=1#frag", none, No,
         "https://example.com/a/b", "example.com", false, true, false},
        {"www and trailing dot left out of host", "https://www.Example.com./", none, No,
         "https://www.example.com./", "example.com", false, false, false},
        {"IDN host",
         "https://B\xC3\xBC"
         "cher.de/",
         none, No, "https://xn--bcher-kva.de/", "xn--bcher-kva.de", false, false, false},
        {"IPv4 in hex", "http://0x7f.1/", none, No, "http://127.0.0.1/", "127.0.0.1", false, false,
         false},
        {"IPv6", "http://[0:0::1]:8080/", none, No, "http://[::1]:8080/", "[::1]", false, false,
         false},
        {"scheme-relative", "//cdn.example/x", none, Yes, "https://cdn.example/x", "cdn.example",
         false, false, false},
        {"scheme-relative with backslashes", "\\\\evil.example\\path", none, Yes,
         "https://evil.example/path", "evil.example", false, false, false},
        {"scheme-relative after blanks", " //evil.example/x", none, No, "https://evil.example/x",
         "evil.example", false, false, false},
        {"relative with base, marked", "page.html", base, Yes,
         "page.html" + kArrow + "https://example.com/dir/page.html", "example.com", false, false,
         true},
        {"relative with base, unmarked", "page.html", base, No, "https://example.com/dir/page.html",
         "example.com", false, false, false},
        {"relative without base, marked", "page.html", none, Yes, "page.html", none, false, false,
         true},
        {"relative without base, unmarked", "page.html", none, No, "page.html", none, false, false,
         false},
        {"relative that equals its display is not repeated", "https://example.com/dir/x", base, Yes,
         "https://example.com/dir/x", "example.com", false, false, false},
        {"relative display cut at 400", std::string(300, 'a'),
         std::optional<std::string>("https://example.com/"), Yes, relative_cut_display,
         "example.com", true, false, true},
        {"broken host is no URL and not relative", "http://exa mple.com/", none, Yes,
         "http://exa mple.com/", none, false, false, false},
        {"scheme without host", "tel:+1-555-0100", none, No, "tel:+1-555-0100", none, false, false,
         false},
        {"empty host counts as none", "file:///etc/passwd", none, No, "file:///etc/passwd", none,
         false, false, false},
        {"non-special host", "foo://Host/p", none, No, "foo://Host/p", "host", false, false, false},
    };
}

TEST(RenderLink, Table) {
    for (const auto& c : render_cases()) {
        SCOPED_TRACE(c.name);
        std::optional<url::Url> base;
        if (c.base) base = url_of(*c.base);
        const RenderedLink link = render_link(c.href, base ? &*base : nullptr, c.mark);
        EXPECT_EQ(link.display, c.display);
        EXPECT_EQ(link.host, c.host);
        EXPECT_EQ(link.truncated, c.truncated);
        EXPECT_EQ(link.has_query, c.has_query);
        EXPECT_EQ(link.deceptive, c.deceptive);
        EXPECT_FALSE(link.mailto_addresses);
        EXPECT_FALSE(link.mailto_query_addresses);
    }
}

TEST(RenderLink, Mailto) {
    struct Case {
        std::string href;
        std::string display;
        Strings addresses;
        Strings query_addresses;
        bool has_query;
        bool truncated = false;
    };
    const Case cases[] = {
        {"MAILTO:a,b?cc=c&subject=x", "mailto:a,b?cc=c&subject=x", {"a", "b"}, {"c"}, true},
        {"mailto:Name%20%3CX@Example.COM%3E",
         "mailto:Name%20%3CX@Example.COM%3E",
         {"x@example.com"},
         {},
         false},
        {"mailto:Name <X@Y.com>", "mailto:Name <X@Y.com>", {"x@y.com"}, {}, false},
        {"mailto:?To=A@x,B@x&CC=c@x&bcc=%3Cd@x%3E&body=to=e@x#f",
         "mailto:?To=A@x,B@x&CC=c@x&bcc=%3Cd@x%3E&body=to=e@x#f",
         {},
         {"a@x", "b@x", "c@x", "d@x"},
         true},
        {"mailto:a@x#?cc=b@x", "mailto:a@x#?cc=b@x", {"a@x"}, {}, true},
        {"mailto:a@x?%74o=b@x&cc", "mailto:a@x?%74o=b@x&cc", {"a@x"}, {"b@x"}, true},
        // Cleaned by the parser: the query still counts.
        {" mailto:a@x?cc=b@x", "mailto:a@x?cc=b@x", {"a@x"}, {"b@x"}, true},
        {"mailto:" + std::string(250, 'm'),
         "mailto:" + std::string(193, 'm') + kEllipsis,
         {std::string(250, 'm')},
         {},
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.href);
        const RenderedLink link = render_link(c.href, nullptr, MarkRelative::Yes);
        EXPECT_EQ(link.display, c.display);
        ASSERT_TRUE(link.mailto_addresses);
        ASSERT_TRUE(link.mailto_query_addresses);
        EXPECT_EQ(*link.mailto_addresses, c.addresses);
        EXPECT_EQ(*link.mailto_query_addresses, c.query_addresses);
        EXPECT_EQ(link.has_query, c.has_query);
        EXPECT_EQ(link.truncated, c.truncated);
        EXPECT_FALSE(link.host);
        EXPECT_FALSE(link.deceptive);
    }
}

TEST(ParseHref, SaysWhetherTheTargetDependsOnTheBase) {
    const url::Url base = url_of("https://example.com/a/");
    const url::Url opaque_base = url_of("mailto:x");
    struct Case {
        std::string_view href;
        const url::Url* base;
        std::optional<std::string> href_out;
        bool relative;
    };
    const Case cases[] = {
        {"https://x.example/", nullptr, "https://x.example/", false},
        {"b", &base, "https://example.com/a/b", true},
        {"#f", &base, "https://example.com/a/#f", true},
        {"b", &opaque_base, std::nullopt, true},
        {"b", nullptr, std::nullopt, true},
        {"//x.example", nullptr, "https://x.example/", false},
        {"/\\x.example", nullptr, "https://x.example/", false},
        {"/\t/x.example", nullptr, "https://x.example/", false},
        {"//", nullptr, std::nullopt, false},
        {"/x", nullptr, std::nullopt, true},
        {"http://[::1/", &base, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const ParsedHref parsed = parse_href(c.href, c.base);
        EXPECT_EQ(parsed.url ? std::optional<std::string>(parsed.url->href()) : std::nullopt,
                  c.href_out)
            << c.href;
        EXPECT_EQ(parsed.relative, c.relative) << c.href;
    }
}

TEST(RedirectParameter, Names) {
    struct Case {
        std::string_view query;
        bool redirect;
    };
    const Case cases[] = {
        {"redirect_uri=x", true}, {"id=5", false},    {"u=1", true},        {"r", true},
        {"to=x", true},           {"token=1", false}, {"a=1&next=2", true}, {"", false},
        {"returnto=1", true},     {"=url", false},    {"linkid=1", true},   {"x=1&&y=2", false},
        {"q=url", false},         {"continue", true}, {"dest_id=1", true},  {"rr=1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_redirect_parameter(c.query), c.redirect) << c.query;
}

TEST(AddressList, Entries) {
    struct Case {
        std::string_view text;
        Strings addresses;
    };
    const Case cases[] = {
        {"", {}},
        {"A@B.com, c@d.com", {"a@b.com", "c@d.com"}},
        {" , ,x ", {"x"}},
        {"Name <X@Y>", {"x@y"}},
        {"Name < x@y >", {"x@y"}},
        {"%3CX%3E", {"x"}},
        {"<>", {}},
        {"a>b<c", {"a>b<c"}},
        {"a%2Cb", {"a", "b"}},
        {"\xC3\x84@b", {"\xC3\xA4@b"}},
        {"%E2%80%83x%E2%80%83", {"x"}},  // em spaces are white space
        {"%ff@x", {"\xFF@x"}},           // ill-formed UTF-8 passes through
    };
    for (const auto& c : cases) {
        EXPECT_EQ(address_list(c.text), c.addresses) << c.text;
        EXPECT_EQ(mailto_addresses(c.text), c.addresses) << c.text;
    }
}

TEST(NormalizeHost, ComparableForm) {
    struct Case {
        std::string_view host;
        std::string_view normalized;
    };
    const Case cases[] = {
        {"WWW.Example.COM.", "example.com"},
        {"example.com...", "example.com"},
        {"www.", "www"},
        {"www", "www"},
        {"wwW.x", "x"},
        {"www.www.x", "www.x"},
        {"\xC3\x84\xC3\x96.de", "\xC3\xA4\xC3\xB6.de"},
        {"", ""},
        {"...", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_host(c.host), c.normalized) << c.host;
        EXPECT_EQ(link_host(c.host), c.normalized) << c.host;
    }
}

TEST(LinkTextHost, Table) {
    struct Case {
        std::string_view text;
        std::optional<std::string> host;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"(WWW.L1.COM.)", "l1.com"},
        {"L1.com", "l1.com"},
        {"L1.Com/path?q=1", "l1.com"},
        {"a.b.museum", none},
        {"name.de", "name.de"},
        {"shop.online", "shop.online"},
        {"user@l1.com/x", none},
        {"l1 x.com", none},
        {"1.2.3.4", none},
        {"1://x.com", none},
        {"https://L1.COM./path", "l1.com"},
        {"\xC2\xBB"
         "bank.de\xC2\xAB",
         "bank.de"},
        {"\xE2\x80\x9Cwww.bank.de\xE2\x80\x9D", "bank.de"},
        {"", none},
        {"...", none},
        {"b\xC3\xBC"
         "cher.de",
         "xn--bcher-kva.de"},
        {"example.\xD1\x80\xD1\x84", "example.xn--p1ai"},
        {"a.b1", none},
        {"a.c", none},
        {"a..com", none},
        {"a_b.com", none},
        {"-a-.com", "-a-.com"},
        {"www.", none},
        {"www.exa mple.com", none},
        {" bank.com", none},  // white space is not trimmed
        {"bank.com\xE2\x80\x83x.com", none},
        {"x://", none},
        {"http://[::1]/", "[::1]"},
        {"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80."
         "\xE0\xA4\xAD\xE0\xA4\xBE\xE0\xA4\xB0\xE0\xA4\xA4",
         "xn--j2bd4cyah0f.xn--h2brj9c"},  // an Indic name with combining marks
    };
    for (const auto& c : cases) EXPECT_EQ(link_text_host(c.text), c.host) << c.text;
}

TEST(ParseWebUrl, OnlyWebSchemesWithAHost) {
    const url::Url base = url_of("https://a.example/dir/");
    struct Case {
        std::string_view address;
        const url::Url* base;
        std::optional<std::string> href;
    };
    const Case cases[] = {
        {"//L1.com/p", nullptr, "https://l1.com/p"},
        {"mailto:x@y.com", nullptr, std::nullopt},
        {"file:///x", nullptr, std::nullopt},
        {"file://host/x", nullptr, std::nullopt},
        {"ftp://x.com", nullptr, "ftp://x.com/"},
        {"wss://x.com", nullptr, "wss://x.com/"},
        {"page.html", &base, "https://a.example/dir/page.html"},
        {"page.html", nullptr, std::nullopt},
        {"javascript:alert(1)", nullptr, std::nullopt},
        {"foo://x.com/", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        auto url = parse_web_url(c.address, c.base);
        EXPECT_EQ(url ? std::optional<std::string>(url->href()) : std::nullopt, c.href)
            << c.address;
    }
}

}  // namespace
}  // namespace fm::ffi::agent::links

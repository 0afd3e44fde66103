// What the oracle fixture cannot show: byte-level input (ill-formed UTF-8,
// NUL), our input limit, hostile shapes, and the failure reasons callers
// branch on.
#include "url/url.h"

#include <gtest/gtest.h>

#include <string>

namespace fm::url {
namespace {

Url parse_ok(std::string_view input, const Url* base = nullptr) {
    auto url = parse(input, base);
    EXPECT_TRUE(url) << input << ": " << parse_error_name(url.error());
    return url ? *url : Url{};
}

TEST(UrlParse, ReferencesWithoutABaseFailForWantOfAScheme) {
    for (std::string_view input : {"page.html", "//example.com/x", "\\\\example.com", "#f", "?q",
                                   "", "1http://x", "://x", "  ", "h\xC3\xBCttp://x"}) {
        auto url = parse(input);
        ASSERT_FALSE(url) << input;
        EXPECT_EQ(url.error(), ParseError::MissingSchemeNonRelativeUrl) << input;
    }
    // Other failures are told apart from it.
    EXPECT_EQ(parse("http://").error(), ParseError::HostMissing);
    EXPECT_EQ(parse("http://a b/").error(), ParseError::DomainInvalidCodePoint);
    EXPECT_EQ(parse("http://x:y/").error(), ParseError::PortInvalid);
}

TEST(UrlParse, OpaqueBaseResolvesOnlyFragments) {
    const Url base = parse_ok("mailto:someone?subject=x");
    EXPECT_EQ(parse_ok("#top", &base).href(), "mailto:someone?subject=x#top");
    EXPECT_EQ(parse("other", &base).error(), ParseError::MissingSchemeNonRelativeUrl);
}

TEST(UrlParse, IllFormedUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string_view input;
        std::string_view href;
    };
    const Case cases[] = {
        {"http://example.com/\xFF", "http://example.com/%EF%BF%BD"},
        {"http://example.com/?\xC3", "http://example.com/?%EF%BF%BD"},
        {"http://example.com/#\xE2\x82", "http://example.com/#%EF%BF%BD"},
        {"sc:\xED\xA0\x80", "sc:%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // an encoded surrogate
        {"foo://h\xFF/", "foo://h%EF%BF%BD/"},
        {"http://u\xFF@example.com/", "http://u%EF%BF%BD@example.com/"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ok(c.input).href(), c.href);
    EXPECT_EQ(parse("http://ex\xFFmple.com/").error(), ParseError::DomainToAscii);
}

TEST(UrlParse, NulBytesAreDataNotTerminators) {
    using namespace std::string_view_literals;
    EXPECT_EQ(parse_ok("http://example.com/a\0b"sv).href(), "http://example.com/a%00b");
    EXPECT_EQ(parse("http://exa\0mple.com/"sv).error(), ParseError::DomainInvalidCodePoint);
    EXPECT_EQ(parse("foo://a\0b/"sv).error(), ParseError::HostInvalidCodePoint);
}

TEST(UrlParse, InputLimit) {
    std::string input = "data:,";
    input.resize(kMaxInputBytes + 1, 'a');
    EXPECT_EQ(parse(input).error(), ParseError::InputTooLong);
    input.resize(kMaxInputBytes);
    auto url = parse(input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->path_text().size(), kMaxInputBytes - 5);
}

TEST(UrlParse, HostileShapesStayLinear) {
    // Each of these would take minutes if a state rescanned its buffer.
    constexpr std::size_t kLarge = 1 << 20;
    std::string ats = "http://" + std::string(kLarge, '@') + "x/";
    auto url = parse(ats);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host_text(), "x");
    EXPECT_EQ(url->username.size(), (kLarge - 1) * 3);

    std::string dots = "http://x/";
    for (std::size_t i = 0; i < kLarge / 3; ++i) dots += "../";
    EXPECT_EQ(parse_ok(dots).href(), "http://x/");

    std::string slashes = "file:" + std::string(kLarge, '/') + "x";
    EXPECT_EQ(parse_ok(slashes).path_text().size(), kLarge - 1);

    std::string colons = "http://[" + std::string(kLarge, ':') + "]/";
    EXPECT_EQ(parse(colons).error(), ParseError::Ipv6MultipleCompression);
}

TEST(UrlParse, ResolvesAgainstABase) {
    const Url base = parse_ok("https://user:pw@example.com:8443/a/b/c?q#f");
    struct Case {
        std::string_view input;
        std::string_view href;
    };
    const Case cases[] = {
        {"d", "https://user:pw@example.com:8443/a/b/d"},
        {"../d?x", "https://user:pw@example.com:8443/a/d?x"},
        {"//other.org", "https://other.org/"},
        {"\\\\other.org\\p", "https://other.org/p"},
        {"#g", "https://user:pw@example.com:8443/a/b/c?q#g"},
        {"", "https://user:pw@example.com:8443/a/b/c?q"},
        {"https:rel", "https://user:pw@example.com:8443/a/b/rel"},
        {"http:rel", "http://rel/"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ok(c.input, &base).href(), c.href) << c.input;
}

TEST(UrlParse, ComponentsOfAFullUrl) {
    const Url url = parse_ok(
        "HTTPS://Us%65r:p%40ss@B\xC3\xBC"
        "cher.DE:8080/a/%7e/b?c=d#e");
    EXPECT_EQ(url.scheme, "https");
    EXPECT_EQ(url.username, "Us%65r");
    EXPECT_EQ(url.password, "p%40ss");
    ASSERT_TRUE(url.host);
    EXPECT_EQ(std::get<Domain>(*url.host).name, "xn--bcher-kva.de");
    EXPECT_EQ(url.port, 8080);
    EXPECT_EQ(std::get<PathSegments>(url.path), (PathSegments{"a", "%7e", "b"}));
    EXPECT_EQ(url.query, "c=d");
    EXPECT_EQ(url.fragment, "e");
    EXPECT_TRUE(url.is_special());
    EXPECT_TRUE(url.includes_credentials());
    EXPECT_EQ(url.serialize(Url::ExcludeFragment::Yes),
              "https://Us%65r:p%40ss@xn--bcher-kva.de:8080/a/%7e/b?c=d");
}

TEST(UrlParse, FailuresBecomeInvalidArgumentErrors) {
    const CoreError error = to_core_error(ParseError::MissingSchemeNonRelativeUrl);
    EXPECT_EQ(error.code(), ErrorCode::InvalidArgument);
    ASSERT_NE(error.param("reason"), nullptr);
    EXPECT_EQ(std::get<std::string>(*error.param("reason")), "missing-scheme-non-relative-URL");
}

}  // namespace
}  // namespace fm::url

#include "url/host.h"

#include <gtest/gtest.h>

#include <string>

namespace fm::url {
namespace {

TEST(HostParse, KindsAndSerializations) {
    struct Case {
        std::string_view input;
        IsOpaque opaque;
        std::size_t kind;  // index in Host
        std::string_view serialized;
    };
    const Case cases[] = {
        {"Example.COM", IsOpaque::No, 0, "example.com"},
        {"b\xC3\xBC"
         "cher.de",
         IsOpaque::No, 0, "xn--bcher-kva.de"},
        {"%62%C3%BCcher.de", IsOpaque::No, 0, "xn--bcher-kva.de"},
        {"0x7f.1", IsOpaque::No, 1, "127.0.0.1"},
        {"4294967295", IsOpaque::No, 1, "255.255.255.255"},
        {"[::ffff:1.2.3.4]", IsOpaque::No, 2, "[::ffff:102:304]"},
        {"[::1]", IsOpaque::Yes, 2, "[::1]"},
        {"Example.COM", IsOpaque::Yes, 3, "Example.COM"},
        {"\xC3\xBC", IsOpaque::Yes, 3, "%C3%BC"},
        {"", IsOpaque::Yes, 4, ""},
    };
    for (const auto& c : cases) {
        auto host = host_parse(c.input, c.opaque);
        ASSERT_TRUE(host) << c.input << ": " << parse_error_name(host.error());
        EXPECT_EQ(host->index(), c.kind) << c.input;
        EXPECT_EQ(serialize_host(*host), c.serialized) << c.input;
    }
}

TEST(HostParse, FailuresSayWhy) {
    struct Case {
        std::string_view input;
        IsOpaque opaque;
        ParseError error;
    };
    const Case cases[] = {
        {"", IsOpaque::No, ParseError::DomainToAscii},
        {"a b", IsOpaque::No, ParseError::DomainInvalidCodePoint},
        {"a%25b", IsOpaque::No, ParseError::DomainInvalidCodePoint},
        {"a%00b", IsOpaque::No, ParseError::DomainInvalidCodePoint},
        {"a\x7F", IsOpaque::No, ParseError::DomainInvalidCodePoint},
        {"\xFF.com", IsOpaque::No, ParseError::DomainToAscii},
        {"%ff.com", IsOpaque::No, ParseError::DomainToAscii},
        {"a\xE2\x80\x8D"
         "b",
         IsOpaque::No, ParseError::DomainToAscii},  // a ZWJ b
        {"1.2.3.4.5", IsOpaque::No, ParseError::Ipv4TooManyParts},
        {"foo.09", IsOpaque::No, ParseError::Ipv4NonNumericPart},
        {"256.1.1.1", IsOpaque::No, ParseError::Ipv4OutOfRangePart},
        {"[::1", IsOpaque::No, ParseError::Ipv6Unclosed},
        {"[", IsOpaque::Yes, ParseError::Ipv6Unclosed},
        {"a b", IsOpaque::Yes, ParseError::HostInvalidCodePoint},
        {"a|b", IsOpaque::Yes, ParseError::HostInvalidCodePoint},
    };
    for (const auto& c : cases) {
        auto host = host_parse(c.input, c.opaque);
        ASSERT_FALSE(host) << c.input;
        EXPECT_EQ(host.error(), c.error) << c.input << ": " << parse_error_name(host.error());
    }
}

TEST(HostParse, Ipv6ParserFailures) {
    struct Case {
        std::string_view input;
        ParseError error;
    };
    const Case cases[] = {
        {":1", ParseError::Ipv6InvalidCompression},
        {"1:2:3:4:5:6:7:8:9", ParseError::Ipv6TooManyPieces},
        {"1::2::3", ParseError::Ipv6MultipleCompression},
        {"1:", ParseError::Ipv6InvalidCodePoint},
        {"12345::", ParseError::Ipv6InvalidCodePoint},
        {"1:2", ParseError::Ipv6TooFewPieces},
        {"", ParseError::Ipv6TooFewPieces},
        {"1:2:3:4:5:6:7:1.2.3.4", ParseError::Ipv4InIpv6TooManyPieces},
        {"::.1.2.3", ParseError::Ipv4InIpv6InvalidCodePoint},
        {"::01.2.3.4", ParseError::Ipv4InIpv6InvalidCodePoint},
        {"::1.2.3.4.5", ParseError::Ipv4InIpv6InvalidCodePoint},
        {"::256.1.1.1", ParseError::Ipv4InIpv6OutOfRangePart},
        {"::1.2.3", ParseError::Ipv4InIpv6TooFewParts},
    };
    for (const auto& c : cases) {
        auto v6 = ipv6_parse(c.input);
        ASSERT_FALSE(v6) << c.input;
        EXPECT_EQ(v6.error(), c.error) << c.input << ": " << parse_error_name(v6.error());
    }
}

TEST(HostParse, Ipv6SerializationCompressesTheFirstLongestZeroRun) {
    struct Case {
        std::array<std::uint16_t, 8> pieces;
        std::string_view text;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
        {{1, 0, 2, 3, 4, 5, 6, 7}, "1:0:2:3:4:5:6:7"},
        {{1, 0, 0, 2, 0, 0, 3, 4}, "1::2:0:0:3:4"},
        {{1, 0, 0, 2, 0, 0, 0, 3}, "1:0:0:2::3"},
        {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 0xabcd}, "2001:db8::abcd"},
        {{0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serialize_ipv6(Ipv6Address{c.pieces}), c.text);
        auto back = ipv6_parse(c.text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(back->pieces, c.pieces) << c.text;
    }
}

TEST(HostParse, Ipv6BytesAreInNetworkOrder) {
    auto v6 = ipv6_parse("2001:db8::ff00:42:8329");
    ASSERT_TRUE(v6);
    const std::array<std::uint8_t, 16> expected{0x20, 0x01, 0x0d, 0xb8, 0,    0,    0,    0,
                                                0,    0,    0xff, 0x00, 0x00, 0x42, 0x83, 0x29};
    EXPECT_EQ(v6->bytes(), expected);
}

TEST(HostParse, EndsInANumber) {
    struct Case {
        std::string_view domain;
        bool number;
    };
    const Case cases[] = {
        {"1.2.3.4", true},    {"example.1", true}, {"example.1.", true}, {"a.0x", true},
        {"a.0xFF", true},     {"a.09", true},      {"a.0x1g", false},    {"example.com", false},
        {"1.example", false}, {"", false},         {".", false},         {"a..", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ends_in_a_number(c.domain), c.number) << c.domain;
}

TEST(HostParse, DomainToAscii) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"EXAMPLE.com", "example.com"},
        {"xn--A.com", "xn--a.com"},  // ASCII is only lower-cased, as browsers do
        {"-x-.com", "-x-.com"},
        {"fa\xC3\x9F.de", "xn--fa-hia.de"},  // non-transitional: ß stays
        {"\xEF\xBC\xA5x.com", "ex.com"},     // fullwidth E
        {"a\xE3\x80\x82"
         "b",
         "a.b"},  // ideographic full stop
        {"\xC2\xAD"
         "ab",
         "ab"},  // soft hyphen is ignored
    };
    for (const auto& c : cases) {
        auto ascii = domain_to_ascii(c.in);
        ASSERT_TRUE(ascii) << c.in << ": " << parse_error_name(ascii.error());
        EXPECT_EQ(*ascii, c.out) << c.in;
    }
    EXPECT_EQ(domain_to_ascii("\xC2\xAD").error(), ParseError::DomainToAscii);
}

}  // namespace
}  // namespace fm::url

// Hosts of the WHATWG URL Standard: the host parser (domains through UTS #46
// to ASCII, IPv4 in all the standard's number forms, IPv6, opaque hosts of
// non-special schemes) and the host serializer.
//
// Pure functions over values; any thread. The one shared object, ICU's UTS #46
// converter, is created once and is read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "url/parse_error.h"

namespace fm::url {

// An ASCII domain, lower case, never empty.
struct Domain {
    std::string name;
    friend bool operator==(const Domain&, const Domain&) = default;
};

// An IPv4 address as a 32-bit number, first octet in the high bits.
struct Ipv4Address {
    std::uint32_t value = 0;
    friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// An IPv6 address as its eight 16-bit pieces, first piece first.
struct Ipv6Address {
    std::array<std::uint16_t, 8> pieces{};
    // The 16 bytes in network order.
    std::array<std::uint8_t, 16> bytes() const;
    friend bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
};

// The host of a non-special URL, kept as written apart from percent-encoding
// of C0 controls and non-ASCII bytes; never empty.
struct OpaqueHost {
    std::string text;
    friend bool operator==(const OpaqueHost&, const OpaqueHost&) = default;
};

// The empty host of "file:///x" and "foo:///x".
struct EmptyHost {
    friend bool operator==(const EmptyHost&, const EmptyHost&) = default;
};

using Host = std::variant<Domain, Ipv4Address, Ipv6Address, OpaqueHost, EmptyHost>;

using HostResult = std::expected<Host, ParseError>;

enum class IsOpaque : bool { No, Yes };

// The host parser. With IsOpaque::Yes (non-special schemes) a host that is
// no bracketed IPv6 address is an opaque host; otherwise it is
// percent-decoded, taken to ASCII and checked, and becomes an IPv4 address
// when its last label is a number. An empty input gives EmptyHost for opaque
// parsing and a failure otherwise.
HostResult host_parse(std::string_view input, IsOpaque is_opaque = IsOpaque::No);

// The standard's "domain to ASCII" without strictness: ASCII input is only
// lower-cased; anything else goes through UTS #46 ToASCII (CheckBidi and
// CheckJoiners on; CheckHyphens, UseSTD3ASCIIRules, VerifyDnsLength and
// transitional processing off). Input is UTF-8 (ill-formed bytes are refused).
// Fails on an empty result and on forbidden domain code points.
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

// The IPv4 and IPv6 parsers on their own (IPv6 without the brackets).
std::expected<Ipv4Address, ParseError> ipv4_parse(std::string_view input);
std::expected<Ipv6Address, ParseError> ipv6_parse(std::string_view input);

// Whether the last label of an ASCII domain is a number (so that the host
// parser reads the whole host as IPv4).
bool ends_in_a_number(std::string_view domain);

// Dotted decimal, bracketed compressed IPv6, or the text itself.
std::string serialize_host(const Host& host);
std::string serialize_ipv4(Ipv4Address address);
// Without brackets; the longest run of two or more zero pieces (the first of
// equal runs) is written as "::".
std::string serialize_ipv6(const Ipv6Address& address);

bool is_forbidden_host_code_point(char32_t c);
bool is_forbidden_domain_code_point(char32_t c);

}  // namespace fm::url

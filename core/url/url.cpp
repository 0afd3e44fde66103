#include "url/url.h"

#include <array>

namespace fm::url {

namespace {

struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    for (const auto& s : kSpecialSchemes) {
        if (s.name == scheme) return true;
    }
    return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& s : kSpecialSchemes) {
        if (s.name == scheme) return s.port;
    }
    return std::nullopt;
}

bool Url::is_special() const {
    return is_special_scheme(scheme);
}

std::string Url::host_text() const {
    return host ? serialize_host(*host) : std::string();
}

std::string Url::path_text() const {
    if (const auto* opaque = std::get_if<OpaquePath>(&path)) return *opaque;
    std::string out;
    for (const auto& segment : std::get<PathSegments>(path)) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::serialize(ExcludeFragment exclude) const {
    std::string out = scheme;
    out.push_back(':');
    if (host) {
        out += "//";
        if (includes_credentials()) {
            out += username;
            if (!password.empty()) {
                out.push_back(':');
                out += password;
            }
            out.push_back('@');
        }
        out += serialize_host(*host);
        if (port) {
            out.push_back(':');
            out += std::to_string(*port);
        }
    }
    // Without this, a path starting with an empty segment would read back as
    // an authority ("web+demo:/.//not-a-host/").
    if (const auto* segments = std::get_if<PathSegments>(&path);
        !host && segments && segments->size() > 1 && segments->front().empty()) {
        out += "/.";
    }
    out += path_text();
    if (query) {
        out.push_back('?');
        out += *query;
    }
    if (exclude == ExcludeFragment::No && fragment) {
        out.push_back('#');
        out += *fragment;
    }
    return out;
}

std::string_view parse_error_name(ParseError error) {
    switch (error) {
        case ParseError::MissingSchemeNonRelativeUrl:
            return "missing-scheme-non-relative-URL";
        case ParseError::HostMissing:
            return "host-missing";
        case ParseError::PortOutOfRange:
            return "port-out-of-range";
        case ParseError::PortInvalid:
            return "port-invalid";
        case ParseError::HostInvalidCodePoint:
            return "host-invalid-code-point";
        case ParseError::DomainInvalidCodePoint:
            return "domain-invalid-code-point";
        case ParseError::DomainToAscii:
            return "domain-to-ASCII";
        case ParseError::Ipv4TooManyParts:
            return "IPv4-too-many-parts";
        case ParseError::Ipv4NonNumericPart:
            return "IPv4-non-numeric-part";
        case ParseError::Ipv4OutOfRangePart:
            return "IPv4-out-of-range-part";
        case ParseError::Ipv6Unclosed:
            return "IPv6-unclosed";
        case ParseError::Ipv6InvalidCompression:
            return "IPv6-invalid-compression";
        case ParseError::Ipv6TooManyPieces:
            return "IPv6-too-many-pieces";
        case ParseError::Ipv6MultipleCompression:
            return "IPv6-multiple-compression";
        case ParseError::Ipv6InvalidCodePoint:
            return "IPv6-invalid-code-point";
        case ParseError::Ipv6TooFewPieces:
            return "IPv6-too-few-pieces";
        case ParseError::Ipv4InIpv6TooManyPieces:
            return "IPv4-in-IPv6-too-many-pieces";
        case ParseError::Ipv4InIpv6InvalidCodePoint:
            return "IPv4-in-IPv6-invalid-code-point";
        case ParseError::Ipv4InIpv6OutOfRangePart:
            return "IPv4-in-IPv6-out-of-range-part";
        case ParseError::Ipv4InIpv6TooFewParts:
            return "IPv4-in-IPv6-too-few-parts";
        case ParseError::InputTooLong:
            return "input-too-long";
    }
    return "unknown";
}

CoreError to_core_error(ParseError error) {
    return CoreError(ErrorCode::InvalidArgument, "url: " + std::string(parse_error_name(error)))
        .with_param("reason", std::string(parse_error_name(error)));
}

}  // namespace fm::url

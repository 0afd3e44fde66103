// Why a URL or host did not parse: the WHATWG URL Standard's validation
// errors that end parsing in failure, under the standard's names, plus our
// own input limit. Callers branch on these (a reference without a scheme is
// not the same as a broken host).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace fm::url {

enum class ParseError : std::uint8_t {
    // A reference with no scheme and no usable base ("page.html" alone).
    MissingSchemeNonRelativeUrl,
    HostMissing,
    PortOutOfRange,
    PortInvalid,
    HostInvalidCodePoint,
    DomainInvalidCodePoint,
    DomainToAscii,
    Ipv4TooManyParts,
    Ipv4NonNumericPart,
    Ipv4OutOfRangePart,
    Ipv6Unclosed,
    Ipv6InvalidCompression,
    Ipv6TooManyPieces,
    Ipv6MultipleCompression,
    Ipv6InvalidCodePoint,
    Ipv6TooFewPieces,
    Ipv4InIpv6TooManyPieces,
    Ipv4InIpv6InvalidCodePoint,
    Ipv4InIpv6OutOfRangePart,
    Ipv4InIpv6TooFewParts,
    // Our limit, not the standard's: see kMaxInputBytes.
    InputTooLong,
};

// The standard's name of the error ("missing-scheme-non-relative-URL",
// "IPv6-unclosed", ...); "input-too-long" for our limit.
std::string_view parse_error_name(ParseError error);

// InvalidArgument, with the name as the parameter "reason".
CoreError to_core_error(ParseError error);

}  // namespace fm::url

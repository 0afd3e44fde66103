// Host names reduced to the domains the core compares: the host's ASCII form
// and its registrable domain under the Public Suffix List (libpsl's built-in
// list). Every part of the core that reduces a host or the domain part of an
// address to "the domain it belongs to" goes through registrable_domain.
//
// Pure functions; any thread (libpsl's built-in list is immutable).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fm::safety::domain {

// Longest host text accepted (before IDNA conversion), as DNS allows.
inline constexpr std::size_t kMaxHostBytes = 253;
inline constexpr std::size_t kMaxLabelBytes = 63;

struct HostNames {
    std::string host;         // ASCII form: lower case, Punycode labels, no trailing dot
    std::string registrable;  // registrable domain, ASCII form
};

// None when the text is no usable domain name: empty, longer than 253 bytes,
// an IP address or a bracketed literal, an IDNA failure, or a label that is
// empty, longer than 63 bytes or holds anything but letters, digits, "-" and
// "_". White space around the text and trailing dots are dropped.
std::optional<HostNames> parse_host_names(std::string_view text);

// The registrable domain of a host, or none when it is no usable domain name.
std::optional<std::string> registrable_domain(std::string_view text);

}  // namespace fm::safety::domain

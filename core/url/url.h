// URL records and the basic URL parser of the WHATWG URL Standard, with its
// serializer. We parse link targets and addresses from mail (hostile text),
// never navigate with them; so there is no state override (setters), no blob
// store and no encoding other than UTF-8.
//
// Values only: any thread may parse and read. A Url owns all its strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "url/host.h"
#include "url/parse_error.h"
#include "url/percent_encoding.h"

namespace fm::url {

// Longest input we parse. data: URLs carry whole images in mail HTML, so the
// limit is generous; past it the output (which percent-encoding can make up
// to nine times larger for ill-formed bytes) is not worth building.
inline constexpr std::size_t kMaxInputBytes = std::size_t{32} << 20;

// A list of path segments (special and hierarchical URLs), or the opaque path
// of URLs like "mailto:x" and "javascript:y".
using PathSegments = std::vector<std::string>;
using OpaquePath = std::string;

struct Url {
    std::string scheme;    // ASCII lower case, without ":"
    std::string username;  // percent-encoded
    std::string password;  // percent-encoded
    std::optional<Host> host;
    std::optional<std::uint16_t> port;  // never the scheme's default port
    std::variant<PathSegments, OpaquePath> path;
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    bool is_special() const;
    bool has_opaque_path() const { return std::holds_alternative<OpaquePath>(path); }
    bool includes_credentials() const { return !username.empty() || !password.empty(); }

    // The standard's URL serializer.
    std::string href() const { return serialize(ExcludeFragment::No); }
    enum class ExcludeFragment : bool { No, Yes };
    std::string serialize(ExcludeFragment exclude) const;

    // The serialized host; "" when there is none.
    std::string host_text() const;
    // The path serializer: the opaque path, or "/" before each segment.
    std::string path_text() const;

    friend bool operator==(const Url&, const Url&) = default;
};

using ParseResult = std::expected<Url, ParseError>;

// The URL parser: `input` (UTF-8; ill-formed sequences are read as U+FFFD)
// resolved against `base` when one is given. Fails with the reason; a
// relative reference without a base fails with MissingSchemeNonRelativeUrl.
ParseResult parse(std::string_view input, const Url* base = nullptr);

// "ftp", "file", "http", "https", "ws", "wss".
bool is_special_scheme(std::string_view scheme);
// 21, 80 or 443 for the special schemes that have one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace fm::url

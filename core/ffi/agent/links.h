// How the agent server shows the links of a draft that an agent asks to send:
// each link target (the text of an href) becomes a short display form plus the
// facts the confirmation needs (host, the addresses of a mailto link, whether
// something was cut, whether there is a query, whether the link deceives).
// Also the host comparison behind the "text names another host" check.
//
// Pure functions of their arguments; any thread. Link texts come from agents
// and mail and are hostile: nothing here fails. Display forms are bounded by
// the cuts below, except that the scheme of a URL with a host is always shown
// whole; the address lists are as long as the link.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace fm::ffi::agent::links {

// Longest display form of a link, in bytes, before "…".
inline constexpr std::size_t kMaxDisplayBytes = 200;
// Longest display form of a relative link shown as "href → resolved".
inline constexpr std::size_t kMaxRelativeDisplayBytes = 400;
// Longest shown query, without its "?".
inline constexpr std::size_t kMaxQueryBytes = 120;
// Hosts longer than this are cut to their tail and mark the link deceptive.
inline constexpr std::size_t kMaxHostBytes = 100;
// The tail of an overlong host that is kept (from its first whole label).
inline constexpr std::size_t kHostTailBytes = 96;

struct RenderedLink {
    std::string display;
    // Lower case, without trailing dots and a leading "www."; none for links
    // without a host.
    std::optional<std::string> host;
    // For mailto links: the addresses of the address part, and those of the
    // "to", "cc" and "bcc" parameters; both present or both absent.
    std::optional<std::vector<std::string>> mailto_addresses;
    std::optional<std::vector<std::string>> mailto_query_addresses;
    bool truncated = false;
    bool has_query = false;
    bool deceptive = false;

    friend bool operator==(const RenderedLink&, const RenderedLink&) = default;
};

struct ParsedHref {
    std::optional<url::Url> url;
    // The target depends on the document's base address.
    bool relative = false;
};

// Reads an href: as an absolute URL; failing that only for want of a scheme,
// against `base` when there is one (relative), or as a scheme-relative
// "//host" link read with "https:" when there is none.
ParsedHref parse_href(std::string_view href, const url::Url* base);

enum class MarkRelative : bool { No, Yes };

// The display form and facts of one link. With MarkRelative::Yes a link that
// depends on the base is deceptive and shows its text before the resolved form.
RenderedLink render_link(std::string_view href, const url::Url* base, MarkRelative mark_relative);

// Whether a (lower-cased) query has a parameter whose name looks like a
// redirect target ("redirect_uri", "next", "u", ...).
bool has_redirect_parameter(std::string_view lowered_query);

// The addresses a mailto text names: percent-decoded, split at ",", each entry
// trimmed and reduced to what is between "<" and a later ">", lower-cased;
// empty entries dropped; order kept.
std::vector<std::string> address_list(std::string_view text);
// The same routine under the name the send-request tool uses.
inline std::vector<std::string> mailto_addresses(std::string_view text) {
    return address_list(text);
}

// A host in comparable form: all trailing "." removed, lower-cased (full
// Unicode lower case), one leading "www." removed.
std::string normalize_host(std::string_view host);
// The same routine under the name the send-request tool uses.
inline std::string link_host(std::string_view host) {
    return normalize_host(host);
}

// The comparable host that a link's visible text names ("www.Bank.com",
// "(bank.de)", "https://bank.com/x"), or none when the text does not look
// like a web address or domain name.
std::optional<std::string> link_text_host(std::string_view text);

// An href read as by parse_href, kept only when it is an http, https, ws,
// wss or ftp URL with a host.
std::optional<url::Url> parse_web_url(std::string_view address, const url::Url* base);

}  // namespace fm::ffi::agent::links

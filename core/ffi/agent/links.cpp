#include "ffi/agent/links.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "base/text.h"
#include "url/percent_encoding.h"

namespace fm::ffi::agent::links {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";         // …
constexpr std::string_view kRelativeArrow = " \xE2\x86\x92 ";  // " → "

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// `text` cut to at most `max` bytes at a character boundary, followed by "…";
// sets `truncated` when it cut.
std::string cut(std::string_view text, std::size_t max, bool& truncated) {
    if (text.size() <= max) return std::string(text);
    std::size_t end = max;
    // A UTF-8 character has at most three continuation bytes.
    for (int back = 0; back < 3 && end > 0 && is_continuation_byte(text[end]); ++back) --end;
    truncated = true;
    std::string out(text.substr(0, end));
    out += kEllipsis;
    return out;
}

// Full Unicode lower case (root locale). Ill-formed UTF-8 is passed through.
std::string unicode_lower(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    static const UCaseMap* const case_map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* made = ucasemap_open("", 0, &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    if (ascii || case_map == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 3)) {
        return text::ascii_lower(text);
    }
    // Lower-casing grows UTF-8 by at most half (U+023A to U+2C65); ICU tells
    // the exact size if it ever does not fit.
    std::string out(text.size() + text.size() / 2 + 4, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            ucasemap_utf8ToLower(case_map, out.data(), static_cast<int32_t>(out.size()),
                                 text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) break;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return text::ascii_lower(text);
}

// The parser's own input cleaning (outer C0 controls and spaces, and every
// tab and newline), so that we see the href as a browser would.
std::string clean_like_the_url_parser(std::string_view href) {
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!href.empty() && is_c0_or_space(href.front())) href.remove_prefix(1);
    while (!href.empty() && is_c0_or_space(href.back())) href.remove_suffix(1);
    std::string out;
    out.reserve(href.size());
    for (char c : href) {
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

void render_mailto(std::string_view href, const url::Url& url, RenderedLink& out) {
    std::string rest;
    if (text::istarts_with(href, "mailto:")) {
        rest = href.substr(7);
    } else {
        // A "mailto:" the parser had to clean (" mailto:", "mai\tlto:"): its
        // query holds recipients too, so take all of it, not the path alone.
        rest = url.href().substr(url.scheme.size() + 1);
    }
    const std::string_view before_fragment = std::string_view(rest).substr(0, rest.find('#'));
    const std::size_t question = before_fragment.find('?');
    const std::string_view address_part = before_fragment.substr(0, question);
    const std::string_view query = question == std::string_view::npos
                                       ? std::string_view()
                                       : before_fragment.substr(question + 1);

    std::vector<std::string> query_addresses;
    std::size_t start = 0;
    while (!query.empty() && start <= query.size()) {
        const std::size_t amp = std::min(query.find('&', start), query.size());
        const std::string_view parameter = query.substr(start, amp - start);
        const std::size_t equals = parameter.find('=');
        const std::string name = unicode_lower(url::percent_decode(parameter.substr(0, equals)));
        if (name == "to" || name == "cc" || name == "bcc") {
            const std::string_view value = equals == std::string_view::npos
                                               ? std::string_view()
                                               : parameter.substr(equals + 1);
            for (auto& address : address_list(value)) query_addresses.push_back(std::move(address));
        }
        start = amp + 1;
    }

    out.mailto_addresses = address_list(address_part);
    out.mailto_query_addresses = std::move(query_addresses);
    out.display = cut("mailto:" + rest, kMaxDisplayBytes, out.truncated);
    out.has_query = rest.find('?') != std::string::npos;
}

// The shown form of a host: an overlong one as "…" and the whole labels of
// its tail, so the registrable end stays visible.
std::string shown_host(const std::string& host) {
    if (host.size() <= kMaxHostBytes) return host;
    std::size_t start = host.size() - kHostTailBytes;
    while (start < host.size() && is_continuation_byte(host[start])) ++start;
    std::string_view tail = std::string_view(host).substr(start);
    if (const std::size_t dot = tail.find('.'); dot != std::string_view::npos)
        tail.remove_prefix(dot + 1);
    return std::string(kEllipsis) + std::string(tail);
}

bool query_is_shown(std::string_view lowered) {
    static constexpr std::array<std::string_view, 6> kMarkers = {
        "://", "%3a%2f%2f", "http%3a", "https%3a", "=//", "=%2f%2f"};
    for (std::string_view marker : kMarkers) {
        if (lowered.find(marker) != std::string_view::npos) return true;
    }
    return has_redirect_parameter(lowered);
}

void render_web(const url::Url& url, RenderedLink& out) {
    const std::string host = url.host_text();
    out.deceptive = host.size() > kMaxHostBytes || !url.username.empty() || !url.password.empty();
    if (host.size() > kMaxHostBytes) out.truncated = true;

    std::string origin = url.scheme + "://" + shown_host(host);
    if (url.port) origin += ":" + std::to_string(*url.port);
    const std::size_t budget =
        origin.size() >= kMaxDisplayBytes ? 0 : kMaxDisplayBytes - origin.size();
    out.display = origin + cut(url.path_text(), budget, out.truncated);

    out.has_query = url.query && !url.query->empty();
    if (out.has_query && query_is_shown(text::ascii_lower(*url.query))) {
        out.display += "?";
        out.display += cut(*url.query, kMaxQueryBytes, out.truncated);
    }
    out.host = normalize_host(host);
}

bool has_host(const url::Url& url) {
    return url.host && !std::holds_alternative<url::EmptyHost>(*url.host);
}

// Decodes the code point at `i` and moves past it; ill-formed bytes give a
// negative value.
UChar32 next_code_point(std::string_view text, int32_t& i) {
    UChar32 c = 0;
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    return c;
}

bool is_letter(UChar32 c) {
    // Combining marks belong to the letter before them (Indic vowel signs
    // and viramas are no letters by themselves).
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}
bool is_letter_or_digit(UChar32 c) {
    return is_letter(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Top-level domains of three or more ASCII letters that we take as naming a
// web host in running text; others ("museum", "txt") are too rare in links
// and too common as file name endings.
constexpr std::array<std::string_view, 24> kKnownTopLevelDomains = {
    "com",  "net",  "org",  "biz",   "edu",   "gov",   "int",   "mil",
    "app",  "dev",  "xyz",  "top",   "info",  "site",  "shop",  "club",
    "tech", "page", "link", "store", "cloud", "email", "click", "online",
};

bool looks_like_bare_domain(std::string_view text) {
    const std::string_view name = text.substr(0, std::min(text.find_first_of("#/?"), text.size()));
    if (name.find('@') != std::string_view::npos) return false;
    for (int32_t i = 0; i < static_cast<int32_t>(name.size());) {
        const UChar32 c = next_code_point(name, i);
        if (c >= 0 && u_isUWhiteSpace(c)) return false;
    }
    if (name.find('.') == std::string_view::npos) return false;

    std::string_view last_label;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        const std::string_view label = name.substr(start, dot - start);
        if (label.empty()) return false;
        for (int32_t i = 0; i < static_cast<int32_t>(label.size());) {
            const UChar32 c = next_code_point(label, i);
            if (c < 0 || (c != '-' && !is_letter_or_digit(c))) return false;
        }
        last_label = label;
        if (dot == name.size()) break;
        start = dot + 1;
    }

    std::size_t characters = 0;
    bool ascii = true;
    for (int32_t i = 0; i < static_cast<int32_t>(last_label.size());) {
        const UChar32 c = next_code_point(last_label, i);
        if (c < 0 || !is_letter(c)) return false;
        ascii = ascii && c < 0x80;
        ++characters;
    }
    if (characters < 2) return false;
    if (last_label.size() == 2 || !ascii) return true;
    const std::string lowered = text::ascii_lower(last_label);
    return std::find(kKnownTopLevelDomains.begin(), kKnownTopLevelDomains.end(), lowered) !=
           kKnownTopLevelDomains.end();
}

}  // namespace

ParsedHref parse_href(std::string_view href, const url::Url* base) {
    auto absolute = url::parse(href);
    if (absolute) return {std::move(*absolute), false};
    if (absolute.error() != url::ParseError::MissingSchemeNonRelativeUrl)
        return {std::nullopt, false};
    if (base != nullptr) {
        auto resolved = url::parse(href, base);
        if (!resolved) return {std::nullopt, true};
        return {std::move(*resolved), true};
    }
    // Judge the slashes after the cleaning the parser itself does: a browser
    // follows " //evil.example" and "/\t/evil.example" to evil.example too.
    const std::string cleaned = clean_like_the_url_parser(href);
    auto is_slash = [](char c) { return c == '/' || c == '\\'; };
    if (cleaned.size() >= 2 && is_slash(cleaned[0]) && is_slash(cleaned[1])) {
        auto scheme_relative = url::parse("https:" + cleaned);
        if (!scheme_relative) return {std::nullopt, false};
        return {std::move(*scheme_relative), false};
    }
    return {std::nullopt, true};
}

RenderedLink render_link(std::string_view href, const url::Url* base, MarkRelative mark_relative) {
    const ParsedHref parsed = parse_href(href, base);
    RenderedLink out;
    if (!parsed.url) {
        out.display = cut(href, kMaxDisplayBytes, out.truncated);
    } else {
        const url::Url& url = *parsed.url;
        if (url.scheme == "data" || url.scheme == "vbscript" || url.scheme == "javascript") {
            out.display = cut(href, kMaxDisplayBytes, out.truncated);
            out.deceptive = true;
        } else if (url.scheme == "mailto") {
            render_mailto(href, url, out);
        } else if (!has_host(url)) {
            out.display = cut(url.href(), kMaxDisplayBytes, out.truncated);
        } else {
            render_web(url, out);
        }
    }
    if (mark_relative == MarkRelative::Yes && parsed.relative) {
        out.deceptive = true;
        if (parsed.url && out.display != href) {
            std::string both(href);
            both += kRelativeArrow;
            both += out.display;
            out.display = cut(both, kMaxRelativeDisplayBytes, out.truncated);
        }
    }
    return out;
}

bool has_redirect_parameter(std::string_view lowered_query) {
    static constexpr std::array<std::string_view, 11> kNameParts = {
        "redirect", "url",      "next",    "return", "goto", "dest",
        "target",   "continue", "forward", "uri",    "link"};
    std::size_t start = 0;
    while (start <= lowered_query.size()) {
        const std::size_t amp = std::min(lowered_query.find('&', start), lowered_query.size());
        const std::string_view parameter = lowered_query.substr(start, amp - start);
        const std::string_view name =
            parameter.substr(0, std::min(parameter.find('='), parameter.size()));
        if (name == "to" || name == "r" || name == "u") return true;
        for (std::string_view part : kNameParts) {
            if (name.find(part) != std::string_view::npos) return true;
        }
        start = amp + 1;
    }
    return false;
}

std::vector<std::string> address_list(std::string_view text) {
    const std::string decoded = url::percent_decode(text);
    std::vector<std::string> addresses;
    std::size_t start = 0;
    while (start <= decoded.size()) {
        const std::size_t comma = std::min(decoded.find(',', start), decoded.size());
        std::string_view entry = text::trim(std::string_view(decoded).substr(start, comma - start));
        if (const std::size_t open = entry.find('<'); open != std::string_view::npos) {
            if (const std::size_t close = entry.find('>', open + 1);
                close != std::string_view::npos) {
                entry = text::trim(entry.substr(open + 1, close - open - 1));
            }
        }
        if (!entry.empty()) addresses.push_back(unicode_lower(entry));
        start = comma + 1;
    }
    return addresses;
}

std::string normalize_host(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::string lowered = unicode_lower(host);
    if (lowered.size() > 3 && lowered.starts_with("www.")) lowered.erase(0, 4);
    return lowered;
}

std::optional<std::string> link_text_host(std::string_view text) {
    const std::string_view trimmed = text::trim_punctuation(text);
    if (trimmed.empty()) return std::nullopt;
    std::string candidate;
    if (const std::size_t scheme_end = trimmed.find("://"); scheme_end != std::string_view::npos) {
        const std::string_view scheme = trimmed.substr(0, scheme_end);
        const bool letters =
            !scheme.empty() && std::all_of(scheme.begin(), scheme.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            });
        if (!letters) return std::nullopt;
        candidate = trimmed;
    } else if (text::istarts_with(trimmed, "www.")) {
        candidate = "http://" + std::string(trimmed);
    } else if (looks_like_bare_domain(trimmed)) {
        candidate = "http://" + std::string(trimmed);
    } else {
        return std::nullopt;
    }
    auto url = url::parse(candidate);
    if (!url || !has_host(*url)) return std::nullopt;
    return normalize_host(url->host_text());
}

std::optional<url::Url> parse_web_url(std::string_view address, const url::Url* base) {
    ParsedHref parsed = parse_href(address, base);
    if (!parsed.url || !has_host(*parsed.url)) return std::nullopt;
    const std::string& scheme = parsed.url->scheme;
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss" &&
        scheme != "ftp") {
        return std::nullopt;
    }
    return std::move(parsed.url);
}

}  // namespace fm::ffi::agent::links

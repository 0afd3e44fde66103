// Link records and the test whether an address would fetch from the public
// internet.
#include "base/text.h"
#include "base/utf8.h"
#include "mime/html.h"
#include "mime/utf8_internal.h"
#include "url/url.h"

namespace fm::mime::html {
namespace {

std::optional<std::string> mail_domain_of(std::string_view address_part) {
    const std::string decoded = detail::percent_decode_utf8(address_part);
    const std::size_t at = decoded.rfind('@');
    if (at == std::string::npos) return std::nullopt;
    std::string_view domain = text::trim(std::string_view(decoded).substr(at + 1));
    while (!domain.empty() && domain.back() == '>') domain.remove_suffix(1);
    if (domain.empty()) return std::nullopt;
    return text::ascii_lower(domain);
}

struct Block {
    std::uint32_t network;
    int prefix;
};

// Addresses that are not on the public internet: this network, private,
// shared, loopback, link-local, IETF protocol assignments, documentation,
// benchmarking, multicast and reserved (with the broadcast address).
constexpr Block kNonPublicIpv4[] = {
    {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
    {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
    {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
};

bool ends_with_label(std::string_view name, std::string_view suffix) {
    return name.size() >= suffix.size() && name.ends_with(suffix);
}

std::uint32_t ipv4_at(const std::array<std::uint8_t, 16>& b, std::size_t i) {
    return (std::uint32_t{b[i]} << 24) | (std::uint32_t{b[i + 1]} << 16) |
           (std::uint32_t{b[i + 2]} << 8) | b[i + 3];
}

}  // namespace

LinkRecord link_record(std::string_view input) {
    LinkRecord r;
    r.target = std::string(text::trim(input));
    const std::string_view target = r.target;
    const std::size_t colon = target.find(':');
    const std::string candidate =
        colon != std::string_view::npos && colon > 0 ? text::ascii_lower(target.substr(0, colon)) : "";
    if (candidate == "mailto") {
        std::string_view address = target.substr(colon + 1);
        address = address.substr(0, address.find_first_of("?,"));
        r.scheme = "mailto";
        r.mail_domain = mail_domain_of(address);
        return r;
    }
    const auto url = url::parse(target);
    if (!url) {
        r.scheme = candidate;
        return r;
    }
    r.scheme = url->scheme;
    if (url->host) r.host = text::ascii_lower(url->host_text());
    return r;
}

bool is_public_ipv4(std::uint32_t address) {
    for (const Block& b : kNonPublicIpv4) {
        const std::uint32_t mask = ~std::uint32_t{0} << (32 - b.prefix);
        if ((address & mask) == b.network) return false;
    }
    return true;
}

bool is_public_ipv6(const std::array<std::uint8_t, 16>& b) {
    std::uint16_t seg[8];
    for (int i = 0; i < 8; ++i) seg[i] = static_cast<std::uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
    if (seg[0] == 0x2001) {
        if (seg[1] == 0)  // Teredo: server and (inverted) client addresses
            return is_public_ipv4(ipv4_at(b, 4)) && is_public_ipv4(~ipv4_at(b, 12));
        if (seg[1] == 0x0db8) return false;
        if (seg[1] == 2 && seg[2] == 0) return false;
        if (seg[1] >= 0x10 && seg[1] <= 0x2f) return false;
        return true;
    }
    if (seg[0] == 0x2002) return is_public_ipv4(ipv4_at(b, 2));  // 6to4
    if (seg[0] == 0) {
        if (seg[1] == 0 && seg[2] == 0 && seg[3] == 0 &&
            ((seg[4] == 0 && seg[5] == 0xffff) || (seg[4] == 0xffff && seg[5] == 0)))
            return is_public_ipv4(ipv4_at(b, 12));
        return false;
    }
    if (seg[0] == 0x64) {
        if (seg[1] == 0xff9b && seg[2] == 0 && seg[3] == 0 && seg[4] == 0 && seg[5] == 0)
            return is_public_ipv4(ipv4_at(b, 12));
        return false;
    }
    if ((seg[0] & 0xE000) != 0x2000) return false;  // outside 2000::/3
    return !(seg[0] == 0x3fff && seg[1] < 0x1000);
}

bool is_remote_http_url(std::string_view address) {
    const auto url = url::parse(address);
    if (!url) return false;
    const bool https = url->scheme == "https";
    if (!https && url->scheme != "http") return false;
    if (url->includes_credentials() || !url->host) return false;
    if (const auto* v4 = std::get_if<url::Ipv4Address>(&*url->host)) return is_public_ipv4(v4->value);
    if (const auto* v6 = std::get_if<url::Ipv6Address>(&*url->host)) return is_public_ipv6(v6->bytes());
    const auto* domain = std::get_if<url::Domain>(&*url->host);
    if (domain == nullptr) return false;
    std::string_view name = domain->name;
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    const std::string lower = text::ascii_lower(name);
    if (https ? lower.empty() : lower.find('.') == std::string::npos) return false;
    if (lower == "localhost") return false;
    for (const std::string_view suffix :
         {".localhost", ".local", ".localdomain", ".internal", ".home.arpa"})
        if (ends_with_label(lower, suffix)) return false;
    return true;
}

}  // namespace fm::mime::html

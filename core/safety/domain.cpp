#include "safety/domain.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <cstring>

#include "base/text.h"
#include "url/host.h"

namespace fm::safety::domain {

namespace {

bool is_ip_address(const std::string& text) {
    unsigned char buf[16];
    return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

bool valid_label_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

bool valid_labels(std::string_view host) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label =
            host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > kMaxLabelBytes) return false;
        for (const char c : label) {
            if (!valid_label_byte(c)) return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::optional<HostNames> parse_host_names(std::string_view text) {
    std::string_view t = fm::text::trim(text);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    if (t.empty() || t.size() > kMaxHostBytes) return std::nullopt;
    if (t.front() == '[') return std::nullopt;
    const std::string plain(t);
    if (plain.find('\0') != std::string::npos || is_ip_address(plain)) return std::nullopt;

    bool ascii = true;
    for (const char c : t) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string host;
    if (ascii) {
        host = fm::text::ascii_lower(t);
    } else {
        auto converted = url::domain_to_ascii(t);
        if (!converted) return std::nullopt;
        host = std::move(*converted);
    }
    if (!valid_labels(host)) return std::nullopt;

    // libpsl answers the public suffix inside the host (the last label when
    // no rule matches).
    const char* suffix = psl_unregistrable_domain(psl_builtin(), host.c_str());
    const std::size_t s = suffix != nullptr ? std::strlen(suffix) : 0;
    HostNames names;
    if (s > 0 && host.size() >= s + 2) {
        const std::size_t suffix_start = host.size() - s;
        const std::size_t label_start = host.rfind('.', suffix_start - 2);
        names.registrable = host.substr(label_start == std::string::npos ? 0 : label_start + 1);
    } else {
        names.registrable = host;
    }
    names.host = std::move(host);
    return names;
}

std::optional<std::string> registrable_domain(std::string_view text) {
    auto names = parse_host_names(text);
    if (!names) return std::nullopt;
    return std::move(names->registrable);
}

}  // namespace fm::safety::domain

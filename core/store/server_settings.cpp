#include "store/server_settings.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text.h"

namespace fm::store {

namespace {

bool has_white_space(std::string_view text) {
    std::int32_t i = 0;
    const auto len = static_cast<std::int32_t>(text.size());
    while (i < len) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, len, c);
        if (c >= 0 && u_isUWhiteSpace(c)) return true;
    }
    return false;
}

CoreError refused(std::string message, std::string_view field) {
    return CoreError(ErrorCode::InvalidArgument, std::move(message)).with_param("reason", std::string(field));
}

}  // namespace

Expected<void> validate_server_settings(const ServerSettings& s) {
    if (s.imap_host.empty() || has_white_space(s.imap_host)) return fail(refused("bad IMAP host", "imap_host"));
    if (s.smtp_host.empty() || has_white_space(s.smtp_host)) return fail(refused("bad SMTP host", "smtp_host"));
    if (s.imap_port == 0) return fail(refused("IMAP port 0", "imap_port"));
    if (s.smtp_port == 0) return fail(refused("SMTP port 0", "smtp_port"));
    if (fm::text::trim(s.username).empty()) return fail(refused("empty user name", "username"));
    return {};
}

bool address_differs(const ServerSettings& a, const ServerSettings& b) {
    const std::string_view ha = fm::text::trim(a.imap_host);
    const std::string_view hb = fm::text::trim(b.imap_host);
    if (ha.size() != hb.size()) return true;
    for (std::size_t i = 0; i < ha.size(); ++i) {
        if (fm::text::ascii_lower(ha[i]) != fm::text::ascii_lower(hb[i])) return true;
    }
    return fm::text::trim(a.username) != fm::text::trim(b.username);
}

}  // namespace fm::store

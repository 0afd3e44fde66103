#include "imap/mailbox.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

#include "imap/session.h"
#include "imap/text_internal.h"

namespace fm::imap {
namespace {

using mailbox::SpecialUse;

struct RoleName {
    std::string_view name;
    SpecialUse role;
};

constexpr std::array<RoleName, 52> kRoleNames = {{
    {"Sent", SpecialUse::Sent},
    {"Sent Items", SpecialUse::Sent},
    {"Sent Messages", SpecialUse::Sent},
    {"Sent Mail", SpecialUse::Sent},
    {"Gesendet", SpecialUse::Sent},
    {"Gesendete Elemente", SpecialUse::Sent},
    {"Gesendete Objekte", SpecialUse::Sent},
    {"Gesendete Nachrichten", SpecialUse::Sent},
    {"Envoyés", SpecialUse::Sent},
    {"Éléments envoyés", SpecialUse::Sent},
    {"Enviados", SpecialUse::Sent},
    {"Inviata", SpecialUse::Sent},
    {"Posta inviata", SpecialUse::Sent},
    {"Verzonden", SpecialUse::Sent},
    {"Verzonden items", SpecialUse::Sent},
    {"Drafts", SpecialUse::Drafts},
    {"Draft", SpecialUse::Drafts},
    {"Entwürfe", SpecialUse::Drafts},
    {"Brouillons", SpecialUse::Drafts},
    {"Borradores", SpecialUse::Drafts},
    {"Bozze", SpecialUse::Drafts},
    {"Concepten", SpecialUse::Drafts},
    {"Trash", SpecialUse::Trash},
    {"Bin", SpecialUse::Trash},
    {"Deleted", SpecialUse::Trash},
    {"Deleted Items", SpecialUse::Trash},
    {"Deleted Messages", SpecialUse::Trash},
    {"Papierkorb", SpecialUse::Trash},
    {"Gelöschte Elemente", SpecialUse::Trash},
    {"Gelöschte Objekte", SpecialUse::Trash},
    {"Gelöscht", SpecialUse::Trash},
    {"Corbeille", SpecialUse::Trash},
    {"Éléments supprimés", SpecialUse::Trash},
    {"Papelera", SpecialUse::Trash},
    {"Cestino", SpecialUse::Trash},
    {"Prullenbak", SpecialUse::Trash},
    {"Junk", SpecialUse::Junk},
    {"Spam", SpecialUse::Junk},
    {"Junk Email", SpecialUse::Junk},
    {"Junk E-mail", SpecialUse::Junk},
    {"Junk-E-Mail", SpecialUse::Junk},
    {"Bulk Mail", SpecialUse::Junk},
    {"Courrier indésirable", SpecialUse::Junk},
    {"Correo no deseado", SpecialUse::Junk},
    {"Posta indesiderata", SpecialUse::Junk},
    {"Ongewenste e-mail", SpecialUse::Junk},
    {"Archive", SpecialUse::Archive},
    {"Archives", SpecialUse::Archive},
    {"Archiv", SpecialUse::Archive},
    {"Archivio", SpecialUse::Archive},
    {"Archivo", SpecialUse::Archive},
    {"Archief", SpecialUse::Archive},
}};

// Full Unicode lower-casing (root locale), so GELÖSCHTE matches gelöschte.
std::string unicode_lower(std::string_view s) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), int32_t(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

const std::vector<std::pair<std::string, SpecialUse>>& lowered_role_names() {
    static const std::vector<std::pair<std::string, SpecialUse>> table = [] {
        std::vector<std::pair<std::string, SpecialUse>> t;
        for (const auto& r : kRoleNames) t.emplace_back(unicode_lower(r.name), r.role);
        return t;
    }();
    return table;
}

}  // namespace

namespace mailbox {

std::optional<SpecialUse> special_use_of_attribute(std::string_view attribute) {
    if (attribute.size() < 2 || attribute.front() != '\\') return std::nullopt;
    std::string rest = fm::text::ascii_lower(attribute.substr(1));
    static constexpr std::pair<std::string_view, SpecialUse> kAttrs[] = {
        {"all", SpecialUse::All},       {"archive", SpecialUse::Archive},
        {"drafts", SpecialUse::Drafts}, {"flagged", SpecialUse::Flagged},
        {"junk", SpecialUse::Junk},     {"sent", SpecialUse::Sent},
        {"trash", SpecialUse::Trash},   {"important", SpecialUse::Important}};
    for (const auto& [name, role] : kAttrs)
        if (rest == name) return role;
    return std::nullopt;
}

std::optional<SpecialUse> special_use(const wire::ListEntry& entry) {
    for (const auto& a : entry.attributes)
        if (auto r = special_use_of_attribute(a)) return r;
    return std::nullopt;
}

std::optional<SpecialUse> role_of_entry(const ProviderProfile& profile,
                                        const wire::ListEntry& entry) {
    if (auto r = special_use(entry)) return r;
    for (const auto& f : profile.folder_names)
        if (iequals(entry.name, f.name)) return SpecialUse(f.role);

    std::string_view lookup = entry.name;
    if (entry.delimiter && entry.name.find(*entry.delimiter) != std::string::npos) {
        const std::string& n = entry.name;
        bool one_below_inbox = n.size() > 6 && iequals(std::string_view(n).substr(0, 5), "INBOX") &&
                               n[5] == *entry.delimiter &&
                               std::count(n.begin(), n.end(), *entry.delimiter) == 1;
        if (!one_below_inbox) return std::nullopt;
        lookup = std::string_view(n).substr(6);
    }
    std::string lower = unicode_lower(lookup);
    for (const auto& [name, role] : lowered_role_names())
        if (name == lower) return role;
    for (const auto& f : profile.folder_names)
        if (unicode_lower(f.name) == lower) return SpecialUse(f.role);
    return std::nullopt;
}

}  // namespace mailbox

namespace session {

bool is_selectable(const wire::ListEntry& entry) {
    for (const auto& a : entry.attributes)
        if (iequals(a, "\\Noselect") || iequals(a, "\\NonExistent")) return false;
    return true;
}

const ProviderProfile& provider_for_host(std::string_view host, const CapabilitySet* caps) {
    return profile(detect_provider(host, caps));
}

CapabilitySet profile_capabilities(const ProviderProfile& p, const Session& s) {
    return effective_capabilities(s.capabilities, p.ignored_capabilities);
}

Features features(const Session& s) {
    return build_features(profile(s.provider), s.capabilities);
}

Features build_features(const ProviderProfile& p, const CapabilitySet& given) {
    CapabilitySet caps = effective_capabilities(given, p.ignored_capabilities);
    auto has = [&](std::string_view n) { return has_capability(caps, n); };
    Features f;
    bool enable_ok = has("ENABLE") || has("IMAP4REV2");
    if (has("QRESYNC") && enable_ok) {
        f.change_tracking = ChangeTracking::Qresync;
        f.enable = {"QRESYNC"};
    } else if (has("CONDSTORE") || has("QRESYNC")) {
        f.change_tracking = ChangeTracking::Condstore;
        if (enable_ok) f.enable = {"CONDSTORE"};
    } else {
        f.change_tracking = ChangeTracking::Poll;
        f.poll = PollSettings{p.resync_interval, {p.poll_numbers[0], p.poll_numbers[1]}};
    }
    f.without_qresync = f.change_tracking != ChangeTracking::Qresync;
    if (p.is_gmail && has("X-GM-EXT-1")) {
        f.move_strategy = MoveStrategy::GmailLabels;
        f.gmail_labels = true;
    } else if (has("MOVE") || has("IMAP4REV2")) {
        f.move_strategy = MoveStrategy::Move;
    } else if (has("UIDPLUS")) {
        f.move_strategy = MoveStrategy::CopyUidExpunge;
    } else {
        f.move_strategy = MoveStrategy::CopyExpunge;
    }
    f.list_special_use = has("SPECIAL-USE") && (has("LIST-EXTENDED") || has("IMAP4REV2"));
    if (has("IDLE")) f.idle_refresh = p.idle_interval;
    f.compress = has("COMPRESS=DEFLATE");
    f.gmail_ext = has("X-GM-EXT-1");
    f.limit = p.limit;
    f.profile_flag_off = !p.server_saves_sent;
    f.provider = p.kind;
    return f;
}

bool is_transient_refusal(const ProviderProfile& p, const Error& error) {
    if (error.kind() != Error::Kind::No) return false;
    const auto& code = error.code();
    if (code && code->kind == wire::ResponseCode::Kind::Other) {
        for (auto c : p.transient_refusal_codes)
            if (iequals(code->name, c)) return true;
    }
    std::string lower = fm::text::ascii_lower(error.text());
    for (auto t : p.transient_refusal_texts)
        if (lower.starts_with(fm::text::ascii_lower(t))) return true;
    return false;
}

std::vector<std::string> login_candidates(const ProviderProfile& p, std::string_view address) {
    for (std::size_t at = address.find('@'); at != std::string_view::npos;
         at = address.find('@', at + 1)) {
        std::string_view domain = address.substr(at + 1);
        for (auto d : p.mail_domains)
            if (iequals(domain, d))
                return {std::string(address.substr(0, at)), std::string(address)};
    }
    return {std::string(address)};
}

bool has_qresync(const Session& s) {
    return has_capability(s.capabilities, "QRESYNC");
}

}  // namespace session
}  // namespace fm::imap

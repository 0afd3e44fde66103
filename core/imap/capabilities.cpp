#include "imap/capabilities.h"

#include <algorithm>
#include <array>

#include "imap/text_internal.h"

namespace fm::imap {
namespace {

using namespace std::chrono_literals;
using sv = std::string_view;

constexpr std::array<ProviderHost, 8> kHosts = {{
    {"imap.gmail.com", ProviderKind::Gmail},
    {"imap.googlemail.com", ProviderKind::Gmail},
    {"outlook.office365.com", ProviderKind::Microsoft},
    {"outlook.office.com", ProviderKind::Microsoft},
    {"imap-mail.outlook.com", ProviderKind::Microsoft},
    {"imap.outlook.com", ProviderKind::Microsoft},
    {"imap.mail.me.com", ProviderKind::ICloud},
    {"mail.me.com", ProviderKind::ICloud},
}};

constexpr std::array<sv, 3> kICloudDomains = {"icloud.com", "me.com", "mac.com"};
constexpr std::array<sv, 1> kGmailResultServers = {"mx.google.com"};
constexpr std::array<sv, 3> kMicrosoftResultServers = {
    "*.prod.outlook.com", "*.protection.outlook.com", "mx.microsoft.com"};
constexpr std::array<sv, 1> kICloudResultServers = {"dmarc.icloud.com"};
constexpr sv kFastmailMailDomain = "fastmail.com";
constexpr sv kFastmailServerDomain = "messagingengine.com";
constexpr sv kFastmailServerPattern = "*.messagingengine.com";

constexpr std::array<sv, 2> kTransientCodes = {"UNAVAILABLE", "INUSE"};
constexpr std::array<sv, 1> kMicrosoftTransientTexts = {"Server Unavailable"};

constexpr std::array<std::uint8_t, 1> kCodesZero = {0};
constexpr std::array<std::uint8_t, 1> kCodesTwo = {2};
constexpr std::array<std::uint8_t, 2> kCodesOther = {1, 0};

constexpr std::array<FolderName, 16> kGmailFolders = {{
    {"[Gmail]/All Mail", 0},
    {"[Google Mail]/All Mail", 0},
    {"[Gmail]/Sent Mail", 5},
    {"[Google Mail]/Sent Mail", 5},
    {"[Gmail]/Spam", 4},
    {"[Google Mail]/Spam", 4},
    {"[Gmail]/Trash", 6},
    {"[Google Mail]/Trash", 6},
    {"[Gmail]/Bin", 6},
    {"[Google Mail]/Bin", 6},
    {"[Gmail]/Drafts", 2},
    {"[Google Mail]/Drafts", 2},
    {"[Gmail]/Starred", 3},
    {"[Google Mail]/Starred", 3},
    {"[Gmail]/Important", 7},
    {"[Google Mail]/Important", 7},
}};
constexpr std::array<FolderName, 6> kMicrosoftFolders = {{
    {"Sent Items", 5},
    {"Deleted Items", 6},
    {"Junk Email", 4},
    {"Junk E-Mail", 4},
    {"Drafts", 2},
    {"Archive", 1},
}};
constexpr std::array<FolderName, 5> kICloudFolders = {{
    {"Sent Messages", 5},
    {"Deleted Messages", 6},
    {"Junk", 4},
    {"Drafts", 2},
    {"Archive", 1},
}};

const ProviderProfile kProfiles[4] = {
    {540s,
     3600s,
     {1, 0, 1, 1, 1, 0, 1, 1},
     kCodesZero,
     {},
     kGmailFolders,
     {},
     kGmailResultServers,
     kTransientCodes,
     {},
     {2000, 5000},
     500,
     true,
     true,
     true,
     false,
     true,
     ProviderKind::Gmail},
    {540s,
     3600s,
     {0, 0, 1, 1, 0, 0, 0, 0},
     kCodesZero,
     {},
     kMicrosoftFolders,
     {},
     kMicrosoftResultServers,
     kTransientCodes,
     kMicrosoftTransientTexts,
     {2000, 5000},
     500,
     false,
     true,
     true,
     true,
     false,
     ProviderKind::Microsoft},
    {540s,
     3600s,
     {1, 1, 0, 1, 1, 1, 1, 0},
     kCodesTwo,
     {},
     kICloudFolders,
     kICloudDomains,
     kICloudResultServers,
     kTransientCodes,
     {},
     {2000, 5000},
     500,
     false,
     true,
     false,
     false,
     false,
     ProviderKind::ICloud},
    {540s,
     3600s,
     {1, 1, 1, 1, 1, 1, 1, 1},
     kCodesOther,
     {},
     {},
     {},
     {},
     kTransientCodes,
     {},
     {2000, 5000},
     500,
     false,
     true,
     false,
     false,
     false,
     ProviderKind::Other},
};

std::string normalize_host(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return fm::text::ascii_lower(host);
}

bool is_domain_or_sub(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

void push_unique(std::vector<std::string>& out, std::string_view v) {
    if (v.empty() || std::find(out.begin(), out.end(), v) != out.end()) return;
    out.emplace_back(v);
}

}  // namespace

CapabilitySet CapabilitySet::from_names(std::span<const std::string> names) {
    CapabilitySet set;
    set.names_.reserve(names.size());
    for (const auto& n : names) set.names_.push_back(fm::text::ascii_upper(n));
    std::sort(set.names_.begin(), set.names_.end());
    set.names_.erase(std::unique(set.names_.begin(), set.names_.end()), set.names_.end());
    return set;
}

CapabilitySet CapabilitySet::from_names(std::initializer_list<std::string_view> names) {
    std::vector<std::string> v(names.begin(), names.end());
    return from_names(std::span<const std::string>(v));
}

bool CapabilitySet::contains_upper(std::string_view upper) const {
    return std::binary_search(names_.begin(), names_.end(), upper, std::less<>());
}

void CapabilitySet::erase_upper(std::string_view upper) {
    auto it = std::lower_bound(names_.begin(), names_.end(), upper, std::less<>());
    if (it != names_.end() && *it == upper) names_.erase(it);
}

std::span<const ProviderHost> provider_hosts() {
    return kHosts;
}

const ProviderProfile& profile(ProviderKind kind) {
    return kProfiles[static_cast<std::size_t>(kind)];
}

namespace session {

bool has_capability(const CapabilitySet& caps, std::string_view name) {
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return caps.contains_upper(fm::text::ascii_upper(name));
    return caps.contains_upper(name);
}

bool login_disabled(const CapabilitySet& c) {
    return has_capability(c, "LOGINDISABLED");
}
bool has_compress_deflate(const CapabilitySet& c) {
    return has_capability(c, "COMPRESS=DEFLATE");
}
bool has_special_use_list(const CapabilitySet& c) {
    return has_capability(c, "SPECIAL-USE") &&
           (has_capability(c, "LIST-EXTENDED") || has_capability(c, "IMAP4REV2"));
}
bool has_id(const CapabilitySet& c) {
    return has_capability(c, "ID");
}
bool has_idle(const CapabilitySet& c) {
    return has_capability(c, "IDLE");
}
bool has_gmail_ext(const CapabilitySet& c) {
    return has_capability(c, "X-GM-EXT-1");
}
bool has_move(const CapabilitySet& c) {
    return has_capability(c, "MOVE") || has_capability(c, "IMAP4REV2");
}
bool has_sasl_ir(const CapabilitySet& c) {
    return has_capability(c, "SASL-IR") || has_capability(c, "IMAP4REV2");
}
bool has_uidplus(const CapabilitySet& c) {
    return has_capability(c, "UIDPLUS") || has_capability(c, "IMAP4REV2");
}
bool has_starttls(const CapabilitySet& c) {
    return has_capability(c, "STARTTLS");
}
bool has_unselect(const CapabilitySet& c) {
    return has_capability(c, "UNSELECT") || has_capability(c, "IMAP4REV2");
}
bool has_condstore(const CapabilitySet& c) {
    return has_capability(c, "CONDSTORE") || has_capability(c, "QRESYNC");
}
bool has_auth(const CapabilitySet& c, std::string_view mechanism) {
    return has_capability(c, "AUTH=" + std::string(mechanism));
}

CapabilitySet effective_capabilities(const CapabilitySet& caps,
                                     std::span<const std::string_view> ignored) {
    CapabilitySet out = caps;
    for (auto name : ignored) out.erase_upper(fm::text::ascii_upper(name));
    return out;
}

ProviderKind detect_provider(std::string_view host, const CapabilitySet* caps) {
    std::string h = normalize_host(host);
    if (!h.empty()) {
        for (const auto& row : kHosts)
            if (is_domain_or_sub(h, row.host)) return row.kind;
    }
    if (caps != nullptr && has_gmail_ext(*caps)) return ProviderKind::Gmail;
    return ProviderKind::Other;
}

std::vector<std::string> provider_mail_domains() {
    std::vector<std::string> out;
    for (const auto& row : kHosts) {
        std::string_view h = row.host;
        std::size_t last = h.rfind('.');
        if (last != std::string_view::npos && last > 0) {
            std::size_t prev = h.rfind('.', last - 1);
            if (prev != std::string_view::npos) h = h.substr(prev + 1);
        }
        out.emplace_back(h);
    }
    for (auto d : kICloudDomains) out.push_back(fm::text::ascii_lower(d));
    return out;
}

std::vector<std::string> provider_result_servers(std::string_view host, const CapabilitySet* caps) {
    std::string h = normalize_host(host);
    std::vector<std::string> out;
    for (auto s : profile(detect_provider(h, caps)).result_servers) out.emplace_back(s);
    auto add_fastmail = [&] {
        if (std::find(out.begin(), out.end(), kFastmailServerPattern) == out.end())
            out.emplace_back(kFastmailServerPattern);
    };
    if (is_domain_or_sub(h, kFastmailMailDomain)) add_fastmail();
    if (is_domain_or_sub(h, kFastmailServerDomain)) add_fastmail();
    return out;
}

std::vector<std::string> trusted_result_servers(std::string_view host,
                                                std::optional<std::string_view> registrable_domain,
                                                const CapabilitySet* caps) {
    std::string h = normalize_host(host);
    std::vector<std::string> out;
    for (auto& s : provider_result_servers(h, caps)) push_unique(out, s);
    push_unique(out, h);
    if (registrable_domain) {
        std::string d = normalize_host(*registrable_domain);
        if (!d.empty()) {
            push_unique(out, d);
            push_unique(out, "*." + d);
        }
    }
    return out;
}

}  // namespace session
}  // namespace fm::imap

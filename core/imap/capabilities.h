// Server capabilities, the named checks for the extensions the client uses,
// and the built-in knowledge of the large providers: their IMAP hosts and one
// static profile per provider kind.
//
// Values and static tables only: safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fm::imap {

// Capability names in upper case (ASCII letters only), unique, in byte order.
class CapabilitySet {
  public:
    CapabilitySet() = default;
    // Upper-cases, sorts and removes duplicates.
    static CapabilitySet from_names(std::span<const std::string> names);
    static CapabilitySet from_names(std::initializer_list<std::string_view> names);

    const std::vector<std::string>& names() const { return names_; }
    bool empty() const { return names_.empty(); }
    // Exact lookup of an already upper-cased name.
    bool contains_upper(std::string_view upper) const;
    void erase_upper(std::string_view upper);

    friend bool operator==(const CapabilitySet&, const CapabilitySet&) = default;

  private:
    std::vector<std::string> names_;
};

enum class ProviderKind : std::uint8_t { Gmail = 0, Microsoft = 1, ICloud = 2, Other = 3 };

struct FolderName {
    std::string_view name;
    std::uint8_t role;  // a mailbox::SpecialUse value
};

struct ProviderProfile {
    std::chrono::seconds idle_interval;
    std::chrono::seconds resync_interval;
    bool switches[8];
    std::span<const std::uint8_t> small_codes;
    std::span<const std::string_view> ignored_capabilities;
    std::span<const FolderName> folder_names;
    std::span<const std::string_view> mail_domains;
    std::span<const std::string_view> result_servers;
    std::span<const std::string_view> transient_refusal_codes;
    std::span<const std::string_view> transient_refusal_texts;
    std::uint32_t poll_numbers[2];
    std::uint32_t limit;
    bool all_mail_search;
    bool utf8_search_text;
    bool server_saves_sent;
    bool send_via_web_api;
    bool is_gmail;
    ProviderKind kind;
};

// The IMAP host names of the providers, in table order.
struct ProviderHost {
    std::string_view host;
    ProviderKind kind;
};
std::span<const ProviderHost> provider_hosts();

const ProviderProfile& profile(ProviderKind kind);

namespace session {

bool has_capability(const CapabilitySet& caps, std::string_view name);
bool login_disabled(const CapabilitySet& caps);
bool has_compress_deflate(const CapabilitySet& caps);
bool has_special_use_list(const CapabilitySet& caps);
bool has_id(const CapabilitySet& caps);
bool has_idle(const CapabilitySet& caps);
bool has_gmail_ext(const CapabilitySet& caps);
bool has_move(const CapabilitySet& caps);
bool has_sasl_ir(const CapabilitySet& caps);
bool has_uidplus(const CapabilitySet& caps);
bool has_starttls(const CapabilitySet& caps);
bool has_unselect(const CapabilitySet& caps);
bool has_condstore(const CapabilitySet& caps);
bool has_auth(const CapabilitySet& caps, std::string_view mechanism);

CapabilitySet effective_capabilities(const CapabilitySet& caps,
                                     std::span<const std::string_view> ignored);
ProviderKind detect_provider(std::string_view host, const CapabilitySet* caps);

// The consumer mail domains of the providers (duplicates kept).
std::vector<std::string> provider_mail_domains();
// Authentication-Results server names trusted for the provider serving `host`.
std::vector<std::string> provider_result_servers(std::string_view host, const CapabilitySet* caps);
// The account's full list: provider servers, the host, then its registrable
// domain and that domain's wildcard.
std::vector<std::string> trusted_result_servers(std::string_view host,
                                                std::optional<std::string_view> registrable_domain,
                                                const CapabilitySet* caps);

}  // namespace session
}  // namespace fm::imap

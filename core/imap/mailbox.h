// Which listed mailbox plays which special role, and which protocol features
// an account's sync will use, both decided from what the server says about
// itself and the provider profile of its account.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/capabilities.h"
#include "imap/error.h"
#include "imap/response.h"

namespace fm::imap {
namespace session {
struct Session;
}

namespace mailbox {

enum class SpecialUse : std::uint8_t {
    All,
    Archive,
    Drafts,
    Flagged,
    Junk,
    Sent,
    Trash,
    Important
};

std::optional<SpecialUse> special_use_of_attribute(std::string_view attribute);
// The role of the first attribute that has one.
std::optional<SpecialUse> special_use(const wire::ListEntry& entry);
// Attributes first, then the provider's folder names, then common names in
// six languages (for INBOX's direct children and top-level names only).
std::optional<SpecialUse> role_of_entry(const ProviderProfile& profile,
                                        const wire::ListEntry& entry);

}  // namespace mailbox

namespace session {

enum class ChangeTracking : std::uint8_t { Qresync, Condstore, Poll };
enum class MoveStrategy : std::uint8_t {
    Move = 0,
    CopyUidExpunge = 1,
    CopyExpunge = 2,
    GmailLabels = 3
};

struct PollSettings {
    std::chrono::seconds interval{0};
    std::uint32_t numbers[2] = {0, 0};
    friend bool operator==(const PollSettings&, const PollSettings&) = default;
};

struct Features {
    std::vector<std::string> enable;
    std::optional<std::chrono::seconds> idle_refresh;
    ChangeTracking change_tracking = ChangeTracking::Poll;
    std::optional<PollSettings> poll;  // present exactly when change_tracking is Poll
    bool without_qresync = true;
    std::uint32_t limit = 0;
    bool gmail_labels = false;
    MoveStrategy move_strategy = MoveStrategy::CopyExpunge;
    bool list_special_use = false;
    bool profile_flag_off = false;
    bool compress = false;
    bool gmail_ext = false;
    ProviderKind provider = ProviderKind::Other;
};

bool is_selectable(const wire::ListEntry& entry);
const ProviderProfile& provider_for_host(std::string_view host, const CapabilitySet* caps);
CapabilitySet profile_capabilities(const ProviderProfile& profile, const Session& s);
Features features(const Session& s);
Features build_features(const ProviderProfile& profile, const CapabilitySet& caps);
bool is_transient_refusal(const ProviderProfile& profile, const Error& error);
std::vector<std::string> login_candidates(const ProviderProfile& profile, std::string_view address);
bool has_qresync(const Session& s);

}  // namespace session
}  // namespace fm::imap

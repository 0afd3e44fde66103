// Records of the sidebar, the list views, the reader's raw texts and the
// small per-user mail settings as they cross the API. Plain values; field
// and case order is the order the interface layer relies on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fm::ffi {

// The special role of a folder. The position of each case is the store's
// role code; Other stands for a folder without a role.
enum class FfiMailboxRole : std::uint8_t { Inbox, Sent, Drafts, Trash, Junk, Archive, All, Flagged, Other };
inline constexpr std::size_t kFfiMailboxRoleCount = 9;

// Which list a view shows.
struct FfiViewKey {
    struct UnifiedInbox {
        friend bool operator==(const UnifiedInbox&, const UnifiedInbox&) = default;
    };
    struct Mailbox {
        std::int64_t id = 0;
        friend bool operator==(const Mailbox&, const Mailbox&) = default;
    };
    struct Snoozed {
        friend bool operator==(const Snoozed&, const Snoozed&) = default;
    };
    struct Reminders {
        friend bool operator==(const Reminders&, const Reminders&) = default;
    };
    struct Outbox {
        friend bool operator==(const Outbox&, const Outbox&) = default;
    };
    struct SavedView {
        std::int64_t id = 0;
        friend bool operator==(const SavedView&, const SavedView&) = default;
    };
    struct Role {
        FfiMailboxRole role = FfiMailboxRole::Inbox;
        friend bool operator==(const Role&, const Role&) = default;
    };
    struct Flagged {
        friend bool operator==(const Flagged&, const Flagged&) = default;
    };
    struct Vips {
        friend bool operator==(const Vips&, const Vips&) = default;
    };
    struct Vip {
        std::string address;
        friend bool operator==(const Vip&, const Vip&) = default;
    };
    struct Invoices {
        friend bool operator==(const Invoices&, const Invoices&) = default;
    };
    struct InvoiceReview {
        friend bool operator==(const InvoiceReview&, const InvoiceReview&) = default;
    };
    // Inbox messages in the spam filter's review band.
    struct SpamReview {
        friend bool operator==(const SpamReview&, const SpamReview&) = default;
    };
    std::variant<UnifiedInbox, Mailbox, Snoozed, Reminders, Outbox, SavedView, Role, Flagged, Vips,
                 Vip, Invoices, InvoiceReview, SpamReview>
        key;
    friend bool operator==(const FfiViewKey&, const FfiViewKey&) = default;
};

// An account as listed.
struct FfiAccount {
    std::int64_t id = 0;
    std::string display_name;
    std::string address;
    std::uint32_t color = 0;
    bool in_unified = false;  // its inbox is part of the unified inbox
    bool is_local = false;    // the local account that holds this computer's folders
    bool enabled = false;
    friend bool operator==(const FfiAccount&, const FfiAccount&) = default;
};

// A folder of an account.
struct FfiMailbox {
    std::int64_t id = 0;
    std::int64_t account_id = 0;
    std::string path;  // the full server path
    std::string name;  // the last path component
    std::optional<std::int64_t> parent_id;
    FfiMailboxRole role = FfiMailboxRole::Other;
    std::uint32_t total_count = 0;
    std::uint32_t unread_count = 0;
    std::optional<std::int64_t> sort_order;  // the user's sidebar order
    friend bool operator==(const FfiMailbox&, const FfiMailbox&) = default;
};

// One VIP sender with its messages' counts.
struct FfiVipCount {
    std::string addr;
    std::string name;
    std::uint32_t unread = 0;
    std::uint32_t total = 0;
    friend bool operator==(const FfiVipCount&, const FfiVipCount&) = default;
};

// Everything the sidebar shows.
struct FfiSidebar {
    std::vector<FfiAccount> accounts;
    std::vector<FfiMailbox> mailboxes;
    bool unified_inbox = false;  // the unified inbox is shown
    std::uint32_t inbox_total = 0;
    std::uint32_t inbox_unread = 0;
    std::uint32_t snoozed_count = 0;
    std::uint32_t outbox_waiting = 0;
    std::uint32_t outbox_failed = 0;
    std::uint32_t reminder_count = 0;
    std::uint32_t review_count = 0;
    std::uint32_t invoice_review_count = 0;
    std::uint32_t invoice_count = 0;
    std::uint32_t flagged_total = 0;
    std::uint32_t flagged_unread = 0;
    std::vector<FfiVipCount> vips;
    friend bool operator==(const FfiSidebar&, const FfiSidebar&) = default;
};

// Which new mail raises a notification.
enum class FfiNotifyMode : std::uint8_t { All, Contacts, None };
inline constexpr std::size_t kFfiNotifyModeCount = 3;

// One card of the system address book.
struct FfiContactCard {
    std::string name;
    std::vector<std::string> addresses;
    friend bool operator==(const FfiContactCard&, const FfiContactCard&) = default;
};

// A stretch of text: `length` bytes from `start`.
struct FfiRange {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    friend bool operator==(const FfiRange&, const FfiRange&) = default;
};

// A sender domain that imitates another.
struct FfiLookalike {
    std::string domain;
    std::string imitates;
    std::optional<std::string> brand;
    std::vector<FfiRange> confusable;  // ranges of `domain` holding confusable characters
    friend bool operator==(const FfiLookalike&, const FfiLookalike&) = default;
};

// The safety verdict of a message as the reader shows it.
struct FfiRisk {
    std::uint8_t level = 0;
    std::uint64_t reasons = 0;  // bit n set: reason n
    std::optional<FfiLookalike> lookalike;
    std::string detail;
    bool disabled = false;  // safety warnings are switched off for this message
    friend bool operator==(const FfiRisk&, const FfiRisk&) = default;
};

// The stored part of a verdict: level 0 none, 1 notice, 2 warning, 3 danger.
struct FfiStoredRisk {
    std::uint8_t level = 0;
    std::uint64_t reasons = 0;
    friend bool operator==(const FfiStoredRisk&, const FfiStoredRisk&) = default;
};

// A message's source for the source window.
struct FfiRawSource {
    std::string text;
    bool truncated = false;
    std::uint64_t total_bytes = 0;  // the whole stored source
    std::uint64_t shown_bytes = 0;  // the display limit
    friend bool operator==(const FfiRawSource&, const FfiRawSource&) = default;
};

// A message's header block for the headers window.
struct FfiRawHeaders {
    std::string text;
    bool truncated = false;
    std::uint64_t total_bytes = 0;  // the display limit
    friend bool operator==(const FfiRawHeaders&, const FfiRawHeaders&) = default;
};

}  // namespace fm::ffi

// The app's mail model: accounts, folders as trees with their special roles,
// saved searches, VIP senders, the sidebar snapshot and `ViewKey`, the key
// that names one message list. Plain values, copied freely and used on the
// main thread; the core host builds them from the core's records.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace fm::ui {

// Nine cases in this order; `other` is a folder without a special role.
enum class MailboxRole { inbox, sent, drafts, archive, trash, junk, flagged, all, other };
inline constexpr int kMailboxRoleCount = 9;

// "inbox", "sent", … "all", "other".
QString roleName(MailboxRole role);
// The exact, case-sensitive inverse of roleName; none for any other text.
std::optional<MailboxRole> roleFromName(const QString& name);

struct Account {
    std::int64_t id = 0;
    QString displayName{};
    QString address{};
    std::int64_t color = 0;
    bool isLocal = false;
    bool enabled = true;
    friend bool operator==(const Account&, const Account&) = default;
};

// One folder with its sub-folders (ordered siblings).
struct Mailbox {
    std::int64_t id = 0;
    std::int64_t accountId = 0;
    QString path{};
    MailboxRole role = MailboxRole::other;
    std::int64_t unreadCount = 0;
    std::vector<Mailbox> children{};
    QString name{};
    std::optional<std::int64_t> sortOrder{};
    std::int64_t totalCount = 0;

    // The shown name: the localised role name, or the folder's own name.
    QString displayName() const;
    friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

struct SavedView {
    std::int64_t id = 0;
    QString name{};
    QString query{};
    std::int64_t position = 0;
    std::int64_t unread = 0;
    friend bool operator==(const SavedView&, const SavedView&) = default;
};

struct VipCount {
    QString address{};
    QString name{};
    std::int64_t unread = 0;
    std::int64_t total = 0;
    friend bool operator==(const VipCount&, const VipCount&) = default;
};

// One snapshot of everything the sidebar shows.
struct SidebarModel {
    bool showsUnifiedInbox = false;
    std::int64_t inboxTotal = 0;
    std::vector<Account> accounts{};  // enabled accounts, in the core's order
    std::map<std::int64_t, std::vector<Mailbox>> mailboxes{};  // account id → top-level folders
    std::int64_t inboxUnread = 0;
    std::int64_t outboxFailed = 0;
    std::int64_t snoozedCount = 0;
    std::int64_t reminderCount = 0;
    std::int64_t reviewCount = 0;
    std::int64_t invoiceReviewCount = 0;
    std::int64_t invoiceCount = 0;
    std::vector<SavedView> savedViews{};
    std::int64_t flaggedTotal = 0;
    std::int64_t flaggedUnread = 0;
    std::vector<VipCount> vips{};

    // The folder with `id` anywhere in the trees, or none.
    const Mailbox* mailbox(std::int64_t id) const;
    friend bool operator==(const SidebarModel&, const SidebarModel&) = default;
};

// Which message list a view shows: thirteen cases in this order.
struct ViewKey {
    struct UnifiedInbox {
        friend bool operator==(const UnifiedInbox&, const UnifiedInbox&) = default;
    };
    struct Folder {
        std::int64_t id = 0;
        friend bool operator==(const Folder&, const Folder&) = default;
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
    struct Saved {
        std::int64_t id = 0;
        friend bool operator==(const Saved&, const Saved&) = default;
    };
    struct Review {
        friend bool operator==(const Review&, const Review&) = default;
    };
    struct Role {
        MailboxRole role = MailboxRole::inbox;
        friend bool operator==(const Role&, const Role&) = default;
    };
    struct Flagged {
        friend bool operator==(const Flagged&, const Flagged&) = default;
    };
    struct Vips {
        friend bool operator==(const Vips&, const Vips&) = default;
    };
    struct Vip {
        QString address{};  // exact text: no case folding
        friend bool operator==(const Vip&, const Vip&) = default;
    };
    struct Invoices {
        friend bool operator==(const Invoices&, const Invoices&) = default;
    };
    struct InvoiceReview {
        friend bool operator==(const InvoiceReview&, const InvoiceReview&) = default;
    };
    using Value = std::variant<UnifiedInbox, Folder, Snoozed, Reminders, Outbox, Saved, Review, Role,
                               Flagged, Vips, Vip, Invoices, InvoiceReview>;
    Value value{};

    static ViewKey unifiedInbox() { return {UnifiedInbox{}}; }
    static ViewKey mailbox(std::int64_t id) { return {Folder{id}}; }
    static ViewKey snoozed() { return {Snoozed{}}; }
    static ViewKey reminders() { return {Reminders{}}; }
    static ViewKey outbox() { return {Outbox{}}; }
    static ViewKey savedView(std::int64_t id) { return {Saved{id}}; }
    static ViewKey review() { return {Review{}}; }
    static ViewKey role(MailboxRole r) { return {Role{r}}; }
    static ViewKey flagged() { return {Flagged{}}; }
    static ViewKey vips() { return {Vips{}}; }
    static ViewKey vip(QString address) { return {Vip{std::move(address)}}; }
    static ViewKey invoices() { return {Invoices{}}; }
    static ViewKey invoiceReview() { return {InvoiceReview{}}; }

    template <typename T>
    bool is() const { return std::holds_alternative<T>(value); }
    friend bool operator==(const ViewKey&, const ViewKey&) = default;
};

}  // namespace fm::ui

template <>
struct std::hash<fm::ui::ViewKey> {
    std::size_t operator()(const fm::ui::ViewKey& k) const noexcept;
};
template <>
struct std::hash<fm::ui::Account> {
    std::size_t operator()(const fm::ui::Account& a) const noexcept;
};
template <>
struct std::hash<fm::ui::Mailbox> {
    std::size_t operator()(const fm::ui::Mailbox& m) const noexcept;
};
template <>
struct std::hash<fm::ui::SavedView> {
    std::size_t operator()(const fm::ui::SavedView& v) const noexcept;
};
template <>
struct std::hash<fm::ui::VipCount> {
    std::size_t operator()(const fm::ui::VipCount& v) const noexcept;
};

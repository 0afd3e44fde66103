// What the shared animations need to know of the sidebar: its item tree
// (kind, identity key, unread count, folder and account), which rows are
// visible, and where. The sidebar implements `SidebarFacts`.
#pragma once

#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Shared/MailModel.h"

namespace fm::ui {

struct SidebarItemInfo {
    enum class Kind {
        section,
        local,
        unifiedInbox,
        snoozed,
        reminders,
        outbox,
        review,
        vipList,
        vipSender,
        flagged,
        invoices,
        invoiceReview,
        category,
        accountRoleFolder,
        savedView,
        account,
        folder,
    };
    Kind kind = Kind::section;
    // The identity key as the sidebar forms it ("mailbox/12", "category/inbox/3", …).
    QString key;
    // The count the kind carries; absent for kinds without one and for an
    // account without its summary.
    std::optional<std::int64_t> unread;
    std::optional<std::int64_t> mailboxId;
    std::optional<MailboxRole> role;
    std::optional<std::int64_t> accountId;
    std::vector<SidebarItemInfo> children;

    // The keys as the sidebar forms them.
    static QString folderKey(std::int64_t mailboxId) {
        return "mailbox/" + QString::number(mailboxId);
    }
    static QString accountKey(std::int64_t accountId) {
        return "account/" + QString::number(accountId);
    }
    static QString categoryKey(MailboxRole role) { return "category/" + roleName(role); }
    static QString accountRoleKey(MailboxRole role, std::int64_t accountId) {
        return categoryKey(role) + '/' + QString::number(accountId);
    }
};

// One visible sidebar row: its item's key and, when its cell exists, what
// asks that cell to pop its count at its next drawing.
struct VisibleSidebarRow {
    QString key;
    std::function<void()> hopCount;  // empty: no cell view now
};

class SidebarFacts {
  public:
    virtual ~SidebarFacts() = default;
    virtual const std::vector<SidebarItemInfo>& sidebarItems() const = 0;
    virtual bool isRail() const = 0;
    // In a window, not hidden, wider than 1 point.
    virtual bool isUsable() const = 0;
    // The rows inside the outline's visible rectangle.
    virtual std::vector<VisibleSidebarRow> visibleRows() const = 0;
    // The selection rectangle of the item's row in window coordinates when
    // the row's vertical middle lies in the visible rectangle.
    virtual std::optional<QRect> visibleRowRect(const SidebarItemInfo& item) const = 0;
};

}  // namespace fm::ui

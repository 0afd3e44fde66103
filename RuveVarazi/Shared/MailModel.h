// The least of the app's mail model that the shared views need: a folder
// (`Mailbox`) with its special role, and the key of a list view. The app
// model extends these when it lands.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace fm::ui {

// Nine cases in this order; `other` is a folder without a special role.
enum class MailboxRole { inbox, sent, drafts, archive, trash, junk, flagged, all, other };

// "inbox", "sent", … "all", "other".
QString roleName(MailboxRole role);

struct Mailbox {
    std::int64_t id = 0;
    QString name;
    MailboxRole role = MailboxRole::other;
    std::int64_t accountId = 0;

    // The shown name: the localised role name, or the folder's own name.
    QString displayName() const;
    friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

// The key of a list view; only the outbox, invoices and invoice-review keys
// are told apart here.
struct ViewKey {
    enum class Kind { folder, unifiedInbox, snoozed, outbox, invoices, invoiceReview, other };
    Kind kind = Kind::other;
    std::optional<std::int64_t> mailboxId;
    friend bool operator==(const ViewKey&, const ViewKey&) = default;
};

}  // namespace fm::ui

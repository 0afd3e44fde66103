#include "Shared/MailModel.h"

#include "platform/Localized.h"

namespace fm::ui {

QString roleName(MailboxRole role) {
    switch (role) {
        case MailboxRole::inbox:
            return QStringLiteral("inbox");
        case MailboxRole::sent:
            return QStringLiteral("sent");
        case MailboxRole::drafts:
            return QStringLiteral("drafts");
        case MailboxRole::archive:
            return QStringLiteral("archive");
        case MailboxRole::trash:
            return QStringLiteral("trash");
        case MailboxRole::junk:
            return QStringLiteral("junk");
        case MailboxRole::flagged:
            return QStringLiteral("flagged");
        case MailboxRole::all:
            return QStringLiteral("all");
        case MailboxRole::other:
            break;
    }
    return QStringLiteral("other");
}

QString Mailbox::displayName() const {
    switch (role) {
        case MailboxRole::inbox:
            return localized("mailbox.inbox");
        case MailboxRole::sent:
            return localized("mailbox.sent");
        case MailboxRole::drafts:
            return localized("mailbox.drafts");
        case MailboxRole::archive:
            return localized("mailbox.archive");
        case MailboxRole::trash:
            return localized("mailbox.trash");
        case MailboxRole::junk:
            return localized("mailbox.junk");
        case MailboxRole::flagged:
            return localized("mailbox.flagged");
        case MailboxRole::all:
            return localized("mailbox.all");
        case MailboxRole::other:
            break;
    }
    return name;
}

}  // namespace fm::ui

#include "Shared/MailActions.h"

#include <QDateTime>
#include <QTimeZone>

#include "platform/Localized.h"

namespace fm::ui {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// The standard description of a point in time: UTC, whole seconds.
QString instantText(std::chrono::system_clock::time_point t) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc()).toString(u"yyyy-MM-dd HH:mm:ss")
           + QStringLiteral(" +0000");
}

}  // namespace

QString MailAction::titleKey() const {
    return std::visit(
        Overloaded{
            [](const MarkRead& a) {
                return a.read ? QStringLiteral("action.mark_read") : QStringLiteral("action.mark_unread");
            },
            [](const Flag& a) {
                return a.flagged ? QStringLiteral("action.flag") : QStringLiteral("action.unflag");
            },
            [](const Move&) { return QStringLiteral("action.move"); },
            [](const Snooze&) { return QStringLiteral("action.snooze"); },
            [](const Invoice& a) {
                return a.confirmed ? QStringLiteral("action.invoice_confirm")
                                   : QStringLiteral("action.invoice_reject");
            },
            [](const Archive&) { return QStringLiteral("action.archive"); },
            [](const Trash&) { return QStringLiteral("action.trash"); },
            [](const Junk&) { return QStringLiteral("action.junk"); },
            [](const NotJunk&) { return QStringLiteral("action.not_junk"); },
            [](const DeleteForever&) { return QStringLiteral("action.delete_forever"); },
            [](const Unsnooze&) { return QStringLiteral("action.unsnooze"); },
        },
        value);
}

QString MailAction::toastKey() const {
    const char* base = std::visit(
        Overloaded{
            [](const MarkRead&) -> const char* { return nullptr; },
            [](const Flag&) -> const char* { return nullptr; },
            [](const Move&) -> const char* { return "toast.moved "; },
            [](const Snooze&) -> const char* { return "toast.snoozed "; },
            [](const Invoice& a) -> const char* {
                return a.confirmed ? "toast.invoice_confirmed " : "toast.invoice_rejected ";
            },
            [](const Archive&) -> const char* { return "toast.archived "; },
            [](const Trash&) -> const char* { return "toast.trashed "; },
            [](const Junk&) -> const char* { return "toast.junked "; },
            [](const NotJunk&) -> const char* { return "toast.not_junk "; },
            [](const DeleteForever&) -> const char* { return "toast.deleted "; },
            [](const Unsnooze&) -> const char* { return "toast.unsnoozed "; },
        },
        value);
    if (!base) return {};
    return QString::fromLatin1(base) + QStringLiteral("%lld");
}

QString MailAction::title() const { return localized(titleKey().toUtf8().constData()); }

QString MailAction::toastText(std::int64_t count) const {
    const QString key = toastKey();
    if (key.isEmpty()) return {};
    return localizedFormat(key.toUtf8().constData(), {QVariant::fromValue<qlonglong>(count)});
}

bool MailAction::removesMessage(const ViewKey& view) const {
    return std::visit(
        Overloaded{
            [](const MarkRead&) { return false; },
            [&](const Flag& a) { return !a.flagged && view.is<ViewKey::Flagged>(); },
            [&](const Move& a) {
                if (const auto* f = std::get_if<ViewKey::Folder>(&view.value)) return f->id != a.toMailbox;
                return view.is<ViewKey::Saved>() || view.is<ViewKey::Role>() ||
                       view.is<ViewKey::UnifiedInbox>() || view.is<ViewKey::Snoozed>() ||
                       view.is<ViewKey::Reminders>() || view.is<ViewKey::Outbox>() ||
                       view.is<ViewKey::Review>();
            },
            [](const Snooze&) { return true; },
            [&](const Invoice& a) {
                if (view.is<ViewKey::InvoiceReview>()) return true;
                return !a.confirmed && view.is<ViewKey::Invoices>();
            },
            [&](const Archive&) {
                if (const auto* r = std::get_if<ViewKey::Role>(&view.value)) {
                    return r->role != MailboxRole::archive;
                }
                return view.is<ViewKey::Folder>() || view.is<ViewKey::Saved>() ||
                       view.is<ViewKey::UnifiedInbox>() || view.is<ViewKey::Snoozed>() ||
                       view.is<ViewKey::Reminders>() || view.is<ViewKey::Outbox>() ||
                       view.is<ViewKey::Review>();
            },
            [](const Trash&) { return true; },
            [](const Junk&) { return true; },
            [](const NotJunk&) { return true; },
            [](const DeleteForever&) { return true; },
            [&](const Unsnooze&) { return view.is<ViewKey::Snoozed>(); },
        },
        value);
}

QString MailAction::description() const {
    return std::visit(
        Overloaded{
            [](const MarkRead& a) { return QStringLiteral("markRead(") + boolText(a.read) + u')'; },
            [](const Flag& a) { return QStringLiteral("flag(") + boolText(a.flagged) + u')'; },
            [](const Move& a) {
                return QStringLiteral("move(toMailbox: ") + QString::number(a.toMailbox) + u')';
            },
            [](const Snooze& a) { return QStringLiteral("snooze(until: ") + instantText(a.until) + u')'; },
            [](const Invoice& a) {
                return QStringLiteral("invoice(confirmed: ") + boolText(a.confirmed) + u')';
            },
            [](const Archive&) { return QStringLiteral("archive"); },
            [](const Trash&) { return QStringLiteral("trash"); },
            [](const Junk&) { return QStringLiteral("junk"); },
            [](const NotJunk&) { return QStringLiteral("notJunk"); },
            [](const DeleteForever&) { return QStringLiteral("deleteForever"); },
            [](const Unsnooze&) { return QStringLiteral("unsnooze"); },
        },
        value);
}

}  // namespace fm::ui

std::size_t std::hash<fm::ui::UndoToken>::operator()(const fm::ui::UndoToken& t) const noexcept {
    std::size_t seed = std::hash<std::uint64_t>{}(t.group);
    for (const auto g : t.also) {
        seed ^= std::hash<std::uint64_t>{}(g) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    }
    return seed ^ (t.also.size() * 0x100000001b3ull);
}

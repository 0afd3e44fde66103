#include "corehost/CoreConversions.h"

#include <QLocale>

#include <algorithm>
#include <span>
#include <unordered_map>

#include "Shared/SyncValues.h"

namespace fm::ui {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// Role rank, then sort order (folders with one first), then `pathBefore()`.
template <typename PathBefore>
bool precedes(const Mailbox& a, const Mailbox& b, PathBefore pathBefore) {
    const int ra = roleRank(a.role);
    const int rb = roleRank(b.role);
    if (ra != rb) return ra < rb;
    if (a.sortOrder && !b.sortOrder) return true;
    if (!a.sortOrder && b.sortOrder) return false;
    if (a.sortOrder && b.sortOrder && *a.sortOrder != *b.sortOrder) return *a.sortOrder < *b.sortOrder;
    return pathBefore();
}

// Children of each folder as ranges of one flat index list.
struct TreeBuilder {
    const std::vector<ffi::FfiMailbox>& all;
    const std::vector<std::size_t>& childStart;  // per folder index, size all.size() + 1
    const std::vector<std::size_t>& childList;
    const QCollator& collator;

    Mailbox node(std::size_t index) const {
        const auto& m = all[index];
        Mailbox out;
        out.id = m.id;
        out.accountId = m.account_id;
        out.path = text(m.path);
        out.role = roleFromCore(m.role);
        out.unreadCount = m.unread_count;
        out.name = text(m.name);
        out.sortOrder = m.sort_order;
        out.totalCount = m.total_count;
        if (childStart[index] != childStart[index + 1]) {
            out.children = list(std::span(childList).subspan(childStart[index],
                                                             childStart[index + 1] - childStart[index]));
        }
        return out;
    }

    std::vector<Mailbox> list(std::span<const std::size_t> indices) const {
        std::vector<Mailbox> out;
        out.reserve(indices.size());
        for (const std::size_t i : indices) out.push_back(node(i));
        std::ranges::sort(out, [this](const Mailbox& a, const Mailbox& b) {
            return mailboxPrecedes(a, b, collator);
        });
        return out;
    }
};

}  // namespace

ffi::FfiMailboxRole ffiRole(MailboxRole role) {
    using R = ffi::FfiMailboxRole;
    switch (role) {
        case MailboxRole::inbox: return R::Inbox;
        case MailboxRole::sent: return R::Sent;
        case MailboxRole::drafts: return R::Drafts;
        case MailboxRole::archive: return R::Archive;
        case MailboxRole::trash: return R::Trash;
        case MailboxRole::junk: return R::Junk;
        case MailboxRole::flagged: return R::Flagged;
        case MailboxRole::all: return R::All;
        case MailboxRole::other: break;
    }
    return R::Other;
}

MailboxRole roleFromCore(ffi::FfiMailboxRole role) {
    using R = ffi::FfiMailboxRole;
    switch (role) {
        case R::Inbox: return MailboxRole::inbox;
        case R::Sent: return MailboxRole::sent;
        case R::Drafts: return MailboxRole::drafts;
        case R::Trash: return MailboxRole::trash;
        case R::Junk: return MailboxRole::junk;
        case R::Archive: return MailboxRole::archive;
        case R::All: return MailboxRole::all;
        case R::Flagged: return MailboxRole::flagged;
        case R::Other: break;
    }
    return MailboxRole::other;
}

int roleRank(MailboxRole role) {
    switch (role) {
        case MailboxRole::inbox: return 0;
        case MailboxRole::drafts: return 1;
        case MailboxRole::sent: return 2;
        case MailboxRole::archive: return 3;
        case MailboxRole::all: return 4;
        case MailboxRole::flagged: return 5;
        case MailboxRole::junk: return 6;
        case MailboxRole::trash: return 7;
        case MailboxRole::other: break;
    }
    return 9;
}

ffi::FfiViewKey ffiViewKey(const ViewKey& key) {
    using K = ffi::FfiViewKey;
    return std::visit(
        Overloaded{
            [](const ViewKey::UnifiedInbox&) { return K{K::UnifiedInbox{}}; },
            [](const ViewKey::Folder& v) { return K{K::Mailbox{v.id}}; },
            [](const ViewKey::Snoozed&) { return K{K::Snoozed{}}; },
            [](const ViewKey::Reminders&) { return K{K::Reminders{}}; },
            [](const ViewKey::Outbox&) { return K{K::Outbox{}}; },
            [](const ViewKey::Saved& v) { return K{K::SavedView{v.id}}; },
            [](const ViewKey::Review&) { return K{K::SpamReview{}}; },
            [](const ViewKey::Role& v) { return K{K::Role{ffiRole(v.role)}}; },
            [](const ViewKey::Flagged&) { return K{K::Flagged{}}; },
            [](const ViewKey::Vips&) { return K{K::Vips{}}; },
            [](const ViewKey::Vip& v) { return K{K::Vip{v.address.toStdString()}}; },
            [](const ViewKey::Invoices&) { return K{K::Invoices{}}; },
            [](const ViewKey::InvoiceReview&) { return K{K::InvoiceReview{}}; },
        },
        key.value);
}

namespace {

bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

bool plainChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
           u == u' ' || u == u'/';
}

// The collator's order for texts of ASCII letters, digits, spaces and
// slashes, where it is known: case-insensitive, digit runs by value, spaces
// before slashes before digits before letters. Empty when either text has
// another character and the collator must decide.
std::optional<int> plainCompare(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    const qsizetype n = a.size(), m = b.size();
    while (i < n && j < m) {
        const QChar ca = a[i], cb = b[j];
        if (!plainChar(ca) || !plainChar(cb)) return std::nullopt;
        if (isAsciiDigit(ca) && isAsciiDigit(cb)) {
            qsizetype ei = i, ej = j;
            while (ei < n && isAsciiDigit(a[ei])) ++ei;
            while (ej < m && isAsciiDigit(b[ej])) ++ej;
            qsizetype si = i, sj = j;
            while (si + 1 < ei && a[si] == u'0') ++si;  // leading zeros do not count
            while (sj + 1 < ej && b[sj] == u'0') ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            for (; si < ei; ++si, ++sj) {
                if (a[si] != b[sj]) return a[si] < b[sj] ? -1 : 1;
            }
            i = ei;
            j = ej;
            continue;
        }
        const auto lower = [](char16_t u) -> char16_t { return u >= u'A' && u <= u'Z' ? u + 32 : u; };
        const char16_t la = lower(ca.unicode()), lb = lower(cb.unicode());
        if (la != lb) return la < lb ? -1 : 1;
        ++i;
        ++j;
    }
    for (qsizetype k = i; k < n; ++k) {
        if (!plainChar(a[k])) return std::nullopt;
    }
    for (qsizetype k = j; k < m; ++k) {
        if (!plainChar(b[k])) return std::nullopt;
    }
    if (n - i != m - j) return (n - i) < (m - j) ? -1 : 1;
    return 0;
}

}  // namespace

bool mailboxPrecedes(const Mailbox& a, const Mailbox& b, const QCollator& collator) {
    return precedes(a, b, [&] {
        if (const auto plain = plainCompare(a.path, b.path)) return *plain < 0;
        return collator.compare(a.path, b.path) < 0;
    });
}

QCollator folderPathCollator() {
    // The C locale would compare code units; a process without a language
    // gets the root order of English instead, which also knows numbers.
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English);
    QCollator c{locale};
    c.setNumericMode(true);
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
}

VipCount vipFromCore(const ffi::FfiVipCount& vip) {
    return {text(vip.addr), text(vip.name), vip.unread, vip.total};
}

SidebarModel sidebarFromCore(const ffi::FfiSidebar& s) {
    SidebarModel out;
    out.showsUnifiedInbox = s.unified_inbox;
    out.inboxTotal = s.inbox_total;
    for (const auto& a : s.accounts) {
        if (!a.enabled) continue;
        out.accounts.push_back(
            {a.id, text(a.display_name), text(a.address), a.color, a.is_local, true});
    }
    // One pass: roots per account in first-seen order; each folder's
    // children through its parent's index (an unknown parent drops the
    // folder and, with it, its own children).
    const std::size_t n = s.mailboxes.size();
    std::unordered_map<std::int64_t, std::size_t> indexOf;
    indexOf.reserve(n);
    for (std::size_t i = 0; i < n; ++i) indexOf.emplace(s.mailboxes[i].id, i);
    std::unordered_map<std::int64_t, std::vector<std::size_t>> roots;
    std::vector<std::int64_t> accountOrder;
    std::vector<std::size_t> parentOf(n, n);
    std::vector<std::size_t> childStart(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& m = s.mailboxes[i];
        if (m.parent_id) {
            if (auto it = indexOf.find(*m.parent_id); it != indexOf.end()) {
                parentOf[i] = it->second;
                ++childStart[it->second + 1];
            }
        } else {
            auto [it, fresh] = roots.try_emplace(m.account_id);
            if (fresh) accountOrder.push_back(m.account_id);
            it->second.push_back(i);
        }
    }
    for (std::size_t i = 0; i < n; ++i) childStart[i + 1] += childStart[i];
    std::vector<std::size_t> childList(childStart[n]);
    std::vector<std::size_t> fill(childStart.begin(), childStart.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        if (parentOf[i] != n) childList[fill[parentOf[i]]++] = i;
    }
    const QCollator collator = folderPathCollator();
    const TreeBuilder builder{s.mailboxes, childStart, childList, collator};
    for (const std::int64_t account : accountOrder) {
        out.mailboxes.emplace(account, builder.list(roots[account]));
    }
    out.inboxUnread = s.inbox_unread;
    out.outboxFailed = s.outbox_failed;
    out.snoozedCount = s.snoozed_count;
    out.reminderCount = s.reminder_count;
    out.reviewCount = s.review_count;
    out.invoiceReviewCount = s.invoice_review_count;
    out.invoiceCount = s.invoice_count;
    out.flaggedTotal = s.flagged_total;
    out.flaggedUnread = s.flagged_unread;
    out.vips.reserve(s.vips.size());
    for (const auto& v : s.vips) out.vips.push_back(vipFromCore(v));
    return out;
}

SpamBand spamBandFromCore(ffi::FfiSpamBand band) {
    switch (band) {
        case ffi::FfiSpamBand::Ham: return SpamBand::ham;
        case ffi::FfiSpamBand::Review: return SpamBand::review;
        case ffi::FfiSpamBand::Spam: return SpamBand::spam;
    }
    return SpamBand::ham;
}

SpamReasonKind spamKindFromCore(ffi::FfiSpamReasonKind kind) {
    using K = ffi::FfiSpamReasonKind;
    switch (kind) {
        case K::Token: return SpamReasonKind::token;
        case K::SenderDomain: return SpamReasonKind::senderDomain;
        case K::LinkDomain: return SpamReasonKind::linkDomain;
        case K::AuthFailed: return SpamReasonKind::authFailed;
        case K::ServerFlag: return SpamReasonKind::serverFlag;
        case K::Bulk: return SpamReasonKind::bulk;
        case K::HeaderShape: return SpamReasonKind::headerShape;
        case K::Language: return SpamReasonKind::language;
        case K::Shape: return SpamReasonKind::shape;
    }
    return SpamReasonKind::token;
}

MessageRow rowFromCore(const ffi::FfiRow& r) {
    MessageRow out;
    out.id = r.id;
    out.accountID = r.account_id;
    out.threadID = r.thread_id;
    out.fromName = text(r.from_name);
    out.fromAddress = text(r.from_addr);
    out.subject = text(r.subject);
    out.snippet = text(r.snippet);
    out.date = r.date;
    out.flags = {r.flags};
    out.hasAttachments = r.has_attachments;
    out.riskLevel = riskLevelFromCore(r.risk_level);
    out.riskReasons = {r.risk_reasons};
    out.spamBand = spamBandFromCore(r.spam_band);
    if (r.spam_reason) {
        out.spamReason = SpamReason{spamKindFromCore(r.spam_reason->kind), text(r.spam_reason->detail)};
    }
    out.threadCount = r.thread_count;
    out.threadUnread = r.thread_unread;
    out.participants.reserve(static_cast<qsizetype>(r.participants.size()));
    for (const auto& p : r.participants) out.participants.push_back(text(p));
    out.threadHasAttachments = r.thread_has_attachments;
    out.threadFlagged = r.thread_flagged;
    if (r.new_sender_domain) out.newSenderDomain = text(*r.new_sender_domain);
    out.auxFlag = r.aux_flag;
    return out;
}

RiskInfo riskFromCore(const ffi::FfiRisk& risk) {
    RiskInfo out;
    out.level = riskLevelFromCore(risk.level);
    out.reasons = {risk.reasons};
    if (risk.lookalike) {
        Lookalike l;
        l.domain = text(risk.lookalike->domain);
        l.imitates = text(risk.lookalike->imitates);
        if (risk.lookalike->brand) l.brand = text(*risk.lookalike->brand);
        for (const auto& r : risk.lookalike->confusable) l.ranges.emplace_back(r.start, r.length);
        out.lookalike = std::move(l);
    }
    out.detail = text(risk.detail);
    out.disabled = risk.disabled;
    return out;
}

}  // namespace fm::ui

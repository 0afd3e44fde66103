// The app model's mail values and their conversions from the core's records:
// actions, message values, accounts, folders and view keys, the sidebar's
// folder trees and list rows.
#include "ffi/view_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "Shared/MailActions.h"
#include "Shared/MailModel.h"
#include "Shared/MessageValues.h"
#include "corehost/CoreConversions.h"
#include "corehost/CoreMailSource.h"

namespace fm::ui {
namespace {

using namespace std::chrono;
using K = ffi::FfiViewKey;

std::vector<ViewKey> everyKeyKind() {
    return {ViewKey::unifiedInbox(), ViewKey::mailbox(5),   ViewKey::snoozed(),
            ViewKey::reminders(),    ViewKey::outbox(),     ViewKey::savedView(5),
            ViewKey::review(),       ViewKey::role(MailboxRole::archive), ViewKey::flagged(),
            ViewKey::vips(),         ViewKey::vip("A@x.org"), ViewKey::invoices(),
            ViewKey::invoiceReview()};
}

TEST(MailActionTest, TitlesToastsAndDescriptions) {
    struct Case {
        MailAction action;
        const char* title;
        const char* toastKey;
        const char* description;
    };
    const auto snoozeAt = system_clock::time_point(seconds(1'700'000'000));
    const std::vector<Case> cases = {
        {{MailAction::MarkRead{true}}, "action.mark_read", "", "markRead(true)"},
        {{MailAction::MarkRead{false}}, "action.mark_unread", "", "markRead(false)"},
        {{MailAction::Flag{true}}, "action.flag", "", "flag(true)"},
        {{MailAction::Flag{false}}, "action.unflag", "", "flag(false)"},
        {{MailAction::Move{42}}, "action.move", "toast.moved %lld", "move(toMailbox: 42)"},
        {{MailAction::Snooze{snoozeAt}}, "action.snooze", "toast.snoozed %lld",
         "snooze(until: 2023-11-14 22:13:20 +0000)"},
        {{MailAction::Invoice{true}}, "action.invoice_confirm", "toast.invoice_confirmed %lld",
         "invoice(confirmed: true)"},
        {{MailAction::Invoice{false}}, "action.invoice_reject", "toast.invoice_rejected %lld",
         "invoice(confirmed: false)"},
        {{MailAction::Archive{}}, "action.archive", "toast.archived %lld", "archive"},
        {{MailAction::Trash{}}, "action.trash", "toast.trashed %lld", "trash"},
        {{MailAction::Junk{}}, "action.junk", "toast.junked %lld", "junk"},
        {{MailAction::NotJunk{}}, "action.not_junk", "toast.not_junk %lld", "notJunk"},
        {{MailAction::DeleteForever{}}, "action.delete_forever", "toast.deleted %lld", "deleteForever"},
        {{MailAction::Unsnooze{}}, "action.unsnooze", "toast.unsnoozed %lld", "unsnooze"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.action.titleKey(), c.title);
        EXPECT_EQ(c.action.toastKey(), c.toastKey);
        EXPECT_EQ(c.action.description(), c.description);
        // Every key has an English text.
        EXPECT_NE(c.action.title(), c.title);
        if (*c.toastKey) {
            EXPECT_TRUE(c.action.toastText(3).contains(u'3')) << c.action.toastText(3).toStdString();
        } else {
            for (const std::int64_t n : {0LL, 1LL, 1000LL}) EXPECT_EQ(c.action.toastText(n), "");
        }
    }
}

TEST(MailActionTest, EqualityBySameInstant) {
    const auto a = system_clock::time_point(seconds(1'700'000'000));
    const auto b = system_clock::time_point(milliseconds(1'700'000'000'000LL));
    EXPECT_EQ((MailAction{MailAction::Snooze{a}}), (MailAction{MailAction::Snooze{b}}));
    EXPECT_NE((MailAction{MailAction::MarkRead{true}}), (MailAction{MailAction::MarkRead{false}}));
    EXPECT_NE((MailAction{MailAction::Trash{}}), (MailAction{MailAction::Junk{}}));
}

TEST(MailActionTest, RemovesMessageTable) {
    const auto archiveRole = ViewKey::role(MailboxRole::archive);
    const auto inboxRole = ViewKey::role(MailboxRole::inbox);
    struct Case {
        MailAction action;
        ViewKey view;
        bool removes;
    };
    const std::vector<Case> cases = {
        {{MailAction::Move{7}}, ViewKey::mailbox(7), false},
        {{MailAction::Move{7}}, ViewKey::mailbox(8), true},
        {{MailAction::Move{7}}, ViewKey::vip("a@b"), false},
        {{MailAction::Move{7}}, ViewKey::flagged(), false},
        {{MailAction::Move{7}}, ViewKey::savedView(1), true},
        {{MailAction::Move{7}}, ViewKey::review(), true},
        {{MailAction::Move{7}}, ViewKey::invoices(), false},
        {{MailAction::Archive{}}, inboxRole, true},
        {{MailAction::Archive{}}, ViewKey::mailbox(3), true},
        {{MailAction::Archive{}}, archiveRole, false},
        {{MailAction::Archive{}}, ViewKey::vips(), false},
        {{MailAction::Archive{}}, ViewKey::outbox(), true},
        {{MailAction::Flag{false}}, ViewKey::flagged(), true},
        {{MailAction::Flag{false}}, ViewKey::unifiedInbox(), false},
        {{MailAction::Invoice{true}}, ViewKey::invoices(), false},
        {{MailAction::Invoice{true}}, ViewKey::invoiceReview(), true},
        {{MailAction::Invoice{false}}, ViewKey::invoices(), true},
        {{MailAction::Invoice{false}}, ViewKey::unifiedInbox(), false},
        {{MailAction::NotJunk{}}, ViewKey::unifiedInbox(), true},
        {{MailAction::Unsnooze{}}, ViewKey::snoozed(), true},
        {{MailAction::Unsnooze{}}, ViewKey::unifiedInbox(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.description().toStdString() + " in view " + std::to_string(c.view.value.index()));
        EXPECT_EQ(c.action.removesMessage(c.view), c.removes);
    }
    // Whole rows of the table.
    for (const auto& view : everyKeyKind()) {
        EXPECT_FALSE((MailAction{MailAction::MarkRead{true}}).removesMessage(view));
        EXPECT_FALSE((MailAction{MailAction::MarkRead{false}}).removesMessage(view));
        EXPECT_FALSE((MailAction{MailAction::Flag{true}}).removesMessage(view));
        EXPECT_TRUE((MailAction{MailAction::Snooze{}}).removesMessage(view));
        for (const MailAction& a : {MailAction{MailAction::Trash{}}, MailAction{MailAction::Junk{}},
                                    MailAction{MailAction::NotJunk{}}, MailAction{MailAction::DeleteForever{}}}) {
            EXPECT_TRUE(a.removesMessage(view));
        }
    }
}

TEST(MailActionTest, ResultValues) {
    EXPECT_EQ((UndoToken{4, {7, 9}}), (UndoToken{4, {7, 9}}));
    EXPECT_NE((UndoToken{4, {7, 9}}), (UndoToken{4, {9, 7}}));
    EXPECT_EQ(std::hash<UndoToken>{}(UndoToken{4, {7, 9}}), std::hash<UndoToken>{}(UndoToken{4, {7, 9}}));
    EXPECT_NE(std::hash<UndoToken>{}(UndoToken{4, {7}}), std::hash<UndoToken>{}(UndoToken{4, {}}));
    EmptyPreview::Entry withUid{1, 2, 0u, 3, 4};
    EmptyPreview::Entry without{1, 2, std::nullopt, 3, 4};
    EXPECT_NE(withUid, without);
    EXPECT_EQ(without, (EmptyPreview::Entry{1, 2, std::nullopt, 3, 4}));
}

TEST(MailActionTest, CoreActionsByMeaning) {
    using S = CoreAction::Simple;
    EXPECT_EQ(coreAction({MailAction::MarkRead{false}}), (CoreAction{CoreAction::SetRead{false}}));
    EXPECT_EQ(coreAction({MailAction::Flag{true}}), (CoreAction{CoreAction::SetFlagged{true}}));
    EXPECT_EQ(coreAction({MailAction::Move{9}}), (CoreAction{CoreAction::Move{9}}));
    EXPECT_EQ(coreAction({MailAction::Archive{}}), (CoreAction{S::Archive}));
    EXPECT_EQ(coreAction({MailAction::Trash{}}), (CoreAction{S::Trash}));
    EXPECT_EQ(coreAction({MailAction::Junk{}}), (CoreAction{S::Junk}));
    EXPECT_EQ(coreAction({MailAction::NotJunk{}}), (CoreAction{S::NotJunk}));
    EXPECT_EQ(coreAction({MailAction::DeleteForever{}}), (CoreAction{S::DeleteForever}));
    EXPECT_EQ(coreAction({MailAction::Unsnooze{}}), (CoreAction{S::Unsnooze}));
    EXPECT_EQ(coreAction({MailAction::Invoice{true}}), std::nullopt);
    // Snooze times: whole seconds, truncated toward zero on both sides of 1970.
    const auto later = system_clock::time_point(milliseconds(1'999));
    const auto earlier = system_clock::time_point(milliseconds(-1'999));
    EXPECT_EQ(coreAction({MailAction::Snooze{later}}), (CoreAction{CoreAction::Snooze{1}}));
    EXPECT_EQ(coreAction({MailAction::Snooze{earlier}}), (CoreAction{CoreAction::Snooze{-1}}));
}

TEST(MessageValuesTest, NormalizedAddress) {
    const std::vector<std::pair<QString, QString>> cases = {
        {" \t<Bob@Example.ORG>\t ", "bob@example.org"},
        {"<<a@b.c>>", "a@b.c"},
        {"a b@c.d", "a b@c.d"},
        {"\n<a@b>\n", "\n<a@b>\n"},
        {"Bob <bob@x.org>", "bob <bob@x.org"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalizedAddress(in), out) << in.toStdString();
}

TEST(MessageValuesTest, DeliveredToAddress) {
    const std::vector<Account> accounts = {{1, "Me", "me@home.org", 0, false, true}};
    const std::set<QString> own = {"me@home.org", "alias@home.org"};
    const std::map<QString, std::int64_t> owners = {{"me@home.org", 1}, {"alias@home.org", 1}};
    const QStringList alias = {"Alias@Home.org"};
    // Alias only in deliveredTo: shown as written.
    EXPECT_EQ(deliveredToAddress("x@y", {{"", "list@z"}}, alias, 1, false, accounts, own, owners),
              std::optional<QString>("Alias@Home.org"));
    // A visible recipient is one of the account's: no hint.
    EXPECT_EQ(deliveredToAddress("x@y", {{"", "<ME@home.org>"}}, alias, 1, false, accounts, own, owners),
              std::nullopt);
    // Sent by the user to others only.
    EXPECT_EQ(deliveredToAddress("me@home.org", {{"", "o@z"}}, {}, 1, false, accounts, own, owners),
              std::nullopt);
    // Nothing matched, sender foreign: the account's address.
    EXPECT_EQ(deliveredToAddress("x@y", {{"", "o@z"}}, {}, 1, false, accounts, own, owners),
              std::optional<QString>("me@home.org"));
    // One own address, suppressed, unknown account.
    EXPECT_EQ(deliveredToAddress("x@y", {}, alias, 1, false, accounts, {"me@home.org"}, owners), std::nullopt);
    EXPECT_EQ(deliveredToAddress("x@y", {}, alias, 1, true, accounts, own, owners), std::nullopt);
    EXPECT_EQ(deliveredToAddress("x@y", {}, alias, 2, false, accounts, own, owners), std::nullopt);
}

TEST(MessageValuesTest, FlagsLevelsAndReasons) {
    const MessageFlags f{5};
    EXPECT_TRUE(f.contains(MessageFlags::read));
    EXPECT_TRUE(f.contains(MessageFlags::flagged));
    EXPECT_FALSE(f.contains(MessageFlags::answered));
    EXPECT_FALSE(f.isUnread());
    for (int raw = -1; raw <= 9; ++raw) {
        EXPECT_EQ(riskLevelFromRaw(raw).has_value(), raw >= 0 && raw <= 3) << raw;
    }
    EXPECT_EQ(riskLevelFromCore(7), RiskLevel::none);
    EXPECT_EQ(riskLevelFromCore(255), RiskLevel::none);
    EXPECT_EQ(riskLevelFromCore(3), RiskLevel::danger);
    EXPECT_EQ(RiskReasons::name(0), "auth_dmarc_fail");
    EXPECT_EQ(RiskReasons::name(34), "foreign_random_domains");
    EXPECT_EQ(RiskReasons::name(35), "other");
    EXPECT_EQ(RiskReasons::name(63), "other");
}

TEST(MailModelTest, RolesAndKeys) {
    EXPECT_EQ(roleFromName("inbox"), MailboxRole::inbox);
    EXPECT_EQ(roleFromName("Inbox"), std::nullopt);
    EXPECT_EQ(roleFromName("spam"), std::nullopt);
    for (int i = 0; i < kMailboxRoleCount; ++i) {
        const auto role = static_cast<MailboxRole>(i);
        EXPECT_EQ(roleFromName(roleName(role)), role);
        // Both directions of the core's role table.
        EXPECT_EQ(roleFromCore(ffiRole(role)), role);
        EXPECT_EQ(ffiRole(roleFromCore(static_cast<ffi::FfiMailboxRole>(i))),
                  static_cast<ffi::FfiMailboxRole>(i));
    }
    EXPECT_EQ(ffiRole(MailboxRole::archive), ffi::FfiMailboxRole::Archive);
    EXPECT_EQ(roleFromCore(ffi::FfiMailboxRole::Trash), MailboxRole::trash);
    EXPECT_NE(ViewKey::vip("a@b.org"), ViewKey::vip("A@b.org"));
    EXPECT_NE(ViewKey::mailbox(5), ViewKey::savedView(5));
    std::unordered_set<ViewKey> set;
    for (const auto& k : everyKeyKind()) set.insert(k);
    EXPECT_EQ(set.size(), 13u);
    EXPECT_TRUE(set.contains(ViewKey::mailbox(5)));
    EXPECT_FALSE(set.contains(ViewKey::mailbox(6)));
}

TEST(MailModelTest, EveryViewKeyReachesTheCoreByMeaning) {
    const std::vector<K> expected = {
        K{K::UnifiedInbox{}}, K{K::Mailbox{5}},    K{K::Snoozed{}},
        K{K::Reminders{}},    K{K::Outbox{}},      K{K::SavedView{5}},
        K{K::SpamReview{}},   K{K::Role{ffi::FfiMailboxRole::Archive}}, K{K::Flagged{}},
        K{K::Vips{}},         K{K::Vip{"A@x.org"}}, K{K::Invoices{}},
        K{K::InvoiceReview{}}};
    const auto keys = everyKeyKind();
    ASSERT_EQ(keys.size(), expected.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(ffiViewKey(keys[i]), expected[i]) << i;
    // Extreme ids pass unchanged.
    EXPECT_EQ(ffiViewKey(ViewKey::mailbox(std::numeric_limits<std::int64_t>::min())),
              (K{K::Mailbox{std::numeric_limits<std::int64_t>::min()}}));
}

TEST(MailModelTest, MailboxEqualityAndHashCoverTheTree) {
    Mailbox grandchild{.id = 3, .unreadCount = 1};
    Mailbox child{.id = 2, .children = {grandchild}};
    Mailbox a{.id = 1, .children = {child}};
    Mailbox b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Mailbox>{}(a), std::hash<Mailbox>{}(b));
    b.children[0].children[0].unreadCount = 2;
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<Mailbox>{}(a), std::hash<Mailbox>{}(b));
    Mailbox c = a;
    c.sortOrder = 0;
    EXPECT_NE(a, c);
}

ffi::FfiMailbox folder(std::int64_t id, std::int64_t account, std::string path,
                       std::optional<std::int64_t> parent = std::nullopt,
                       ffi::FfiMailboxRole role = ffi::FfiMailboxRole::Other,
                       std::optional<std::int64_t> sort = std::nullopt) {
    ffi::FfiMailbox m;
    m.id = id;
    m.account_id = account;
    m.path = path;
    m.name = path;
    m.parent_id = parent;
    m.role = role;
    m.sort_order = sort;
    return m;
}

std::vector<std::int64_t> ids(const std::vector<Mailbox>& list) {
    std::vector<std::int64_t> out;
    for (const auto& m : list) out.push_back(m.id);
    return out;
}

TEST(SidebarConversionTest, EdgeCases) {
    using R = ffi::FfiMailboxRole;
    ffi::FfiSidebar s;
    s.accounts = {{1, "One", "one@x", 0xFF0000u, true, false, true},
                  {2, "Off", "off@x", 0, true, false, false}};
    s.mailboxes = {
        folder(10, 1, "Archive 10"),
        folder(11, 1, "Trash", std::nullopt, R::Trash),
        folder(12, 1, "Archive 9"),
        folder(13, 1, "Projects", std::nullopt, R::Other, 2),
        folder(14, 1, "INBOX", std::nullopt, R::Inbox),
        folder(15, 1, "Sent", std::nullopt, R::Sent),
        folder(16, 1, "Drafts", std::nullopt, R::Drafts),
        // Same role other with sort orders 5 and 3, and equal sort orders.
        folder(20, 1, "Projects/b", 13, R::Other, 5),
        folder(21, 1, "Projects/a", 13, R::Other, 3),
        folder(22, 1, "Projects/z", 13, R::Other, 7),
        folder(23, 1, "Projects/y", 13, R::Other, 7),
        // An orphan and its own child.
        folder(30, 1, "Lost/child", 999),
        folder(31, 1, "Lost/child/grand", 30),
        // The disabled account's folders stay in the map.
        folder(40, 2, "INBOX", std::nullopt, R::Inbox),
    };
    s.outbox_waiting = 5;
    s.outbox_failed = 2;
    s.inbox_total = std::numeric_limits<std::uint32_t>::max();
    s.vips = {{"v@x", "V", 1, std::numeric_limits<std::uint32_t>::max()}};
    const SidebarModel m = sidebarFromCore(s);
    ASSERT_EQ(m.accounts.size(), 1u);
    EXPECT_EQ(m.accounts[0], (Account{1, "One", "one@x", 0xFF0000, false, true}));
    ASSERT_TRUE(m.mailboxes.contains(2));
    EXPECT_EQ(ids(m.mailboxes.at(2)), (std::vector<std::int64_t>{40}));
    const auto& roots = m.mailboxes.at(1);
    EXPECT_EQ(ids(roots), (std::vector<std::int64_t>{14, 16, 15, 11, 13, 12, 10}));
    EXPECT_EQ(ids(roots[4].children), (std::vector<std::int64_t>{21, 20, 23, 22}));
    EXPECT_EQ(m.mailbox(30), nullptr);
    EXPECT_EQ(m.mailbox(31), nullptr);
    ASSERT_NE(m.mailbox(21), nullptr);
    EXPECT_EQ(m.mailbox(21)->path, "Projects/a");
    EXPECT_EQ(m.mailbox(40)->role, MailboxRole::inbox);
    EXPECT_EQ(m.outboxFailed, 2);
    EXPECT_EQ(m.inboxTotal, 4294967295LL);
    EXPECT_EQ(m.vips[0], (VipCount{"v@x", "V", 1, 4294967295LL}));
}

TEST(SidebarConversionTest, DeepTreesAndExtremeSortOrders) {
    ffi::FfiSidebar s;
    s.accounts = {{1, "One", "one@x", 0, true, false, true}};
    std::optional<std::int64_t> parent;
    for (std::int64_t depth = 0; depth < 12; ++depth) {
        s.mailboxes.push_back(folder(100 + depth, 1, "d" + std::to_string(depth), parent));
        parent = 100 + depth;
    }
    s.mailboxes.push_back(folder(1, 1, "max", std::nullopt, ffi::FfiMailboxRole::Other,
                                 std::numeric_limits<std::int64_t>::max()));
    s.mailboxes.push_back(folder(2, 1, "min", std::nullopt, ffi::FfiMailboxRole::Other,
                                 std::numeric_limits<std::int64_t>::min()));
    const SidebarModel m = sidebarFromCore(s);
    const auto& roots = m.mailboxes.at(1);
    EXPECT_EQ(ids(roots), (std::vector<std::int64_t>{2, 1, 100}));
    const Mailbox* node = &roots[2];
    int depth = 1;
    while (!node->children.empty()) {
        node = &node->children[0];
        ++depth;
    }
    EXPECT_EQ(depth, 12);
    EXPECT_EQ(node->id, 111);
}

TEST(SidebarConversionTest, PlainPathsOrderAsTheCollatorDoes) {
    const QCollator collator = folderPathCollator();
    const QStringList paths = {"Archive 9", "archive 10", "Archive 010", "a/b", "a b", "A", "a", "Z1",
                               "z01", "x 2/3", "x 2 3", "10", "9", "", "ab", "a0", "Ä", "a_b", "a-b"};
    for (const auto& a : paths) {
        for (const auto& b : paths) {
            Mailbox x{.path = a};
            Mailbox y{.path = b};
            EXPECT_EQ(mailboxPrecedes(x, y, collator), collator.compare(a, b) < 0)
                << a.toStdString() << " vs " << b.toStdString();
        }
    }
}

TEST(SidebarConversionTest, ParentCyclesAreDropped) {
    ffi::FfiSidebar s;
    s.mailboxes = {folder(1, 1, "INBOX"), folder(2, 1, "a", 3), folder(3, 1, "b", 2), folder(4, 1, "self", 4)};
    const SidebarModel m = sidebarFromCore(s);
    EXPECT_EQ(ids(m.mailboxes.at(1)), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(m.mailboxes.at(1)[0].children.empty());
}

TEST(RowConversionTest, SpamValuesByMeaning) {
    EXPECT_EQ(spamBandFromCore(ffi::FfiSpamBand::Ham), SpamBand::ham);
    EXPECT_EQ(spamBandFromCore(ffi::FfiSpamBand::Review), SpamBand::review);
    EXPECT_EQ(spamBandFromCore(ffi::FfiSpamBand::Spam), SpamBand::spam);
    using K = ffi::FfiSpamReasonKind;
    const std::vector<std::pair<K, SpamReasonKind>> kinds = {
        {K::Token, SpamReasonKind::token},           {K::SenderDomain, SpamReasonKind::senderDomain},
        {K::LinkDomain, SpamReasonKind::linkDomain}, {K::AuthFailed, SpamReasonKind::authFailed},
        {K::ServerFlag, SpamReasonKind::serverFlag}, {K::Bulk, SpamReasonKind::bulk},
        {K::HeaderShape, SpamReasonKind::headerShape}, {K::Language, SpamReasonKind::language},
        {K::Shape, SpamReasonKind::shape}};
    for (const auto& [core, app] : kinds) EXPECT_EQ(spamKindFromCore(core), app);
}

TEST(RowConversionTest, RowsAndRisk) {
    ffi::FfiRow r;
    r.id = std::numeric_limits<std::int64_t>::max();
    r.date = std::numeric_limits<std::int64_t>::min();
    r.risk_level = 7;
    r.risk_reasons = ~0ULL;
    r.thread_count = std::numeric_limits<std::uint32_t>::max();
    r.spam_band = ffi::FfiSpamBand::Review;
    r.spam_reason = ffi::FfiSpamReason{ffi::FfiSpamReasonKind::Shape, "shape"};
    r.participants = {"a", "b"};
    r.aux_flag = true;
    const MessageRow row = rowFromCore(r);
    EXPECT_EQ(row.id, r.id);
    EXPECT_EQ(row.date, r.date);
    EXPECT_EQ(row.riskLevel, RiskLevel::none);
    EXPECT_EQ(row.riskReasons.rawValue, ~0ULL);
    EXPECT_EQ(row.threadCount, 4294967295LL);
    EXPECT_EQ(row.spamBand, SpamBand::review);
    EXPECT_EQ(row.spamReason, (SpamReason{SpamReasonKind::shape, "shape"}));
    EXPECT_EQ(row.participants, (QStringList{"a", "b"}));
    EXPECT_FALSE(row.invoiceSummary);
    EXPECT_TRUE(row.auxFlag);

    ffi::FfiRisk risk;
    risk.level = 9;
    risk.reasons = 6;
    risk.detail = "d";
    risk.lookalike = ffi::FfiLookalike{"paypa1.com", "paypal.com", std::nullopt, {{5, 1}, {0, 3}}};
    const RiskInfo info = riskFromCore(risk);
    EXPECT_EQ(info.level, RiskLevel::none);
    EXPECT_EQ(info.reasons.rawValue, 6u);
    EXPECT_EQ(info.detail, "d");
    ASSERT_TRUE(info.lookalike);
    EXPECT_FALSE(info.lookalike->brand.has_value());
    EXPECT_EQ(info.lookalike->ranges,
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 1}, {0, 3}}));
}

}  // namespace
}  // namespace fm::ui

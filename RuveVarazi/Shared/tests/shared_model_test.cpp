// The pure parts of the shared views: mailbox names, ready-made empty
// contents, the unread bounce decision, the flight's destination rules,
// candidates and tracks.
#include <gtest/gtest.h>

#include <QHash>

#include "Shared/EmptyStateView.h"
#include "Shared/FolderFlight.h"
#include "Shared/GlyphPop.h"
#include "Shared/MailModel.h"
#include "platform/Localized.h"

namespace fm::ui {
namespace {

using K = SidebarItemInfo::Kind;
using C = FolderFlightCandidate::Kind;

TEST(MailboxNames, EveryRoleAndAFolderNamedLikeARole) {
    const std::vector<std::pair<MailboxRole, QString>> table = {
        {MailboxRole::inbox, "Inbox"},     {MailboxRole::sent, "Sent"},
        {MailboxRole::drafts, "Drafts"},   {MailboxRole::archive, "Archive"},
        {MailboxRole::trash, "Trash"},     {MailboxRole::junk, "Junk"},
        {MailboxRole::flagged, "Flagged"}, {MailboxRole::all, "All Mail"},
    };
    for (const auto& [role, shown] : table) {
        EXPECT_EQ((Mailbox{.id = 1, .accountId = 1, .role = role, .name = "Whatever IMAP calls it"}.displayName()), shown)
            << roleName(role).toStdString();
    }
    EXPECT_EQ((Mailbox{.id = 1, .accountId = 1, .role = MailboxRole::other, .name = "mailbox.inbox"}.displayName()), "mailbox.inbox");
    EXPECT_EQ((Mailbox{.id = 1, .accountId = 1, .role = MailboxRole::other, .name = "Receipts 2026"}.displayName()), "Receipts 2026");
    EXPECT_EQ((Mailbox{.id = 1, .accountId = 1, .role = MailboxRole::other, .name = ""}.displayName()), "");
}

TEST(EmptyContents, ReadyMadeContentsForEveryViewKey) {
    const std::vector<std::pair<ViewKey, EmptyStateContent>> table = {
        {ViewKey::mailbox(4), {"tray", localized("list.empty"), QString("New mail shows up here.")}},
        {ViewKey::unifiedInbox(), EmptyStateContent::listEmpty()},
        {ViewKey::snoozed(), EmptyStateContent::listEmpty()},
        {ViewKey::flagged(), EmptyStateContent::listEmpty()},
        {ViewKey::outbox(),
         {"paperplane", "Outbox Empty", QString("Mail waits here while it is being sent.")}},
        {ViewKey::invoices(),
         {"doc.text", "No Invoices Yet",
          QString("Feldmirran recognizes them in new mail with a PDF or an e-invoice.")}},
        {ViewKey::invoiceReview(),
         {"checkmark.seal", "All Checked",
          QString("Mail that Feldmirran isn’t sure is an invoice shows up here.")}},
    };
    for (const auto& [key, content] : table) EXPECT_EQ(listEmptyContent(key), content);
    EXPECT_EQ(listEmptyContent(ViewKey::outbox()), EmptyStateContent::outboxEmpty());
    EXPECT_EQ(EmptyStateContent::filterEmpty().symbol, "envelope.open");
    EXPECT_EQ(EmptyStateContent::filterEmpty().detail, QString("Everything here has been read."));
    EXPECT_EQ(EmptyStateContent::noMessageSelected().detail,
              QString("Choose a message from the list to read it."));
    EXPECT_EQ(EmptyStateContent::inboxEmpty().symbol, "tray");
    EXPECT_EQ((EmptyStateContent{"tray", "Title", std::nullopt}.accessibilityDescription()),
              "Title");
    EXPECT_EQ((EmptyStateContent{"tray", "Title", QString()}.accessibilityDescription()), "Title");
    EXPECT_EQ((EmptyStateContent{"tray", "Title", QString("Detail")}.accessibilityDescription()),
              "Title, Detail");
}

SidebarItemInfo item(K kind, QString key, std::optional<std::int64_t> unread = {},
                     std::optional<MailboxRole> role = {},
                     std::vector<SidebarItemInfo> children = {}) {
    SidebarItemInfo i;
    i.kind = kind;
    i.key = std::move(key);
    i.unread = unread;
    i.role = role;
    i.children = std::move(children);
    return i;
}

TEST(UnreadBounce, CountsSkipHeadingsLocalAndDraftsButNotTheirChildren) {
    const std::vector<SidebarItemInfo> items = {
        item(K::section, "section/mail", 9, {}, {item(K::unifiedInbox, "unified", 4)}),
        item(K::local, "local", 2, {}, {item(K::folder, "mailbox/7", 1)}),
        item(K::category, "category/drafts", 3, MailboxRole::drafts),
        item(K::account, "account/1", std::nullopt, {},
             {item(K::accountRoleFolder, "category/drafts/1", 5, MailboxRole::drafts),
              item(K::folder, "mailbox/9", 2)}),
        item(K::outbox, "outbox", 6),
    };
    QHash<QString, std::int64_t> counts;
    unreadCounts(items, counts);
    const QHash<QString, std::int64_t> expected = {
        {"unified", 4}, {"mailbox/7", 1}, {"account/1", 0}, {"mailbox/9", 2}, {"outbox", 0}};
    EXPECT_EQ(counts, expected);
}

TEST(UnreadBounce, DecisionTable) {
    const QHash<QString, std::int64_t> before = {
        {"mailbox/1", 3}, {"mailbox/2", 4}, {"unified", 0}};
    const QHash<QString, std::int64_t> after = {
        {"mailbox/1", 4}, {"mailbox/2", 3}, {"unified", 1}, {"mailbox/3", 5}};
    struct Case {
        const char* what;
        QHash<QString, std::int64_t> previous;
        bool rail;
        bool allowed;
        QSet<QString> grown;
    };
    const std::vector<Case> cases = {
        {"grown counts pop, shrunk and new ones do not",
         before,
         false,
         true,
         {"mailbox/1", "unified"}},
        {"first model after launch", {}, false, true, {}},
        {"rail shown", before, true, true, {}},
        {"animations not allowed", before, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(grownUnreadKeys(c.previous, after, c.rail, c.allowed), c.grown);
    }
}

FolderFlightCandidate cand(C kind, std::optional<std::int64_t> mailbox,
                           std::optional<MailboxRole> role, std::optional<std::int64_t> account,
                           std::optional<QRect> frame) {
    return {kind, mailbox, role, account, frame};
}

TEST(FolderFlightDestinationRules, Table) {
    const QRect a(10, 10, 100, 20), b(10, 40, 100, 20), c(10, 70, 100, 20), d(10, 100, 100, 20);
    const std::vector<FolderFlightCandidate> list = {
        cand(C::category, {}, MailboxRole::archive, {}, a),
        cand(C::account, 100, MailboxRole::inbox, 1, b),
        cand(C::mailbox, 7, MailboxRole::archive, 1, std::nullopt),  // collapsed inside account 1
        cand(C::mailbox, 8, MailboxRole::other, 2, c),
        cand(C::account, {}, {}, 2, d),
        cand(C::snoozed, {}, {}, {}, std::nullopt),
    };
    using D = FolderFlightDestination;
    struct Case {
        const char* what;
        D destination;
        std::optional<QRect> landing;
    };
    const std::vector<Case> cases = {
        {"visible folder", D{D::ToMailbox{8}}, c},
        {"account carrying its inbox", D{D::ToMailbox{100}}, b},
        {"collapsed folder lands on its account", D{D::ToMailbox{7}}, b},
        {"unknown folder", D{D::ToMailbox{99}}, std::nullopt},
        {"archive of account 1 not visible: the category", D{D::ToRole{MailboxRole::archive, 1}},
         a},
        {"archive without account", D{D::ToRole{MailboxRole::archive, std::nullopt}}, a},
        {"junk of account 2: no row, no category: the account", D{D::ToRole{MailboxRole::junk, 2}},
         d},
        {"junk without account", D{D::ToRole{MailboxRole::junk, std::nullopt}}, std::nullopt},
        {"snoozed not visible", D{D::ToSnoozed{}}, std::nullopt},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(FolderFlight::destination(t.destination, list), t.landing);
    }
}

class FakeSidebar final : public SidebarFacts {
  public:
    std::vector<SidebarItemInfo> items;
    bool usable = true;
    const std::vector<SidebarItemInfo>& sidebarItems() const override { return items; }
    bool isRail() const override { return false; }
    bool isUsable() const override { return usable; }
    std::vector<VisibleSidebarRow> visibleRows() const override { return {}; }
    std::optional<QRect> visibleRowRect(const SidebarItemInfo& i) const override {
        if (i.key == "mailbox/5") return std::nullopt;  // scrolled away
        return QRect(0, static_cast<int>(i.key.size()), 10, 10);
    }
};

TEST(FolderFlightCandidates, DepthFirstWithKindsAndFrames) {
    FakeSidebar sidebar;
    SidebarItemInfo account = item(K::account, "account/1", 3);
    account.accountId = 1;
    account.mailboxId = 100;
    account.role = MailboxRole::inbox;
    SidebarItemInfo folder = item(K::folder, "mailbox/5", 1, MailboxRole::other);
    folder.mailboxId = 5;
    folder.accountId = 1;
    account.children = {folder};
    SidebarItemInfo local = item(K::local, "local");
    local.accountId = 9;
    sidebar.items = {item(K::section, "section/unified", {}, {},
                          {item(K::unifiedInbox, "unified", 2),
                           item(K::category, "category/archive", 0, MailboxRole::archive)}),
                     item(K::snoozed, "snoozed"), account, local, item(K::savedView, "view/3", 1)};
    const auto list = FolderFlight::candidates(sidebar);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0], cand(C::category, {}, MailboxRole::archive, {}, QRect(0, 16, 10, 10)));
    EXPECT_EQ(list[1].kind, C::snoozed);
    EXPECT_EQ(list[2], cand(C::account, 100, MailboxRole::inbox, 1, QRect(0, 9, 10, 10)));
    EXPECT_EQ(list[3], cand(C::mailbox, 5, MailboxRole::other, 1, std::nullopt));
    EXPECT_EQ(list[4], cand(C::account, {}, {}, 9, QRect(0, 5, 10, 10)));
    sidebar.usable = false;
    for (const auto& c : FolderFlight::candidates(sidebar)) EXPECT_FALSE(c.frame.has_value());
}

TEST(FolderFlightTracks, KeyTimes) {
    const FlightPath path =
        FolderFlight::path(QRect(100, 400, 300, 40), QRect(10, 100, 180, 24), 1.0);
    EXPECT_EQ(path.start, QPointF(250, 420));
    EXPECT_EQ(path.end, QPointF(100, 112));
    EXPECT_DOUBLE_EQ(path.control.x(), 175);
    EXPECT_DOUBLE_EQ(path.control.y(), 112 - 40);  // a quarter of 150 is under 40
    const auto at = [&](double t) { return FolderFlight::frameAt(path, t); };
    EXPECT_EQ(at(0).position, path.start);
    EXPECT_DOUBLE_EQ(at(0).scale, 1);
    EXPECT_DOUBLE_EQ(at(0).opacity, 1);
    EXPECT_DOUBLE_EQ(at(0).shadowOpacity, 0);
    EXPECT_EQ(at(0.1).position, path.start);  // filled backwards before the move begins
    EXPECT_NEAR(at(0.12).scale, 0.6, 1e-9);
    EXPECT_NEAR(at(0.12).shadowOpacity, 0.35, 1e-9);
    EXPECT_NEAR(at(0.3).scale, 0.6, 1e-9);
    const double lastThird = 0.12 + 0.4 * 2 / 3;
    EXPECT_NEAR(at(lastThird).opacity, 1, 1e-9);
    EXPECT_NEAR(at(0.519999).scale, 0.1, 1e-3);
    EXPECT_NEAR(at(0.519999).opacity, 0, 1e-3);
    EXPECT_NEAR(at(0.519999).position.x(), 100, 0.01);
    EXPECT_DOUBLE_EQ(at(0.6).opacity, 0);
    // The glow from 0.48 s to 0.72 s.
    EXPECT_DOUBLE_EQ(at(0.47).glowOpacity, 0);
    EXPECT_NEAR(at(0.48).glowOpacity, 0.34, 1e-9);
    EXPECT_GT(at(0.6).glowOpacity, 0);
    EXPECT_DOUBLE_EQ(at(0.72).glowOpacity, 0);

    // No landing: up by 80 × s, final scale 0.4, no glow.
    const FlightPath rise = FolderFlight::path(QRect(100, 400, 300, 40), std::nullopt, 1.25);
    EXPECT_EQ(rise.end, QPointF(250, 320));
    EXPECT_DOUBLE_EQ(rise.finalScale, 0.4);
    EXPECT_DOUBLE_EQ(FolderFlight::frameAt(rise, 0.6).glowOpacity, 0);
    EXPECT_NEAR(FolderFlight::frameAt(rise, 0.519999).scale, 0.4, 1e-3);
}

}  // namespace
}  // namespace fm::ui

// The incremental routines of the live views: row edits, event application,
// re-reading refreshes, installs, positions and windows. A mirror that only
// sees the diffs must always equal the view's rows.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>

#include "store/views/live_rows.h"

namespace fm::store::views {
namespace {

// What the app holds: ids in display order, kept only from the diffs.
struct Mirror {
    std::vector<std::int64_t> ids;
    void apply(const std::vector<RowDiff>& diffs, const ViewState& truth) {
        for (const RowDiff& d : diffs) {
            switch (d.kind) {
                case RowDiff::Insert:
                    ASSERT_LE(d.index, ids.size());
                    ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(d.index), d.id);
                    break;
                case RowDiff::Remove:
                    ASSERT_LT(d.index, ids.size());
                    ASSERT_EQ(ids[d.index], d.id);
                    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(d.index));
                    break;
                case RowDiff::Update:
                    ASSERT_LT(d.index, ids.size());
                    ASSERT_EQ(ids[d.index], d.id);
                    break;
                case RowDiff::Reset:
                    ASSERT_EQ(d.index, truth.rows.size());
                    load(truth);
                    break;
            }
        }
    }
    void load(const ViewState& s) {
        ids.clear();
        for (auto it = s.rows.rbegin(); it != s.rows.rend(); ++it) ids.push_back(it->second);
    }
    bool matches(const ViewState& s) const {
        if (ids.size() != s.rows.size()) return false;
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] != s.rows[s.rows.size() - 1 - i].second) return false;
        return true;
    }
};

ViewState with_rows(std::vector<ViewRow> rows, std::vector<std::int64_t> mailboxes = {1}) {
    ViewState s;
    sort_view_rows(rows);
    s.rows = std::move(rows);
    s.mailboxes = std::move(mailboxes);
    return s;
}

TEST(RowEditsTest, RemovalsComeInDescendingDisplayOrderAndInsertsAfter) {
    std::vector<ViewRow> rows;
    for (int i = 0; i < 10; ++i) rows.emplace_back(i * 10, i);
    ViewState s = with_rows(rows);
    auto diffs = apply_row_edits(s, {9, 0, 5}, {});
    EXPECT_EQ(diffs, (std::vector<RowDiff>{RowDiff::remove(9, 0), RowDiff::remove(4, 5),
                                           RowDiff::remove(0, 9)}));
    // Many removals and insertions at once take the one-pass paths.
    ViewState big = with_rows(rows);
    Mirror m;
    m.load(big);
    std::vector<ViewRow> add;
    for (int i = 0; i < 12; ++i) add.emplace_back(i * 10 + 5, 100 + i);
    auto many = apply_row_edits(big, {0, 1, 2, 3, 4, 5, 6, 7, 8}, add);
    m.apply(many, big);
    EXPECT_TRUE(m.matches(big));
    for (std::size_t i = 1; i < many.size(); ++i) {
        if (many[i - 1].kind == RowDiff::Insert) {
            EXPECT_EQ(many[i].kind, RowDiff::Insert);
        }
    }
}

TEST(ApplyEventsTest, NewestMessageIsInsertedAtTheTop) {
    ViewState s = with_rows({{10, 1}, {20, 2}});
    auto diffs = apply_view_events(s, {kMailboxView, 0, 1}, std::vector{MailEvent::message_shown(1, 30, 3, false)});
    EXPECT_EQ(diffs, (std::vector<RowDiff>{RowDiff::insert(0, 3)}));
    EXPECT_EQ(s.generation, 1u);
    // Another mailbox's message, and a touched row that is not shown: nothing.
    auto none = apply_view_events(s, {kMailboxView, 0, 1},
                                  std::vector{MailEvent::message_shown(2, 40, 4, false), MailEvent::row_touched(5, 99)});
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(s.generation, 1u);
    // A move within the mailbox (re-dated): hidden at the old date, shown at
    // the new one; a touch of a shown row is an update.
    auto moved = apply_view_events(s, {kMailboxView, 0, 1},
                                   std::vector{MailEvent::message_hidden(10, 1, 1), MailEvent::message_shown(1, 40, 1, false),
                                               MailEvent::row_touched(20, 2)});
    EXPECT_EQ(moved, (std::vector<RowDiff>{RowDiff::remove(2, 1), RowDiff::insert(0, 1), RowDiff::update(2, 2)}));
    EXPECT_EQ(s.generation, 2u);
    // One batch that shows a message and hides it again leaves no row; a
    // move between two listed mailboxes keeps the row in either order.
    ViewState two = with_rows({{10, 1}}, {1, 2});
    auto gone = apply_view_events(two, {kUnifiedInbox, 0, 0},
                                  std::vector{MailEvent::message_shown(1, 50, 9, false), MailEvent::message_hidden(50, 9, 1),
                                              MailEvent::message_shown(2, 10, 1, false), MailEvent::message_hidden(10, 1, 1)});
    EXPECT_TRUE(gone.empty());
    EXPECT_EQ(two.rows, (std::vector<ViewRow>{{10, 1}}));
}

TEST(ApplyEventsTest, SpecialKindsFollowTheirOwnEvents) {
    ViewState snoozed = with_rows({}, {});
    auto d = apply_view_events(snoozed, {kSnoozedView, 0, 0},
                               std::vector{MailEvent::snoozed(-100, 7), MailEvent::message_shown(1, 5, 8, false)});
    EXPECT_EQ(d, (std::vector<RowDiff>{RowDiff::insert(0, 7)}));
    d = apply_view_events(snoozed, {kSnoozedView, 0, 0}, std::vector{MailEvent::unsnoozed(-100, 7)});
    EXPECT_EQ(d, (std::vector<RowDiff>{RowDiff::remove(0, 7)}));

    ViewState reminders = with_rows({}, {});
    d = apply_view_events(reminders, {kRemindersView, 0, 0}, std::vector{MailEvent{MailEvent::ReminderDue, {50, 3, 0}, false}});
    EXPECT_EQ(d, (std::vector<RowDiff>{RowDiff::insert(0, 3)}));

    // Spam review: a shown inbox message enters only when it is a candidate;
    // leaving review without a date finds the row by id.
    ViewState review = with_rows({{10, 1}});
    review.members = id_set_from_ids({1});
    const ViewKey rk{kSpamReviewView, 0, 0};
    d = apply_view_events(review, rk, std::vector{MailEvent::message_shown(1, 20, 2, false)});
    EXPECT_TRUE(d.empty());
    d = apply_view_events(review, rk, std::vector{MailEvent::review_changed(std::nullopt, 2, true),
                                                  MailEvent::message_shown(1, 20, 2, false)});
    EXPECT_EQ(d, (std::vector<RowDiff>{RowDiff::insert(0, 2)}));
    d = apply_view_events(review, rk, std::vector{MailEvent::review_changed(std::nullopt, 1, false)});
    EXPECT_EQ(d, (std::vector<RowDiff>{RowDiff::remove(1, 1)}));
    d = apply_view_events(review, rk, std::vector{MailEvent::review_changed(std::pair<std::int64_t, std::int64_t>{30, 3}, 3, true)});
    EXPECT_EQ(d, (std::vector<RowDiff>{RowDiff::insert(0, 3)}));
}

TEST(ViewAffectedTest, WhichEventsForceARebuild) {
    ViewState s = with_rows({}, {1, 2});
    const std::vector structure{MailEvent::bare(MailEvent::StructureChanged)};
    EXPECT_TRUE(view_affected(s, kUnifiedInbox, structure));
    EXPECT_FALSE(view_affected(s, kMailboxView, structure));
    EXPECT_FALSE(view_affected(s, kVipView, structure));
    EXPECT_FALSE(view_affected(s, kMailboxView, std::vector{MailEvent::mailbox_reset(3)}));
    EXPECT_TRUE(view_affected(s, kMailboxView, std::vector{MailEvent::mailbox_reset(2)}));
    const std::vector folders{MailEvent::bare(MailEvent::FolderModelReload)};
    EXPECT_TRUE(view_affected(s, kRoleView, folders));
    EXPECT_FALSE(view_affected(s, kUnifiedInbox, folders));
    EXPECT_TRUE(view_affected(s, kRemindersView, std::vector{MailEvent::bare(MailEvent::RemindersReload)}));
    EXPECT_FALSE(view_affected(s, kMailboxView, {}));
    s.members = id_set_from_ids({5});
    EXPECT_TRUE(view_affected(s, kInvoicesView, std::vector{MailEvent::message_hidden(1, 5, 9)}));
    EXPECT_FALSE(view_affected(s, kInvoicesView, std::vector{MailEvent::message_hidden(1, 6, 9)}));
    EXPECT_TRUE(member_set_touched(ViewState{}, std::vector{MailEvent::bare(MailEvent::InvoicesChanged)}));
}

TEST(SyncRowsTest, MoreThanTwoThousandEditsAreOneReset) {
    std::vector<ViewRow> base;
    for (int i = 0; i < 3000; ++i) base.emplace_back(i, i);
    for (std::size_t edits : {std::size_t{2000}, std::size_t{2001}}) {
        ViewState s = with_rows(base);
        Mirror m;
        m.load(s);
        std::vector<ViewRow> next(base.begin() + static_cast<std::ptrdiff_t>(edits), base.end());
        auto diffs = sync_rows(s, next);
        EXPECT_EQ(s.generation, 1u);
        if (edits == kMaxSingleEdits) {
            EXPECT_EQ(diffs.size(), edits);
        } else {
            EXPECT_EQ(diffs, (std::vector<RowDiff>{RowDiff::reset(3000 - edits)}));
        }
        m.apply(diffs, s);
        EXPECT_TRUE(m.matches(s));
    }
    ViewState same = with_rows(base);
    EXPECT_TRUE(sync_rows(same, base).empty());
    EXPECT_EQ(same.generation, 0u);
}

// Re-reads answered from a table the test keeps: id -> (date, unread, flagged).
struct Table {
    std::map<std::int64_t, std::tuple<std::int64_t, bool, bool>> rows;
    ChangedDatesFn dates() {
        return [this](std::span<const std::int64_t> ids, std::span<const std::int64_t>, bool flagged_only)
                   -> Expected<std::unordered_map<std::int64_t, ChangedDate>> {
            EXPECT_LE(ids.size(), kReadChunk);
            std::unordered_map<std::int64_t, ChangedDate> out;
            for (std::int64_t id : ids) {
                auto it = rows.find(id);
                if (it == rows.end()) continue;
                auto [date, unread, flagged] = it->second;
                if (flagged_only && !flagged) continue;
                out[id] = {date, unread};
            }
            return out;
        };
    }
};

TEST(RefreshChangedRowsTest, UnreadOnlyKeepsAReadRowAndFlaggedDropsAnUnflaggedOne) {
    Table t;
    t.rows = {{1, {10, true, false}}, {2, {20, true, true}}};
    ViewState unread = with_rows({{10, 1}, {20, 2}});
    unread.keyed = true;
    unread.unread_only = true;
    unread.row_keys = {{1, 10}, {2, 20}};
    // Message 2 is marked read: its row stays and is redrawn.
    std::get<1>(t.rows[2]) = false;
    auto d = refresh_changed_rows(unread, kMailboxView, std::vector{MailEvent::row_touched(20, 2)}, t.dates());
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (std::vector<RowDiff>{RowDiff::update(0, 2)}));
    // A new read message is not listed; a new unread one is.
    t.rows[3] = {30, false, false};
    t.rows[4] = {40, true, false};
    d = refresh_changed_rows(unread, kMailboxView,
                             std::vector{MailEvent::message_shown(1, 30, 3, false), MailEvent::message_shown(1, 40, 4, false)},
                             t.dates());
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (std::vector<RowDiff>{RowDiff::insert(0, 4)}));

    ViewState flagged = with_rows({{20, 2}});
    flagged.keyed = true;
    flagged.row_keys = {{2, 20}};
    std::get<2>(t.rows[2]) = false;
    d = refresh_changed_rows(flagged, kFlaggedView, std::vector{MailEvent::flags_changed(1, 20, 2, false)}, t.dates());
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (std::vector<RowDiff>{RowDiff::remove(0, 2)}));
    EXPECT_TRUE(flagged.row_keys.empty());
    // A reader failure is handed back.
    auto failing = [](std::span<const std::int64_t>, std::span<const std::int64_t>, bool)
        -> Expected<std::unordered_map<std::int64_t, ChangedDate>> { return fail(ErrorCode::Internal, "sqlite: gone"); };
    EXPECT_FALSE(refresh_changed_rows(flagged, kFlaggedView, std::vector{MailEvent::flags_changed(1, 20, 2, true)}, failing));
}

TEST(RefreshThreadRowsTest, LastUnreadMessageReadIsAnUpdateAndMergedThreadsLeave) {
    std::map<std::int64_t, ChangedDate> threads{{7, {100, true}}, {8, {50, true}}};
    ThreadDatesFn read = [&](std::span<const std::int64_t> ids, std::span<const std::int64_t>, bool)
        -> Expected<std::unordered_map<std::int64_t, ChangedDate>> {
        std::unordered_map<std::int64_t, ChangedDate> out;
        for (std::int64_t id : ids)
            if (threads.contains(id)) out[id] = threads[id];
        return out;
    };
    ViewState s = with_rows({{100, 7}, {50, 8}});
    s.keyed = true;
    s.grouped = true;
    s.unread_only = true;
    s.row_keys = {{7, 100}, {8, 50}};
    threads[7].unread = false;
    auto d = refresh_thread_rows(s, std::vector{MailEvent::thread_touched(1, 7)}, read);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (std::vector<RowDiff>{RowDiff::update(0, 7)}));
    // Thread 8 merged into 7 (which got newer): 8 leaves, 7 moves.
    threads.erase(8);
    threads[7].date = 120;
    d = refresh_thread_rows(s, std::vector{MailEvent::thread_touched(std::nullopt, 8), MailEvent::thread_touched(std::nullopt, 7)}, read);
    ASSERT_TRUE(d);
    Mirror m;
    m.ids = {7, 8};
    m.apply(*d, s);
    EXPECT_TRUE(m.matches(s));
    EXPECT_EQ(s.rows, (std::vector<ViewRow>{{120, 7}}));
}

TEST(PositionsTest, DatesIdsAndWindows) {
    ViewState empty;
    EXPECT_EQ(date_positions(empty, std::vector<std::int64_t>{1, 2}), (std::vector<std::uint64_t>{0, 0}));
    ViewState s = with_rows({{10, 1}, {20, 2}, {20, 3}, {30, 4}});
    EXPECT_EQ(date_positions(s, std::vector<std::int64_t>{40, 30, 20, 5, 20}),
              (std::vector<std::uint64_t>{0, 1, 3, 4, 3}));
    EXPECT_TRUE(date_positions(s, {}).empty());
    EXPECT_EQ(view_position(s, 4).position, 0u);
    EXPECT_TRUE(view_position(s, 4).found);
    EXPECT_FALSE(view_position(s, 99).found);
    EXPECT_EQ(view_position(s, 99).position, 4u);
    auto p = view_positions(s, std::vector<std::int64_t>{99, 1});
    EXPECT_EQ(p[0], std::nullopt);
    EXPECT_EQ(p[1], 3u);
    EXPECT_TRUE(window_rows(s, 4, 10).empty());
    EXPECT_EQ(window_rows(s, 0, 1), (std::vector<ViewRow>{{30, 4}}));
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(window_rows(s, 1, kMax), (std::vector<ViewRow>{{20, 3}, {20, 2}, {10, 1}}));
    EXPECT_TRUE(window_rows(s, kMax, kMax).empty());
}

// Random events over a random mailbox view: the mirror fed only with diffs
// stays equal to the rows, and the generation rises once per diff batch.
TEST(ApplyEventsTest, RandomEventsKeepAMirrorInStep) {
    std::mt19937_64 rng(2026);
    ViewState s = with_rows({}, {1, 2});
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> shown;  // id -> (date, mailbox)
    Mirror m;
    for (int round = 0; round < 3000; ++round) {
        std::vector<MailEvent> events;
        const int n = static_cast<int>(rng() % 40) + 1;
        for (int i = 0; i < n; ++i) {
            const std::int64_t id = static_cast<std::int64_t>(rng() % 300);
            const std::int64_t box = static_cast<std::int64_t>(rng() % 3) + 1;
            auto it = shown.find(id);
            if (it != shown.end()) {
                const auto [date, where] = it->second;
                if (rng() % 3 == 0) {
                    events.push_back(MailEvent::row_touched(date, id));
                } else {
                    // Now and then the same message leaves an unlisted mailbox.
                    events.push_back(MailEvent::message_hidden(date, id, box == 3 ? 3 : where));
                    if (box != 3) shown.erase(it);
                }
            } else {
                const std::int64_t date = static_cast<std::int64_t>(rng() % 50);
                events.push_back(MailEvent::message_shown(box, date, id, false));
                if (box != 3) shown[id] = {date, box};
            }
        }
        const auto before = s.generation;
        auto diffs = apply_view_events(s, {kMailboxView, 0, 0}, events);
        m.apply(diffs, s);
        ASSERT_TRUE(m.matches(s)) << "round " << round;
        ASSERT_EQ(s.generation, before + (diffs.empty() ? 0 : 1));
        ASSERT_EQ(s.rows.size(), shown.size());
    }
}

}  // namespace
}  // namespace fm::store::views

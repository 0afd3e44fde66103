// The list view member computation over a real store: the cases of each
// form, keyset paging at the page boundary, and a differential test against
// plain aggregate queries over random stores.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "store/read_frame.h"
#include "store/row_read.h"
#include "store/tests/apply_fixture.h"
#include "store/views/members.h"
#include "store/views/view_reads.h"
#include "support/large_store.h"
#include "support/temp_dir.h"

namespace fm::store {
namespace {

using namespace testing;
using views::ViewKey;
using views::ViewMembers;
using views::ViewRow;
using Rows = std::vector<ViewRow>;

class MembersTest : public ApplyTest {
  protected:
    Expected<ViewMembers> members(ViewKey key, bool grouped = false,
                                  std::optional<std::vector<std::int64_t>> kept = std::nullopt,
                                  std::optional<std::int64_t> cutoff = std::nullopt) {
        return read::with_reader(*store_, [&](Connection& c) {
            return views::special_views(
                c, key, grouped, kept ? std::optional<views::KeptIds>(*kept) : std::nullopt, cutoff);
        });
    }
    Rows rows(ViewKey key, bool grouped = false, std::optional<std::vector<std::int64_t>> kept = std::nullopt,
              std::optional<std::int64_t> cutoff = std::nullopt) {
        auto m = members(key, grouped, std::move(kept), cutoff);
        EXPECT_TRUE(m) << m.error().message();
        return m ? m->rows : Rows{};
    }
    // thread_mailbox as the writers keep it, from the memberships.
    void rebuild_thread_mailbox() {
        ASSERT_TRUE(exec_job(*store_, R"sql(
DELETE FROM thread_mailbox;
INSERT INTO thread_mailbox (thread_id, mailbox_id, last_date, message_count, unread_count)
  SELECT m.thread_id, mm.mailbox_id, MAX(mm.date), COUNT(*), SUM((m.flags & 1) = 0)
  FROM message_mailbox mm JOIN message m ON m.id = mm.message_id WHERE mm.hidden = 0 GROUP BY 1, 2;)sql"));
    }
};

constexpr ViewKey mailbox(std::int64_t id) { return {views::kMailboxView, 0, id}; }
constexpr ViewKey role(std::uint8_t r) { return {views::kRoleView, r, 0}; }
constexpr ViewKey kind(std::uint8_t k) { return {k, 0, 0}; }

TEST(ViewKeysTest, SortDedupAndIdList) {
    EXPECT_EQ(views::sort_dedup_keys({{5, 2}, {3, 9}, {5, 2}, {5, 1}}), (Rows{{3, 9}, {5, 1}, {5, 2}}));
    Rows many;
    for (int i = 40; i > 0; --i) many.emplace_back(i % 7, i);
    Rows sorted = many;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(views::sort_dedup_keys(many), sorted);
    EXPECT_EQ(views::sorted_keys({{9, 5}, {2, 5}, {4, 1}}), (Rows{{1, 4}, {5, 2}, {5, 9}}));
    const std::vector<std::int64_t> ids{3, -7, 12};
    EXPECT_EQ(views::id_list(ids), "3,-7,12");
    EXPECT_EQ(views::id_list({}), "");
}

TEST_F(MembersTest, MailboxFormsMergeTheirMailboxes) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
UPDATE account SET in_unified = 1;
INSERT INTO message (id, account_id, thread_id, date, flags) VALUES
  (1, 1, 100, 0, 0), (2, 2, 100, 0, 1), (3, 1, 101, 0, 1), (4, 1, 102, 0, 0), (5, 2, 103, 0, 1);
INSERT INTO message_mailbox (mailbox_id, message_id, date, hidden) VALUES
  (1, 1, 50, 0), (11, 1, 50, 0), (1, 3, 60, 0), (11, 3, 70, 0), (1, 4, 60, 0), (1, 5, 99, 1),
  (11, 2, 80, 0), (6, 2, 90, 0);)sql"));
    rebuild_thread_mailbox();
    // Same date in two inboxes: one row; different dates: two; equal keys by id.
    EXPECT_EQ(rows(kind(views::kUnifiedInbox)), (Rows{{50, 1}, {60, 3}, {60, 4}, {70, 3}, {80, 2}}));
    EXPECT_EQ(rows(role(0)), rows(kind(views::kUnifiedInbox)));
    // Conversations over two mailboxes, each once under its latest date.
    auto threads = members(kind(views::kUnifiedInbox), true);
    ASSERT_TRUE(threads);
    EXPECT_EQ(threads->rows, (Rows{{60, 102}, {70, 101}, {80, 100}}));
    EXPECT_EQ(threads->mailboxes, (std::vector<std::int64_t>{kInbox, kOtherInbox}));
    EXPECT_EQ(threads->keys.at(100), 80);
    // Unread only: message 3 was read and is kept; 4 is unread.
    EXPECT_EQ(rows(kind(views::kUnifiedInbox), false, std::vector<std::int64_t>{3}),
              (Rows{{50, 1}, {60, 4}, {70, 3}}));
    EXPECT_EQ(rows(mailbox(kInbox), false, std::vector<std::int64_t>{}), (Rows{{50, 1}, {60, 4}}));
    // A kept message moved out of every mailbox of the view leaves it.
    EXPECT_EQ(rows(mailbox(kInbox), false, std::vector<std::int64_t>{2}), (Rows{{50, 1}, {60, 4}}));
    // A unified inbox without enabled accounts is empty.
    ASSERT_TRUE(exec_job(*store_, "UPDATE account SET enabled = 0"));
    auto none = members(kind(views::kUnifiedInbox));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->rows.empty());
    EXPECT_TRUE(none->mailboxes.empty());
    // A missing mailbox is an empty view, not a failure.
    EXPECT_EQ(rows(mailbox(999)), Rows{});
}

TEST_F(MembersTest, UnreadConversationsOfOneAccountSortUnderTheirNewestDate) {
    // Thread 100 is unread in the inbox (date 10) and has a newer read
    // message in the archive (date 30) of the same account.
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO message (id, account_id, thread_id, date, flags) VALUES (1, 1, 100, 0, 0), (2, 1, 100, 0, 1),
  (3, 1, 200, 0, 1);
INSERT INTO message_mailbox (mailbox_id, message_id, date) VALUES (1, 1, 10), (6, 2, 30), (1, 3, 20);
INSERT INTO mailbox (id, account_id, path, role) VALUES (20, 1, 'Other', NULL);
INSERT INTO mailbox (id, account_id, path, role) VALUES (21, 2, 'Other', 'archive');)sql"));
    rebuild_thread_mailbox();
    EXPECT_EQ(rows(role(5), true, std::vector<std::int64_t>{}), Rows{});  // archive: only the read one
    EXPECT_EQ(rows(role(0), true, std::vector<std::int64_t>{}), (Rows{{10, 100}}));
    // Inbox and archive of one account as a role-less pair: use two roles'
    // mailboxes through a view over a role that both carry.
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET role = 'inbox' WHERE id = 6"));
    EXPECT_EQ(rows(role(0), true, std::vector<std::int64_t>{}), (Rows{{30, 100}}));
    // Kept read thread 200 stays, under its latest date.
    EXPECT_EQ(rows(role(0), true, std::vector<std::int64_t>{200}), (Rows{{20, 200}, {30, 100}}));
}

TEST_F(MembersTest, KeysetPagesAtTheirBoundary) {
    for (const std::int64_t n : {views::kKeyPage, views::kKeyPage + 1}) {
        ASSERT_TRUE(exec_job(*store_, "DELETE FROM message_mailbox; DELETE FROM message; "
                                      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " +
                                          std::to_string(n) +
                                          ") INSERT INTO message (id, account_id, thread_id, date, flags) "
                                          "SELECT i, 1, i, 0, 0 FROM k; INSERT INTO message_mailbox "
                                          "(mailbox_id, message_id, date) SELECT 1, id, id % 5 FROM message;"));
        rebuild_thread_mailbox();
        for (const bool grouped : {false, true}) {
            Rows got = rows(mailbox(kInbox), grouped);
            ASSERT_EQ(got.size(), static_cast<std::size_t>(n)) << grouped;
            EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
            EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
        }
    }
}

TEST_F(MembersTest, DatesAtTheI64ExtremesSortAtTheEnds) {
    constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO message (id, account_id, thread_id, date, flags) VALUES
  (1, 1, 1, 0, 0), (2, 1, 2, 0, 1), (3, 1, 3, 0, 0), (4, 1, 3, 0, 1);
INSERT INTO message_mailbox (mailbox_id, message_id, date) VALUES
  (1, 1, 9223372036854775807), (1, 2, -9223372036854775808), (1, 3, 0), (1, 4, 9223372036854775807);)sql"));
    rebuild_thread_mailbox();
    EXPECT_EQ(rows(mailbox(kInbox)), (Rows{{lo, 2}, {0, 3}, {hi, 1}, {hi, 4}}));
    EXPECT_EQ(rows(mailbox(kInbox), true), (Rows{{lo, 2}, {hi, 1}, {hi, 3}}));
    // Unread only, the read message 2 kept.
    EXPECT_EQ(rows(mailbox(kInbox), false, std::vector<std::int64_t>{2}), (Rows{{lo, 2}, {0, 3}, {hi, 1}}));
    EXPECT_EQ(rows(mailbox(kInbox), true, std::vector<std::int64_t>{}), (Rows{{hi, 1}, {hi, 3}}));
}

TEST_F(MembersTest, BadInputGivesEmptyViewsAndAnInterruptedReadItsError) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO message (id, account_id, thread_id, date, flags) VALUES (1, 1, 1, 5, 0), (2, 1, 2, 6, 0);
INSERT INTO message_mailbox (mailbox_id, message_id, date) VALUES (1, 1, 5), (6, 2, 6);
INSERT INTO invoice (message_id, account_id, kind, score, day, state) VALUES (1, 1, 1, 1, 0, 0), (2, 1, 1, 1, 0, 0);
)sql"));
    rebuild_thread_mailbox();
    // A role no mailbox has, and one whose only account is disabled.
    EXPECT_EQ(rows(role(7)), Rows{});
    ASSERT_TRUE(exec_job(*store_, "UPDATE account SET enabled = 0 WHERE id = 1"));
    EXPECT_EQ(rows(role(5)), Rows{});
    ASSERT_TRUE(exec_job(*store_, "UPDATE account SET enabled = 1 WHERE id = 1"));
    EXPECT_EQ(rows(role(5)), (Rows{{6, 2}}));
    // A review window that saturated at the i64 minimum keeps every
    // candidate; one at the maximum none.
    auto all = members(kind(views::kInvoiceReviewView), false, std::nullopt, std::numeric_limits<std::int64_t>::min());
    ASSERT_TRUE(all);
    EXPECT_EQ(all->candidates.cardinality(), 2u);
    auto none = members(kind(views::kInvoiceReviewView), false, std::nullopt, std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->candidates.cardinality(), 0u);

    // Closing the readers interrupts a running member read: it answers its
    // coded error, and no read gets a connection afterwards.
    auto interrupted = read::with_reader(*store_, [&](Connection& c) -> Expected<ViewMembers> {
        auto outer = c.prepare("SELECT id FROM message");
        if (!outer) return std::unexpected(outer.error());
        if (auto row = outer->step(); !row || !*row) return std::unexpected(CoreError::internal("no row"));
        store_->close_readers();  // a statement runs: the next ones are interrupted
        return views::special_views(c, mailbox(kInbox), false, std::nullopt, std::nullopt);
    });
    ASSERT_FALSE(interrupted);
    EXPECT_EQ(interrupted.error().message(), "sqlite: interrupted");
    auto after = members(mailbox(kInbox));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().code(), ErrorCode::Cancelled);
    EXPECT_EQ(after.error().message(), "store writer stopped");
}

TEST_F(MembersTest, DraftsFormMergesLocalDrafts) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO mailbox (id, account_id, path, role) VALUES (13, 1, 'Drafts2', 'drafts'), (14, 2, 'Drafts', 'drafts');
INSERT INTO message (id, account_id, thread_id, date, flags, message_id_hdr) VALUES
  (1, 1, 1, 0, 1, '<a@x>'), (2, 1, 2, 0, 1, '<b@x>'), (3, 1, 3, 0, 1, '<gone@x>'), (4, 1, 4, 0, 1, '<c@x>');
INSERT INTO message_mailbox (mailbox_id, message_id, date, hidden) VALUES
  (3, 1, 10, 0), (3, 2, 20, 0), (13, 3, 30, 0), (13, 4, 40, 0), (12, 1, 10, 0);
INSERT INTO draft (id, account_id, identity_id, message_id_hdr, created_at, updated_at, outbox_state) VALUES
  (7, 1, 1, '<a@x>', 0, 55, 0), (8, 1, 1, '<q@x>', 0, 56, 1), (9, 2, 1, '<z@x>', 0, 57, 0);
INSERT INTO draft_server_delete (account_id, mailbox_id, message_id_hdr, created_at) VALUES (1, 13, '<gone@x>', 0);
)sql"));
    // A drafts mailbox gives the drafts form even for conversations or
    // unread rows only.
    for (const bool grouped : {false, true}) {
        auto m = members(mailbox(kDrafts), grouped, std::vector<std::int64_t>{});
        ASSERT_TRUE(m) << m.error().message();
        EXPECT_EQ(m->rows, (Rows{{20, 2}, {55, -7}}));  // 1 is the server copy of draft 7; 8 is queued
        EXPECT_EQ(m->draft_rows, (Rows{{55, -7}}));
        EXPECT_TRUE(id_set_contains(m->hidden_copies, 1));
        EXPECT_EQ(m->hidden_copies.cardinality(), 1u);
        EXPECT_EQ(m->mailboxes, (std::vector<std::int64_t>{kDrafts}));
    }
    // The drafts role: account 1's drafts once although it has two drafts
    // mailboxes; a copy waiting for deletion is left out where it is linked.
    auto all = members(role(2));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->rows, (Rows{{20, 2}, {40, 4}, {55, -7}, {57, -9}}));
    EXPECT_EQ(all->draft_rows, (Rows{{55, -7}, {57, -9}}));
    EXPECT_EQ(all->hidden_copies.cardinality(), 2u);
    // A plain folder holding a copy is no drafts view.
    EXPECT_EQ(rows(mailbox(12)), (Rows{{10, 1}}));
}

TEST_F(MembersTest, VirtualViews) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO message (id, account_id, thread_id, date, flags, snoozed_until, spam_band) VALUES
  (1, 1, 1, 500, 0, 200, 0), (2, 1, 2, 600, 0, 100, 0), (3, 1, 3, 700, 0, -9223372036854775808, 0),
  (4, 1, 4, 100, 0, NULL, 1), (5, 2, 5, 100, 0, NULL, 1), (6, 1, 6, 100, 0, NULL, 1),
  (7, 1, 7, 900, 0, NULL, 0), (8, 1, 8, 50, 0, NULL, 0), (9, 1, 9, 800, 0, NULL, 0);
INSERT INTO message_mailbox (mailbox_id, message_id, date, hidden) VALUES
  (1, 4, 10, 0), (11, 4, 10, 0), (1, 5, 10, 0), (11, 5, 11, 0), (6, 6, 10, 0),
  (7, 7, 1, 0), (4, 8, 1, 0), (4, 9, 1, 0), (7, 9, 1, 1);
INSERT INTO reminder (message_id, due, state, created_at) VALUES (1, 40, 1, 0), (2, 40, 1, 0), (3, 10, 0, 0);
INSERT INTO invoice (message_id, account_id, kind, score, day, state) VALUES
  (7, 1, 1, 1, 0, 0), (8, 1, 1, 1, 0, 0), (9, 1, 2, 1, 0, 1);)sql"));
    // Snoozed: the earliest wake-up is row 0 (the end of the list); the most
    // negative time has no negation and keeps its value, as the writers'
    // Snoozed events key it.
    EXPECT_EQ(rows(kind(views::kSnoozedView)),
              (Rows{{std::numeric_limits<std::int64_t>::min(), 3}, {-200, 1}, {-100, 2}}));
    EXPECT_EQ(snoozed_sort_key(std::numeric_limits<std::int64_t>::min()),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(snoozed_sort_key(std::numeric_limits<std::int64_t>::max()),
              -std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(rows(kind(views::kRemindersView)), (Rows{{40, 1}, {40, 2}}));
    auto spam = members(kind(views::kSpamReviewView));
    ASSERT_TRUE(spam);
    EXPECT_EQ(spam->rows, (Rows{{10, 4}, {10, 5}, {11, 5}}));
    EXPECT_EQ(spam->candidates.cardinality(), 3u);  // 6 only in the archive
    EXPECT_EQ(spam->mailboxes, (std::vector<std::int64_t>{kInbox, kOtherInbox}));

    auto review = members(kind(views::kInvoiceReviewView));
    ASSERT_TRUE(review);
    EXPECT_EQ(review->rows, (Rows{{900, 7}}));  // 8 only in trash
    EXPECT_EQ(review->candidates.cardinality(), 2u);
    auto recent = members(kind(views::kInvoiceReviewView), false, std::nullopt, 100);
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->candidates.cardinality(), 1u);  // 8 is dated before the cutoff
    auto listed = members(kind(views::kInvoicesView));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->rows, Rows{});  // in trash, hidden elsewhere
    EXPECT_EQ(listed->candidates.cardinality(), 1u);

    for (const std::uint8_t k : {views::kSavedView, views::kVipView}) {
        auto empty = members({k, 0, 5});
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->rows.empty() && empty->mailboxes.empty() && empty->keys.empty());
    }
}

// ---- differential test ----

struct Oracle {
    Connection& c;
    Rows pairs(const std::string& sql) {
        auto stmt = c.prepare(sql);
        EXPECT_TRUE(stmt) << stmt.error().message();
        if (!stmt) return {};
        auto r = row::collect_rows(*stmt, row::integer_pair_row);
        EXPECT_TRUE(r);
        Rows out = r.value_or(Rows{});
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::int64_t> ids(const std::string& sql) {
        auto stmt = c.prepare(sql);
        EXPECT_TRUE(stmt);
        return row::collect_rows(*stmt, row::integer_row).value_or(std::vector<std::int64_t>{});
    }
    static std::string in(const std::vector<std::int64_t>& v) { return "(" + views::id_list(v) + ")"; }

    Rows expected(const ViewKey& key, bool grouped, const std::optional<std::vector<std::int64_t>>& kept) {
        std::vector<std::int64_t> boxes;
        if (key.kind == views::kMailboxView) {
            boxes = {key.argument};
        } else if (key.kind == views::kFlaggedView) {
            boxes = ids(
                "SELECT m.id FROM mailbox m JOIN account a ON a.id = m.account_id WHERE a.enabled = 1 AND "
                "(m.role = 'all' OR (COALESCE(m.role, '') NOT IN ('trash', 'junk', 'all', 'flagged') AND NOT "
                "(a.folder_model = 1 AND EXISTS (SELECT 1 FROM mailbox x WHERE x.account_id = a.id AND x.role = "
                "'all')))) AND NOT (COALESCE(m.role, '') = 'all' AND a.folder_model != 1) ORDER BY 1");
        } else {
            const char* r = key.kind == views::kUnifiedInbox ? "inbox" : key.role == 0 ? "inbox" : "archive";
            boxes = ids(std::string("SELECT m.id FROM mailbox m JOIN account a ON a.id = m.account_id WHERE "
                                    "a.enabled = 1 AND m.role = '") +
                        r + "'" + (key.kind == views::kUnifiedInbox ? " AND a.in_unified = 1" : "") + " ORDER BY 1");
        }
        const std::string kept_in = kept ? in(*kept) : "()";
        const std::string keep = kept ? " AND (m.flags & 1 = 0 OR m.id IN " + kept_in + ")" : "";
        if (key.kind == views::kFlaggedView)
            return pairs("SELECT MAX(mm.date), mm.message_id FROM message_mailbox mm JOIN message m ON m.id = "
                         "mm.message_id WHERE mm.hidden = 0 AND m.flags & 4 != 0 AND mm.mailbox_id IN " +
                         in(boxes) + keep + " GROUP BY 2");
        if (!grouped && !kept)
            return pairs("SELECT DISTINCT date, message_id FROM message_mailbox WHERE hidden = 0 AND mailbox_id IN " +
                         in(boxes));
        if (!grouped)
            return pairs("SELECT MAX(mm.date), mm.message_id FROM message_mailbox mm JOIN message m ON m.id = "
                         "mm.message_id WHERE mm.hidden = 0 AND mm.mailbox_id IN " +
                         in(boxes) + keep + " GROUP BY 2");
        // Conversations, straight from the memberships.
        const std::string visible = "FROM message_mailbox mm JOIN message m ON m.id = mm.message_id WHERE mm.hidden = "
                                    "0 AND mm.mailbox_id IN " + in(boxes);
        if (!kept) return pairs("SELECT MAX(mm.date), m.thread_id " + visible + " GROUP BY 2");
        // Unread: a thread with an unread message in a mailbox of the view;
        // its date is the latest over the whole view when that mailbox's
        // account has more than one mailbox in the view (or it is kept),
        // else the latest over the mailboxes where it is unread.
        return pairs(
            "WITH v AS (SELECT m.thread_id AS t, mm.mailbox_id AS b, mm.date AS d, m.flags & 1 = 0 AS u, (SELECT "
            "COUNT(*) FROM mailbox x WHERE x.id IN " + in(boxes) +
            " AND x.account_id = (SELECT account_id FROM mailbox WHERE id = mm.mailbox_id)) > 1 AS shared " +
            visible + "), ub AS (SELECT t, b, MAX(shared) AS shared FROM v GROUP BY t, b HAVING MAX(u) = 1), "
            "all_max AS (SELECT t, MAX(d) AS d FROM v GROUP BY t), "
            "ub_max AS (SELECT v.t AS t, MAX(v.d) AS d FROM v JOIN ub ON ub.t = v.t AND ub.b = v.b GROUP BY v.t), "
            "ub_shared AS (SELECT t, MAX(shared) AS shared FROM ub GROUP BY t), "
            "x AS (SELECT t FROM ub UNION SELECT t FROM v WHERE t IN " + kept_in + ") "
            "SELECT CASE WHEN COALESCE(s.shared, 0) = 1 OR x.t IN " + kept_in +
            " THEN a.d ELSE w.d END, x.t FROM x JOIN all_max a ON a.t = x.t LEFT JOIN ub_shared s ON s.t = x.t "
            "LEFT JOIN ub_max w ON w.t = x.t");
    }
};

TEST_F(MembersTest, AgreesWithPlainQueriesOnRandomStores) {
    std::mt19937_64 rng(0x5eed);
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO account (id, kind, display_name, address, created_at, folder_model, in_unified) VALUES
  (3, 0, 'G', 'g@example.net', 0, 1, 1);
UPDATE account SET in_unified = 1 WHERE id = 1;
INSERT INTO mailbox (id, account_id, path, role) VALUES (30, 3, 'INBOX', 'inbox'), (31, 3, 'All', 'all'),
  (32, 3, 'Archive', 'archive'), (33, 1, 'Archive2', 'archive');)sql"));
    const std::vector<std::int64_t> all_boxes{1, 2, 4, 5, 6, 7, 8, 11, 12, 30, 31, 32, 33};
    const std::vector<ViewKey> keys{mailbox(1), mailbox(7), mailbox(31), kind(views::kUnifiedInbox), role(0),
                                    role(5), kind(views::kFlaggedView)};
    for (int round = 0; round < 12; ++round) {
        std::string sql = "DELETE FROM message_mailbox; DELETE FROM message; ";
        const int messages = 50 + static_cast<int>(rng() % 400);
        for (int id = 1; id <= messages; ++id) {
            const std::int64_t account = std::array<std::int64_t, 3>{1, 2, 3}[rng() % 3];
            sql += "INSERT INTO message (id, account_id, thread_id, date, flags) VALUES (" + std::to_string(id) + ", " +
                   std::to_string(account) + ", " + std::to_string(rng() % 40) + ", 0, " + std::to_string(rng() % 8) +
                   "); ";
            const int links = static_cast<int>(rng() % 4);
            std::set<std::int64_t> used;
            for (int l = 0; l < links; ++l) {
                const std::int64_t box = all_boxes[rng() % all_boxes.size()];
                if (!used.insert(box).second) continue;
                sql += "INSERT INTO message_mailbox (mailbox_id, message_id, date, hidden) VALUES (" +
                       std::to_string(box) + ", " + std::to_string(id) + ", " + std::to_string(rng() % 30) + ", " +
                       (rng() % 6 == 0 ? "1" : "0") + "); ";
            }
        }
        if (round % 4 == 3) sql += "UPDATE account SET enabled = 1 - enabled WHERE id = 2; ";
        ASSERT_TRUE(exec_job(*store_, sql));
        rebuild_thread_mailbox();
        for (const ViewKey& key : keys) {
            for (const bool grouped : {false, true}) {
                if (grouped && key.kind == views::kFlaggedView) continue;
                for (const bool unread_only : {false, true}) {
                    std::optional<std::vector<std::int64_t>> kept;
                    if (unread_only) {
                        kept.emplace();
                        for (int i = 0; i < 6; ++i)
                            kept->push_back(static_cast<std::int64_t>(rng() % (grouped ? 40 : messages + 5)));
                    }
                    auto got = members(key, grouped, kept);
                    ASSERT_TRUE(got) << got.error().message();
                    auto want = read::with_reader(*store_, [&](Connection& c) -> Expected<Rows> {
                        return Oracle{c}.expected(key, grouped, kept);
                    });
                    ASSERT_TRUE(want);
                    EXPECT_EQ(got->rows, *want) << "round " << round << " kind " << int(key.kind) << " role "
                                                << int(key.role) << " box " << key.argument << " grouped "
                                                << grouped << " unread " << unread_only;
                    // Keyed forms key exactly their rows.
                    if (!got->keys.empty()) {
                        EXPECT_EQ(got->keys.size(), got->rows.size());
                        for (const auto& [k, id] : got->rows) EXPECT_EQ(got->keys.at(id), k);
                    }
                }
            }
        }
    }
}

TEST_F(MembersTest, OpenViewRunsOnTheStoresOwnComputation) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO message (id, account_id, thread_id, date, flags) VALUES (1, 1, 1, 0, 0), (2, 1, 2, 0, 1);
INSERT INTO message_mailbox (mailbox_id, message_id, date) VALUES (1, 1, 10), (1, 2, 20);)sql"));
    rebuild_thread_mailbox();
    auto opened = open_view(*store_, mailbox(kInbox), false, false);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->total, 2u);
    auto unread = open_view(*store_, mailbox(kInbox), false, true);
    ASSERT_TRUE(unread) << unread.error().message();
    EXPECT_EQ(unread->total, 1u);
    auto first = read::view_position(*store_, opened->id, 2);
    ASSERT_TRUE(first) << first.error().message();
}

TEST_F(MembersTest, WindowRowsAndConversationMembersReadSummaries) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO message (id, account_id, thread_id, date, flags, subject, from_addr) VALUES
  (1, 1, 9, 10, 0, 'a', 'x@y'), (2, 1, 9, 20, 1, 'b', 'z@y'), (3, 1, 9, 30, 1, 'c', 'x@y'),
  (4, 1, 8, 40, 0, 'd', 'q@y');
INSERT INTO message_mailbox (mailbox_id, message_id, date) VALUES (1, 1, 10), (1, 2, 20), (6, 3, 30), (4, 3, 30),
  (1, 4, 40);)sql"));
    rebuild_thread_mailbox();
    auto flat = open_view(*store_, mailbox(kInbox), false, false);
    ASSERT_TRUE(flat) << flat.error().message();
    auto window = view_window(*store_, flat->id, 1, 10, false);
    ASSERT_TRUE(window) << window.error().message();
    EXPECT_EQ(window->total, 3u);
    ASSERT_EQ(window->rows.size(), 2u);
    EXPECT_EQ(window->rows[0].id, 2);
    EXPECT_EQ(window->rows[1].id, 1);

    auto grouped = open_view(*store_, mailbox(kInbox), true, false);
    ASSERT_TRUE(grouped) << grouped.error().message();
    auto threads = view_window(*store_, grouped->id, 0, 10, false);
    ASSERT_TRUE(threads) << threads.error().message();
    ASSERT_EQ(threads->rows.size(), 2u);
    EXPECT_EQ(threads->rows[0].id, 4);
    EXPECT_EQ(threads->rows[1].id, 2);  // thread 9's latest message in the inbox
    EXPECT_EQ(threads->rows[1].thread_count, 2u);

    auto members_only = read::thread_member_rows(*store_, 9, mailbox(kInbox), false);
    ASSERT_TRUE(members_only) << members_only.error().message();
    ASSERT_EQ(members_only->size(), 2u);
    EXPECT_EQ((*members_only)[0].id, 1);
    EXPECT_EQ((*members_only)[1].id, 2);
    auto related = read::thread_member_rows(*store_, 9, mailbox(kInbox), true);
    ASSERT_TRUE(related);
    ASSERT_EQ(related->size(), 3u);  // 3 through the archive
    EXPECT_EQ((*related)[2].id, 3);
    auto none = read::thread_member_rows(*store_, 77, mailbox(kInbox), true);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto missing = view_window(*store_, 12345, 0, 10, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "view 12345");
}

TEST_F(MembersTest, DraftsCountCorrections) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO mailbox (id, account_id, path, role) VALUES (13, 1, 'Drafts2', 'drafts'), (14, 2, 'Drafts', 'drafts'),
  (15, 2, 'Drafts3', 'drafts');
INSERT INTO message (id, account_id, thread_id, date, message_id_hdr) VALUES
  (1, 1, 1, 0, '<a@x>'), (2, 1, 2, 0, '<b@x>'), (3, 1, 3, 0, '<c@x>'), (4, 1, 4, 0, '<d@x>'), (5, 1, 5, 0, '<e@x>'),
  (6, 1, 6, 0, '<a@x>'), (7, 2, 7, 0, '<z@x>');
INSERT INTO message_mailbox (mailbox_id, message_id, date) VALUES
  (3, 1, 1), (3, 2, 1), (3, 3, 1), (3, 4, 1), (3, 5, 1), (13, 6, 1), (15, 7, 1);
INSERT INTO draft (id, account_id, identity_id, message_id_hdr, created_at, updated_at, outbox_state) VALUES
  (1, 1, 1, '<a@x>', 0, 1, 0), (2, 1, 1, '<b@x>', 0, 1, 0), (3, 1, 1, '<n@x>', 0, 1, 0),
  (4, 2, 1, '<z@x>', 0, 1, 0);)sql"));
    // Account 1: 3 local drafts, 2 server copies in Drafts (+1); its second
    // Drafts mailbox hides one copy (-1). Account 2: 1 local draft in its
    // first mailbox (+1), its copy hidden in the second (-1).
    using C = std::vector<std::pair<std::int64_t, std::int64_t>>;
    auto got = read::drafts_count_corrections(*store_);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, (C{{kDrafts, 1}, {13, -1}, {14, 1}, {15, -1}}));
    // A disabled account gets no entry; a correction of 0 none either.
    ASSERT_TRUE(exec_job(*store_, "UPDATE account SET enabled = 0 WHERE id = 2; DELETE FROM message_mailbox WHERE "
                                  "message_id = 6"));
    got = read::drafts_count_corrections(*store_);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (C{{kDrafts, 1}}));
}

// ---- the large fixture store ----

// 50,000 messages written through the writers (fetched batches with Gmail
// labels, snoozes, local-folder mail) plus drafts, reminders and invoices:
// built once for the suite.
class LargeStoreTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new fm::testing::TempDir();
        auto s = fm::testing::open_large_store(dir_->path() / "big", fm::testing::LargeStoreShape::for_tests(),
                                               &layout_);
        ASSERT_TRUE(s) << s.error().message();
        store_ = new Store(std::move(*s));
    }
    static void TearDownTestSuite() {
        delete store_;
        store_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(store_, nullptr); }

    static Expected<ViewMembers> members(ViewKey key, bool grouped = false,
                                         std::optional<std::vector<std::int64_t>> kept = std::nullopt) {
        return read::with_reader(*store_, [&](Connection& c) {
            return views::special_views(c, key, grouped, kept ? std::optional<views::KeptIds>(*kept) : std::nullopt,
                                        std::nullopt);
        });
    }
    static Rows plain(const std::string& sql) {
        auto r = read::with_reader(*store_, [&](Connection& c) -> Expected<Rows> { return Oracle{c}.pairs(sql); });
        EXPECT_TRUE(r);
        return r.value_or(Rows{});
    }
    static std::vector<std::int64_t> ids(const std::string& sql) {
        auto r = read::with_reader(*store_, [&](Connection& c) -> Expected<std::vector<std::int64_t>> {
            return Oracle{c}.ids(sql);
        });
        EXPECT_TRUE(r);
        return r.value_or(std::vector<std::int64_t>{});
    }

    static inline fm::testing::TempDir* dir_ = nullptr;
    static inline Store* store_ = nullptr;
    static inline fm::testing::LargeStoreLayout layout_;
};

TEST_F(LargeStoreTest, TheWritersKeepEveryCounterAndEveryKindIsPresent) {
    EXPECT_EQ(counter_mismatches(*store_), "");
    EXPECT_EQ(layout_.messages, 50'000);
    EXPECT_GT(layout_.snoozed, 0);
    EXPECT_GT(layout_.local_drafts, 0);
    EXPECT_GT(layout_.server_deletions, 0);
    EXPECT_GT(layout_.reminders, 0);
    EXPECT_GT(layout_.invoices, 0);
    auto count = [](const std::string& sql) { return read_int(*store_, sql); };
    EXPECT_GT(count("SELECT count(*) FROM message WHERE flags & 8 != 0"), 0);
    EXPECT_GT(count("SELECT count(*) FROM message WHERE flags & 4 != 0"), 0);
    EXPECT_GT(count("SELECT count(*) FROM message WHERE spam_band = 1"), 0);
    // Gmail messages sit in All Mail and in one to three label folders.
    const std::string gmail = std::to_string(layout_.gmail_account);
    EXPECT_GT(count("SELECT count(*) FROM message WHERE account_id = " + gmail + " AND mailbox_count >= 3"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM message m WHERE account_id = " + gmail + " AND NOT EXISTS (SELECT 1 FROM "
                    "message_mailbox WHERE message_id = m.id AND mailbox_id = " +
                    std::to_string(layout_.gmail_all) + ")"),
              0);
    // Conversations formed from the replies' references.
    EXPECT_GT(count("SELECT count(*) FROM thread WHERE message_count >= 3"), 0);
    EXPECT_GT(count("SELECT count(*) FROM message_mailbox WHERE mailbox_id = " + std::to_string(layout_.local_folder)),
              0);
}

TEST_F(LargeStoreTest, EveryViewAgreesWithPlainQueries) {
    const std::vector<ViewKey> keys{mailbox(layout_.inbox),        mailbox(layout_.gmail_all),
                                    mailbox(layout_.gmail_labels[0]), mailbox(layout_.folder),
                                    kind(views::kUnifiedInbox),    role(0),
                                    role(5),                       kind(views::kFlaggedView)};
    // Kept sets: read messages (and threads) of the inbox, absent ids, and
    // for the message form 100,000 ids.
    const auto read_ids = ids("SELECT message_id FROM message_mailbox mm JOIN message m ON m.id = mm.message_id "
                              "WHERE m.flags & 1 != 0 AND mm.mailbox_id = " + std::to_string(layout_.inbox) +
                              " ORDER BY 1 LIMIT 40");
    const auto read_threads = ids("SELECT DISTINCT m.thread_id FROM message_mailbox mm JOIN message m ON m.id = "
                                  "mm.message_id WHERE m.flags & 1 != 0 AND mm.mailbox_id = " +
                                  std::to_string(layout_.inbox) + " ORDER BY 1 LIMIT 40");
    std::vector<std::int64_t> many(read_ids);
    for (std::int64_t i = 0; many.size() < 100'000; ++i) many.push_back(i % 3 == 0 ? -i : 1'000'000 + i);
    for (const ViewKey& key : keys) {
        for (const bool grouped : {false, true}) {
            if (grouped && key.kind == views::kFlaggedView) continue;
            for (int kept_kind = 0; kept_kind < 3; ++kept_kind) {
                std::optional<std::vector<std::int64_t>> kept;
                if (kept_kind == 1) kept = grouped ? read_threads : read_ids;
                if (kept_kind == 2) {
                    if (grouped) continue;
                    kept = many;
                }
                auto got = members(key, grouped, kept);
                ASSERT_TRUE(got) << got.error().message();
                auto want = read::with_reader(*store_, [&](Connection& c) -> Expected<Rows> {
                    return Oracle{c}.expected(key, grouped, kept);
                });
                ASSERT_TRUE(want);
                EXPECT_EQ(got->rows, *want) << "kind " << int(key.kind) << " role " << int(key.role) << " box "
                                            << key.argument << " grouped " << grouped << " kept " << kept_kind;
                EXPECT_FALSE(got->rows.empty());
            }
        }
    }
}

TEST_F(LargeStoreTest, VirtualAndDraftsViewsAgreeWithPlainQueries) {
    auto check = [](ViewKey key, const std::string& sql) {
        auto got = members(key);
        ASSERT_TRUE(got) << got.error().message();
        const Rows want = plain(sql);
        EXPECT_FALSE(want.empty()) << sql;
        EXPECT_EQ(got->rows, want) << sql;
    };
    check(kind(views::kSnoozedView),
          "SELECT -snoozed_until, id FROM message WHERE snoozed_until IS NOT NULL");
    check(kind(views::kRemindersView), "SELECT due, message_id FROM reminder WHERE state = 1");
    check(kind(views::kSpamReviewView),
          "SELECT DISTINCT mm.date, mm.message_id FROM message m JOIN message_mailbox mm ON mm.message_id = m.id "
          "JOIN mailbox b ON b.id = mm.mailbox_id WHERE m.spam_band = 1 AND b.role = 'inbox' AND mm.hidden = 0");
    // Drafts: the server copies without a local draft or a pending server
    // deletion, merged with the local drafts not queued for sending.
    const std::string drafts_boxes =
        "(SELECT m.id FROM mailbox m JOIN account a ON a.id = m.account_id WHERE a.enabled = 1 AND m.role = "
        "'drafts')";
    const std::string merged =
        "SELECT DISTINCT mm.date, mm.message_id FROM message_mailbox mm JOIN message m ON m.id = mm.message_id "
        "WHERE mm.hidden = 0 AND mm.mailbox_id IN " + drafts_boxes +
        " AND m.message_id_hdr NOT IN (SELECT message_id_hdr FROM draft WHERE account_id = m.account_id UNION "
        "SELECT message_id_hdr FROM draft_server_delete WHERE account_id = m.account_id) "
        "UNION ALL SELECT updated_at, -id FROM draft WHERE outbox_state = 0 AND account_id IN (SELECT account_id "
        "FROM mailbox WHERE id IN " + drafts_boxes + ")";
    check(role(2), merged);
    auto drafts = members(mailbox(layout_.drafts));
    ASSERT_TRUE(drafts);
    EXPECT_EQ(drafts->rows, plain(merged));  // the account's one drafts mailbox
    EXPECT_EQ(static_cast<std::int64_t>(drafts->draft_rows.size()),
              read_int(*store_, "SELECT count(*) FROM draft WHERE outbox_state = 0"));
}

TEST(LargeStoreReuseTest, ReopensAStoreBuiltForTheSameShapeAndRebuildsForAnother) {
    fm::testing::TempDir dir;
    const auto where = dir.path() / "small";
    auto shape = fm::testing::LargeStoreShape::one_mailbox(1'500);
    fm::testing::LargeStoreLayout first, again;
    {
        auto s = fm::testing::open_large_store(where, shape, &first);
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_EQ(first.messages, 1'500);
        EXPECT_EQ(counter_mismatches(*s), "");
        ASSERT_TRUE(exec_job(*s, "INSERT INTO saved_view (id, name, query, position) VALUES (99, 'mark', '', 0)"));
    }
    {
        auto s = fm::testing::open_large_store(where, shape, &again);
        ASSERT_TRUE(s) << s.error().message();
        EXPECT_EQ(read_int(*s, "SELECT count(*) FROM saved_view WHERE id = 99"), 1);  // not rebuilt
    }
    EXPECT_EQ(again.inbox, first.inbox);
    EXPECT_EQ(again.messages, first.messages);
    EXPECT_EQ(again.snoozed, first.snoozed);
    EXPECT_EQ(again.gmail_labels, first.gmail_labels);
    shape.seed = 2;
    auto other = fm::testing::open_large_store(where, shape);
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(read_int(*other, "SELECT count(*) FROM saved_view"), 0);
}

}  // namespace
}  // namespace fm::store

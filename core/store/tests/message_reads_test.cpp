// Pooled reads of single messages, placements, queued operations and small
// settings, on a real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "store/correspondent_reads.h"
#include "store/message_reads.h"
#include "store/tests/apply_fixture.h"
#include "store/tests/blob_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

class MessageReadsTest : public ApplyTest {
  protected:
    void seed(const std::string& sql) {
        auto r = exec_job(*store_, sql);
        ASSERT_TRUE(r.has_value()) << r.error().message();
    }
    std::int64_t message_with_blob(std::int64_t id, std::optional<std::int64_t> blob) {
        seed("INSERT OR IGNORE INTO thread (id, account_id) VALUES (1, 1);"
             "INSERT INTO message (id, account_id, thread_id, date, size, message_id_hdr, blob_id) "
             "VALUES (" + std::to_string(id) + ", 1, 1, 100, 42, '<m" + std::to_string(id) +
             "@x>', " + (blob ? std::to_string(*blob) : std::string("NULL")) + ")");
        return id;
    }
};

// Real mail: the MIME corpus's messages one after another, repeated up to
// `size` bytes.
std::vector<std::uint8_t> corpus_or_text(std::size_t size) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(FM_MIME_CORPUS))
        if (entry.path().extension() == ".eml") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    EXPECT_FALSE(files.empty()) << FM_MIME_CORPUS;
    std::vector<std::uint8_t> out;
    out.reserve(size);
    while (out.size() < size && !files.empty()) {
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            out.insert(out.end(), std::istreambuf_iterator<char>(in), {});
        }
    }
    out.resize(size);
    return out;
}

TEST_F(MessageReadsTest, PlacementHomeAndMembershipFollowTheirPreferences) {
    seed(R"sql(
INSERT INTO thread (id, account_id) VALUES (1, 1);
INSERT INTO message (id, account_id, thread_id, date) VALUES (1,1,1,0),(2,1,1,0),(3,1,1,0),(4,1,1,0),(5,1,1,0),(6,1,1,0);
INSERT INTO message_mailbox (mailbox_id, message_id, uid, date, state, hidden) VALUES
  (6, 1, NULL, 0, 0, 0), (1, 1, 10, 0, 0, 0),
  (7, 2, 20, 0, 2, 0), (6, 2, 21, 0, 0, 0), (1, 2, 22, 0, 0, 0),
  (7, 3, 30, 0, 1, 1),
  (5, 4, NULL, 0, 0, 0), (4, 4, NULL, 0, 0, 0),
  (1, 5, 4294967295, 0, 0, 1), (4, 5, 0, 0, 0, 1),
  (8, 6, 60, 0, 2, 0), (7, 6, NULL, 0, 0, 0);
)sql");
    struct Case {
        std::int64_t message;
        std::optional<read::Placement> placement;
        std::optional<std::int64_t> home;
    };
    using P = read::Placement;
    const Case cases[] = {
        {1, P{kInbox, 10u, 0}, kInbox},               // the UID wins over the archive copy
        {2, P{kInbox, 22u, 0}, kInbox},               // state 0 before 2, then lower id
        {3, P{kFolder, 30u, 1}, std::nullopt},        // only leaving, hidden: no home
        {4, P{kTrash, std::nullopt, 0}, kTrash},      // trash and junk only: lower id
        {5, P{kInbox, 4294967295u, 0}, std::nullopt}, // all hidden
        {6, P{kAll, 60u, 2}, kFolder},                // an ordinary folder before all mail
        {404, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto p = read::message_placement(*store_, c.message).value();
        ASSERT_EQ(p.has_value(), c.placement.has_value());
        if (p) {
            EXPECT_EQ(p->mailbox_id, c.placement->mailbox_id);
            EXPECT_EQ(p->uid, c.placement->uid);
            EXPECT_EQ(p->state, c.placement->state);
        }
        EXPECT_EQ(read::home_mailbox(*store_, c.message).value(), c.home);
    }
    auto m = read::membership(*store_, kFolder, 2).value();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->uid, 20u);
    EXPECT_EQ(m->state, 2);
    EXPECT_FALSE(read::membership(*store_, kFolder, 1).value());
    auto unknown = read::membership(*store_, kFolder, 6).value();
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->uid, std::nullopt);
}

TEST_F(MessageReadsTest, ServerLocationsAnswerEveryMessageInOrder) {
    seed(R"sql(
INSERT INTO thread (id, account_id) VALUES (1, 1);
INSERT INTO message (id, account_id, thread_id, date) VALUES (1,1,1,0),(2,1,1,0),(3,1,1,0),(4,1,1,0);
INSERT INTO message_mailbox (mailbox_id, message_id, uid, date, state) VALUES
  (6, 1, NULL, 0, 2), (7, 1, 7, 0, 0),
  (7, 2, NULL, 0, 1),
  (7, 3, 4294967298, 0, 1),
  (6, 4, NULL, 0, 2), (7, 4, NULL, 0, 0);
)sql");
    using L = ServerLocation;
    constexpr auto On = LocationState::OnServer, Wait = LocationState::AwaitingUid,
                   Not = LocationState::NotOnServer;
    const std::vector<std::int64_t> ids = {1, 2, 3, 4, 404, 1};
    EXPECT_EQ(read::best_server_locations(*store_, ids).value(),
              (std::vector<L>{{1, On, 7, kFolder}, {2, Not, 0, {}}, {3, On, 2, kFolder},
                              {4, Wait, 0, {}}, {404, Not, 0, {}}, {1, On, 7, kFolder}}));
    EXPECT_EQ(read::server_locations_in(*store_, kFolder, ids).value(),
              (std::vector<L>{{1, On, 7, {}}, {2, Wait, 0, {}}, {3, On, 2, {}},
                              {4, Not, 0, {}}, {404, Not, 0, {}}, {1, On, 7, {}}}));
    EXPECT_EQ(read::leaving_locations_in(*store_, kFolder, ids).value(),
              (std::vector<L>{{1, Not, 0, {}}, {2, Wait, 0, {}}, {3, On, 2, {}},
                              {4, Not, 0, {}}, {404, Not, 0, {}}, {1, Not, 0, {}}}));
    EXPECT_TRUE(read::best_server_locations(*store_, {}).value().empty());
}

TEST_F(MessageReadsTest, MailboxUidsUniteHeldAndIgnoredOnce) {
    seed(R"sql(
INSERT INTO thread (id, account_id) VALUES (1, 1);
INSERT INTO message (id, account_id, thread_id, date) VALUES (1,1,1,0),(2,1,1,0),(3,1,1,0);
INSERT INTO message_mailbox (mailbox_id, message_id, uid, date) VALUES
  (7, 1, 5, 0), (7, 2, NULL, 0), (7, 3, 4294967295, 0), (1, 1, 9, 0);
INSERT INTO mailbox_ignored_uid (mailbox_id, uid) VALUES (7, 5), (7, 0), (7, 3), (1, 4);
)sql");
    EXPECT_EQ(read::mailbox_uids(*store_, kFolder).value(),
              (std::vector<std::uint32_t>{0, 3, 5, 4294967295u}));
    EXPECT_TRUE(read::mailbox_uids(*store_, 404).value().empty());
}

TEST_F(MessageReadsTest, MailboxRowsNarrowAndDecodeTheirColumns) {
    seed(R"sql(
INSERT INTO mailbox (id, account_id, path, delimiter, role, is_subscribed, total_count, unread_count,
                     uidvalidity, uidnext, highestmodseq, server_state, sort_order) VALUES
  (40, 3, 'a', '/', 'Inbox', 0, 4294967297, 2, 4294967296, NULL, 9, 3, NULL),
  (41, 3, 'b', '', 'weird', 1, 0, 0, NULL, 4294967295, NULL, 2, 5),
  (42, 3, 'c', '.x', 'sent', 1, 0, 0, 7, 8, NULL, 1, NULL),
  (43, 3, 'd', NULL, NULL, 1, 0, 0, NULL, NULL, NULL, 9, NULL),
  (44, 3, 'e', 'ßx', 'flagged', 1, 0, 0, NULL, NULL, NULL, 0, NULL);
)sql");
    auto rows = read::mailboxes(*store_, 3).value();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].delimiter, U'/');
    EXPECT_EQ(rows[0].role, 255);  // role names compare case-sensitively
    EXPECT_FALSE(rows[0].subscribed);
    EXPECT_EQ(rows[0].total_count, 1u);
    EXPECT_EQ(rows[0].uidvalidity, 0u);  // low 32 bits, still present
    EXPECT_EQ(rows[0].highestmodseq, 9);
    EXPECT_TRUE(rows[0].deleting);
    EXPECT_FALSE(rows[0].server_pending);
    EXPECT_EQ(rows[1].delimiter, std::nullopt);
    EXPECT_EQ(rows[1].role, 255);
    EXPECT_EQ(rows[1].uidnext, 4294967295u);
    EXPECT_TRUE(rows[1].server_pending);
    EXPECT_EQ(rows[1].sort_order, 5);
    EXPECT_EQ(rows[2].delimiter, U'.');
    EXPECT_EQ(rows[2].role, 1);
    EXPECT_TRUE(rows[2].server_pending);
    EXPECT_EQ(rows[3].delimiter, std::nullopt);
    EXPECT_EQ(rows[3].role, 255);
    EXPECT_FALSE(rows[3].server_pending);  // unknown states read as neither
    EXPECT_FALSE(rows[3].deleting);
    EXPECT_EQ(rows[4].delimiter, U'ß');
    EXPECT_EQ(rows[4].role, 7);
}

TEST_F(MessageReadsTest, MailboxPicksOneRowOfTheListing) {
    auto box = read::mailbox(*store_, kOtherFolder).value();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->path, "Lists");
    EXPECT_EQ(box->account_id, 2);
    EXPECT_FALSE(read::mailbox(*store_, 404).value());
}

TEST_F(MessageReadsTest, SourcesFactsAndCutsOfSmallAndPackedBlobs) {
    // Small row (compressible text), plain pack (incompressible, > 32 KiB).
    const auto small = corpus_or_text(20'000);
    const auto packed = random_bytes(100'000, 7);
    const auto small_blob = put_blob(*store_, small).value();
    const auto pack_blob = put_blob(*store_, packed).value();
    message_with_blob(1, small_blob);
    message_with_blob(2, pack_blob);
    message_with_blob(3, std::nullopt);
    message_with_blob(4, 999'999);  // the row was removed by cleanup
    seed("INSERT INTO sent_local (message_id, account_id, message_id_hdr, created_at) VALUES (2, 1, '<m2@x>', 0)");

    EXPECT_EQ(read::message_source(*store_, 1).value(), small);
    EXPECT_EQ(read::message_blob_bytes(*store_, 2).value(), packed);
    for (std::int64_t none : {3, 4, 404}) {
        SCOPED_TRACE(none);
        EXPECT_FALSE(read::message_source(*store_, none).value());
        EXPECT_FALSE(read::raw_source(*store_, none, 10).value());
        EXPECT_FALSE(read::unsubscribe_source(*store_, none).value());
    }
    EXPECT_EQ(read::message_blob(*store_, 1).value(), small_blob);
    EXPECT_EQ(read::message_blob(*store_, 3).value(), std::nullopt);

    auto facts = read::message_facts(*store_, 2).value();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->account_id, 1);
    EXPECT_EQ(facts->size, 42);
    EXPECT_EQ(facts->message_id_hdr, "<m2@x>");
    EXPECT_EQ(facts->blob_id, pack_blob);
    EXPECT_TRUE(facts->sent_locally);
    auto bare = read::message_facts(*store_, 3).value();
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->blob_id, std::nullopt);
    EXPECT_FALSE(bare->sent_locally);
    EXPECT_FALSE(read::message_facts(*store_, 404).value());

    struct Cut {
        std::int64_t message;
        std::uint64_t limit;
        std::size_t expect;
    };
    const Cut cuts[] = {
        {1, 20'000, 20'000}, {1, 19'999, 19'999}, {1, 0, 0}, {1, UINT64_MAX, 20'000},
        {2, 100'000, 100'000}, {2, 99'999, 99'999}, {2, 1, 1}, {2, 65'536, 65'536},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(std::to_string(c.message) + " " + std::to_string(c.limit));
        auto r = read::raw_source(*store_, c.message, c.limit).value();
        ASSERT_TRUE(r);
        const auto& whole = c.message == 1 ? small : packed;
        EXPECT_EQ(r->total_length, whole.size());
        EXPECT_EQ(r->bytes, std::vector<std::uint8_t>(whole.begin(), whole.begin() + c.expect));
    }

    auto unsub = read::unsubscribe_source(*store_, 2).value();
    ASSERT_TRUE(unsub);
    EXPECT_EQ(unsub->account_id, 1);
    EXPECT_EQ(unsub->message_id_hdr, "<m2@x>");
    EXPECT_EQ(unsub->blob_hash.size(), 32u);
    EXPECT_EQ(unsub->source, packed);
}

TEST_F(MessageReadsTest, ADamagedSourceFailsWholeButCutsWithoutTheHashCheck) {
    const auto text = corpus_or_text(5'000);
    const auto blob = put_blob(*store_, text).value();
    message_with_blob(1, blob);
    seed("UPDATE blob_small SET hash = zeroblob(32) WHERE id = " + std::to_string(blob));
    auto whole = read::message_source(*store_, 1);
    ASSERT_FALSE(whole);
    EXPECT_NE(whole.error().message().find("hash check"), std::string::npos);
    // Equal to the limit: read whole, so verified.
    EXPECT_FALSE(read::raw_source(*store_, 1, 5'000));
    auto cut = read::raw_source(*store_, 1, 4'999).value();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->bytes.size(), 4'999u);
    // A damaged raw length far beyond the content: a huge limit still cuts
    // at the frame's end without reserving the limit.
    seed("UPDATE blob_small SET raw_len = 9223372036854775807 WHERE id = " + std::to_string(blob));
    auto damaged = read::raw_source(*store_, 1, std::uint64_t{1} << 40);
    ASSERT_TRUE(damaged.has_value()) << damaged.error().message();
    ASSERT_TRUE(*damaged);
    EXPECT_EQ((*damaged)->bytes, text);
}

class SealedReadsTest : public StoreTest {};

TEST_F(SealedReadsTest, SealedSourcesCutAndAMissingKeyIs1000) {
    const auto small = corpus_or_text(20'000);
    const auto packed = random_bytes(200'000, 3);
    Store store = open_store();
    store.install_data_key(make_data_key(9));
    {
        auto a = put_blob(store, small).value();
        auto b = put_blob(store, packed).value();
        ASSERT_TRUE(exec_job(store,
                             "INSERT INTO thread (id, account_id) VALUES (1, 1);"
                             "INSERT INTO message (id, account_id, thread_id, date, blob_id) VALUES "
                             "(1, 1, 1, 0, " + std::to_string(a) + "), (2, 1, 1, 0, " +
                                 std::to_string(b) + ")"));
        EXPECT_EQ(read_int(store, "SELECT enc FROM blob_pack"), 1);
        EXPECT_EQ(read::message_source(store, 1).value(), small);
        for (std::int64_t m : {1, 2}) {
            const auto& whole = m == 1 ? small : packed;
            auto cut = read::raw_source(store, m, 1'000).value();
            ASSERT_TRUE(cut);
            EXPECT_EQ(cut->total_length, whole.size());
            EXPECT_EQ(cut->bytes, std::vector<std::uint8_t>(whole.begin(), whole.begin() + 1'000));
        }
    }
    store.install_data_key(nullptr);
    for (std::int64_t m : {1, 2}) {
        auto whole = read::message_source(store, m);
        ASSERT_FALSE(whole);
        EXPECT_EQ(static_cast<int>(whole.error().code()), 1000);
        auto cut = read::raw_source(store, m, 10);
        ASSERT_FALSE(cut);
        EXPECT_EQ(static_cast<int>(cut.error().code()), 1000);
    }
}

TEST_F(MessageReadsTest, PendingOperationsAndTheNextDueTime) {
    seed(R"sql(
INSERT INTO pending_op (id, account_id, kind, payload_json, created_at, not_before, attempts,
                        last_error_code, state, blocked_by) VALUES
  (1, 1, 6, '{"a":1}', 10, 500, 0, NULL, 0, NULL),
  (2, 1, 4, '{}', 11, 100, 2, 5, 0, NULL),
  (3, 1, 2, '{}', 12, 50, 0, NULL, 1, NULL),
  (4, 1, 2, '{}', 13, 60, 0, NULL, 0, 1),
  (5, 1, 2, '{}', 14, 300, 0, NULL, 0, 77),
  (6, 2, 2, '{}', 15, 1, 0, NULL, 0, NULL),
  (7, 1, 4294967298, '{}', 16, 400, 4294967299, 4294967296, 0, 77);
INSERT INTO pending_op_message (op_id, message_id) VALUES (1, 9), (2, 9);
)sql");
    auto ops = read::pending_ops(*store_, 1).value();
    ASSERT_EQ(ops.size(), 6u);
    // Kind, attempts and the error code are read as their low 32 bits.
    EXPECT_EQ(ops[5].kind, 2u);
    EXPECT_EQ(ops[5].attempts, 3u);
    EXPECT_EQ(ops[5].last_error_code, 0u);
    ops.pop_back();
    EXPECT_EQ(ops[0].payload, "{\"a\":1}");
    EXPECT_EQ(ops[1].attempts, 2u);
    EXPECT_EQ(ops[1].last_error_code, 5u);
    EXPECT_EQ(ops[0].last_error_code, std::nullopt);
    EXPECT_TRUE(read::pending_ops(*store_, 404).value().empty());
    // 2: a move sharing a message with an older kind-6 operation; 3: running;
    // 4: blocked by a live operation; 5: its blocker is gone.
    EXPECT_EQ(read::next_pending_due(*store_, 1).value(), 300);
    EXPECT_EQ(read::next_pending_due(*store_, 2).value(), 1);
    EXPECT_EQ(read::next_pending_due(*store_, 404).value(), std::nullopt);
}

TEST_F(MessageReadsTest, NotifyModeReadsZeroForAnythingUnexpected) {
    EXPECT_EQ(read::notify_mode(*store_).value(), 0);
    const std::pair<const char*, int> cases[] = {
        {"1", 1}, {"2", 2}, {"0", 0}, {"3", 0}, {"-1", 0}, {"'x'", 0}, {"257", 0}, {"1.5", 0},
    };
    for (const auto& [value, mode] : cases) {
        SCOPED_TRACE(value);
        seed(std::string("INSERT OR REPLACE INTO notify_setting (id, mode) VALUES (1, ") + value +
             ")");
        EXPECT_EQ(read::notify_mode(*store_).value(), mode);
    }
}

TEST_F(MessageReadsTest, NotifyModeRoundTripsThroughItsJob) {
    ASSERT_TRUE(wait_reply_blocking(submit_set_notify_mode(*store_, 2)));
    EXPECT_EQ(read::notify_mode(*store_).value(), 2);
    ASSERT_TRUE(wait_reply_blocking(submit_set_notify_mode(*store_, 1)));
    EXPECT_EQ(read::notify_mode(*store_).value(), 1);
}

TEST_F(MessageReadsTest, NamespacePrefixIsStoredOrDerivedAroundTheInbox) {
    seed(R"sql(
INSERT INTO account (id, kind, display_name, address, created_at, ns_prefix) VALUES
  (20, 0, 'a', 'a@x', 0, NULL), (21, 0, 'b', 'b@x', 0, ''), (22, 0, 'c', 'c@x', 0, 'Stored.'),
  (23, 0, 'd', 'd@x', 0, NULL), (24, 0, 'e', 'e@x', 0, NULL), (25, 0, 'f', 'f@x', 0, NULL);
INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES
  (200, 20, 'INBOX', '.', 'inbox'), (201, 20, 'INBOX.Sent', '.', 'sent'), (202, 20, 'INBOX.a', '.', NULL),
  (210, 21, 'INBOX', '.', 'inbox'), (211, 21, 'INBOX.Sent', '.', NULL),
  (230, 23, 'Inbox', '/', NULL), (231, 23, 'Inbox/x', '/', NULL), (232, 23, 'Other', '/', NULL),
  (240, 24, 'INBOX', '.', 'inbox'),
  (250, 25, 'INBOX', NULL, 'inbox'), (251, 25, 'INBOXfoo', NULL, NULL);
)sql");
    const std::pair<std::int64_t, const char*> cases[] = {
        {20, "INBOX."}, {21, ""}, {22, "Stored."}, {23, ""}, {24, ""}, {25, ""}, {404, ""},
    };
    for (const auto& [account, prefix] : cases) {
        SCOPED_TRACE(account);
        EXPECT_EQ(read::namespace_prefix(*store_, account).value(), prefix);
    }
}

TEST_F(MessageReadsTest, SavedViewsSnoozesDomainsAndRetries) {
    seed(R"sql(
INSERT INTO saved_view (id, name, query, position) VALUES (5, 'b', 'q2', 1), (3, 'a', 'q1', 1), (9, 'c', 'q0', 0);
INSERT INTO thread (id, account_id) VALUES (1, 1);
INSERT INTO message (id, account_id, thread_id, date, snoozed_until) VALUES (1,1,1,0,NULL),(2,1,1,0,99),(3,1,1,0,0);
INSERT INTO correspondent_domain (domain) VALUES ('zeta.org'), ('alpha.com');
INSERT INTO attachment (message_id, part_id, mime_type, text_state, retry_at) VALUES
  (1, '1', 'a/b', 0, 100), (1, '2', 'a/b', 0, 150), (1, '3', 'a/b', 1, 120), (1, '4', 'a/b', 0, NULL),
  (1, '5', 'a/b', 0, 101);
)sql");
    auto views = read::saved_views(*store_).value();
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0].id, 9);
    EXPECT_EQ(views[1].id, 3);
    EXPECT_EQ(views[2].name, "b");
    auto snoozed = read::snoozed_ids(*store_).value();
    EXPECT_EQ(snoozed.cardinality(), 2u);
    EXPECT_TRUE(snoozed.contains(std::uint64_t{2}));
    EXPECT_TRUE(snoozed.contains(std::uint64_t{3}));
    EXPECT_EQ(read::correspondent_domains(*store_).value(),
              (std::vector<std::string>{"alpha.com", "zeta.org"}));
    EXPECT_EQ(read::next_attachment_retry(*store_, 0).value(), 100);
    EXPECT_EQ(read::next_attachment_retry(*store_, 100).value(), 101);
    EXPECT_EQ(read::next_attachment_retry(*store_, 150).value(), std::nullopt);
}

TEST_F(MessageReadsTest, SmallPooledReads) {
    EXPECT_EQ(read::correspondent_domain_watermark(*store_).value(), 0);
    const auto text = corpus_or_text(3'000);
    const auto blob = put_blob(*store_, text).value();
    seed(R"sql(
INSERT INTO correspondent_domain (domain) VALUES ('a.org'), ('b.org');
INSERT INTO thread (id, account_id) VALUES (1, 1);
INSERT INTO message (id, account_id, thread_id, date, mailbox_count) VALUES (1,1,1,0,0),(2,1,1,0,1),(3,2,1,0,0),(4,1,1,0,0);
INSERT INTO message_mailbox (mailbox_id, message_id, date) VALUES (7, 2, 0);
)sql");
    seed("UPDATE message SET blob_id = " + std::to_string(blob) + " WHERE id = 2");
    EXPECT_EQ(read::correspondent_domain_watermark(*store_).value(), 2);
    EXPECT_EQ(read::mailbox_member_count(*store_, kFolder).value(), 1);
    EXPECT_EQ(read::mailbox_member_count(*store_, 404).value(), 0);
    EXPECT_EQ(read::orphan_messages(*store_, 1).value(), (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(read::blob_bytes(*store_, blob).value(), text);
    EXPECT_FALSE(read::blob_bytes(*store_, 999).value());
    // The header section up to and with its blank line (the corpus uses CRLF).
    const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
    const std::size_t end = all.find("\r\n\r\n");
    ASSERT_NE(end, std::string_view::npos);
    EXPECT_EQ(read::message_source_head(*store_, 2).value(),
              std::vector<std::uint8_t>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end + 4)));
    EXPECT_FALSE(read::message_source_head(*store_, 1).value());

    seed(R"sql(
INSERT INTO message_mailbox (mailbox_id, message_id, uid, date) VALUES (6, 2, 4294967298, 0), (1, 2, NULL, 0);
UPDATE message SET index_state = 1 WHERE id IN (1, 3);
UPDATE message SET has_attachments = 1 WHERE id = 4;
)sql");
    EXPECT_EQ(read::message_uids(*store_, 2).value(), (std::vector<MessageUidRow>{{6, 2u}}));
    auto pending = read::index_pending(*store_, 10).value();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(read::index_pending(*store_, 1).value().size(), 1u);
}

TEST_F(MessageReadsTest, ReadsOfAClosedStoreFailWithWriterStopped) {
    store_->close_readers();
    auto stopped = [](const auto& r) {
        return !r.has_value() && r.error().message() == "store writer stopped";
    };
    EXPECT_TRUE(stopped(read::message_source(*store_, 1)));
    EXPECT_TRUE(stopped(read::raw_source(*store_, 1, 10)));
    EXPECT_TRUE(stopped(read::mailbox_uids(*store_, 1)));
    EXPECT_TRUE(stopped(read::notify_mode(*store_)));
    EXPECT_TRUE(stopped(read::mailbox(*store_, 1)));
    EXPECT_TRUE(stopped(read::best_server_locations(*store_, std::vector<std::int64_t>{1})));
}

TEST_F(MessageReadsTest, UnsubscriptionsAndContactAddresses) {
    ASSERT_TRUE(wait_reply_blocking(record_unsubscription(
        *store_, UnsubscriptionRecord{1, "list-a", 1, "mailto:x@y", 5, 100})));
    ASSERT_TRUE(wait_reply_blocking(record_unsubscription(
        *store_, UnsubscriptionRecord{1, "list-a", 2, "https://u", std::nullopt, 200})));
    EXPECT_EQ(read_int(*store_, "SELECT count(*) FROM unsubscription"), 1);
    EXPECT_EQ(read_int(*store_, "SELECT method * 1000 + created_at FROM unsubscription"), 2200);
    EXPECT_EQ(read_int(*store_, "SELECT message_id IS NULL FROM unsubscription"), 1);

    const std::vector<std::string> addresses = {
        " Ann@Example.com ", "ann@example.com", "   ", "", "ÉMILE@Exemple.fr", "bob@x\tc"};
    ASSERT_TRUE(wait_reply_blocking(set_contact_addresses(*store_, addresses)));
    EXPECT_EQ(read_int(*store_, "SELECT count(*) FROM contact_address"), 3);
    EXPECT_EQ(read_int(*store_, "SELECT count(*) FROM contact_address WHERE addr = 'émile@exemple.fr'"), 1);
    EXPECT_EQ(read_int(*store_, "SELECT count(*) FROM contact_address WHERE addr = 'ann@example.com'"), 1);
    ASSERT_TRUE(wait_reply_blocking(set_contact_addresses(*store_, {})));
    EXPECT_EQ(read_int(*store_, "SELECT count(*) FROM contact_address"), 0);
}

TEST_F(MessageReadsTest, ASixtyMiBSourceCutsAtTheLimit) {
    // Real mail repeated to 60 MiB, in a plain pack.
    const auto big = corpus_or_text(60u << 20);
    const auto blob = put_blob(*store_, big).value();
    message_with_blob(1, blob);
    auto cut = read::raw_source(*store_, 1, 2'097'152);
    ASSERT_TRUE(cut.has_value()) << cut.error().message();
    ASSERT_TRUE(*cut);
    EXPECT_EQ((*cut)->total_length, big.size());
    ASSERT_EQ((*cut)->bytes.size(), 2'097'152u);
    EXPECT_TRUE(std::equal((*cut)->bytes.begin(), (*cut)->bytes.end(), big.begin()));
    EXPECT_LE((*cut)->bytes.capacity(), 2'097'152u);  // reserved once at the limit
}

}  // namespace
}  // namespace fm::store

// Fetched headers matched to stored messages on a real store.
#include <gtest/gtest.h>

#include "store/ops/fetched.h"
#include "store/ops/flags.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

class FetchedTest : public ApplyTest {
  protected:
    Expected<std::int64_t> apply(std::int64_t mailbox, const FetchedHeader& h, std::int64_t account = 1) {
        return job<std::int64_t>([=](WriteCtx& ctx) -> Expected<std::int64_t> {
            const auto box = ctx.caches.mailboxes.at(mailbox);
            return ops::apply_fetched_header(ctx, mailbox, {account, box.role}, h);
        });
    }
    FetchedHeader fetched(std::uint32_t uid, std::string id, std::int64_t date = 1000) {
        auto h = header(std::move(id), "Hello", date);
        h.uid = uid;
        h.size = 4242;
        return h;
    }
    std::string text(const std::string& sql) {
        auto reader = read::acquire_reader(*store_);
        auto st = (*reader)->prepare(sql);
        if (!st || !st->step().value_or(false)) return "(none)";
        return st->is_null(0) ? "(null)" : st->text(0);
    }
};

TEST_F(FetchedTest, KnownUidNewMessageAndOrphan) {
    auto h = fetched(5, "a@x");
    h.modseq = 77;
    const std::int64_t id = apply(kInbox, h).value();
    EXPECT_EQ(value("SELECT count(*) FROM message"), 1);
    EXPECT_EQ(value("SELECT received_count FROM contact_stat"), 1);
    h.flags = message_flag::kSeen | message_flag::kFlagged;
    h.modseq = 99;
    EXPECT_EQ(apply(kInbox, h).value(), id);
    EXPECT_EQ(value("SELECT flags FROM message"), 5);
    EXPECT_EQ(value("SELECT modseq FROM message_mailbox"), 99);
    EXPECT_EQ(value("SELECT count(*) FROM message"), 1);

    // Moved on the server: the source membership goes (as its sync drops it),
    // then the target folder's fetch re-links the orphan under its new UID.
    auto m = job<std::optional<MessageMeta>>([&](WriteCtx& ctx) { return load_message_meta(ctx.conn, id); }).value().value();
    ASSERT_TRUE(job<bool>([&](WriteCtx& ctx) { return ops::unlink_message_mailbox(ctx, m, kInbox); }).value());
    EXPECT_EQ(apply(kFolder, fetched(31, "a@x")).value(), id);
    EXPECT_EQ(value("SELECT mailbox_id * 100 + uid FROM message_mailbox"), 731);
    // A different date or size is another message.
    EXPECT_NE(apply(kFolder, fetched(32, "a@x", 999)).value(), id);
}

TEST_F(FetchedTest, SentFromThisDevice) {
    const std::int64_t sent = apply(kDrafts, fetched(1, "s@x")).value();  // stands for the local copy
    ASSERT_TRUE(exec_job(*store_, "DELETE FROM message_mailbox; UPDATE message SET mailbox_count = 0; "
                                  "INSERT INTO sent_local (message_id, account_id, message_id_hdr, created_at) VALUES (" +
                                      std::to_string(sent) + ", 1, 's@x', 0)"));
    // In the inbox without labels: step 1 does not run; the row stays.
    auto in_inbox = fetched(8, "<s@x>");
    in_inbox.date = 5;  // not an orphan match either
    EXPECT_NE(apply(kInbox, in_inbox).value(), sent);
    EXPECT_EQ(value("SELECT count(*) FROM sent_local"), 1);
    // In the Sent folder: claimed, UID recorded, seen set, no second message.
    const auto before = value("SELECT count(*) FROM message");
    EXPECT_EQ(apply(kSent, fetched(9, " <s@x> ")).value(), sent);
    EXPECT_EQ(value("SELECT count(*) FROM sent_local"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM message"), before);
    EXPECT_EQ(value("SELECT flags & 1 FROM message WHERE id = " + std::to_string(sent)), 1);
    EXPECT_EQ(value("SELECT uid FROM message_mailbox WHERE mailbox_id = 2"), 9);
    // A known UID wins over a sent_local match.
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO sent_local (message_id, account_id, message_id_hdr, created_at) VALUES (" +
                                      std::to_string(sent) + ", 1, 's@x', 0)"));
    EXPECT_EQ(apply(kSent, fetched(9, "s@x")).value(), sent);
    EXPECT_EQ(value("SELECT count(*) FROM sent_local"), 1);
    // A match whose message already has a UID there: the row goes, the
    // header falls through to a new message.
    const auto fell = apply(kSent, fetched(10, "s@x", 4)).value();
    EXPECT_NE(fell, sent);
    EXPECT_EQ(value("SELECT count(*) FROM sent_local"), 0);
}

TEST_F(FetchedTest, ArrivingAndLeavingLocalCopies) {
    const std::int64_t id = apply(kInbox, fetched(1, "c@x")).value();
    auto m = job<std::optional<MessageMeta>>([&](WriteCtx& ctx) { return load_message_meta(ctx.conn, id); }).value().value();
    // A local move put a copy into the folder (arriving) and moved it on (leaving).
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return ops::upsert_membership(ctx, m, kFolder, std::nullopt, std::nullopt, 2, false); }));
    m = job<std::optional<MessageMeta>>([&](WriteCtx& ctx) { return load_message_meta(ctx.conn, id); }).value().value();
    ASSERT_TRUE(job<bool>([&](WriteCtx& ctx) { return ops::set_membership_state(ctx, m, kFolder, 1, false); }).value());
    EXPECT_EQ(apply(kFolder, fetched(44, "c@x")).value(), id);
    EXPECT_EQ(text("SELECT state || ',' || uid FROM message_mailbox WHERE mailbox_id = 7"), "1,44");
    EXPECT_EQ(value("SELECT count(*) FROM uid_guess"), 1);
    // A later header of the same message settles the guessed membership.
    EXPECT_NE(apply(kFolder, fetched(45, "c@x")).value(), 0);
    EXPECT_EQ(value("SELECT count(*) FROM uid_guess"), 0);
    EXPECT_EQ(text("SELECT state || ',' || uid FROM message_mailbox WHERE mailbox_id = 7 AND message_id = " + std::to_string(id)), "0,44");

    // An empty Message-ID is still matched (as the empty text).
    const std::int64_t empty = apply(kInbox, fetched(2, "<>")).value();
    auto e = job<std::optional<MessageMeta>>([&](WriteCtx& ctx) { return load_message_meta(ctx.conn, empty); }).value().value();
    ASSERT_TRUE(job<bool>([&](WriteCtx& ctx) { return ops::unlink_message_mailbox(ctx, e, kInbox); }).value());
    EXPECT_EQ(apply(kFolder, fetched(50, "<>")).value(), empty);
}

TEST_F(FetchedTest, GmailIdsAndLabels) {
    auto g = fetched(1, "g@x");
    g.gm_msgid = 123;
    g.labels = std::vector<std::int64_t>{kInbox, kFolder};
    const std::int64_t id = apply(kAll, g).value();
    EXPECT_EQ(value("SELECT count(*) FROM message_mailbox"), 3);
    // The same message seen from the inbox folder adopts it.
    auto in_inbox = fetched(7, "g@x");
    in_inbox.gm_msgid = 123;
    EXPECT_EQ(apply(kInbox, in_inbox).value(), id);
    // Without a known Gmail id a new message is stored, never matched by Message-ID.
    auto other = fetched(2, "g@x");
    other.gm_msgid = 124;
    EXPECT_NE(apply(kAll, other).value(), id);
    // A label of another account is refused and changes nothing.
    auto bad = fetched(3, "h@x");
    bad.gm_msgid = 125;
    bad.labels = std::vector<std::int64_t>{kOtherInbox};
    const auto count = value("SELECT count(*) FROM message");
    auto r = apply(kAll, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "label mailbox 11 not in account 1");
    EXPECT_EQ(value("SELECT count(*) FROM message"), count);
}

TEST_F(FetchedTest, HostileUidsAndDuplicates) {
    auto h0 = fetched(0, "z0@x");
    auto hmax = fetched(4294967295u, "zmax@x");
    hmax.modseq = std::uint64_t{1} << 63;
    ASSERT_TRUE(apply(kInbox, h0));
    ASSERT_TRUE(apply(kInbox, hmax));
    EXPECT_EQ(value("SELECT max(uid) FROM message_mailbox"), 4294967295);
    // One UID twice in a batch: the second is the known message.
    auto twice = job<std::pair<std::int64_t, std::int64_t>>([&](WriteCtx& ctx) -> Expected<std::pair<std::int64_t, std::int64_t>> {
        const FetchTarget t{1, 0};
        auto a = ops::apply_fetched_header(ctx, kInbox, t, fetched(9, "d1@x"));
        if (!a) return std::unexpected(a.error());
        auto b = ops::apply_fetched_header(ctx, kInbox, t, fetched(9, "d2@x"));
        if (!b) return std::unexpected(b.error());
        return std::make_pair(*a, *b);
    });
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->first, twice->second);
}

}  // namespace
}  // namespace fm::store

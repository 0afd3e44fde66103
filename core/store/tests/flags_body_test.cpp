// Flag words, server flags, bodies and the small account and mailbox writes
// on a real store.
#include <gtest/gtest.h>

#include "store/ops/body.h"
#include "store/ops/domains.h"
#include "store/ops/flags.h"
#include "store/ops/privacy.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

class FlagsTest : public ApplyTest {
  protected:
    MessageMeta add(FetchedHeader h, std::vector<std::int64_t> boxes) {
        auto m = job<MessageMeta>([&](WriteCtx& ctx) -> Expected<MessageMeta> {
            auto r = ops::insert_message(ctx, 1, h);
            if (!r) return r;
            for (std::int64_t b : boxes) {
                if (auto u = ops::upsert_membership(ctx, *r, b, std::nullopt, std::nullopt, 0, false); !u)
                    return std::unexpected(u.error());
            }
            return r;
        });
        return m.value();
    }
    MessageMeta meta(std::int64_t id) {
        return **job<std::optional<MessageMeta>>([id](WriteCtx& ctx) { return load_message_meta(ctx.conn, id); });
    }
    std::vector<MailEvent> flags(std::int64_t id, std::uint32_t word, bool server = false) {
        MessageMeta m = meta(id);
        auto r = job<std::vector<MailEvent>>([&](WriteCtx& ctx) -> Expected<std::vector<MailEvent>> {
            auto done = server ? ops::apply_server_flags(ctx, m, word) : ops::set_message_flags(ctx, m, word);
            if (!done) return std::unexpected(done.error());
            return ctx.mail_events;
        });
        EXPECT_TRUE(r) << r.error().message();
        return r.value_or(std::vector<MailEvent>{});
    }
};

TEST_F(FlagsTest, ReadUnreadDeletedAndFlagged) {
    auto h = header("f@x", "F", 200);
    const MessageMeta m = add(h, {kInbox, kFolder});
    ASSERT_TRUE(exec_job(*store_, "UPDATE message_mailbox SET date = 300 WHERE mailbox_id = 7"));
    ASSERT_TRUE(exec_job(*store_, "UPDATE thread_mailbox SET last_date = 300 WHERE mailbox_id = 7"));
    auto ev = flags(m.id, message_flag::kSeen);
    EXPECT_EQ(value("SELECT sum(unread_count) FROM mailbox"), 0);
    EXPECT_EQ(value("SELECT sum(unread_count) FROM thread_mailbox"), 0);
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0], MailEvent::thread_touched(kInbox, m.thread_id));
    EXPECT_EQ(ev[1], MailEvent::thread_touched(kFolder, m.thread_id));
    EXPECT_EQ(ev[2], MailEvent::row_touched(200, m.id));
    EXPECT_EQ(ev[3], MailEvent::row_touched(300, m.id));
    EXPECT_TRUE(flags(m.id, message_flag::kSeen).empty());  // same word: nothing

    flags(m.id, message_flag::kSeen | message_flag::kDeleted);
    EXPECT_EQ(value("SELECT sum(total_count) FROM mailbox"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM thread_mailbox"), 0);
    EXPECT_EQ(value("SELECT message_count FROM thread"), 0);
    flags(m.id, message_flag::kSeen);
    EXPECT_EQ(value("SELECT sum(total_count) FROM mailbox"), 2);
    EXPECT_EQ(value("SELECT message_count FROM thread"), 1);

    auto fl = flags(m.id, message_flag::kSeen | message_flag::kFlagged);
    EXPECT_NE(std::find(fl.begin(), fl.end(), MailEvent::flags_changed(kInbox, 200, m.id, true)), fl.end());

    ASSERT_TRUE(exec_job(*store_, "UPDATE message SET snoozed_until = 999; UPDATE message_mailbox SET hidden = 1"));
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET total_count = 0, unread_count = 0; DELETE FROM thread_mailbox"));
    auto snoozed = flags(m.id, message_flag::kSeen);
    ASSERT_EQ(snoozed.size(), 1u);
    EXPECT_EQ(snoozed[0], MailEvent::row_touched(-999, m.id));

    auto ids = job<std::vector<std::int64_t>>([&](WriteCtx& ctx) {
        const std::vector<std::int64_t> in{m.id, 424242};
        return unread_message_ids(ctx.conn, in);
    });
    EXPECT_TRUE(ids.value().empty());
}

TEST_F(FlagsTest, ServerFlagsKeepPendingBitsAndQueueRechecks) {
    auto h = header("s@x", "S", 200);
    h.flags = message_flag::kJunk;
    h.spam_shape = kShapeServerJunk;
    h.spam_band = 1;
    const MessageMeta m = add(h, {kInbox});
    // The user just marked it read; the change (bit 1) is queued.
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO pending_flag (op_id, message_id, mask) VALUES (1, " + std::to_string(m.id) + ", 1)"));
    flags(m.id, message_flag::kJunk | message_flag::kSeen);
    flags(m.id, message_flag::kFlagged, /*server=*/true);  // no seen bit, no junk bit
    EXPECT_EQ(value("SELECT flags FROM message"), message_flag::kFlagged | message_flag::kSeen);
    EXPECT_EQ(value("SELECT count(*) FROM spam_recheck_pending WHERE account_id = 1"), 1);
    flags(m.id, message_flag::kJunk | message_flag::kSeen);
    flags(m.id, 0, true);
    EXPECT_EQ(value("SELECT count(*) FROM spam_recheck_pending"), 1);  // no second row

    // With a user decision no recheck is queued; flags still follow the server.
    ASSERT_TRUE(exec_job(*store_, "DELETE FROM spam_recheck_pending; INSERT INTO spam_cleared (message_id) VALUES (" + std::to_string(m.id) + ")"));
    flags(m.id, message_flag::kJunk | message_flag::kSeen);
    flags(m.id, message_flag::kAnswered, true);
    EXPECT_EQ(value("SELECT count(*) FROM spam_recheck_pending"), 0);
    EXPECT_EQ(value("SELECT flags FROM message"), message_flag::kAnswered | message_flag::kSeen);
}

TEST_F(FlagsTest, BodiesAndPrivacyStatistics) {
    auto h = header("b@x", "B", 200);
    h.from = MessageAddress{"", "news@mail.tracker.example"};
    h.risk_checked = true;
    const MessageMeta m = add(h, {kInbox});
    const std::string raw = "From: a\r\n\r\nbody";
    auto prepared = hash_and_compress(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    ASSERT_TRUE(prepared);
    BodyInfo info{std::string(300, 'y'), 3, 1, true};
    auto blob = job<std::int64_t>([&](WriteCtx& ctx) { return ops::store_message_body(ctx, m.id, *prepared, info); });
    ASSERT_TRUE(blob) << blob.error().message();
    EXPECT_EQ(value("SELECT blob_id FROM message"), *blob);
    EXPECT_EQ(value("SELECT body_state * 100 + index_state * 10 + index_gen FROM message"), 101);
    EXPECT_EQ(value("SELECT length(snippet) FROM message"), 256);
    EXPECT_EQ(value("SELECT count FROM privacy_stat WHERE kind = 1 AND domain = 'tracker.example'"), 3);
    EXPECT_EQ(value("SELECT sum(count) FROM privacy_stat WHERE kind IN (2, 3)"), 2);
    // A second body is not counted again but is queued for indexing again.
    BodyInfo again{std::nullopt, 5, 5, std::nullopt};
    ASSERT_TRUE(job<std::int64_t>([&](WriteCtx& ctx) { return ops::store_message_body(ctx, m.id, *prepared, again); }));
    EXPECT_EQ(value("SELECT sum(count) FROM privacy_stat"), 5);
    EXPECT_EQ(value("SELECT index_gen FROM message"), 2);
    EXPECT_EQ(value("SELECT length(snippet) FROM message"), 256);  // absent snippet keeps it
    auto missing = job<std::int64_t>([&](WriteCtx& ctx) { return ops::store_message_body(ctx, 999, *prepared, info); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "message 999");
}

TEST_F(FlagsTest, PrivacyDomainsPerDayAndSmallWrites) {
    auto day = job<std::int64_t>([](WriteCtx& ctx) -> Expected<std::int64_t> { return local_day_number(ctx.clock); }).value();
    std::string rows;
    for (int i = 0; i < 199; ++i) rows += (i ? ", (" : "(") + std::to_string(day) + ", 1, 'd" + std::to_string(i) + ".example', 1)";
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO privacy_stat (day, kind, domain, count) VALUES " + rows + ", (" + std::to_string(day) + ", 1, '', 1)"));
    EXPECT_FALSE(job<bool>([&](WriteCtx& ctx) { return privacy_domain_allowed(ctx.conn, day, "new.example"); }).value());
    EXPECT_TRUE(job<bool>([&](WriteCtx& ctx) { return privacy_domain_allowed(ctx.conn, day, "d5.example"); }).value());
    EXPECT_EQ(privacy_stat_domain(" x@Mail.Shop.CO.UK. "), "shop.co.uk");
    EXPECT_EQ(privacy_stat_domain("nobody"), "");

    ASSERT_TRUE(run([](WriteCtx& ctx) { return ops::set_mailbox_sync_state(ctx.conn, kInbox, {5, 9, 77}); }));
    ASSERT_TRUE(run([](WriteCtx& ctx) { return ops::set_mailbox_sync_state(ctx.conn, kInbox, {std::nullopt, 10, std::nullopt}); }));
    EXPECT_EQ(value("SELECT uidvalidity * 10000 + uidnext * 100 + highestmodseq FROM mailbox WHERE id = 1"), 51077);

    AccountServers s{"imap.example", 993, 1, "smtp.example", 465, 1, "me", 0, true};
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return ops::upsert_account_server(ctx.conn, ctx.caches, 1, s); }));
    s.files_sent.reset();
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return ops::upsert_account_server(ctx.conn, ctx.caches, 1, s); }));
    EXPECT_EQ(value("SELECT files_sent IS NULL FROM account_server"), 1);
    auto unknown = run([&](WriteCtx& ctx) { return ops::upsert_account_server(ctx.conn, ctx.caches, 42, s); });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "account 42");

    // Contact statistics of a removed account.
    auto h = header("c@x", "C", 1);
    h.from = MessageAddress{"", "Keep@Other.example"};
    ASSERT_TRUE(job<MessageMeta>([&](WriteCtx& ctx) { return ops::insert_message(ctx, 2, h); }));
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO contact_stat (addr) VALUES ('keep@other.example'), ('gone@x.example')"));
    ASSERT_TRUE(run([](WriteCtx& ctx) { return ops::prune_contact_stats(ctx, 1); }));
    EXPECT_EQ(value("SELECT count(*) FROM contact_stat"), 1);
    ASSERT_TRUE(exec_job(*store_, "DELETE FROM account WHERE id = 2"));
    ASSERT_TRUE(run([](WriteCtx& ctx) { return ops::prune_contact_stats(ctx, 1); }));
    EXPECT_EQ(value("SELECT count(*) FROM contact_stat"), 0);
}

}  // namespace
}  // namespace fm::store

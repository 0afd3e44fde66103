// Clearing and deleting mailboxes, orphans and UIDVALIDITY resets on a real
// store.
#include <gtest/gtest.h>

#include "store/ops/fetched.h"
#include "store/ops/mailbox_removal.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

class RemovalTest : public ApplyTest {
  protected:
    std::int64_t fetch(std::int64_t mailbox, std::uint32_t uid, std::string id, std::uint32_t flags = 0,
                       std::int64_t date = 1000) {
        auto h = header(std::move(id), "Hello", date);
        h.uid = uid;
        h.flags = flags;
        return job<std::int64_t>([=](WriteCtx& ctx) -> Expected<std::int64_t> {
                   return ops::apply_fetched_header(ctx, mailbox, {1, ctx.caches.mailboxes.at(mailbox).role}, h);
               }).value();
    }
};

TEST_F(RemovalTest, ClearingKeepsCountersExact) {
    auto empty = job<std::vector<MailEvent>>([](WriteCtx& ctx) -> Expected<std::vector<MailEvent>> {
        auto n = ops::clear_mailbox(ctx, kJunk);
        if (!n) return std::unexpected(n.error());
        EXPECT_EQ(*n, 0u);
        EXPECT_TRUE(ctx.counted_mailboxes.contains(kJunk));
        return ctx.mail_events;
    });
    EXPECT_EQ(empty.value(), std::vector<MailEvent>{MailEvent::mailbox_reset(kJunk)});

    const auto a = fetch(kFolder, 1, "a@x", 0, 100);
    auto reply = header("b@x", "Re: Hello", 200);
    reply.in_reply_to = "a@x";
    reply.uid = 2;
    const auto b = job<std::int64_t>([&](WriteCtx& ctx) { return ops::apply_fetched_header(ctx, kFolder, {1, 255}, reply); }).value();
    const auto c = fetch(kFolder, 3, "c@x", message_flag::kDeleted, 300);
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {  // a is also in the inbox
        auto m = load_message_meta(ctx.conn, a);
        if (!m) return std::unexpected(m.error());
        return ops::upsert_membership(ctx, **m, kInbox, 4, std::nullopt, 0, false);
    }));
    (void)b;
    (void)c;
    const auto events = job<std::vector<MailEvent>>([](WriteCtx& ctx) -> Expected<std::vector<MailEvent>> {
        auto n = ops::clear_mailbox(ctx, kFolder);
        if (!n) return std::unexpected(n.error());
        return ctx.mail_events;
    }).value();
    EXPECT_EQ(events.back(), MailEvent::mailbox_reset(kFolder));
    EXPECT_EQ(value("SELECT count(*) FROM message_mailbox WHERE mailbox_id = 7"), 0);
    EXPECT_EQ(value("SELECT total_count FROM mailbox WHERE id = 7"), 0);
    EXPECT_EQ(value("SELECT mailbox_count FROM message WHERE id = " + std::to_string(a)), 1);
    EXPECT_EQ(value("SELECT count(*) FROM message WHERE mailbox_count = 0"), 2);
    EXPECT_EQ(value("SELECT count(*) FROM thread_mailbox WHERE mailbox_id = 7"), 0);
}

TEST_F(RemovalTest, DeletingFixesRulesOverridesAndTheCache) {
    fetch(kFolder, 1, "a@x");
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO rule (id, name, actions_json, created_at) VALUES
  (1, 'r1', '[{"k":"move","m":7,"t":{"a":1,"p":"Projects"}},{"k":"copy","m":6}]', 0),
  (2, 'r2', 'not json', 0),
  (3, 'r3', '[{"k":"mark_read"}]', 0);
INSERT INTO role_override (account_id, role, mailbox_id, path) VALUES (1, 'archive', 7, 'Projects');
)sql"));
    auto r = job<std::pair<bool, bool>>([](WriteCtx& ctx) -> Expected<std::pair<bool, bool>> {
        if (auto d = ops::delete_mailbox(ctx, kFolder); !d) return std::unexpected(d.error());
        return std::make_pair(ctx.caches.mailboxes.contains(kFolder), ctx.changed_mailboxes.contains(kFolder));
    });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->first);
    EXPECT_TRUE(r->second);
    auto reader = read::acquire_reader(*store_);
    auto st = (*reader)->prepare("SELECT actions_json FROM rule ORDER BY id");
    ASSERT_TRUE(st);
    std::vector<std::string> rules;
    while (st->step().value_or(false)) rules.push_back(st->text(0));
    EXPECT_EQ(rules, (std::vector<std::string>{R"([{"k":"move","t":{"a":1,"p":"Projects"}},{"k":"copy","m":6}])",
                                               "not json", R"([{"k":"mark_read"}])"}));
    EXPECT_EQ(value("SELECT count(*) FROM role_override"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE id = 7"), 0);
    auto missing = run([](WriteCtx& ctx) { return ops::delete_mailbox(ctx, 404); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "mailbox 404");
    // Deleting an inbox announces the changed structure.
    auto inbox = job<std::vector<MailEvent>>([](WriteCtx& ctx) -> Expected<std::vector<MailEvent>> {
        if (auto d = ops::delete_mailbox(ctx, kOtherInbox); !d) return std::unexpected(d.error());
        return ctx.mail_events;
    });
    EXPECT_EQ(inbox.value().back(), MailEvent::bare(MailEvent::StructureChanged));
}

TEST_F(RemovalTest, OrphansAndUidValidityReset) {
    const auto id = fetch(kFolder, 7, "o@x");
    ASSERT_TRUE(exec_job(*store_, "UPDATE message SET snoozed_until = 5000, spam_band = 1"));
    // Not an orphan yet: kept.
    EXPECT_FALSE(job<bool>([&](WriteCtx& ctx) { return ops::delete_orphan_message(ctx, 1, id); }).value());
    ASSERT_TRUE(run([](WriteCtx& ctx) { return ops::reset_uidvalidity(ctx, kFolder, 99); }));
    EXPECT_EQ(value("SELECT mailbox_count FROM message"), 0);
    EXPECT_EQ(value("SELECT uidvalidity * 10 + (uidnext IS NULL) FROM mailbox WHERE id = 7"), 991);
    EXPECT_EQ(value("SELECT message_count FROM thread"), 0);
    // The next fetch re-links it under its new UID, same id, snooze kept.
    EXPECT_EQ(fetch(kFolder, 1, "o@x"), id);
    EXPECT_EQ(value("SELECT snoozed_until FROM message"), 5000);
    ASSERT_TRUE(run([](WriteCtx& ctx) { return ops::reset_uidvalidity(ctx, kFolder, 100); }));
    // Held by a queued action or another account: kept.
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO pending_op_message (op_id, message_id) VALUES (1, " + std::to_string(id) + ")"));
    EXPECT_FALSE(job<bool>([&](WriteCtx& ctx) { return ops::delete_orphan_message(ctx, 1, id); }).value());
    ASSERT_TRUE(exec_job(*store_, "DELETE FROM pending_op_message"));
    EXPECT_FALSE(job<bool>([&](WriteCtx& ctx) { return ops::delete_orphan_message(ctx, 2, id); }).value());
    auto events = job<std::vector<MailEvent>>([&](WriteCtx& ctx) -> Expected<std::vector<MailEvent>> {
        auto d = ops::delete_orphan_message(ctx, 1, id);
        if (!d) return std::unexpected(d.error());
        EXPECT_TRUE(*d);
        EXPECT_EQ(ctx.flag_updates.size(), 1u);
        return ctx.mail_events;
    }).value();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], MailEvent::review_changed(std::nullopt, id, false));
    EXPECT_EQ(events[1], MailEvent::unsnoozed(-5000, id));
    EXPECT_EQ(value("SELECT count(*) FROM address"), 0);
    EXPECT_FALSE(job<bool>([&](WriteCtx& ctx) { return ops::delete_orphan_message(ctx, 1, id); }).value());
    auto unknown = run([](WriteCtx& ctx) { return ops::reset_uidvalidity(ctx, 404, 1); });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "mailbox 404");
}

}  // namespace
}  // namespace fm::store

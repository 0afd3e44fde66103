// Removing an account on a real store: its drafts, queued operations,
// messages, folders and identity go, statistics shared with the remaining
// account stay, and the counters of the rest still hold.
#include <gtest/gtest.h>

#include "store/account_removal.h"
#include "store/accounts.h"
#include "store/ops/fetched.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

class AccountRemovalTest : public ApplyTest {
  protected:
    std::int64_t fetch(std::int64_t account, std::int64_t mailbox, std::uint32_t uid,
                       std::string id, std::string from) {
        auto h = header(std::move(id), "Hello", 1000 + uid);
        h.uid = uid;
        h.from = MessageAddress{"", std::move(from)};
        h.to = {MessageAddress{"", "friend@partner.example"}};
        return job<std::int64_t>([=](WriteCtx& ctx) -> Expected<std::int64_t> {
                   return ops::apply_fetched_header(
                       ctx, mailbox, {account, ctx.caches.mailboxes.at(mailbox).role}, h);
               })
            .value();
    }
    Expected<std::vector<StoreChange>> remove(std::int64_t account) {
        return job<std::vector<StoreChange>>(
            [account](WriteCtx& ctx) -> Expected<std::vector<StoreChange>> {
                ctx.clock = 5000;
                if (auto r = ops::delete_account(ctx, account); !r)
                    return std::unexpected(r.error());
                return ctx.store_changes;
            });
    }
};

TEST_F(AccountRemovalTest, RemovesEverythingOfTheAccountAndKeepsSharedStatistics) {
    const auto a = fetch(1, kInbox, 1, "a@x", "ana@shared.example");
    fetch(1, kSent, 2, "s@x", "me@example.com");
    fetch(1, kFolder, 3, "o@x", "only@one.example");
    const auto b = fetch(2, kOtherInbox, 1, "b@x", "ana@shared.example");
    auto seeded = exec_job(*store_, R"sql(
INSERT INTO identity (id, account_id, name, address, is_default) VALUES (1, 1, 'Me', 'me@example.com', 1),
  (2, 2, 'O', 'other@example.org', 1);
INSERT INTO draft (id, account_id, identity_id, message_id_hdr, created_at, updated_at, outbox_state)
  VALUES (1, 1, 1, 'd1@x', 0, 0, 1), (2, 2, 2, 'd2@x', 0, 0, 0);
INSERT INTO draft_attachment (draft_id, blob_id, filename, mime_type, size) VALUES (1, 1, 'a', 'b', 1), (2, 1, 'c', 'd', 1);
INSERT INTO draft_signature_image (draft_id, content_id) VALUES (1, 'x'), (2, 'y');
INSERT INTO draft_server_delete (account_id, mailbox_id, uid, message_id_hdr, created_at) VALUES (1, 3, 1, 'z@x', 0);
INSERT OR REPLACE INTO contact_stat (addr, received_count) VALUES ('ana@shared.example', 2), ('only@one.example', 1),
  ('friend@partner.example', 1);
INSERT INTO account_server (account_id, imap_host, imap_port, imap_security, smtp_host, smtp_port,
                            smtp_security, username, auth) VALUES (1, 'h', 993, 0, 's', 465, 0, 'u', 0);
INSERT INTO pending_op (id, account_id, kind, payload_json, created_at, group_id) VALUES
  (1, 1, 1, '{"op":"Flags","mailbox":1,"messages":[1],"add":4,"remove":0}', 0, 3),
  (2, 2, 5, '{"op":"Append","to":11,"message":1}', 0, NULL),
  (3, 2, 1, '{"op":"Flags","mailbox":11,"messages":[4],"add":1,"remove":0}', 0, NULL);
UPDATE pending_op SET blocked_by = 1 WHERE id = 2;
INSERT INTO pending_op_message (op_id, message_id) VALUES (1, 1), (2, 1), (3, 4);
INSERT INTO pending_flag (op_id, message_id, mask) VALUES (1, 1, 4), (3, 4, 1);
)sql");
    ASSERT_TRUE(seeded.has_value()) << seeded.error().message();
    ASSERT_EQ(a, 1);
    ASSERT_EQ(b, 4);

    auto changes = remove(1);
    ASSERT_TRUE(changes.has_value()) << changes.error().message();
    EXPECT_EQ(*changes, (std::vector<StoreChange>{StoreChange::drafts_changed(),
                                                  StoreChange::outbox_changed(),
                                                  StoreChange::reminders_changed()}));
    for (const char* table :
         {"message WHERE account_id = 1", "mailbox WHERE account_id = 1",
          "identity WHERE account_id = 1", "draft WHERE account_id = 1",
          "draft_attachment WHERE draft_id = 1", "draft_signature_image WHERE draft_id = 1",
          "draft_server_delete", "account WHERE id = 1", "account_server",
          "thread WHERE account_id = 1", "thread_ref WHERE account_id = 1",
          "address WHERE message_id < 4", "message_mailbox WHERE mailbox_id < 10",
          "pending_op WHERE id < 3", "pending_op_message WHERE op_id < 3",
          "pending_flag WHERE op_id < 3"}) {
        EXPECT_EQ(value(std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
    // The other account's own queue, drafts and mail stay.
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM draft_attachment"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM message"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM contact_stat WHERE addr = 'ana@shared.example'"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM contact_stat WHERE addr = 'only@one.example'"), 0);
    EXPECT_EQ(value("SELECT last_id FROM account_id_floor WHERE id = 1"), 1);
    EXPECT_EQ(value("SELECT scrub_due_at FROM storage_state"), 5000);
    EXPECT_EQ(value("SELECT scrub_until FROM storage_state"), 5000 + 86401);
    EXPECT_EQ(value("SELECT account_deletions FROM storage_state"), 1);
    EXPECT_EQ(counter_mismatches(*store_), "");

    // Removing the last account empties the statistics; a second removal is not_found.
    ASSERT_TRUE(remove(2));
    EXPECT_EQ(value("SELECT count(*) FROM contact_stat"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM correspondent_domain"), 0);
    EXPECT_EQ(value("SELECT account_deletions FROM storage_state"), 2);
    auto again = remove(2);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code(), ErrorCode::NotFound);
    EXPECT_EQ(again.error().message(), "account 2");
}

TEST_F(AccountRemovalTest, SharedStatisticsSurviveWhateverTheLetterCase) {
    fetch(1, kInbox, 1, "a@x", "\xc3\x84NNE@Shared.example");  // ÄNNE
    fetch(2, kOtherInbox, 1, "b@x", "\xc3\x84nne@shared.EXAMPLE");
    ASSERT_EQ(value("SELECT count(*) FROM contact_stat WHERE addr = '\xc3\xa4nne@shared.example'"),
              1);
    ASSERT_TRUE(remove(1));
    EXPECT_EQ(value("SELECT count(*) FROM contact_stat WHERE addr = '\xc3\xa4nne@shared.example'"),
              1);
}

TEST_F(AccountRemovalTest, TheJobKeepsTheWriterCachesInStep) {
    fetch(1, kInbox, 1, "a@x", "ana@shared.example");
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO pending_op (id, account_id, kind, payload_json, created_at) VALUES
  (1, 1, 1, '{"op":"Flags","mailbox":1,"messages":[1],"add":4,"remove":0}', 0);
INSERT INTO pending_flag (op_id, message_id, mask) VALUES (1, 1, 4);
)sql"));
    auto facts = job<std::vector<bool>>([](WriteCtx& ctx) -> Expected<std::vector<bool>> {
        if (ctx.caches.pending_flags.empty())
            return std::unexpected(CoreError::internal("no mask"));
        if (auto r = ops::delete_account(ctx, 1); !r) return std::unexpected(r.error());
        bool folders_left = false;
        for (const auto& [id, box] : ctx.caches.mailboxes)
            folders_left = folders_left || box.account_id == 1;
        bool reset_events = false;
        for (const MailEvent& e : ctx.mail_events)
            reset_events =
                reset_events || (e.kind == MailEvent::MailboxReset && e.words[0] == kInbox);
        return std::vector<bool>{folders_left,
                                 ctx.caches.account_is_local.contains(1),
                                 ctx.caches.own_addresses.contains("me@example.com"),
                                 ctx.caches.pending_flags.empty(),
                                 ctx.changed_mailboxes.contains(kInbox),
                                 reset_events,
                                 ctx.woken(Wake::Index),
                                 ctx.flag_updates == std::vector<FlagUpdate>{FlagUpdate{2, 0, 1}}};
    });
    ASSERT_TRUE(facts.has_value()) << facts.error().message();
    EXPECT_EQ(*facts, (std::vector<bool>{false, false, false, true, true, true, true, true}));
}

TEST_F(AccountRemovalTest, AFailureRollsTheWholeRemovalBack) {
    fetch(1, kInbox, 1, "a@x", "ana@shared.example");
    ASSERT_TRUE(exec_job(*store_,
                         "INSERT INTO pending_op (id, account_id, kind, payload_json, created_at) "
                         "VALUES (1, 1, 1, '{\"op\":\"Bogus\"}', 0)"));
    auto r = remove(1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(value("SELECT count(*) FROM account WHERE id = 1"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM message"), 1);
    EXPECT_EQ(value("SELECT account_deletions FROM storage_state"), 0);
}

}  // namespace
}  // namespace fm::store

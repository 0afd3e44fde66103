// Account rows on a real store: adding and re-adding accounts, the local
// account, identities and own addresses, the settings edit with its check of
// the groups a server change would drop, and the reset that follows.
#include <gtest/gtest.h>

#include <algorithm>

#include "store/account_removal.h"
#include "store/accounts.h"
#include "store/ops/fetched.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

std::string read_text(const Store& store, const std::string& sql) {
    auto reader = read::acquire_reader(store);
    auto st = (*reader)->prepare(sql);
    EXPECT_TRUE(st.has_value()) << sql;
    if (!st) return "<error>";
    auto row = st->step();
    return row && *row ? st->text(0) : std::string("<none>");
}

// Jobs here keep the writer's caches as the code under test leaves them.
class AccountsTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        store_.emplace(open_store());
    }
    void TearDown() override {
        store_.reset();
        StoreTest::TearDown();
    }
    template <typename T>
    Expected<T> job(std::function<Expected<T>(WriteCtx&)> body) {
        return wait_reply_blocking(submit_job<T>(
            *store_, Durability::normal(), false,
            [body = std::move(body)](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<T>> {
                auto r = body(ctx);
                if (!r) return std::unexpected(std::move(r.error()));
                return JobStep<T>::done(std::move(*r));
            }));
    }
    std::int64_t add(AccountRecord r) {
        auto id = wait_reply_blocking(upsert_account(*store_, std::move(r)));
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message());
        return id.value_or(-1);
    }
    static AccountRecord record(std::string address, std::string name = "Me") {
        AccountRecord r;
        r.display_name = "Work";
        r.address = std::move(address);
        r.sender_name = std::move(name);
        r.provider = "imap";
        r.color = 3;
        r.offline_window_days = 30;
        r.auth_kind = 1;
        r.in_unified = true;
        return r;
    }
    std::int64_t value(const std::string& sql) { return read_int(*store_, sql); }
    std::string text(const std::string& sql) { return read_text(*store_, sql); }
    // The StructureChanged events an upsert notes in its own job.
    std::size_t unified_events(AccountRecord r) {
        return job<std::size_t>([r](WriteCtx& ctx) -> Expected<std::size_t> {
                   auto id = ops::upsert_account(ctx, r);
                   if (!id) return std::unexpected(id.error());
                   return static_cast<std::size_t>(std::count_if(
                       ctx.mail_events.begin(), ctx.mail_events.end(),
                       [](const MailEvent& e) { return e.kind == MailEvent::StructureChanged; }));
               })
            .value();
    }

    std::optional<Store> store_;
};

TEST_F(AccountsTest, ReAddingKeepsIdentityAndOverwritesTheRow) {
    const auto id = add(record("me@example.com", "Me Myself"));
    EXPECT_EQ(id, 1);
    ASSERT_TRUE(exec_job(*store_, "UPDATE account SET created_at = 77 WHERE id = 1"));
    AccountRecord again = record("me@example.com", "Someone Else");
    again.display_name = "Renamed";
    again.color = 9;
    again.provider = "gmail";
    again.in_unified = false;
    again.offline_window_days = 365;
    again.auth_kind = 2;
    EXPECT_EQ(add(again), id);
    EXPECT_EQ(value("SELECT count(*) FROM account"), 1);
    EXPECT_EQ(
        text(
            "SELECT display_name || '|' || color || '|' || provider || '|' || in_unified || '|' || "
            "offline_window_days || '|' || auth_kind || '|' || created_at FROM account"),
        "Renamed|9|gmail|0|365|2|77");
    EXPECT_EQ(value("SELECT count(*) FROM identity"), 1);
    EXPECT_EQ(text("SELECT name FROM identity"), "Me Myself");
    EXPECT_EQ(value("SELECT is_default FROM identity"), 1);
}

TEST_F(AccountsTest, UnifiedInboxChangeIsNotedOnlyWhenItChanges) {
    EXPECT_EQ(unified_events(record("a@example.com")), 1u);  // new account
    EXPECT_EQ(unified_events(record("a@example.com")), 0u);  // unchanged flag
    AccountRecord off = record("a@example.com");
    off.in_unified = false;
    EXPECT_EQ(unified_events(off), 1u);
}

TEST_F(AccountsTest, SenderNameEqualToTheAddressIsStoredEmpty) {
    struct Case {
        const char* address;
        const char* name;
        const char* stored;
    };
    const Case cases[] = {{"Ana@Example.COM", "ana@example.com", ""},
                          {"bo@example.com", "Bo", "Bo"},
                          {"\xc3\xa4@example.com", "\xc3\x84@example.com", "\xc3\x84@example.com"},
                          {"cy@example.com", " cy@example.com", " cy@example.com"}};
    for (const Case& c : cases) {
        const auto id = add(record(c.address, c.name));
        EXPECT_EQ(text("SELECT name FROM identity WHERE account_id = " + std::to_string(id)),
                  c.stored)
            << c.address;
    }
}

TEST_F(AccountsTest, IdsAreNeverHandedOutTwice) {
    EXPECT_EQ(add(record("a@example.com")), 1);
    EXPECT_EQ(add(record("b@example.com")), 2);
    ASSERT_TRUE(wait_reply_blocking(delete_account(*store_, 2)));
    EXPECT_EQ(add(record("c@example.com")), 3);
    // Re-adding the removed address is a new account above the floor.
    EXPECT_EQ(add(record("b@example.com")), 4);
    ASSERT_TRUE(wait_reply_blocking(delete_account(*store_, 4)));
    ASSERT_TRUE(wait_reply_blocking(delete_account(*store_, 3)));
    auto local = wait_reply_blocking(ensure_local_account(*store_));
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(*local, 5);
}

TEST_F(AccountsTest, LocalAccountIsCreatedOnce) {
    add(record("a@example.com"));
    auto first = wait_reply_blocking(submit_ensure_local_account(*store_));
    auto second = wait_reply_blocking(submit_ensure_local_account(*store_));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, 2);
    EXPECT_EQ(*second, 2);
    EXPECT_EQ(value("SELECT count(*) FROM account WHERE kind = 1"), 1);
    EXPECT_EQ(text("SELECT display_name || '|' || address || '|' || in_unified FROM account WHERE "
                   "kind = 1"),
              "||0");
    auto kind = job<bool>(
        [](WriteCtx& ctx) { return lookup_account_kind(ctx.caches.account_is_local, 2); });
    EXPECT_EQ(kind.value(), true);
    // A kind-1 record through the account insert lands on the same row, address dropped.
    AccountRecord r = record("x@example.com");
    r.kind = kAccountKindLocal;
    EXPECT_EQ(add(r), 2);
    EXPECT_EQ(value("SELECT count(*) FROM identity WHERE account_id = 2"), 0);
}

TEST_F(AccountsTest, OwnAddressesEnterTheCacheLowerCasedWithIcu) {
    add(record("\xc3\x84NNE@Example.COM"));  // ÄNNE
    auto own = job<bool>([](WriteCtx& ctx) -> Expected<bool> {
        return ctx.caches.own_addresses.contains("\xc3\xa4nne@example.com");
    });
    EXPECT_TRUE(own.value());
}

TEST_F(AccountsTest, AFailedAddLeavesNothingBehind) {
    add(record("a@example.com"));
    auto r = job<std::int64_t>([](WriteCtx& ctx) -> Expected<std::int64_t> {
        auto id = ops::upsert_account(ctx, record("b@example.com"));
        if (!id) return id;
        return std::unexpected(CoreError::internal("later step failed"));
    });
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(value("SELECT count(*) FROM account"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM identity"), 1);
    auto cached = job<bool>([](WriteCtx& ctx) -> Expected<bool> {
        return ctx.caches.account_is_local.size() == 1 &&
               !ctx.caches.own_addresses.contains("b@example.com");
    });
    EXPECT_TRUE(cached.value());
}

// ---- settings update ----

class AccountUpdateTest : public AccountsTest {
  protected:
    void SetUp() override {
        AccountsTest::SetUp();
        account_ = add(record("me@example.com"));
        other_ = add(record("other@example.org"));
        ASSERT_TRUE(wait_reply_blocking(set_account_servers(*store_, account_, servers())));
    }
    static AccountServers servers() {
        AccountServers s;
        s.imap_host = "imap.example.com";
        s.imap_port = 993;
        s.smtp_host = "smtp.example.com";
        s.smtp_port = 465;
        s.username = "me";
        s.auth = 1;
        s.files_sent = true;
        return s;
    }
    static AccountSettingsUpdate edit(std::optional<AccountServers> s = std::nullopt) {
        AccountSettingsUpdate u;
        u.display_name = "  Work  ";
        u.sender_name = " Me ";
        u.color = 4;
        u.in_unified = true;
        u.offline_window_days = 60;
        u.servers = std::move(s);
        return u;
    }
    Expected<AccountUpdateOutcome> update(AccountSettingsUpdate u, std::uint32_t accepted,
                                          std::int64_t id = 0) {
        return wait_reply_blocking(
            update_account_settings(*store_, id ? id : account_, std::move(u), accepted));
    }
    // Three groups: a grouped pair, an ungrouped flag change, and an Append of
    // the other account that waits on one of them.
    void queue_three_groups() {
        ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO mailbox (id, account_id, path, delimiter, role, uidvalidity, uidnext, highestmodseq)
  VALUES (1, 1, 'INBOX', '/', 'inbox', 7, 8, 9), (2, 1, 'Sent', '/', 'sent', 7, 8, 9),
         (11, 2, 'INBOX', '/', 'inbox', 5, 5, 5);
INSERT INTO pending_op (id, account_id, kind, payload_json, created_at, group_id, blocked_by) VALUES
  (1, 1, 1, '{"op":"Flags","mailbox":1,"messages":[],"add":1,"remove":0}', 0, 40, NULL),
  (2, 1, 1, '{"op":"Flags","mailbox":1,"messages":[],"add":4,"remove":0}', 0, 40, NULL),
  (3, 1, 1, '{"op":"Flags","mailbox":1,"messages":[],"add":2,"remove":0}', 0, NULL, NULL),
  (4, 2, 5, '{"op":"Append","to":11,"message":1}', 0, NULL, 2);
)sql"));
        ASSERT_TRUE(job<bool>([](WriteCtx& ctx) -> Expected<bool> {
            auto c = load_writer_caches(ctx.conn);
            if (!c) return std::unexpected(c.error());
            ctx.caches = std::move(*c);
            return true;
        }));
    }

    std::int64_t account_ = 0;
    std::int64_t other_ = 0;
};

TEST_F(AccountUpdateTest, RefusalsChangeNothing) {
    struct Case {
        const char* label;
        AccountSettingsUpdate update;
        std::int64_t id;
        ErrorCode code;
        std::string message;
        std::string reason;
    };
    auto blank = edit();
    blank.display_name = " \t ";
    auto bad_host = edit(servers());
    bad_host.servers->imap_host = "imap example.com";
    auto no_user = edit(servers());
    no_user.servers->username = "  ";
    auto smtp0 = edit(servers());
    smtp0.servers->smtp_port = 0;
    const std::int64_t local = wait_reply_blocking(ensure_local_account(*store_)).value();
    const Case cases[] = {
        {"blank name", blank, 0, ErrorCode::InvalidArgument, "empty account name", "name"},
        {"bad host", bad_host, 0, ErrorCode::InvalidArgument, "bad IMAP host", "imap_host"},
        {"no user", no_user, 0, ErrorCode::InvalidArgument, "empty user name", "username"},
        {"smtp port", smtp0, 0, ErrorCode::InvalidArgument, "SMTP port 0", "smtp_port"},
        {"local", edit(), local, ErrorCode::InvalidArgument, "settings of the local account",
         "not_imap"},
        {"unknown", edit(), 99, ErrorCode::NotFound, "account 99", ""},
    };
    for (const Case& c : cases) {
        auto r = update(c.update, 100, c.id);
        ASSERT_FALSE(r.has_value()) << c.label;
        EXPECT_EQ(r.error().code(), c.code) << c.label;
        EXPECT_EQ(r.error().message(), c.message) << c.label;
        if (c.reason.empty()) {
            EXPECT_TRUE(r.error().params().empty()) << c.label;
        } else {
            ASSERT_EQ(r.error().params().size(), 1u) << c.label;
            EXPECT_EQ(std::get<std::string>(*r.error().param("reason")), c.reason) << c.label;
        }
    }
    EXPECT_EQ(text("SELECT display_name FROM account WHERE id = 1"), "Work");
    EXPECT_EQ(text("SELECT imap_host FROM account_server WHERE account_id = 1"),
              "imap.example.com");
}

TEST_F(AccountUpdateTest, StoresTheEditTrimmedAndFollowsTheUnifiedFlag) {
    auto u = edit();
    u.sender_name = " ME@example.COM ";
    auto r = update(u, 0);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, (AccountUpdateOutcome{0, false, false}));
    EXPECT_EQ(text("SELECT display_name || '|' || color || '|' || offline_window_days FROM account "
                   "WHERE id = 1"),
              "Work|4|60");
    EXPECT_EQ(text("SELECT name FROM identity WHERE account_id = 1"), "");
    ASSERT_TRUE(update(edit(), 0));
    EXPECT_EQ(text("SELECT name FROM identity WHERE account_id = 1"), "Me");

    auto unified_event = [&](bool flag) {
        return job<bool>([this, flag](WriteCtx& ctx) -> Expected<bool> {
                   auto u = edit();
                   u.in_unified = flag;
                   auto r = ops::update_account_settings(ctx, account_, u, 0);
                   if (!r) return std::unexpected(r.error());
                   return std::any_of(
                       ctx.mail_events.begin(), ctx.mail_events.end(),
                       [](const MailEvent& e) { return e.kind == MailEvent::StructureChanged; });
               })
            .value();
    };
    EXPECT_FALSE(unified_event(true));
    EXPECT_TRUE(unified_event(false));
}

TEST_F(AccountUpdateTest, AccountWithoutIdentityGetsOne) {
    ASSERT_TRUE(exec_job(*store_, "DELETE FROM identity WHERE account_id = 1"));
    ASSERT_TRUE(update(edit(), 0));
    EXPECT_EQ(text("SELECT name || '|' || address || '|' || is_default FROM identity WHERE "
                   "account_id = 1"),
              "Me|me@example.com|1");
}

TEST_F(AccountUpdateTest, ServerChangesWithAndWithoutReset) {
    queue_three_groups();
    struct Case {
        const char* label;
        void (*change)(AccountServers&);
        bool changed;
        bool reset;
    };
    const Case cases[] = {
        {"same", [](AccountServers&) {}, false, false},
        {"smtp port", [](AccountServers& s) { s.smtp_port = 587; }, true, false},
        {"host case", [](AccountServers& s) { s.imap_host = "IMAP.Example.com"; }, true, false},
        {"files sent", [](AccountServers& s) { s.files_sent.reset(); }, true, false},
    };
    for (const Case& c : cases) {
        AccountServers s = servers();
        c.change(s);
        auto r = update(edit(s), 0);
        ASSERT_TRUE(r.has_value()) << c.label << ": " << r.error().message();
        EXPECT_EQ(r->servers_changed, c.changed) << c.label;
        EXPECT_EQ(r->sync_reset, c.reset) << c.label;
        ASSERT_TRUE(update(edit(servers()), 0)) << c.label;  // back to the start
    }
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), 4);
    EXPECT_EQ(value("SELECT smtp_port FROM account_server WHERE account_id = 1"), 465);

    // No stored settings yet: stored, and nothing to reset.
    auto fresh = update(edit(servers()), 0, other_);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(*fresh, (AccountUpdateOutcome{0, true, false}));
}

TEST_F(AccountUpdateTest, TooFewAcceptedDropsRefuseTheReset) {
    queue_three_groups();
    auto s = servers();
    s.username = "Me";  // user names differ by case: another login
    EXPECT_EQ(read::dropped_group_count(*store_, account_).value(), 3u);
    auto moved = servers();
    moved.imap_host = "imap.elsewhere.example";
    auto host_refused = update(edit(moved), 0);
    ASSERT_FALSE(host_refused.has_value());
    EXPECT_EQ(std::get<std::uint64_t>(*host_refused.error().param("count")), 3u);
    auto refused = update(edit(s), 2);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "pending actions would be dropped");
    EXPECT_EQ(std::get<std::string>(*refused.error().param("reason")), "pending_actions");
    EXPECT_EQ(std::get<std::uint64_t>(*refused.error().param("count")), 3u);
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), 4);
    EXPECT_EQ(text("SELECT username FROM account_server WHERE account_id = 1"), "me");

    auto done = update(edit(s), 3);
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(*done, (AccountUpdateOutcome{3, true, true}));
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE account_id = 1 AND uidvalidity IS NULL AND "
                    "uidnext IS "
                    "NULL AND highestmodseq IS NULL"),
              2);
    EXPECT_EQ(value("SELECT uidvalidity FROM mailbox WHERE id = 11"), 5);
    EXPECT_EQ(text("SELECT username FROM account_server WHERE account_id = 1"), "Me");
}

TEST_F(AccountUpdateTest, EnablingFollowsTheAccountSwitchRules) {
    const std::int64_t local = wait_reply_blocking(ensure_local_account(*store_)).value();
    auto refused = wait_reply_blocking(set_account_enabled(*store_, local, false));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "not an IMAP account");
    EXPECT_EQ(std::get<std::string>(*refused.error().param("reason")), "not_imap");
    auto unknown = wait_reply_blocking(set_account_enabled(*store_, 99, false));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().code(), ErrorCode::NotFound);

    auto events = [&](bool on) {
        return job<std::size_t>([this, on](WriteCtx& ctx) -> Expected<std::size_t> {
                   if (auto r = ops::set_account_enabled(ctx, account_, on); !r)
                       return std::unexpected(r.error());
                   return ctx.mail_events.size() + ctx.changed_mailboxes.size();
               })
            .value();
    };
    EXPECT_EQ(events(true), 0u);  // already enabled: nothing announced
    EXPECT_GT(events(false), 0u);
    EXPECT_EQ(value("SELECT enabled FROM account WHERE id = 1"), 0);
    EXPECT_EQ(value("SELECT enabled FROM account WHERE id = 2"), 1);
    ASSERT_TRUE(wait_reply_blocking(set_account_enabled(*store_, account_, true)));
    EXPECT_EQ(value("SELECT enabled FROM account WHERE id = 1"), 1);
}

// ---- the reset and its count ----

class ResetTest : public ApplyTest {
  protected:
    std::string text(const std::string& sql) { return read_text(*store_, sql); }
    Expected<std::uint64_t> count(std::int64_t account) {
        return job<std::uint64_t>(
            [account](WriteCtx& ctx) { return count_dropped_groups(ctx.conn, account); });
    }
};

TEST_F(ResetTest, CountFollowsChainsGroupsAndSentCopies) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO message (id, account_id, thread_id, date, message_id_hdr) VALUES (50, 1, 0, 0, 's@x');
INSERT INTO sent_local (message_id, account_id, message_id_hdr, created_at) VALUES (50, 1, 's@x', 0);
INSERT INTO pending_op (id, account_id, kind, payload_json, created_at, group_id, blocked_by) VALUES
  (1, 1, 2, '{"op":"Move","from":1,"to":7,"messages":[]}', 0, 9, NULL),
  (2, 1, 4, '{"op":"Expunge","mailbox":1,"messages":[]}', 0, 9, 1),
  (3, 2, 5, '{"op":"Append","to":11,"message":50}', 0, 9, 2),
  (4, 1, 5, '{"op":"Append","to":2,"message":50}', 0, NULL, NULL),
  (5, 1, 5, '{"op":"Append","to":2,"message":50}', 0, 12, NULL),
  (6, 2, 1, '{"op":"Flags","mailbox":11,"messages":[],"add":1,"remove":0}', 0, NULL, NULL);
INSERT INTO pending_op_message (op_id, message_id) VALUES (3, 50), (4, 50), (5, 50);
)sql"));
    // The chain 1-2-3 (account 2's Append included) is one group; the
    // ungrouped sent-copy Append is left out; the grouped one counts.
    EXPECT_EQ(count(1).value(), 2u);
    EXPECT_EQ(count(2).value(), 2u);  // its Append (group 9) and its flag change
    EXPECT_EQ(count(99).value(), 0u);
    ASSERT_TRUE(run([](WriteCtx& ctx) { return reset_account_server_state(ctx, 1); }));
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), 1);
    EXPECT_EQ(value("SELECT id FROM pending_op"), 6);
    EXPECT_EQ(value("SELECT count(*) FROM pending_op_message"), 0);
}

TEST_F(ResetTest, ResetDetachesDraftsAndReplansSentCopies) {
    const std::int64_t now = 1'700'000'000;
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO identity (id, account_id, name, address, is_default) VALUES (1, 1, 'Me', 'me@example.com', 1);
INSERT INTO draft (id, account_id, identity_id, message_id_hdr, created_at, updated_at, server_mailbox,
                   server_uid, server_uidvalidity, server_dirty, server_due) VALUES
  (1, 1, 1, 'd1@x', 0, 0, 3, 10, 7, 1, 1699996400),
  (2, 1, 1, 'd2@x', 0, 0, 3, 11, 7, 0, NULL),
  (3, 1, 1, 'd3@x', 0, 0, 3, 12, 7, 1, NULL),
  (4, 1, 1, 'd4@x', 0, 0, NULL, NULL, NULL, 0, NULL);
INSERT INTO draft_server_delete (account_id, mailbox_id, uid, message_id_hdr, created_at) VALUES
  (1, 3, 5, 'old@x', 0), (2, 11, 6, 'keep@x', 0);
INSERT INTO message (id, account_id, thread_id, date, message_id_hdr) VALUES (60, 1, 0, 0, 'a@x'), (61, 2, 0, 0, 'b@x');
INSERT INTO sent_local (message_id, account_id, message_id_hdr, created_at, append_sent) VALUES
  (60, 1, 'a@x', 0, 1), (61, 2, 'b@x', 0, 1);
INSERT INTO account_server (account_id, imap_host, imap_port, imap_security, smtp_host, smtp_port,
                            smtp_security, username, auth, files_sent) VALUES
  (1, 'h', 993, 0, 's', 465, 0, 'u', 0, 1);
)sql"));
    auto changes =
        job<std::vector<StoreChange>>([now](WriteCtx& ctx) -> Expected<std::vector<StoreChange>> {
            ctx.clock = now;
            if (auto r = reset_account_server_state(ctx, 1); !r) return std::unexpected(r.error());
            return ctx.store_changes;
        });
    ASSERT_TRUE(changes.has_value()) << changes.error().message();
    EXPECT_EQ(*changes, std::vector<StoreChange>{StoreChange::drafts_need_server_sync()});
    EXPECT_EQ(value("SELECT server_due FROM draft WHERE id = 1"), 1699996400);  // earlier due kept
    EXPECT_EQ(value("SELECT server_due FROM draft WHERE id = 2"), now);
    EXPECT_EQ(value("SELECT server_due FROM draft WHERE id = 3"), now);
    EXPECT_EQ(
        value("SELECT count(*) FROM draft WHERE server_mailbox IS NULL AND server_uid IS NULL AND "
              "server_uidvalidity IS NULL AND server_dirty = 1 AND id < 4"),
        3);
    EXPECT_EQ(value("SELECT server_dirty FROM draft WHERE id = 4"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM draft_server_delete"), 1);
    EXPECT_EQ(value("SELECT append_sent FROM sent_local WHERE message_id = 60"), 0);
    EXPECT_EQ(value("SELECT append_sent FROM sent_local WHERE message_id = 61"), 1);

    ASSERT_TRUE(exec_job(*store_, "UPDATE account_server SET files_sent = 0"));
    ASSERT_TRUE(run([](WriteCtx& ctx) { return reset_account_server_state(ctx, 1); }));
    EXPECT_EQ(value("SELECT append_sent FROM sent_local WHERE message_id = 60"), 1);
    ASSERT_TRUE(exec_job(
        *store_,
        "UPDATE account_server SET files_sent = NULL; UPDATE sent_local SET append_sent = 7"));
    auto quiet = job<std::size_t>([](WriteCtx& ctx) -> Expected<std::size_t> {
        if (auto r = reset_account_server_state(ctx, 2); !r) return std::unexpected(r.error());
        if (auto r = reset_account_server_state(ctx, 1); !r) return std::unexpected(r.error());
        return ctx.store_changes.size();
    });
    EXPECT_EQ(quiet.value(), 1u);  // account 2's pending draft deletion went
    EXPECT_EQ(value("SELECT min(append_sent) FROM sent_local"), 7);
}

TEST_F(ResetTest, ResetEmptiesTheAccountsFoldersAndKeepsTheCounters) {
    for (std::uint32_t uid = 1; uid <= 3; ++uid) {
        for (const std::int64_t box : {kInbox, kFolder, kOtherInbox}) {
            auto h = header("r" + std::to_string(box) + "-" + std::to_string(uid) + "@x", "Hi",
                            100 + uid);
            h.uid = uid;
            ASSERT_TRUE(job<std::int64_t>([=](WriteCtx& ctx) {
                return ops::apply_fetched_header(
                    ctx, box,
                    {ctx.caches.mailboxes.at(box).account_id, ctx.caches.mailboxes.at(box).role},
                    h);
            }));
        }
    }
    ASSERT_TRUE(
        exec_job(*store_, "UPDATE mailbox SET uidvalidity = 5, uidnext = 9, highestmodseq = 77"));
    ASSERT_TRUE(run([](WriteCtx& ctx) { return reset_account_server_state(ctx, 1); }));
    EXPECT_EQ(
        value(
            "SELECT count(*) FROM message_mailbox mm JOIN mailbox b ON b.id = mm.mailbox_id WHERE "
            "b.account_id = 1"),
        0);
    EXPECT_EQ(value("SELECT count(*) FROM message_mailbox WHERE mailbox_id = 11"), 3);
    EXPECT_EQ(
        value("SELECT count(*) FROM mailbox WHERE account_id = 1 AND uidvalidity IS NOT NULL"), 0);
    EXPECT_EQ(value("SELECT uidvalidity FROM mailbox WHERE id = 11"), 5);
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE account_id = 1"), 8);  // folder rows stay
    EXPECT_EQ(counter_mismatches(*store_), "");
}

TEST_F(ResetTest, DroppedFolderOperationsAreSettled) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO mailbox (id, account_id, path, delimiter, server_state, server_path) VALUES
  (20, 1, 'Jobs', '/', 2, 'Work'), (21, 1, 'Jobs/2024', '/', 2, 'Work/2024'),
  (22, 1, 'Jobs/New', '/', 1, NULL), (23, 1, 'Gone', '/', 3, NULL), (24, 1, 'Jobsite', '/', 2, 'Site');
INSERT INTO role_override (account_id, role, mailbox_id, path) VALUES (1, 'archive', 21, 'Jobs/2024');
INSERT INTO pending_op (id, account_id, kind, payload_json, created_at) VALUES
  (1, 1, 8, '{"op":"RenameMailbox","mailbox":20,"from":"Work","to":"Jobs"}', 0),
  (2, 1, 7, '{"op":"CreateMailbox","mailbox":22}', 0),
  (3, 1, 9, '{"op":"DeleteMailbox","mailbox":23,"path":"Gone"}', 0),
  (4, 1, 7, '{"op":"CreateMailbox","mailbox":7}', 0);
)sql"));
    ASSERT_TRUE(run([](WriteCtx& ctx) { return actions::cancel_account_ops(ctx, 1); }));
    EXPECT_EQ(text("SELECT group_concat(path || ':' || server_state, ',') FROM (SELECT path, "
                   "server_state FROM "
                   "mailbox WHERE id >= 20 ORDER BY id)"),
              "Work:0,Work/2024:0,Gone:0,Jobsite:2");
    EXPECT_EQ(text("SELECT path FROM role_override WHERE mailbox_id = 21"), "Work/2024");
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE id = 7"), 1);  // settled already: kept
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), 0);

    ASSERT_TRUE(exec_job(*store_,
                         "INSERT INTO pending_op (id, account_id, kind, payload_json, created_at) "
                         "VALUES (9, 1, 1, 'not json', 0)"));
    auto bad = run([](WriteCtx& ctx) { return actions::cancel_account_ops(ctx, 1); });
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message().rfind("op payload: ", 0), 0u) << bad.error().message();
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), 1);
}

}  // namespace
}  // namespace fm::store

// Account, mailbox-set and transactional summary reads over a real store.
#include <gtest/gtest.h>

#include "store/read_frame.h"
#include "store/views/account_reads.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

class AccountReadsTest : public ApplyTest {
  protected:
    template <typename Body>
    auto on_reader(Body&& body) {
        return read::with_reader(*store_, std::forward<Body>(body));
    }
};

TEST_F(AccountReadsTest, AccountServersMapTheirStoredCodes) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO account_server (account_id, imap_host, imap_port, imap_security, smtp_host, smtp_port,
  smtp_security, username, auth, files_sent) VALUES
  (1, 'imap.example.com', 65536 + 993, 2, 'smtp.example.com', 587, 1, 'me', 7, NULL),
  (2, 'i', 143, 1, 's', 25, 0, 'u', 2, 5);)sql"));
    auto one = on_reader([](Connection& c) { return account_servers(c, 1); });
    ASSERT_TRUE(one) << one.error().message();
    ASSERT_TRUE(one->has_value());
    EXPECT_EQ((*one)->imap_host, "imap.example.com");
    EXPECT_EQ((*one)->imap_port, 993);  // low 16 bits
    EXPECT_EQ((*one)->imap_security, kSecurityTls);
    EXPECT_EQ((*one)->smtp_security, kSecurityStartTls);
    EXPECT_EQ((*one)->auth, 0);  // 7 is no sign-in method
    EXPECT_FALSE((*one)->files_sent.has_value());
    auto two = on_reader([](Connection& c) { return account_servers(c, 2); });
    ASSERT_TRUE(two && two->has_value());
    EXPECT_EQ((*two)->imap_security, kSecurityStartTls);
    EXPECT_EQ((*two)->smtp_security, kSecurityTls);
    EXPECT_EQ((*two)->auth, 2);
    EXPECT_EQ((*two)->files_sent, std::optional<bool>(true));
    auto none = on_reader([](Connection& c) { return account_servers(c, 99); });
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

TEST_F(AccountReadsTest, AccountListInIdOrder) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO account (id, kind, display_name, address, provider, color, in_unified, offline_window_days,
  folder_model, enabled, created_at)
  VALUES (0, 1, 'Local', '', 'local', 4294967296 + 7, 3, -1, 1, 0, 0);)sql"));
    auto list = on_reader([](Connection& c) { return list_accounts(c); });
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 3u);
    const AccountRow& local = (*list)[0];
    EXPECT_EQ(local.id, 0);
    EXPECT_TRUE(local.is_local);
    EXPECT_EQ(local.color, 7u);
    EXPECT_TRUE(local.in_unified);
    EXPECT_EQ(local.offline_window_days, 0xffffffffu);
    EXPECT_TRUE(local.all_mail_model);
    EXPECT_FALSE(local.enabled);
    EXPECT_EQ((*list)[1].address, "me@example.com");
    EXPECT_FALSE((*list)[1].is_local);
    EXPECT_TRUE((*list)[1].enabled);
    EXPECT_EQ((*list)[2].id, 2);
    // A wrong column class is the store's error, not a default.
    ASSERT_TRUE(exec_job(*store_, "UPDATE account SET color = 'red' WHERE id = 2"));
    auto bad = on_reader([](Connection& c) { return list_accounts(c); });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), ErrorCode::Internal);
}

TEST_F(AccountReadsTest, MailboxSets) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO mailbox (id, account_id, path, role) VALUES (13, 2, 'Trash', 'trash'), (14, 2, 'Starred', 'flagged');
UPDATE account SET in_unified = 1 WHERE id = 2;)sql"));
    auto ids = [&](auto read) {
        auto r = on_reader(read);
        EXPECT_TRUE(r) << r.error().message();
        return r.value_or(std::vector<std::int64_t>{});
    };
    using V = std::vector<std::int64_t>;
    EXPECT_EQ(ids([](Connection& c) { return enabled_mailboxes_with_role(c, 3); }), (V{kTrash, 13}));
    EXPECT_EQ(ids([](Connection& c) { return enabled_mailboxes_with_role(c, 200); }), V{});
    EXPECT_EQ(ids([](Connection& c) { return unified_inbox_mailboxes(c); }), V{kOtherInbox});
    EXPECT_EQ(ids([](Connection& c) { return flagged_source_mailboxes(c); }),
              (V{kInbox, kSent, kDrafts, kArchive, kFolder, kOtherInbox, kOtherFolder}));
    EXPECT_EQ(ids([](Connection& c) { return mailboxes_to_empty(c, EmptyRole{4}); }), V{kJunk});
    EXPECT_EQ(ids([](Connection& c) { return mailboxes_to_empty(c, EmptyMailbox{13}); }), V{13});

    struct Refusal {
        EmptyTarget target;
        ErrorCode code;
        std::string message;
    };
    const Refusal refusals[] = {
        {EmptyRole{1}, ErrorCode::InvalidArgument, "only Trash and Junk can be emptied"},
        {EmptyMailbox{kFolder}, ErrorCode::InvalidArgument, "only Trash and Junk can be emptied"},
        {EmptyMailbox{kInbox}, ErrorCode::InvalidArgument, "only Trash and Junk can be emptied"},
        {EmptyMailbox{42}, ErrorCode::NotFound, "mailbox 42"},
    };
    for (const Refusal& r : refusals) {
        auto got = on_reader([&](Connection& c) { return mailboxes_to_empty(c, r.target); });
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().code(), r.code);
        EXPECT_EQ(got.error().message(), r.message);
    }

    // A disabled account leaves every set.
    ASSERT_TRUE(exec_job(*store_, "UPDATE account SET enabled = 0 WHERE id = 2"));
    EXPECT_EQ(ids([](Connection& c) { return enabled_mailboxes_with_role(c, 3); }), V{kTrash});
    EXPECT_EQ(ids([](Connection& c) { return unified_inbox_mailboxes(c); }), V{});
}

TEST_F(AccountReadsTest, MaxMessageIdAndSummaryInOneTransaction) {
    auto empty = on_reader([](Connection& c) { return max_message_id(c); });
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, 0);
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO message (id, account_id, thread_id, date, flags, from_name, from_addr, from_lc, subject)
  VALUES (5, 1, 5, 100, 0, 'A', 'a@x', 'a@x', 'one'), (9, 2, 9, 200, 1, 'B', 'b@x', 'b@x', 'two');
INSERT INTO message_mailbox (mailbox_id, message_id, date) VALUES (1, 5, 100), (11, 9, 200);)sql"));
    auto max = on_reader([](Connection& c) { return max_message_id(c); });
    ASSERT_TRUE(max);
    EXPECT_EQ(*max, 9);

    const std::vector<std::int64_t> ids{9, 77, 5};
    auto rows = on_reader([&](Connection& c) -> Expected<std::vector<SummaryRow>> {
        auto r = message_summary_in_tx(c, ids);
        EXPECT_FALSE(c.in_transaction());
        return r;
    });
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].id, 9);
    EXPECT_EQ((*rows)[0].account_id, 2);
    EXPECT_EQ((*rows)[1].subject, "one");

    // A failing "BEGIN" (already inside a transaction) ends the read.
    auto nested = on_reader([&](Connection& c) -> Expected<std::vector<SummaryRow>> {
        if (auto b = c.exec_cached("BEGIN"); !b) return std::unexpected(b.error());
        auto r = message_summary_in_tx(c, ids);
        (void)c.exec_cached("COMMIT");
        return r;
    });
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().code(), ErrorCode::Internal);
}

TEST_F(AccountReadsTest, FlaggedCountUnderItsOwnName) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO message (id, account_id, thread_id, date, flags, from_name, from_addr, from_lc) VALUES
  (1, 1, 1, 0, 4, '', 'x@y', 'x@y'), (2, 1, 2, 0, 5, '', 'x@y', 'x@y');
INSERT INTO message_mailbox (mailbox_id, message_id, date) VALUES (1, 1, 0), (6, 1, 0), (4, 2, 0);)sql"));
    auto counted = on_reader([](Connection& c) -> Expected<Counts> {
        auto boxes = flagged_source_mailboxes(c);
        if (!boxes) return std::unexpected(boxes.error());
        auto rows = flagged_memberships(c);
        if (!rows) return std::unexpected(rows.error());
        return count_flagged(*rows, *boxes);
    });
    ASSERT_TRUE(counted);
    EXPECT_EQ(*counted, (Counts{1, 1}));  // message 1 once across inbox and archive; 2 is in trash
}

TEST_F(AccountReadsTest, PooledAccountReadsAndProfile) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO account_server (account_id, imap_host, imap_port, imap_security, smtp_host, smtp_port,
  smtp_security, username, auth, files_sent) VALUES (1, 'imap.example.com', 993, 0, 's', 587, 1, 'me', 1, 1);
INSERT INTO identity (id, account_id, name, address, is_default) VALUES
  (5, 1, 'Low', 'low@example.com', 0), (7, 1, 'Default', 'me@example.com', 1),
  (3, 2, 'Other', 'other@example.org', 0);)sql"));

    auto list = read::accounts(*store_);
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, 1);
    EXPECT_EQ((*list)[1].address, "other@example.org");

    auto servers = read::account_servers(*store_, 1);
    ASSERT_TRUE(servers && servers->has_value());
    EXPECT_EQ((*servers)->imap_host, "imap.example.com");
    EXPECT_EQ((*servers)->smtp_security, kSecurityStartTls);
    auto no_servers = read::account_servers(*store_, 2);
    ASSERT_TRUE(no_servers);
    EXPECT_FALSE(no_servers->has_value());  // no row is none, not an error

    // The default identity wins over a lower id.
    auto one = read::account_profile(*store_, 1);
    ASSERT_TRUE(one && one->has_value()) << (one ? "" : one.error().message());
    EXPECT_EQ((*one)->account, (*list)[0]);
    ASSERT_TRUE((*one)->servers.has_value());
    EXPECT_EQ((*one)->servers->username, "me");
    ASSERT_TRUE((*one)->identity.has_value());
    EXPECT_EQ((*one)->identity->id, 7);
    // Without server settings; with its only identity.
    auto two = read::account_profile(*store_, 2);
    ASSERT_TRUE(two && two->has_value());
    EXPECT_FALSE((*two)->servers.has_value());
    ASSERT_TRUE((*two)->identity.has_value());
    EXPECT_EQ((*two)->identity->id, 3);
    // Without any identity: the account and its settings still come back.
    ASSERT_TRUE(exec_job(*store_, "DELETE FROM identity WHERE account_id = 1"));
    auto bare = read::account_profile(*store_, 1);
    ASSERT_TRUE(bare && bare->has_value());
    EXPECT_TRUE((*bare)->servers.has_value());
    EXPECT_FALSE((*bare)->identity.has_value());
    // An id that names no account.
    auto missing = read::account_profile(*store_, 99);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());

    // A read error (a wrong column class) ends the profile read.
    ASSERT_TRUE(exec_job(*store_, "UPDATE account_server SET imap_port = 'x' WHERE account_id = 1"));
    auto bad = read::account_profile(*store_, 1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), ErrorCode::Internal);
}

TEST_F(AccountReadsTest, PooledMessageSummary) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO message (id, account_id, thread_id, date, flags, from_name, from_addr, from_lc, subject)
  VALUES (5, 1, 5, 100, 0, 'A', 'a@x', 'a@x', 'one');
INSERT INTO message_mailbox (mailbox_id, message_id, date) VALUES (1, 5, 100);)sql"));
    auto row = read::message_summary(*store_, 5);
    ASSERT_TRUE(row && row->has_value()) << (row ? "" : row.error().message());
    EXPECT_EQ((*row)->id, 5);
    EXPECT_EQ((*row)->subject, "one");
    EXPECT_EQ((*row)->from_addr, "a@x");
    for (std::int64_t absent : {77, -77, 0}) {
        auto none = read::message_summary(*store_, absent);
        ASSERT_TRUE(none) << none.error().message();
        EXPECT_FALSE(none->has_value()) << absent;
    }
}

TEST_F(AccountReadsTest, PooledReadsOnAClosedStore) {
    store_->close_readers();
    auto error_of = [](const auto& r) { return r ? std::optional<CoreError>() : r.error(); };
    const std::vector<std::optional<CoreError>> results{
        error_of(read::message_summary(*store_, 1)),
        error_of(read::accounts(*store_)),
        error_of(read::account_servers(*store_, 1)),
        error_of(read::account_profile(*store_, 1)),
    };
    for (const auto& r : results) {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->code(), ErrorCode::Cancelled);
        EXPECT_EQ(r->message(), "store writer stopped");
    }
}

}  // namespace
}  // namespace fm::store

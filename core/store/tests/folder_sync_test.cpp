// Folder listings, role assignments, folder order and the per-folder
// bookkeeping jobs of a sync pass on a real store.
#include <gtest/gtest.h>

#include "store/folder_jobs.h"
#include "store/folder_list.h"
#include "store/folder_roles.h"
#include "store/tests/sync_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

class FolderSyncTest : public SyncTest {
  protected:
    static ListedFolder listed(std::string path, std::uint8_t role = kNoRole) {
        ListedFolder f;
        f.path = std::move(path);
        f.delimiter = U'/';
        f.is_subscribed = true;
        if (role != kNoRole) f.role = role;
        return f;
    }
    std::string role_of(const std::string& path, std::int64_t account = 1) {
        return text("SELECT coalesce(role, '-') FROM mailbox WHERE account_id = " + std::to_string(account) +
                    " AND path = '" + path + "'");
    }
    std::int64_t id_of(const std::string& path, std::int64_t account = 1) {
        return value("SELECT coalesce((SELECT id FROM mailbox WHERE account_id = " + std::to_string(account) +
                     " AND path = '" + path + "'), 0)");
    }
    Expected<std::vector<std::int64_t>> record(std::int64_t account, std::vector<ListedFolder> folders) {
        return wait(record_folder_list(*store_, account, std::move(folders)));
    }
    static std::string reason(const CoreError& e) {
        const auto* r = e.param("reason");
        return r ? std::get<std::string>(*r) : "";
    }
};

TEST_F(FolderSyncTest, ListingRecordsFoldersInOrder) {
    auto ids = record(1, {listed("INBOX", 0), listed("New/Sub"), listed("Projects"), listed("New")});
    ASSERT_TRUE(ids) << ids.error().message();
    EXPECT_EQ(*ids, (std::vector<std::int64_t>{kInbox, id_of("New/Sub"), kFolder, id_of("New")}));
    EXPECT_EQ(text("SELECT delimiter FROM mailbox WHERE path = 'New'"), "/");
    // The trash folder, already remembered as trash, lists again and again.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(record(1, {listed("INBOX", 0), listed("Trash", 3)}));
    auto unknown = record(99, {listed("INBOX", 0)});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "account 99");
    EXPECT_EQ(unknown.error().code(), ErrorCode::NotFound);
}

TEST_F(FolderSyncTest, UserAssignmentsWinOverListedRolesButNotTheInbox) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO role_override (account_id, role, mailbox_id, path) VALUES
  (1, 'sent', 7, 'Projects'), (1, 'junk', NULL, NULL), (1, 'archive', 1, 'INBOX');
)sql"));
    auto ids = record(1, {listed("INBOX", 0), listed("Sent", 1), listed("Projects"), listed("Junk", 4),
                          listed("Archive", 5), listed("Trash", 3)});
    ASSERT_TRUE(ids) << ids.error().message();
    EXPECT_EQ(role_of("INBOX"), "inbox");
    EXPECT_EQ(role_of("Sent"), "-");
    EXPECT_EQ(role_of("Projects"), "sent");
    EXPECT_EQ(role_of("Junk"), "-");
    EXPECT_EQ(role_of("Archive"), "-");
    EXPECT_EQ(role_of("Trash"), "trash");
    // The writer's cache follows the recorded roles.
    auto sent = job<std::optional<std::int64_t>>([](WriteCtx& ctx) -> Expected<std::optional<std::int64_t>> {
        return first_mailbox_with_role(ctx.caches, 1, mailbox_role::kSent);
    });
    EXPECT_EQ(sent.value(), std::optional<std::int64_t>(kFolder));
}

TEST_F(FolderSyncTest, TheLocalAccountKeepsListedRoles) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO account (id, kind, display_name, address, created_at) VALUES (3, 1, 'On this Mac', 'local', 0);
INSERT INTO role_override (account_id, role, mailbox_id, path) VALUES (3, 'sent', NULL, NULL);
)sql"));
    refresh_cache();
    ASSERT_TRUE(record(3, {listed("Sent", 1), listed("Trash", 3)}));
    EXPECT_EQ(role_of("Sent", 3), "sent");
}

TEST_F(FolderSyncTest, AQueuedRenameIsNotUndoneByTheOldName) {
    ASSERT_TRUE(exec_job(*store_,
                         "UPDATE mailbox SET path = 'Work', server_state = 2, server_path = 'Projects' WHERE id = 7"));
    refresh_cache();
    auto ids = record(1, {listed("INBOX", 0), listed("Projects"), listed("Lists")});
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<std::int64_t>{kInbox, id_of("Lists")}));
    EXPECT_EQ(id_of("Projects"), 0);
    EXPECT_EQ(text("SELECT path || ',' || server_state || ',' || server_path FROM mailbox WHERE id = 7"),
              "Work,2,Projects");
    // A listing that names the new path keeps the queued state too.
    ASSERT_TRUE(record(1, {listed("INBOX", 0), listed("Work")}));
    EXPECT_EQ(value("SELECT server_state FROM mailbox WHERE id = 7"), 2);
}

TEST_F(FolderSyncTest, ListedTrashIsRememberedOnce) {
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO role_override (account_id, role, mailbox_id, path) VALUES "
                                  "(1, 'trash', 7, 'Projects')"));
    ASSERT_TRUE(record(1, {listed("INBOX", 0), listed("Bin", 3), listed("Projects")}));
    const std::int64_t bin = id_of("Bin");
    EXPECT_EQ(role_of("Bin"), "-");
    EXPECT_EQ(value("SELECT count(*) FROM mailbox_trash_seen WHERE mailbox_id = " + std::to_string(bin)), 1);
    ASSERT_TRUE(record(1, {listed("INBOX", 0), listed("Bin", 3), listed("Projects")}));
    EXPECT_EQ(value("SELECT count(*) FROM mailbox_trash_seen WHERE mailbox_id = " + std::to_string(bin)), 1);
}

TEST_F(FolderSyncTest, RoleOverridesAreCheckedAndApplied) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO account (id, kind, display_name, address, created_at) VALUES (3, 1, 'Local', 'local', 0),
  (4, 0, 'Gmail', 'g@example.com', 0);
UPDATE account SET folder_model = 1 WHERE id = 4;
INSERT INTO mailbox (id, account_id, path, delimiter, role, server_state) VALUES
  (20, 1, 'Old', '/', NULL, 3), (21, 1, 'Bin', '/', NULL, 0);
)sql"));
    refresh_cache();
    struct Case {
        std::int64_t account;
        std::uint8_t role;
        std::optional<std::int64_t> mailbox;
        ErrorCode code;
        std::string reason;
    };
    const Case cases[] = {
        {99, 1, kFolder, ErrorCode::NotFound, ""},
        {3, 1, std::nullopt, ErrorCode::InvalidArgument, "not_imap"},
        {1, 0, kFolder, ErrorCode::InvalidArgument, "role"},
        {1, 6, kFolder, ErrorCode::InvalidArgument, "role"},
        {4, 1, std::nullopt, ErrorCode::InvalidArgument, "labels"},
        {1, 1, std::nullopt, ErrorCode::InvalidArgument, "required"},
        {1, 3, std::nullopt, ErrorCode::InvalidArgument, "required"},
        {1, 1, kOtherFolder, ErrorCode::InvalidArgument, "mailbox"},
        {1, 1, kInbox, ErrorCode::InvalidArgument, "mailbox"},
        {1, 3, 20, ErrorCode::InvalidArgument, "mailbox"},
        {1, 1, 404, ErrorCode::NotFound, ""},
    };
    for (const Case& c : cases) {
        auto r = wait(submit_role_override(*store_, c.account, c.role, c.mailbox));
        ASSERT_FALSE(r) << c.account << "/" << int(c.role);
        EXPECT_EQ(r.error().code(), c.code) << c.account << "/" << int(c.role);
        EXPECT_EQ(reason(r.error()), c.reason) << c.account << "/" << int(c.role);
    }
    EXPECT_EQ(value("SELECT count(*) FROM role_override"), 0);

    ASSERT_TRUE(wait(submit_role_override(*store_, 1, mailbox_role::kTrash, 21)));
    ASSERT_TRUE(wait(submit_role_override(*store_, 1, mailbox_role::kArchive, std::nullopt)));
    EXPECT_EQ(role_of("Bin"), "trash");
    EXPECT_EQ(role_of("Trash"), "-");
    EXPECT_EQ(role_of("Archive"), "-");
    EXPECT_EQ(text("SELECT coalesce(mailbox_id, 'null') || coalesce(path, 'null') FROM role_override "
                   "WHERE role = 'archive'"),
              "nullnull");
    // Applying the same assignments again changes no row.
    ASSERT_TRUE(wait(submit_role_override(*store_, 1, mailbox_role::kTrash, 21)));
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE account_id = 1 AND role = 'trash'"), 1);

    auto rows = read::role_assignments(*store_, 1);
    ASSERT_TRUE(rows) << rows.error().message();
    const std::vector<RoleAssignmentRow> expected{{2, kDrafts, false},
                                                  {1, kSent, false},
                                                  {4, kJunk, false},
                                                  {3, 21, true},
                                                  {5, std::nullopt, true}};
    EXPECT_EQ(*rows, expected);
}

TEST_F(FolderSyncTest, RoleAssignmentsReadSkipsFoldersBeingDeleted) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
UPDATE mailbox SET role = 'sent' WHERE id = 7;
UPDATE mailbox SET server_state = 3 WHERE id = 4;
INSERT INTO role_override (account_id, role, mailbox_id, path) VALUES (1, 'junk', 99, 'Gone');
)sql"));
    auto rows = read::role_assignments(*store_, 1);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 5u);
    EXPECT_EQ((*rows)[1].mailbox_id, std::optional<std::int64_t>(kSent));  // 2 before 7
    EXPECT_EQ((*rows)[2], (RoleAssignmentRow{4, kJunk, true}));
    EXPECT_EQ((*rows)[3].mailbox_id, std::nullopt);
}

TEST_F(FolderSyncTest, FolderOrderNumbersSiblings) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO mailbox (id, account_id, path, delimiter) VALUES
  (30, 1, 'B', '/'), (31, 1, 'A', '/'), (32, 1, 'B/x', '/'), (33, 1, 'INBOX/C', '/');
)sql"));
    refresh_cache();
    auto order = [&] {
        return text("SELECT group_concat(path, ' ') FROM (SELECT path FROM mailbox WHERE account_id = 1 AND "
                    "sort_order IS NOT NULL ORDER BY sort_order)");
    };
    // Top-level siblings: A, B, INBOX/C (below the inbox counts as top level), Projects.
    ASSERT_TRUE(wait(submit_mailbox_order(*store_, 7, 31)));
    EXPECT_EQ(order(), "Projects A B INBOX/C");
    ASSERT_TRUE(wait(submit_mailbox_order(*store_, 31, 32)));  // not a sibling: last
    EXPECT_EQ(order(), "Projects B INBOX/C A");
    ASSERT_TRUE(wait(submit_mailbox_order(*store_, 32, std::nullopt)));
    EXPECT_EQ(value("SELECT sort_order FROM mailbox WHERE id = 32"), 0);
    auto refused = wait(submit_mailbox_order(*store_, kSent, std::nullopt));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), ErrorCode::FolderProtected);
    EXPECT_EQ(wait(submit_mailbox_order(*store_, 404, std::nullopt)).error().message(), "mailbox 404");
}

TEST_F(FolderSyncTest, FolderModelPrefixAndVanishedFolders) {
    // A changed model reloads the folder lists (a counts announcement);
    // setting the same model again announces nothing.
    auto events = store_->subscribe_mail_events();
    ASSERT_TRUE(wait(submit_folder_model(*store_, 1, 1)));
    auto first = events.try_receive();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<CountsEvent>(*first));
    ASSERT_TRUE(wait(submit_folder_model(*store_, 1, 1)));
    EXPECT_FALSE(events.try_receive());
    EXPECT_EQ(value("SELECT folder_model FROM account WHERE id = 1"), 1);
    EXPECT_EQ(wait(submit_folder_model(*store_, 99, 1)).error().message(), "account 99");

    ASSERT_TRUE(wait(submit_set_namespace_prefix(*store_, 1, "INBOX.")));
    ASSERT_TRUE(wait(submit_set_namespace_prefix(*store_, 99, "x")));
    EXPECT_EQ(text("SELECT ns_prefix FROM account WHERE id = 1"), "INBOX.");

    stored(kFolder, {1, 2});
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO mailbox (id, account_id, path, server_state) VALUES (40, 1, 'Made', 1), (41, 1, 'Moved', 2),
  (42, 1, 'Going', 3);
)sql"));
    refresh_cache();
    for (std::int64_t id : {40, 41, 42, 7}) ASSERT_TRUE(wait(submit_drop_vanished_mailbox(*store_, id))) << id;
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM mailbox WHERE id >= 7 AND id <= 42 AND "
                   "account_id = 1 ORDER BY id)"),
              "8,40,41,42");
    EXPECT_EQ(members(kFolder), 0);
    EXPECT_EQ(counter_mismatches(*store_), "");
}

TEST_F(FolderSyncTest, NewUidValidityDropsPlaceholdersElsewhere) {
    const auto inbox = stored(kInbox, {1, 2});
    const auto folder = stored(kFolder, {1});
    // Placeholders (no UID yet): the archive holds only these, the folder both.
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        for (auto [message, box] : {std::pair{inbox[0], kArchive}, std::pair{inbox[1], kArchive},
                                    std::pair{inbox[1], kFolder}}) {
            auto m = load_message_meta(ctx.conn, message);
            if (!m) return std::unexpected(m.error());
            if (auto r = ops::upsert_membership(ctx, **m, box, std::nullopt, std::nullopt,
                                                membership_state::kArriving, false);
                !r)
                return r;
        }
        return {};
    }));
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO mailbox_ignored_uid (mailbox_id, uid) VALUES (1, 9)"));
    ASSERT_TRUE(wait(folders::renew_uidvalidity(*store_, kInbox, 77)));
    EXPECT_EQ(members(kInbox), 0);
    EXPECT_EQ(members(kArchive), 0);
    EXPECT_EQ(folders_of(folder[0]), "7");
    EXPECT_EQ(text("SELECT uidvalidity || ',' || coalesce(uidnext, 'null') FROM mailbox WHERE id = 1"), "77,null");
    EXPECT_EQ(value("SELECT count(*) FROM mailbox_ignored_uid"), 0);
    EXPECT_EQ(counter_mismatches(*store_), "");
    EXPECT_EQ(wait(folders::renew_uidvalidity(*store_, 404, 1)).error().message(), "mailbox 404");

    // The plain reset touches no other folder.
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        auto m = load_message_meta(ctx.conn, folder[0]);
        if (!m) return std::unexpected(m.error());
        return ops::upsert_membership(ctx, **m, kArchive, std::nullopt, std::nullopt,
                                      membership_state::kArriving, false);
    }));
    ASSERT_TRUE(wait(submit_reset_uidvalidity(*store_, kInbox, 78)));
    EXPECT_EQ(members(kArchive), 1);
}

TEST_F(FolderSyncTest, IgnoredUidsAndSyncState) {
    MailboxSyncState state;
    state.uidnext = 10;
    ASSERT_TRUE(wait(folders::ignore_uids(*store_, kFolder, {4, 4, 9}, std::nullopt)));
    ASSERT_TRUE(wait(folders::ignore_uids(*store_, kFolder, {9}, state)));
    EXPECT_EQ(text("SELECT group_concat(uid) FROM mailbox_ignored_uid WHERE mailbox_id = 7"), "4,9");
    EXPECT_EQ(value("SELECT uidnext FROM mailbox WHERE id = 7"), 10);
    state = {};
    state.uidvalidity = 3;
    ASSERT_TRUE(wait(folders::ignore_uids(*store_, kFolder, {}, state)));
    ASSERT_TRUE(wait(submit_mailbox_sync_state(*store_, kFolder, MailboxSyncState{})));
    EXPECT_EQ(text("SELECT uidvalidity || ',' || uidnext FROM mailbox WHERE id = 7"), "3,10");
}

TEST_F(FolderSyncTest, StaleArrivalsAreDropped) {
    const auto ids = stored(kInbox, {1, 2, 3});
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        for (std::int64_t id : ids) {
            auto m = load_message_meta(ctx.conn, id);
            if (!m) return std::unexpected(m.error());
            if (auto r = ops::upsert_membership(ctx, **m, kFolder, std::nullopt, std::nullopt,
                                                membership_state::kArriving, false);
                !r)
                return r;
        }
        return {};
    }));
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO pending_op_message (op_id, message_id) VALUES (5, " +
                                      std::to_string(ids[1]) + "); INSERT INTO uid_guess (mailbox_id, "
                                      "message_id) VALUES (7, " + std::to_string(ids[0]) + ")"));
    auto dropped = wait(actions::drop_stale_arrivals(*store_, kFolder));
    ASSERT_TRUE(dropped) << dropped.error().message();
    EXPECT_EQ(*dropped, 2u);
    EXPECT_EQ(folders_of(ids[1]), "1,7");
    EXPECT_EQ(value("SELECT count(*) FROM uid_guess"), 0);
    EXPECT_EQ(wait(actions::drop_stale_arrivals(*store_, kFolder)).value(), 0u);
    EXPECT_EQ(counter_mismatches(*store_), "");
}

}  // namespace
}  // namespace fm::store

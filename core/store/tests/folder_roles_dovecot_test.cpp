// Role overrides on the folder list of a real Dovecot: the user's trash
// folder over the one the server marks, an archive role taken from every
// folder, a folder the override names renamed or deleted on the server, and
// the message actions that resolve their targets through those roles.
#include <gtest/gtest.h>

#include <algorithm>

#include "imap/mailbox_commands.h"
#include "live_support.h"
#include "store/actions/message_actions.h"
#include "store/folder_jobs.h"
#include "store/folder_list.h"
#include "store/folder_roles.h"
#include "store/ops/mailbox_removal.h"
#include "store/tests/sync_fixture.h"

namespace fm::store {
namespace {

using fm::testing::Dovecot;
using imap::session::Connection;
using imap::session::Security;
using namespace fm::store::testing;

template <typename T>
T must(imap::Result<T> r) {
    if (!r) throw std::runtime_error("imap: " + r.error().display());
    return std::move(*r);
}
inline void must(imap::Result<void> r) {
    if (!r) throw std::runtime_error("imap: " + r.error().display());
}

constexpr std::int64_t kAccount = 5;

class FolderRolesDovecotTest : public SyncTest {
  protected:
    void SetUp() override {
        SyncTest::SetUp();
        ASSERT_TRUE(exec_job(*store_, "INSERT INTO account (id, kind, display_name, address, created_at) "
                                      "VALUES (5, 0, 'Alice', 'alice@example.test', 0)"));
        refresh_cache();
        c_.emplace(must(loop_.await(imap::session::connect(
            loop_.executor(), imap::testing::dovecot_config(dovecot_, Security::Plain),
            imap::testing::alice(), {}))));
        must(loop_.await(imap::session::create(*c_, "Deleted Items")));
        must(loop_.await(imap::session::create(*c_, "Work")));
        relist();
    }
    // The server's folder list, stored as the sync engine stores it.
    void relist() {
        std::vector<ListedFolder> out;
        for (const auto& e : must(loop_.await(imap::session::list(*c_, "", "*")))) {
            ListedFolder f;
            f.path = e.name;
            if (e.delimiter) f.delimiter = static_cast<char32_t>(*e.delimiter);
            if (e.name == "INBOX") f.role = 0;
            for (const auto& a : e.attributes) {
                if (a == "\\Sent") f.role = 1;
                if (a == "\\Drafts") f.role = 2;
                if (a == "\\Trash") f.role = 3;
                if (a == "\\Junk") f.role = 4;
                if (a == "\\Archive") f.role = 5;
            }
            f.server_name = e.raw_name;
            out.push_back(std::move(f));
        }
        ASSERT_TRUE(wait(record_folder_list(*store_, kAccount, std::move(out))));
    }
    std::int64_t folder(const std::string& path) {
        return value("SELECT coalesce((SELECT id FROM mailbox WHERE account_id = 5 AND path = '" + path + "'), -1)");
    }
    std::string holders(const std::string& role) {
        return text("SELECT group_concat(path, ',') FROM (SELECT path FROM mailbox WHERE account_id = 5 AND "
                    "role = '" + role + "' ORDER BY path)");
    }
    std::optional<std::int64_t> trash() {
        auto r = job<std::optional<std::int64_t>>(
            [](WriteCtx& ctx) { return folders::trash_mailbox(ctx.conn, kAccount); });
        EXPECT_TRUE(r);
        return r.value_or(std::nullopt);
    }

    Dovecot dovecot_;
    imap::testing::Loop loop_;
    std::optional<Connection> c_;
};

TEST_F(FolderRolesDovecotTest, OverridesOnTheServersFolderList) {
    EXPECT_EQ(holders("trash"), "Trash");
    EXPECT_EQ(holders("archive"), "Archive");

    // ('trash', "Deleted Items") over the folder the server marks.
    ASSERT_TRUE(wait(submit_role_override(*store_, kAccount, 3, folder("Deleted Items"))));
    EXPECT_EQ(holders("trash"), "Deleted Items");
    EXPECT_EQ(trash(), folder("Deleted Items"));
    relist();  // the server still lists Trash with \Trash
    EXPECT_EQ(holders("trash"), "Deleted Items");

    // Trash moves a message into the user's trash folder.
    const auto ids = stored(folder("INBOX"), {1});
    auto moved = job<std::pair<std::int64_t, std::uint32_t>>([&](WriteCtx& ctx) {
        return with_undo_group(ctx, {std::nullopt, ids, LocalActionKind::Trash, 0, 0});
    });
    ASSERT_TRUE(moved) << moved.error().message();
    const std::int64_t inbox = folder("INBOX"), bin = folder("Deleted Items");
    const std::int64_t lo = std::min(inbox, bin), hi = std::max(inbox, bin);
    EXPECT_EQ(folders_of(ids[0]), std::to_string(lo) + "," + std::to_string(hi));
    EXPECT_EQ(value("SELECT state FROM message_mailbox WHERE mailbox_id = " + std::to_string(folder("Deleted Items"))), 2);

    // An override without a path: no folder keeps the archive role, and
    // Archive fails with the missing-role error instead of making one.
    ASSERT_TRUE(wait(submit_role_override(*store_, kAccount, 5, std::nullopt)));
    EXPECT_EQ(holders("archive"), "");
    auto overridden = job<bool>([](WriteCtx& ctx) { return has_role_override(ctx.conn, kAccount, 5); });
    ASSERT_TRUE(overridden);
    EXPECT_TRUE(*overridden);
    const auto more = stored(folder("INBOX"), {2});
    auto archived = job<std::pair<std::int64_t, std::uint32_t>>([&](WriteCtx& ctx) {
        return with_undo_group(ctx, {std::nullopt, more, LocalActionKind::Archive, 0, 0});
    });
    ASSERT_FALSE(archived);
    EXPECT_EQ(archived.error().message(), "no archive mailbox");
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE account_id = 5 AND path = 'Archive'"), 1);

    // A role text without a code is left out of the overrides.
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO role_override (account_id, role, path) VALUES (5, 'outbox', 'Work')"));
    auto read = job<RoleOverrides>([](WriteCtx& ctx) { return role_overrides(ctx.conn, kAccount); });
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 2u);
    EXPECT_TRUE(read->contains(3) && read->contains(5));

    // Renamed by another client: while the old row stays, the override
    // still names it; once the vanished folder is dropped its override goes
    // with it and the server's own trash folder has the role again.
    must(loop_.await(imap::session::rename(*c_, "Deleted Items", "Bin Old")));
    relist();
    EXPECT_EQ(holders("trash"), "Deleted Items");
    const std::int64_t gone = folder("Deleted Items");
    ASSERT_TRUE(wait(submit_drop_vanished_mailbox(*store_, gone)));
    EXPECT_EQ(value("SELECT count(*) FROM role_override WHERE account_id = 5 AND role = 'trash'"), 0);
    relist();
    EXPECT_EQ(holders("trash"), "Trash");
    EXPECT_EQ(trash(), folder("Trash"));

    // A deleted folder takes its override rows with it.
    ASSERT_TRUE(wait(submit_role_override(*store_, kAccount, 3, folder("Work"))));
    EXPECT_EQ(holders("trash"), "Work");
    const std::int64_t work = folder("Work");
    ASSERT_TRUE(run([work](WriteCtx& ctx) { return ops::delete_mailbox(ctx, work); }));
    EXPECT_EQ(value("SELECT count(*) FROM role_override WHERE account_id = 5 AND role = 'trash'"), 0);
}

TEST_F(FolderRolesDovecotTest, TrashLookupSkipsAFolderBeingDeleted) {
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET role = 'trash' WHERE account_id = 5 AND path = 'Work'"));
    EXPECT_EQ(trash(), std::min(folder("Trash"), folder("Work")));
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET server_state = 3 WHERE id = " +
                                      std::to_string(std::min(folder("Trash"), folder("Work")))));
    EXPECT_EQ(trash(), std::max(folder("Trash"), folder("Work")));
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET server_state = 3 WHERE account_id = 5"));
    EXPECT_EQ(trash(), std::nullopt);
}

}  // namespace
}  // namespace fm::store

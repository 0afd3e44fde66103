// Folder commands of server and local accounts, settling and reverting queued
// server operations, the purge of a message and the undo of recorded local
// effects, on a real store; ends with the revert oracle: random message
// actions withdrawn newest first bring every row back.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <set>
#include <random>

#include "store/actions/message_actions.h"
#include "store/actions/queue.h"
#include "store/actions/revert.h"
#include "store/folders/commands.h"
#include "store/local_folders.h"
#include "store/ops/insert_message.h"
#include "store/rule_json.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using testing::exec_job;

// Account 5: a server account with '.' between levels; 3 the local account;
// 4 a label-model account.
constexpr std::int64_t kDot = 5, kLocal = 3, kGmail = 4;
constexpr std::int64_t kDotInbox = 51, kWork = 52, kWork2024 = 53, kWorkshop = 54, kDotTrash = 55;
constexpr std::int64_t kGAll = 32, kGTrash = 33, kGWork = 35;
constexpr std::int64_t kLocalWork = 22;

class FolderCommandsTest : public testing::ApplyTest {
  protected:
    void SetUp() override {
        ApplyTest::SetUp();
        ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO account (id, kind, display_name, address, created_at, folder_model) VALUES
  (3, 1, 'On this computer', '', 0, 0), (4, 0, 'Gmail', 'g@gmail.example', 0, 1),
  (5, 0, 'Dots', 'd@dots.example', 0, 0);
INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES
  (21, 3, 'Inbox', '/', 'inbox'), (22, 3, 'Work', '/', NULL), (23, 3, 'Work/Sub', '/', NULL),
  (31, 4, 'INBOX', '/', 'inbox'), (32, 4, '[Gmail]/All Mail', '/', 'all'),
  (33, 4, '[Gmail]/Trash', '/', 'trash'), (34, 4, '[Gmail]/Spam', '/', 'junk'),
  (35, 4, 'Work', '/', NULL),
  (51, 5, 'INBOX', '.', 'inbox'), (52, 5, 'Work', '.', NULL), (53, 5, 'Work.2024', '.', NULL),
  (54, 5, 'Workshop', '.', NULL), (55, 5, 'Trash', '.', 'trash');
)sql"));
        ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));
    }

    std::int64_t add(std::int64_t account,
                     std::vector<std::tuple<std::int64_t, std::uint32_t, std::int64_t>> boxes,
                     std::uint32_t flags = 0) {
        const int n = ++serial_;
        auto id = job<std::int64_t>([&](WriteCtx& ctx) -> Expected<std::int64_t> {
            FetchedHeader h = testing::header("<f" + std::to_string(n) + "@x.test>",
                                              "Subject " + std::to_string(n % 7), 1'700'000'000 + n);
            h.flags = flags;
            auto meta = ops::insert_message(ctx, account, h);
            if (!meta) return std::unexpected(meta.error());
            for (const auto& [box, uid, state] : boxes) {
                auto r = ops::upsert_membership(
                    ctx, *meta, box, uid ? std::optional<std::uint32_t>(uid) : std::nullopt,
                    std::nullopt, state, false);
                if (!r) return std::unexpected(r.error());
            }
            if (auto r = ctx.conn.exec("UPDATE message SET blob_id = 1 WHERE id = " +
                                       std::to_string(meta->id));
                !r)
                return std::unexpected(r.error());
            return meta->id;
        });
        EXPECT_TRUE(id) << id.error().message();
        return id.value_or(-1);
    }
    // Rows of a query joined as "a,b;c,d" (NULL as "-").
    std::string rows(const std::string& sql) {
        auto r = read::acquire_reader(*store_);
        auto st = (*r)->prepare(sql);
        std::string out;
        while (*st->step()) {
            if (!out.empty()) out += ";";
            for (int c = 0; c < sqlite3_column_count(st->raw()); ++c) {
                if (c) out += ",";
                out += st->is_null(c) ? std::string("-") : st->text(c);
            }
        }
        return out;
    }
    std::int64_t queue(std::int64_t account, const WireOp& op,
                       std::optional<std::int64_t> blocked_by = std::nullopt) {
        auto id = job<std::int64_t>([&](WriteCtx& ctx) {
            return actions::create_pending_op(ctx, std::nullopt, account, op, ctx.clock, blocked_by);
        });
        EXPECT_TRUE(id) << id.error().message();
        return id.value_or(-1);
    }
    Expected<std::monostate> revert(WireOp op) {
        return run([op = std::move(op)](WriteCtx& ctx) { return revert_dropped_op(ctx, op); });
    }
    std::string places(std::int64_t message) {
        return rows("SELECT mailbox_id, state, uid FROM message_mailbox WHERE message_id = " +
                    std::to_string(message) + " ORDER BY mailbox_id");
    }
    std::string counters() { return testing::counter_mismatches(*store_); }

    void oracle(bool give_up, bool labels, int total, std::uint32_t seed);

    int serial_ = 0;
};

std::string reason_of(const CoreError& e) {
    const auto* p = e.param("reason");
    return p ? std::get<std::string>(*p) : "";
}

TEST_F(FolderCommandsTest, NamesArePlainAndShort) {
    struct Case {
        std::string name;
        std::optional<char32_t> delimiter;
        std::string reason;  // "" passes
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"  Projects  ", U'.', "", "Projects"},
        {"   ", U'.', "empty", ""},
        {"\t\n", std::nullopt, "empty", ""},
        {std::string(200, 'x'), U'.', "", std::string(200, 'x')},
        {std::string(201, 'x'), U'.', "too_long", ""},
        {std::string(199, 'x') + "\xc3\xa9", U'.', "too_long", ""},  // 201 bytes
        {"a.b", U'.', "delimiter", ""},
        {"a.b", std::nullopt, "", "a.b"},
        {"a/b", U'/', "delimiter", ""},
        {"50% off", U'.', "invalid_char", ""},
        {"x*", U'.', "invalid_char", ""},
        {"a\tb", U'.', "invalid_char", ""},
        {"a\x7f", U'.', "invalid_char", ""},
        {"a\xc2\x85z", U'.', "invalid_char", ""},        // U+0085
        {"\xff\xfe", U'.', "invalid_char", ""},          // not UTF-8
        {std::string(250, 'x') + "%", U'.', "invalid_char", ""},
        {"Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", U'.', "", "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
    };
    for (const auto& c : cases) {
        auto r = folders::validate_mailbox_name(c.name, c.delimiter);
        if (c.reason.empty()) {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(*r, c.stored);
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().number(), 900u);
            EXPECT_EQ(r.error().message(), c.reason) << c.name;
            EXPECT_EQ(reason_of(r.error()), c.reason);
        }
    }
    auto d = folders::validate_mailbox_name("a.b", U'.');
    ASSERT_TRUE(d.error().param("delimiter"));
    EXPECT_EQ(std::get<std::string>(*d.error().param("delimiter")), ".");
}

TEST_F(FolderCommandsTest, PathPieces) {
    using folders::path_has_prefix;
    EXPECT_TRUE(path_has_prefix("Work", "Work", U'.'));
    EXPECT_TRUE(path_has_prefix("Work.2024", "Work", U'.'));
    EXPECT_FALSE(path_has_prefix("Workshop", "Work", U'.'));
    EXPECT_FALSE(path_has_prefix("Work.2024", "Work", std::nullopt));
    EXPECT_TRUE(path_has_prefix("Work", "Work", std::nullopt));
    EXPECT_FALSE(path_has_prefix("Wor", "Work", U'.'));
    EXPECT_TRUE(path_has_prefix("A\xe2\x80\xa2" "b", "A", U'\u2022'));
    EXPECT_EQ(folders::parent_path("a.b.c", U'.'), "a.b");
    EXPECT_EQ(folders::parent_path("INBOX.c", U'.'), std::nullopt);
    EXPECT_EQ(folders::parent_path("inbox.c", U'.'), std::nullopt);
    EXPECT_EQ(folders::parent_path("c", U'.'), std::nullopt);
    EXPECT_EQ(folders::parent_path("a.c", std::nullopt), std::nullopt);
    EXPECT_EQ(folders::leaf_name("a.b.c", U'.'), "c");
    EXPECT_EQ(folders::leaf_name("a.b", std::nullopt), "a.b");
    EXPECT_EQ(folders::join_path("a", U'.', "b"), "a.b");
    EXPECT_EQ(folders::join_path("a", std::nullopt, "b"), "b");
}

TEST_F(FolderCommandsTest, ParentsAndPrefixes) {
    auto check = [&](std::int64_t account, std::optional<std::int64_t> parent) {
        return job<std::optional<folders::MailboxRecord>>(
            [&](WriteCtx& ctx) { return folders::check_parent(ctx.conn, account, parent); });
    };
    EXPECT_FALSE(*check(kDot, std::nullopt));
    EXPECT_FALSE(*check(kDot, kDotInbox));  // the inbox: top level
    EXPECT_EQ((*check(kDot, kWork))->path, "Work");
    EXPECT_EQ(check(kDot, 999).error().message(), "mailbox 999");
    EXPECT_EQ(check(kDot, 35).error().number(), 2u);
    EXPECT_EQ(reason_of(check(kDot, 35).error()), "other_account");
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET path = 'Inbox', role = NULL WHERE id = 51"));
    EXPECT_FALSE(*check(kDot, kDotInbox));  // by its name in any letter case
    for (int state : {2, 3}) {
        ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET server_state = " + std::to_string(state) +
                                          " WHERE id = 52"));
        auto r = check(kDot, kWork);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().number(), 904u);
        EXPECT_EQ(r.error().message(), "parent has a change queued");
    }
    // The prefix inferred from the folders, and the child paths built on it.
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO account (id, kind, display_name, address, created_at) VALUES (6, 0, 'P', 'p@x.test', 0);
INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES
  (61, 6, 'INBOX', '.', 'inbox'), (62, 6, 'INBOX.Sent', '.', 'sent'), (63, 6, 'INBOX.Trash', '.', NULL),
  (64, 6, 'Flat', NULL, NULL);
)sql"));
    auto child = [&](std::optional<std::int64_t> parent, std::optional<char32_t> d, std::string name) {
        return job<std::string>([&](WriteCtx& ctx) -> Expected<std::string> {
            std::optional<folders::MailboxRecord> p;
            if (parent) {
                auto rec = folders::require_mailbox(ctx.conn, *parent);
                if (!rec) return std::unexpected(rec.error());
                p = *rec;
            }
            return folders::child_path(ctx.conn, 6, p, d, name);
        });
    };
    ASSERT_TRUE(exec_job(*store_, "DELETE FROM mailbox WHERE id = 64"));
    EXPECT_EQ(*child(std::nullopt, U'.', "New"), "INBOX.New");
    EXPECT_EQ(*child(62, U'.', "Old"), "INBOX.Sent.Old");
    auto flat = child(62, std::nullopt, "Old");
    EXPECT_EQ(flat.error().number(), 902u);
    EXPECT_EQ(reason_of(flat.error()), "flat");
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO mailbox (id, account_id, path, delimiter) VALUES (65, 6, 'Archive', '.')"));
    EXPECT_EQ(*child(std::nullopt, U'.', "New"), "New");
    ASSERT_TRUE(exec_job(*store_, "UPDATE account SET ns_prefix = '' WHERE id = 5"));
    EXPECT_EQ(*job<std::string>([](WriteCtx& ctx) { return folders::namespace_prefix(ctx.conn, 5); }), "");
}

// A rule whose move targets `path` of `account`.
std::string rule_json(std::int64_t account, const std::string& path) {
    RuleAction a;
    a.kind = RuleActionKind::Move;
    a.mailbox = 1;
    a.target = RuleTarget{account, path};
    std::vector<RuleAction> list{a};
    return rules::encode_actions(list);
}

TEST_F(FolderCommandsTest, RenamingAServerSubtreeAndTakingItBack) {
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO rule (id, name, created_at, actions_json) VALUES "
                                  "(1, 'a', 0, '" + rule_json(kDot, "Work.2024") + "'), "
                                  "(2, 'b', 0, '" + rule_json(kDot, "Workshop") + "'), "
                                  "(3, 'c', 0, '" + rule_json(kGmail, "Work") + "'), "
                                  "(4, 'd', 0, 'not json');"
                                  "INSERT INTO role_override (account_id, role, mailbox_id, path) VALUES "
                                  "(5, 'archive', 53, 'Work.2024'), (5, 'junk', 54, 'Workshop');"));
    const std::string before_other = rows("SELECT actions_json FROM rule WHERE id IN (2, 3, 4) ORDER BY id");
    auto rename = [&](std::int64_t id, std::string to) {
        return run([id, to](WriteCtx& ctx) -> Expected<void> {
            auto box = folders::require_mailbox(ctx.conn, id);
            if (!box) return std::unexpected(box.error());
            return folders::rename_subtree(ctx, *box, to);
        });
    };
    ASSERT_TRUE(rename(kWork, "Jobs"));
    EXPECT_EQ(rows("SELECT path, server_state, server_path FROM mailbox WHERE account_id = 5 ORDER BY id"),
              "INBOX,0,-;Jobs,2,Work;Jobs.2024,2,Work.2024;Workshop,0,-;Trash,0,-");
    EXPECT_EQ(rows("SELECT kind, payload_json FROM pending_op"),
              R"(8,{"op":"RenameMailbox","mailbox":52,"from":"Work","to":"Jobs"})");
    EXPECT_NE(rows("SELECT actions_json FROM rule WHERE id = 1").find("Jobs.2024"), std::string::npos);
    EXPECT_EQ(rows("SELECT actions_json FROM rule WHERE id IN (2, 3, 4) ORDER BY id"), before_other);
    EXPECT_EQ(rows("SELECT role, path FROM role_override ORDER BY role"), "archive,Jobs.2024;junk,Workshop");

    // Taken: a path, or the server path of a queued rename, in any case.
    for (const char* to : {"work", "WORK.2024", "trash"}) {
        auto r = rename(kWorkshop, to);
        ASSERT_FALSE(r) << to;
        EXPECT_EQ(r.error().number(), 901u);
        EXPECT_EQ(r.error().message(), "folder exists");
    }
    // A subtree with a change queued refuses another.
    auto busy = rename(kWork, "Again");
    EXPECT_EQ(busy.error().number(), 904u);
    EXPECT_EQ(busy.error().message(), "folder has a change queued");

    // Given up: the old paths come back, rules and overrides follow.
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO mailbox (id, account_id, path, delimiter, server_state) VALUES (56, 5, 'Jobs.New', '.', 1)"));
    ASSERT_TRUE(revert(wire_op::RenameMailbox{kWork, "Work", "Jobs"}));
    EXPECT_EQ(rows("SELECT path, server_state, server_path FROM mailbox WHERE account_id = 5 ORDER BY id"),
              "INBOX,0,-;Work,0,-;Work.2024,0,-;Workshop,0,-;Trash,0,-;Jobs.New,1,-");
    EXPECT_NE(rows("SELECT actions_json FROM rule WHERE id = 1").find("\"Work.2024\""), std::string::npos);
    EXPECT_EQ(rows("SELECT role, path FROM role_override ORDER BY role"), "archive,Work.2024;junk,Workshop");

    // Settled: the renamed rows at the new path leave state 2.
    ASSERT_TRUE(exec_job(*store_, "DELETE FROM pending_op; DELETE FROM mailbox WHERE id = 56"));
    ASSERT_TRUE(rename(kWork, "Jobs"));
    ASSERT_TRUE(run([](WriteCtx& ctx) { return folders::settle_rename(ctx, kWork, "Jobs"); }));
    EXPECT_EQ(rows("SELECT path, server_state, server_path FROM mailbox WHERE id IN (52, 53) ORDER BY id"),
              "Jobs,0,-;Jobs.2024,0,-");
    ASSERT_TRUE(run([](WriteCtx& ctx) { return folders::settle_rename(ctx, 999, "x"); }));

    // A child whose deletion is queued blocks the subtree.
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET server_state = 3 WHERE id = 53"));
    EXPECT_EQ(rename(kWork, "Other").error().number(), 904u);
    // Given up deletion: back in the lists; settled: gone.
    ASSERT_TRUE(revert(wire_op::DeleteMailbox{kWork2024, "Jobs.2024"}));
    EXPECT_EQ(value("SELECT server_state FROM mailbox WHERE id = 53"), 0);
    ASSERT_TRUE(run([](WriteCtx& ctx) { return folders::settle_delete(ctx, kWork2024); }));
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE id = 53"), 0);
    ASSERT_TRUE(run([](WriteCtx& ctx) { return folders::settle_delete(ctx, 999); }));
}

TEST_F(FolderCommandsTest, FoldersStillBeingCreated) {
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO mailbox (id, account_id, path, delimiter, server_state) VALUES "
                                  "(57, 5, 'New', '.', 1), (58, 5, 'New.Kid', '.', 1)"));
    const std::int64_t create = queue(kDot, wire_op::CreateMailbox{57});
    queue(kDot, wire_op::CreateMailbox{58}, create);
    auto rename = [&](std::string to) {
        return run([to](WriteCtx& ctx) -> Expected<void> {
            auto box = folders::require_mailbox(ctx.conn, 57);
            if (!box) return std::unexpected(box.error());
            return folders::rename_subtree(ctx, *box, to);
        });
    };
    auto subtree_blocked = [&] {
        return job<bool>([](WriteCtx& ctx) -> Expected<bool> {
            auto box = folders::require_mailbox(ctx.conn, 57);
            auto rows = folders::subtree(ctx.conn, *box);
            return folders::any_creation_not_withdrawable(ctx.conn, *rows);
        });
    };
    EXPECT_FALSE(*subtree_blocked());
    EXPECT_FALSE(*job<bool>([](WriteCtx& ctx) {
        return Expected<bool>(folders::any_creation_not_withdrawable(ctx.conn, {}));
    }));
    // Not started: folded into the queued creations, no server operation.
    ASSERT_TRUE(rename("Fresh"));
    EXPECT_EQ(rows("SELECT path, server_state FROM mailbox WHERE id IN (57, 58) ORDER BY id"),
              "Fresh,1;Fresh.Kid,1");
    EXPECT_EQ(value("SELECT count(*) FROM pending_op WHERE kind = 8"), 0);
    // One creation handed to the server: refused.
    ASSERT_TRUE(exec_job(*store_, "UPDATE pending_op SET state = 1 WHERE id = " + std::to_string(create)));
    EXPECT_TRUE(*subtree_blocked());
    EXPECT_EQ(rename("Later").error().number(), 904u);
    // Given up: a folder still in state 1 goes; a settled one stays.
    ASSERT_TRUE(revert(wire_op::CreateMailbox{58}));
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE id = 58"), 0);
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET server_state = 0 WHERE id = 57"));
    ASSERT_TRUE(revert(wire_op::CreateMailbox{57}));
    ASSERT_TRUE(revert(wire_op::CreateMailbox{999}));
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE id = 57"), 1);
    // A queue that cannot be read refuses.
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET server_state = 1 WHERE id = 57; DELETE FROM pending_op"));
    EXPECT_TRUE(*subtree_blocked());
}

TEST_F(FolderCommandsTest, LocalFoldersRenameByExactPathAndMoveByFoldedPath) {
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO mailbox (id, account_id, path, delimiter) VALUES (24, 3, 'Projects', '/')"));
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO rule (id, name, created_at, actions_json) VALUES "
                                  "(1, 'a', 0, '" + rule_json(kLocal, "Work/Sub") + "')"));
    ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));
    // Renaming onto a path held in other letter case is allowed for local folders.
    ASSERT_TRUE(run([](WriteCtx& ctx) { return local::rename_local_mailbox(ctx, kLocalWork, "PROJECTS"); }));
    EXPECT_EQ(rows("SELECT path FROM mailbox WHERE account_id = 3 ORDER BY id"), "Inbox;PROJECTS;PROJECTS/Sub;Projects");
    EXPECT_NE(rows("SELECT actions_json FROM rule").find("PROJECTS/Sub"), std::string::npos);
    auto exact = run([](WriteCtx& ctx) { return local::rename_local_mailbox(ctx, kLocalWork, "Projects"); });
    EXPECT_EQ(exact.error().number(), 2u);
    EXPECT_EQ(exact.error().message(), "mailbox exists");
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), 0);
    // Moving a local folder goes through the folded check.
    auto move = [&](std::int64_t id, std::string to) {
        return run([id, to](WriteCtx& ctx) -> Expected<void> {
            auto box = folders::require_mailbox(ctx.conn, id);
            if (!box) return std::unexpected(box.error());
            return folders::rename_subtree(ctx, *box, to);
        });
    };
    auto refused = move(kLocalWork, "projects");
    EXPECT_EQ(refused.error().number(), 901u);
    ASSERT_TRUE(move(kLocalWork, "Projects/Work"));
    EXPECT_EQ(rows("SELECT path, server_state FROM mailbox WHERE account_id = 3 ORDER BY id"),
              "Inbox,0;Projects/Work,0;Projects/Work/Sub,0;Projects,0");
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), 0);
    EXPECT_NE(rows("SELECT actions_json FROM rule").find("Projects/Work/Sub"), std::string::npos);
}

TEST_F(FolderCommandsTest, TenThousandLocalFoldersInOneSubtree) {
    std::string sql = "INSERT INTO mailbox (account_id, path, delimiter) VALUES ";
    for (int i = 0; i < 10'000; ++i) {
        if (i) sql += ",";
        sql += "(3, 'Work/Sub/" + std::to_string(i) + "', '/')";
    }
    ASSERT_TRUE(exec_job(*store_, sql));
    ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));
    ASSERT_TRUE(run([](WriteCtx& ctx) { return local::rename_local_mailbox(ctx, kLocalWork, "Done"); }));
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE account_id = 3 AND path LIKE 'Done/Sub/%'"), 10'000);
    ASSERT_TRUE(run([](WriteCtx& ctx) { return local::delete_local_mailbox(ctx, kLocalWork); }));
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE account_id = 3"), 1);
}

TEST_F(FolderCommandsTest, RevertingMessageOperations) {
    using testing::kInbox;
    using testing::kFolder;
    using testing::kTrash;
    // Flags: what was added goes, what was removed comes back.
    const std::int64_t f = add(1, {{kInbox, 1, 0}}, 4 | 1 | 32);
    ASSERT_TRUE(revert(wire_op::Flags{kInbox, {f, 999}, 4, 8}));
    EXPECT_EQ(value("SELECT flags FROM message WHERE id = " + std::to_string(f)), 1 | 32 | 8);

    // Move: the source comes back; an arriving target goes, one with a UID stays.
    const std::int64_t m1 = add(1, {{kInbox, 5, 1}, {kTrash, 0, 2}});
    const std::int64_t m2 = add(1, {{kInbox, 6, 1}, {kTrash, 77, 0}});
    ASSERT_TRUE(revert(wire_op::Move{kInbox, kTrash, {m1, m2, 999}}));
    EXPECT_EQ(places(m1), "1,0,5");
    EXPECT_EQ(places(m2), "1,0,6;4,0,77");

    // Expunge restores the leaving membership; a source without UID on a
    // server account is arriving again; the copies go.
    const std::int64_t e = add(1, {{kFolder, 0, 1}});
    const std::int64_t copy = add(2, {{11, 0, 2}});
    ASSERT_TRUE(revert(wire_op::Expunge{kFolder, {e}, {copy}}));
    EXPECT_EQ(places(e), "7,2,-");
    EXPECT_EQ(value("SELECT count(*) FROM message WHERE id = " + std::to_string(copy)), 0);

    // Append: a sent copy stays; a message the server holds stays; else purged.
    const std::int64_t sent = add(1, {{2, 0, 2}});
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO sent_local (message_id, account_id, message_id_hdr, created_at) VALUES (" +
                                      std::to_string(sent) + ", 1, '<s@x>', 0)"));
    ASSERT_TRUE(revert(wire_op::Append{2, sent, std::nullopt}));
    EXPECT_EQ(places(sent), "2,2,-");
    const std::int64_t held = add(1, {{2, 9, 0}});
    ASSERT_TRUE(revert(wire_op::Append{2, held, std::nullopt}));
    EXPECT_EQ(places(held), "2,0,9");
    const std::int64_t lone = add(1, {{2, 0, 2}});
    ASSERT_TRUE(revert(wire_op::Append{2, lone, std::nullopt}));
    EXPECT_EQ(value("SELECT count(*) FROM message WHERE id = " + std::to_string(lone)), 0);
    // Append with a source: the copy goes and the source stays.
    const std::int64_t src = add(2, {{12, 3, 1}});
    const std::int64_t up = add(1, {{kFolder, 0, 2}});
    ASSERT_TRUE(revert(wire_op::Append{kFolder, up, std::pair{12, src}}));
    EXPECT_EQ(value("SELECT count(*) FROM message WHERE id = " + std::to_string(up)), 0);
    EXPECT_EQ(places(src), "12,0,3");

    // FetchBody: copies without a body go, the fetched message stays.
    const std::int64_t base = add(2, {{11, 4, 0}});
    const std::int64_t bare = add(1, {{kInbox, 0, 2}});
    const std::int64_t full = add(1, {{kFolder, 0, 2}});
    ASSERT_TRUE(exec_job(*store_, "UPDATE message SET blob_id = NULL WHERE id IN (" + std::to_string(base) +
                                      "," + std::to_string(bare) + ")"));
    ASSERT_TRUE(revert(wire_op::FetchBody{base, {bare, full}}));
    EXPECT_EQ(rows("SELECT id FROM message WHERE id IN (" + std::to_string(base) + "," + std::to_string(bare) +
                   "," + std::to_string(full) + ") ORDER BY id"),
              std::to_string(base) + ";" + std::to_string(full));

    // Labels: the removed labels come back settled, the added arriving ones go.
    const std::int64_t g = add(kGmail, {{kGAll, 10, 0}, {kGWork, 11, 1}, {31, 0, 2}, {kGTrash, 12, 0}});
    ASSERT_TRUE(revert(wire_op::Labels{kGAll, {g}, {31, kGTrash}, {kGWork}}));
    EXPECT_EQ(places(g), "32,0,10;33,0,12;35,0,11");
    EXPECT_EQ(counters(), "");
}

TEST_F(FolderCommandsTest, LeavingMailboxesAndRestore) {
    using testing::kInbox;
    using testing::kFolder;
    using testing::kTrash;
    auto leaving = [&](std::int64_t message, WireOp op) {
        auto r = job<std::vector<std::int64_t>>(
            [&](WriteCtx& ctx) { return leaving_mailboxes_of_op(ctx, message, op); });
        EXPECT_TRUE(r);
        return r.value_or(std::vector<std::int64_t>{99});
    };
    using V = std::vector<std::int64_t>;
    const std::int64_t m = add(1, {{kInbox, 1, 1}, {kFolder, 2, 1}, {kTrash, 0, 2}});
    EXPECT_EQ(leaving(m, wire_op::Move{kInbox, kTrash, {m}}), V{kInbox});
    EXPECT_EQ(leaving(m, wire_op::Move{8, kTrash, {m}}), (V{kInbox, kFolder}));  // all-mail: wide
    EXPECT_EQ(leaving(m, wire_op::Move{999, kTrash, {m}}), V{});                   // unknown: plain
    EXPECT_EQ(leaving(m, wire_op::Expunge{8, {m}, {}}), (V{kInbox, kFolder}));
    const std::int64_t g = add(kGmail, {{kGAll, 1, 1}, {kGTrash, 2, 1}, {kGWork, 3, 1}, {31, 4, 0}});
    EXPECT_EQ(leaving(g, wire_op::Expunge{kGTrash, {g}, {}}), V{kGTrash});
    EXPECT_EQ(leaving(g, wire_op::Move{kGWork, kGTrash, {g}}), (V{kGAll, kGWork}));
    EXPECT_EQ(leaving(g, wire_op::Labels{kGAll, {g}, {}, {kGWork, 31}}), V{kGWork});
    EXPECT_EQ(leaving(g, wire_op::Flags{kGAll, {g}, 1, 0}), V{});
    EXPECT_EQ(leaving(g, wire_op::Append{kGAll, g, std::nullopt}), V{});
    EXPECT_EQ(leaving(g, wire_op::DeleteMailbox{kGAll, "x"}), V{});
    EXPECT_EQ(leaving(999, wire_op::Move{8, kTrash, {999}}), V{});

    // Restore: server account without UID arriving; label mode or local settled.
    auto restore = [&](std::int64_t message, std::int64_t box) {
        return job<bool>([&](WriteCtx& ctx) -> Expected<bool> {
            auto meta = load_message_meta(ctx.conn, message);
            return restore_membership(ctx, **meta, box);
        });
    };
    EXPECT_TRUE(*restore(m, kTrash));
    EXPECT_EQ(places(m), "1,1,1;4,2,-;7,1,2");
    EXPECT_TRUE(*restore(m, kInbox));
    EXPECT_FALSE(*restore(m, 12));
    const std::int64_t l = add(kLocal, {{kLocalWork, 0, 1}});
    EXPECT_TRUE(*restore(l, kLocalWork));
    EXPECT_EQ(places(l), "22,0,-");
    const std::int64_t g2 = add(kGmail, {{kGWork, 0, 1}});
    EXPECT_TRUE(*restore(g2, kGWork));
    EXPECT_EQ(places(g2), "35,0,-");
    EXPECT_EQ(counters(), "");
}

TEST_F(FolderCommandsTest, PurgeRecordsSnoozeAndReview) {
    const std::int64_t m = add(1, {{testing::kInbox, 1, 0}, {testing::kFolder, 2, 0}});
    ASSERT_TRUE(exec_job(*store_, "UPDATE message SET snoozed_until = 5000, spam_band = 1 WHERE id = " + std::to_string(m)));
    auto events = job<std::vector<MailEvent>>([m](WriteCtx& ctx) -> Expected<std::vector<MailEvent>> {
        if (auto r = purge_message(ctx, m); !r) return std::unexpected(r.error());
        if (auto r = purge_message(ctx, 123456); !r) return std::unexpected(r.error());
        return ctx.mail_events;
    });
    ASSERT_TRUE(events);
    bool unsnoozed = false, review = false;
    for (const auto& e : *events) {
        unsnoozed = unsnoozed || e == MailEvent::unsnoozed(snoozed_sort_key(5000), m);
        review = review || e == MailEvent::review_changed(std::nullopt, m, false);
    }
    EXPECT_TRUE(unsnoozed);
    EXPECT_TRUE(review);
    EXPECT_EQ(value("SELECT count(*) FROM message WHERE id = " + std::to_string(m)), 0);
    EXPECT_EQ(value("SELECT count(*) FROM message_mailbox WHERE message_id = " + std::to_string(m)), 0);
    EXPECT_EQ(counters(), "");
}

TEST_F(FolderCommandsTest, UndoingLocalEffects) {
    using testing::kInbox;
    using testing::kFolder;
    using testing::kTrash;
    auto undo = [&](LocalEffect e) {
        return run([e](WriteCtx& ctx) { return undo_local_effect(ctx, e); });
    };
    const std::int64_t f = add(1, {{kInbox, 1, 0}}, 0b0110);
    ASSERT_TRUE(undo(effect::Flags{f, 0b0001, 0b0011}));
    EXPECT_EQ(value("SELECT flags FROM message WHERE id = " + std::to_string(f)), 0b0101);
    // Moved: back from `to`; not there any more: nothing; `from` gone: only out.
    const std::int64_t mv = add(1, {{kTrash, 0, 0}});
    ASSERT_TRUE(undo(effect::Moved{mv, kInbox, kFolder}));
    EXPECT_EQ(places(mv), "4,0,-");
    ASSERT_TRUE(undo(effect::Moved{mv, kInbox, kTrash}));
    EXPECT_EQ(places(mv), "1,0,-");
    ASSERT_TRUE(undo(effect::Moved{mv, 999, kInbox}));
    EXPECT_EQ(places(mv), "");
    // Removed: present again stays as it is.
    const std::int64_t rm = add(1, {{kInbox, 7, 1}});
    ASSERT_TRUE(undo(effect::Removed{rm, kInbox}));
    EXPECT_EQ(places(rm), "1,1,7");
    ASSERT_TRUE(undo(effect::Removed{rm, kFolder}));
    ASSERT_TRUE(undo(effect::Removed{rm, 999}));
    EXPECT_EQ(places(rm), "1,1,7;7,0,-");
    // Reclaimed: leaving again with the recorded UID.
    const std::int64_t rc = add(1, {{kInbox, 9, 0}});
    ASSERT_TRUE(undo(effect::Reclaimed{kInbox, rc, 3}));
    EXPECT_EQ(places(rc), "1,1,3");
    ASSERT_TRUE(undo(effect::Reclaimed{kFolder, rc, std::nullopt}));
    EXPECT_EQ(places(rc), "1,1,3;7,1,-");
    // Snooze back; Copied purged; missing messages skipped.
    ASSERT_TRUE(undo(effect::Snooze{rc, 4242}));
    EXPECT_EQ(value("SELECT snoozed_until FROM message WHERE id = " + std::to_string(rc)), 4242);
    ASSERT_TRUE(undo(effect::Snooze{rc, std::nullopt}));
    EXPECT_EQ(value("SELECT snoozed_until IS NULL FROM message WHERE id = " + std::to_string(rc)), 1);
    ASSERT_TRUE(undo(effect::Copied{rc}));
    EXPECT_EQ(value("SELECT count(*) FROM message WHERE id = " + std::to_string(rc)), 0);
    for (LocalEffect e : std::vector<LocalEffect>{effect::Flags{rc, 1, 1}, effect::Moved{rc, 1, 4},
                                                 effect::Removed{rc, 1}, effect::Snooze{rc, 1},
                                                 effect::Reclaimed{1, rc, 1}, effect::Copied{rc}})
        EXPECT_TRUE(undo(e));
    EXPECT_EQ(counters(), "");
}

TEST_F(FolderCommandsTest, DroppingAnAccountsQueue) {
    using testing::kInbox;
    using testing::kTrash;
    ASSERT_TRUE(run([](WriteCtx& ctx) { return actions::drop_account_ops(ctx, 1); }));
    // A move from account 2 into account 1: an Expunge on 2 with its copy,
    // an Append on 1 waiting on it; and flags on 1 waiting on nothing.
    const std::int64_t src = add(2, {{12, 3, 1}});
    const std::int64_t copy = add(1, {{kInbox, 0, 2}});
    const std::int64_t other = add(1, {{kTrash, 4, 0}}, 4);
    const std::int64_t exp = queue(2, wire_op::Expunge{12, {src}, {copy}});
    queue(1, wire_op::Append{kInbox, copy, std::pair{12, src}}, exp);
    const std::int64_t flags = queue(1, wire_op::Flags{kTrash, {other}, 4, 0});
    ASSERT_TRUE(exec_job(*store_, "UPDATE pending_op SET state = 1 WHERE id = " + std::to_string(flags)));
    // Dropping account 2 takes the dependent Append of account 1 along; its
    // own Expunge keeps the copy, which the Append's revert then removes.
    ASSERT_TRUE(run([](WriteCtx& ctx) { return actions::drop_account_ops(ctx, 2); }));
    EXPECT_EQ(rows("SELECT id FROM pending_op"), std::to_string(flags));
    EXPECT_EQ(places(src), "12,0,3");
    EXPECT_EQ(value("SELECT count(*) FROM message WHERE id = " + std::to_string(copy)), 0);
    // Running operations go too.
    ASSERT_TRUE(run([](WriteCtx& ctx) { return actions::drop_account_ops(ctx, 1); }));
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), 0);
    EXPECT_EQ(value("SELECT flags FROM message WHERE id = " + std::to_string(other)), 0);
    // A payload that does not decode stops the drop; nothing is dropped.
    queue(1, wire_op::Flags{kTrash, {other}, 1, 0});
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO pending_op (account_id, kind, payload_json, created_at, not_before) VALUES (1, 1, 'nope', 0, 0)"));
    auto bad = run([](WriteCtx& ctx) { return actions::drop_account_ops(ctx, 1); });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message().rfind("op payload: ", 0), 0u);
    EXPECT_EQ(value("SELECT count(*) FROM pending_op"), 2);
    EXPECT_EQ(counters(), "");
}

int oracle_actions(int fallback) {
    const char* env = std::getenv("FM_ORACLE_ACTIONS");
    return env ? std::atoi(env) : fallback;
}

// The revert oracle: random message actions in undo groups, in rounds of 40.
// Withdraw: every group withdrawn newest first as the undo job does it (its
// queued operations reverted and removed newest first, then its local
// effects undone last first). Give up: random queued operations given up
// with everything waiting on them, ascending, as the failure job does it;
// then the accounts' queues are dropped.
void FolderCommandsTest::oracle(bool give_up, bool labels, int total, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::int64_t> messages;
    const std::vector<std::int64_t> server_boxes = {1, 2, 4, 5, 6, 7};
    const std::vector<std::int64_t> label_boxes = {31, 32, 33, 34, 35};
    const std::vector<std::int64_t> local_boxes = {21, 22, 23};
    for (int i = 0; i < 60; ++i) {
        messages.push_back(add(1, {{server_boxes[i % 6], static_cast<std::uint32_t>(100 + i), 0}}, i % 3 == 0 ? 1 : 0));
        if (labels)
            messages.push_back(add(kGmail, {{kGAll, static_cast<std::uint32_t>(100 + i), 0},
                                            {label_boxes[i % 5], static_cast<std::uint32_t>(200 + i), 0}}));
        messages.push_back(add(kLocal, {{local_boxes[i % 3], 0, 0}}, i % 2 ? 4 : 0));
    }
    const std::string snapshot_sql[] = {
        "SELECT message_id, mailbox_id, uid, state, hidden, date FROM message_mailbox ORDER BY 1, 2",
        "SELECT id, flags, snoozed_until, mailbox_count, thread_id FROM message ORDER BY id",
        "SELECT id, total_count, unread_count FROM mailbox WHERE id <= 55 ORDER BY id",
        "SELECT * FROM thread_mailbox ORDER BY 1, 2",
        "SELECT id, message_count, last_date FROM thread WHERE message_count > 0 ORDER BY id",
    };
    auto snapshot = [&] {
        std::vector<std::set<std::string>> out;
        for (const auto& sql : snapshot_sql) {
            std::set<std::string> table;
            const std::string all = rows(sql);
            for (std::size_t at = 0; at < all.size();) {
                auto end = all.find(';', at);
                if (end == std::string::npos) end = all.size();
                table.insert(all.substr(at, end - at));
                at = end + 1;
            }
            out.push_back(std::move(table));
        }
        return out;
    };
    // Rows only before ("-") or only after ("+"), per table.
    auto differences = [&](const auto& a, const auto& b) {
        std::string out;
        for (std::size_t t = 0; t < a.size(); ++t) {
            for (const auto& r : a[t]) if (!b[t].contains(r)) out += std::to_string(t) + " -" + r + "\n";
            for (const auto& r : b[t]) if (!a[t].contains(r)) out += std::to_string(t) + " +" + r + "\n";
        }
        return out;
    };
    const auto uncovered_leaving = [&] {
        return value(
            "SELECT count(*) FROM message_mailbox mm WHERE state = 1 AND NOT EXISTS ("
            "SELECT 1 FROM pending_op_message pm JOIN pending_op p ON p.id = pm.op_id "
            "WHERE pm.message_id = mm.message_id AND p.kind IN (2, 3, 4, 5))");
    };
    const auto before = snapshot();
    std::vector<std::int64_t> all_boxes = {1, 2, 4, 5, 6, 7, 11, 12, 21, 22, 23};
    if (labels) all_boxes.insert(all_boxes.end(), {31, 32, 33, 34, 35});
    // Reverts the operation and deletes it, as the failure and undo jobs do.
    const auto drop_op = [](WriteCtx& ctx, std::int64_t id) -> Expected<void> {
        auto row = actions::load_pending_op(ctx.conn, id);
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        auto op = actions::decode_op_payload((*row)->payload_json);
        if (!op) return std::unexpected(op.error());
        if (std::getenv("FM_ORACLE_TRACE")) std::printf("DROP %lld %s\n", static_cast<long long>(id), (*row)->payload_json.c_str());
        if (auto x = revert_dropped_op(ctx, *op); !x) return x;
        return actions::delete_pending_op(ctx.conn, ctx.caches.pending_flags, id);
    };
    int rounds = 0;
    for (int done = 0; done < total;) {
        ++rounds;
        std::vector<std::int64_t> groups;
        for (int a = 0; a < 40; ++a, ++done) {
            LocalAction act;
            act.kind = static_cast<LocalActionKind>(rng() % 10);
            for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k)
                act.messages.push_back(messages[rng() % messages.size()]);
            if (act.kind == LocalActionKind::SetFlags) {
                act.add = 1u << (rng() % 8);
                act.param = 1u << (rng() % 8);
            } else if (act.kind == LocalActionKind::Move || act.kind == LocalActionKind::Copy) {
                act.param = all_boxes[rng() % all_boxes.size()];
            } else if (act.kind == LocalActionKind::Snooze) {
                act.param = 2'000'000'000 + static_cast<std::int64_t>(rng() % 1000);
            }
            auto r = job<std::pair<std::int64_t, std::uint32_t>>(
                [&act](WriteCtx& ctx) { return with_undo_group(ctx, act); });
            if (r) groups.push_back(r->first);
            if (const char* tr = std::getenv("FM_ORACLE_TRACE");
                tr && std::find(act.messages.begin(), act.messages.end(), std::atoll(tr)) != act.messages.end())
                std::printf("TRACE kind %u param %lld: %s | %s\n", static_cast<unsigned>(act.kind),
                            static_cast<long long>(act.param), places(std::atoll(tr)).c_str(),
                            r ? rows("SELECT id, blocked_by, payload_json FROM pending_op WHERE group_id = " +
                                     std::to_string(r->first)).c_str() : "failed");
        }
        ASSERT_EQ(counters(), "") << "round " << rounds;
        if (give_up) {
            // A third of the queued operations fail for good, each with its
            // dependants, in one failure job apiece.
            auto ids = rows("SELECT id FROM pending_op ORDER BY id");
            std::vector<std::int64_t> queued;
            for (std::size_t at = 0; at < ids.size();) {
                auto end = ids.find(';', at);
                if (end == std::string::npos) end = ids.size();
                queued.push_back(std::stoll(ids.substr(at, end - at)));
                at = end + 1;
            }
            for (std::int64_t id : queued) {
                if (rng() % 3 != 0) continue;
                auto r = run([id, &drop_op](WriteCtx& ctx) -> Expected<void> {
                    std::vector<std::int64_t> seed_ids{id};
                    auto chain = actions::dependent_ops(ctx.conn, seed_ids);
                    if (!chain) return std::unexpected(chain.error());
                    std::sort(chain->begin(), chain->end());
                    for (std::int64_t d : *chain)
                        if (auto x = drop_op(ctx, d); !x) return x;
                    return {};
                });
                ASSERT_TRUE(r) << r.error().message();
                ASSERT_EQ(counters(), "") << "round " << rounds << " op " << id;
                ASSERT_EQ(uncovered_leaving(), 0) << "round " << rounds << " op " << id;
            }
            for (std::int64_t account : {1, 2, 3, 4}) {
                auto r = run([account](WriteCtx& ctx) { return actions::drop_account_ops(ctx, account); });
                ASSERT_TRUE(r) << r.error().message();
            }
            ASSERT_EQ(value("SELECT count(*) FROM pending_op"), 0);
            ASSERT_EQ(counters(), "") << "round " << rounds;
            ASSERT_EQ(uncovered_leaving(), 0)
                << "round " << rounds << ": "
                << rows("SELECT mm.message_id, mm.mailbox_id, mm.uid, m.account_id FROM message_mailbox mm "
                        "JOIN message m ON m.id = mm.message_id WHERE mm.state = 1");
            ASSERT_TRUE(exec_job(*store_, "DELETE FROM undo_log"));
            continue;
        }
        for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
            auto r = run([group = *g, &drop_op](WriteCtx& ctx) -> Expected<void> {
                std::vector<std::int64_t> ids;
                {
                    auto st = ctx.conn.cached("SELECT id FROM pending_op WHERE group_id = ?1 ORDER BY id DESC");
                    if (!st) return std::unexpected(st.error());
                    (*st)->bind(1, group);
                    while (*(*st)->step()) ids.push_back((*st)->int64(0));
                }
                for (std::int64_t id : ids)
                    if (auto x = drop_op(ctx, id); !x) return x;
                auto record = load_undo_record(ctx.conn, group);
                if (!record) return std::unexpected(record.error());
                if (*record) {
                    for (auto e = (*record)->local.rbegin(); e != (*record)->local.rend(); ++e)
                        if (auto x = undo_local_effect(ctx, *e); !x) return x;
                }
                return ctx.conn.exec("DELETE FROM undo_log WHERE group_id = " + std::to_string(group));
            });
            ASSERT_TRUE(r) << r.error().message();
        }
        ASSERT_EQ(value("SELECT count(*) FROM pending_op"), 0);
        ASSERT_EQ(counters(), "") << "round " << rounds;
        ASSERT_EQ(value("SELECT count(*) FROM message_mailbox WHERE state = 1"), 0) << "round " << rounds;
        if (!labels) {
            ASSERT_EQ(differences(before, snapshot()), "") << "round " << rounds;
        }
    }
}

// Exact restoration on folder-model server accounts and the local account.
TEST_F(FolderCommandsTest, WithdrawingEveryGroupRestoresTheStore) {
    oracle(false, false, oracle_actions(20'000), 33);
}
// With a label-mode account the counters hold and nothing is left leaving;
// a label that was arriving can come back present, so rows are not compared.
TEST_F(FolderCommandsTest, WithdrawingGroupsWithLabelsKeepsTheStoreConsistent) {
    oracle(false, true, oracle_actions(4'000), 34);
}
// Give-ups with their dependants keep the counters and leave no membership
// leaving without a queued operation (folder-model and local accounts).
TEST_F(FolderCommandsTest, GivingUpOperationsKeepsTheStoreConsistent) {
    oracle(true, false, oracle_actions(8'000), 35);
}

}  // namespace
}  // namespace fm::store

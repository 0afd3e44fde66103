// The folder command jobs on a real store: creating, moving, renaming and
// deleting server folders (with their queued operations) and local ones,
// and every refusal before the first write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/folders/jobs.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using testing::kFolder;
using testing::kInbox;
using testing::kOtherInbox;
using testing::kTrash;
using testing::read_int;

constexpr std::int64_t kLocal = 3, kLocalWork = 22, kGmail = 4, kGWork = 35;

class FolderCommandJobsTest : public testing::ApplyTest {
  protected:
    void SetUp() override {
        ApplyTest::SetUp();
        ASSERT_TRUE(testing::exec_job(*store_, R"sql(
INSERT INTO account (id, kind, display_name, address, created_at, folder_model) VALUES
  (3, 1, 'Local', '', 0, 0), (4, 0, 'Gmail', 'g@gmail.example', 0, 1);
INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES
  (21, 3, 'Inbox', '/', 'inbox'), (22, 3, 'Work', '/', NULL),
  (31, 4, 'INBOX', '/', 'inbox'), (32, 4, '[Gmail]/All Mail', '/', 'all'), (35, 4, 'Work', '/', NULL);
)sql"));
        ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));
    }
    std::int64_t count(const std::string& sql) { return read_int(*store_, sql); }
    std::int64_t path_id(std::int64_t account, const std::string& path) {
        return count("SELECT COALESCE((SELECT id FROM mailbox WHERE account_id = " + std::to_string(account) +
                     " AND path = '" + path + "'), 0)");
    }
    std::int64_t state(std::int64_t id) { return count("SELECT server_state FROM mailbox WHERE id = " + std::to_string(id)); }
    Expected<std::int64_t> create(std::int64_t account, std::optional<std::int64_t> parent, std::string name) {
        return wait_reply_blocking(submit_create_folder(*store_, account, parent, std::move(name)));
    }
    // "code reason" of a refusal, or "ok".
    template <typename T>
    static std::string outcome(const Expected<T>& r) {
        if (r) return "ok";
        const auto* reason = r.error().param("reason");
        return std::to_string(r.error().number()) + " " +
               (reason ? std::get<std::string>(*reason) : r.error().message());
    }
    std::int64_t ops() { return count("SELECT count(*) FROM pending_op"); }
};

TEST_F(FolderCommandJobsTest, CreatingFolders) {
    auto work = create(1, std::nullopt, "  Work ");
    ASSERT_TRUE(work) << work.error().message();
    EXPECT_EQ(*work, path_id(1, "Work"));
    EXPECT_EQ(state(*work), 1);
    EXPECT_EQ(count("SELECT count(*) FROM pending_op WHERE kind = 7 AND group_id IS NULL AND payload_json LIKE '%" +
                    std::to_string(*work) + "%'"),
              1);
    // Under a parent still being created: accepted, with the parent's delimiter.
    auto sub = create(1, *work, "Sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(*sub, path_id(1, "Work/Sub"));
    // Under the inbox: the top level.
    EXPECT_EQ(outcome(create(1, kInbox, "Top")), "ok");
    EXPECT_NE(path_id(1, "Top"), 0);

    ASSERT_TRUE(testing::exec_job(*store_, R"sql(
INSERT INTO mailbox (id, account_id, path, delimiter, server_state, server_path) VALUES
  (50, 1, 'Renamed', '/', 2, 'Old Name'), (51, 1, 'Going', '/', 3, NULL);
)sql"));
    ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));
    const std::int64_t before = ops();
    const std::string name200(200, 'n');
    const struct {
        std::int64_t account;
        std::optional<std::int64_t> parent;
        std::string name;
        std::string expected;
    } cases[] = {
        {1, std::nullopt, "WORK", "901 folder exists"},
        {1, std::nullopt, "old name", "901 folder exists"},
        {1, 50, "x", "904 parent has a change queued"},
        {1, 51, "x", "904 parent has a change queued"},
        {1, 777, "x", "3 mailbox 777"},
        {1, kOtherInbox + 1, "x", "2 other_account"},
        {kGmail, std::nullopt, "x", "902 labels"},
        {1, std::nullopt, std::string(201, 'n'), "900 too_long"},
        {1, std::nullopt, "  ", "900 empty"},
        {1, std::nullopt, "a/b", "900 delimiter"},
        {1, std::nullopt, "50%", "900 invalid_char"},
        {1, std::nullopt, "a*", "900 invalid_char"},
        {1, std::nullopt, "tab\there", "900 invalid_char"},
        {99, std::nullopt, "x", "3 account 99"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(create(c.account, c.parent, c.name)), c.expected) << c.name;
    }
    EXPECT_EQ(ops(), before);
    EXPECT_EQ(outcome(create(1, std::nullopt, name200)), "ok");

    // Local folders: created at once, the same folder twice is one id, and
    // nothing is queued.
    const std::int64_t queued = ops();
    auto local = create(kLocal, kLocalWork, "Notes");
    auto again = create(kLocal, kLocalWork, "Notes");
    ASSERT_TRUE(local && again);
    EXPECT_EQ(*local, *again);
    EXPECT_EQ(*local, path_id(kLocal, "Work/Notes"));
    EXPECT_EQ(state(*local), 0);
    EXPECT_EQ(ops(), queued);
}

TEST_F(FolderCommandJobsTest, MovingAndRenaming) {
    ASSERT_TRUE(testing::exec_job(*store_, R"sql(
INSERT INTO mailbox (id, account_id, path, delimiter) VALUES
  (60, 1, 'A', '/'), (61, 1, 'A/B', '/'), (62, 1, 'AB', '/'), (63, 1, 'Held', '/');
UPDATE mailbox SET server_state = 2, server_path = 'Pending' WHERE id = 63;
)sql"));
    ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));
    auto move = [&](std::int64_t id, std::optional<std::int64_t> parent) {
        return outcome(wait_reply_blocking(submit_mailbox_move(*store_, id, parent)));
    };
    auto rename = [&](std::int64_t id, std::string name) {
        return outcome(wait_reply_blocking(submit_update_folder(*store_, id, std::move(name))));
    };
    const std::int64_t before = ops();
    EXPECT_EQ(move(60, 61), "902 into_itself");
    EXPECT_EQ(move(60, 60), "902 into_itself");
    EXPECT_EQ(move(kTrash, std::nullopt), "902 role");
    EXPECT_EQ(move(kInbox, 60), "902 role");
    EXPECT_EQ(move(kGWork, std::nullopt), "902 labels");
    EXPECT_EQ(move(60, 63), "904 parent has a change queued");
    EXPECT_EQ(move(60, kOtherInbox), "2 other_account");
    EXPECT_EQ(move(60, std::nullopt), "ok");  // already at the top
    EXPECT_EQ(move(61, 60), "ok");            // already there
    EXPECT_EQ(rename(60, "A"), "ok");         // the same path
    EXPECT_EQ(rename(62, "pending"), "901 folder exists");
    EXPECT_EQ(rename(62, "a"), "901 folder exists");
    EXPECT_EQ(rename(kTrash, "Bin"), "902 role");
    EXPECT_EQ(rename(62, std::string(201, 'x')), "900 too_long");
    EXPECT_EQ(ops(), before);

    // A under its sibling AB: the subtree moves, one rename queued.
    EXPECT_EQ(move(60, 62), "ok");
    EXPECT_EQ(path_id(1, "AB/A"), 60);
    EXPECT_EQ(path_id(1, "AB/A/B"), 61);
    EXPECT_EQ(state(60), 2);
    EXPECT_EQ(count("SELECT count(*) FROM pending_op WHERE kind = 8"), 1);
    // Now busy: further changes wait.
    EXPECT_EQ(rename(60, "C"), "904 folder has a change queued");

    // Renaming keeps the parent path; letter case alone passes the
    // existence test (the folder itself is left out).
    ASSERT_TRUE(testing::exec_job(*store_, "INSERT INTO mailbox (id, account_id, path, delimiter) VALUES (64, 1, "
                                           "'Work', '/'), (65, 1, 'Other/Ünïcødé', '/'), (66, 1, 'Other', '/')"));
    ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));
    EXPECT_EQ(rename(65, "Änder"), "ok");
    EXPECT_EQ(path_id(1, "Other/Änder"), 65);
    EXPECT_EQ(rename(66, "Else"), "904 folder has a change queued");
    EXPECT_EQ(rename(64, "work"), "ok");
    EXPECT_EQ(path_id(1, "work"), 64);
    EXPECT_EQ(rename(64, "third"), "904 folder has a change queued");

    // Local folders change directly.
    const std::int64_t queued = ops();
    EXPECT_EQ(rename(kLocalWork, "Jobs"), "ok");
    EXPECT_EQ(path_id(kLocal, "Jobs"), kLocalWork);
    EXPECT_EQ(ops(), queued);
}

TEST_F(FolderCommandJobsTest, DeletingTrees) {
    ASSERT_TRUE(testing::exec_job(*store_, R"sql(
INSERT INTO mailbox (id, account_id, path, delimiter) VALUES
  (70, 1, 'P', '/'), (71, 1, 'P/Q', '/'), (72, 1, 'P/Q/R', '/'), (73, 1, 'P/Q2', '/'),
  (80, 2, 'Empty', '/'), (81, 2, 'Full', '/'), (90, 1, 'Roles', '/');
INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES (91, 1, 'Roles/Flag', '/', 'flagged');
)sql"));
    ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));
    auto del = [&](std::int64_t id) { return outcome(wait_reply_blocking(submit_delete_folder(*store_, id))); };

    // Account 2 has no trash: an empty folder goes, a folder with mail not.
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        auto meta = ops::insert_message(ctx, 2, testing::header("<f@x>", "s", 1));
        if (!meta) return fail(meta.error());
        auto r = ops::upsert_membership(ctx, *meta, 81, 7u, std::nullopt, 0, false);
        if (!r) return fail(r.error());
        return {};
    }));
    EXPECT_EQ(del(81), "903 no trash");
    EXPECT_EQ(state(81), 0);
    EXPECT_EQ(del(80), "ok");
    EXPECT_EQ(state(80), 3);
    EXPECT_EQ(del(kInbox), "902 role");
    EXPECT_EQ(del(kGWork), "902 labels");
    EXPECT_EQ(del(90), "902 contains_role");

    // Three levels: one DeleteMailbox per folder, deepest first, each
    // waiting on the one before, all due 5 s after the job.
    const std::int64_t first = count("SELECT COALESCE(max(id), 0) FROM pending_op");
    EXPECT_EQ(del(70), "ok");
    auto r = read::acquire_reader(*store_);
    auto st = (*r)->prepare("SELECT id, payload_json, blocked_by, not_before - created_at FROM pending_op WHERE id > " +
                            std::to_string(first) + " ORDER BY id");
    std::vector<std::string> paths;
    std::optional<std::int64_t> previous;
    while (*st->step()) {
        paths.push_back(st->text(1));
        EXPECT_EQ(st->is_null(2) ? std::nullopt : std::optional<std::int64_t>(st->int64(2)), previous);
        EXPECT_EQ(st->int64(3), 5);
        previous = st->int64(0);
    }
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_NE(paths[0].find("P/Q/R"), std::string::npos);
    EXPECT_NE(paths[1].find("P/Q2"), std::string::npos);
    EXPECT_NE(paths[2].find("P/Q\""), std::string::npos);
    EXPECT_NE(paths[3].find("\"P\""), std::string::npos);
    EXPECT_EQ(count("SELECT count(*) FROM mailbox WHERE id IN (70, 71, 72, 73) AND server_state = 3"), 4);
    EXPECT_EQ(del(71), "904 folder has a change queued");

    // A folder created here and never pushed goes with its queued creation.
    auto made = create(1, std::nullopt, "Fresh");
    ASSERT_TRUE(made);
    auto child = create(1, *made, "Child");
    ASSERT_TRUE(child);
    const std::int64_t queued = ops();
    EXPECT_EQ(del(*made), "ok");
    EXPECT_EQ(path_id(1, "Fresh"), 0);
    EXPECT_EQ(path_id(1, "Fresh/Child"), 0);
    EXPECT_EQ(ops(), queued - 2);

    // Messages of a deleted folder move to the trash as one undoable group.
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        auto meta = ops::insert_message(ctx, 1, testing::header("<g@x>", "s", 2));
        if (!meta) return fail(meta.error());
        auto r = ops::upsert_membership(ctx, *meta, kFolder, 9u, std::nullopt, 0, false);
        if (!r) return fail(r.error());
        return {};
    }));
    const std::int64_t groups = count("SELECT count(*) FROM undo_log");
    EXPECT_EQ(del(kFolder), "ok");
    EXPECT_EQ(count("SELECT count(*) FROM undo_log"), groups + 1);
    EXPECT_EQ(count("SELECT count(*) FROM message_mailbox WHERE mailbox_id = " + std::to_string(kTrash)), 1);
    EXPECT_EQ(testing::counter_mismatches(*store_), "");
}

}  // namespace
}  // namespace fm::store

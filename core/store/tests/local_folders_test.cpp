// Local folders on a real store: name rules, the local account made on first
// use, renames of whole subtrees with the rules that file into them, and
// deletion with the messages that lay only there.
#include <gtest/gtest.h>

#include "store/account_removal.h"
#include "store/accounts.h"
#include "store/folder_delete_facts.h"
#include "store/folder_sweeps.h"
#include "store/local_folders.h"
#include "store/tests/apply_fixture.h"
#include "store/text_fold.h"

namespace fm::store {
namespace {

using namespace testing;

PreparedImport prepared(const std::string& message_id, std::int64_t date = 1000) {
    PreparedImport p;
    p.header = header(message_id, "Imported " + message_id, date);
    const std::string raw =
        "Message-ID: <" + message_id + ">\r\nSubject: x\r\n\r\nbody " + message_id + "\r\n";
    p.source =
        hash_and_compress(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()))
            .value();
    return p;
}

class LocalFoldersTest : public ApplyTest {
  protected:
    Expected<std::int64_t> create(std::optional<std::int64_t> parent, std::string name) {
        return wait_reply_blocking(create_local_folder(*store_, parent, std::move(name)));
    }
    std::int64_t folder(std::optional<std::int64_t> parent, std::string name) {
        auto id = create(parent, name);
        EXPECT_TRUE(id.has_value()) << name << ": " << (id ? "" : id.error().message());
        return id.value_or(-1);
    }
    std::vector<std::int64_t> import(std::int64_t mailbox, std::vector<PreparedImport> items) {
        auto ids =
            wait_reply_blocking(folders::import_local_messages(*store_, mailbox, std::move(items)));
        EXPECT_TRUE(ids.has_value()) << (ids ? "" : ids.error().message());
        return ids.value_or(std::vector<std::int64_t>{});
    }
    std::string paths() {
        auto reader = read::acquire_reader(*store_);
        auto st = (*reader)->prepare(
            "SELECT group_concat(path, ',') FROM (SELECT path FROM mailbox WHERE account_id = 3 "
            "ORDER BY path)");
        auto row = st->step();
        return row && *row && !st->is_null(0) ? st->text(0) : std::string();
    }
};

TEST_F(LocalFoldersTest, NameRules) {
    struct Case {
        std::string name;
        ErrorCode code;  // Internal: accepted
        std::string reason;
    };
    const std::string two_hundred(200, 'n');
    std::string umlauts;
    for (int i = 0; i < 100; ++i) umlauts += "\xc3\xa4";  // 200 bytes
    const Case cases[] = {
        {two_hundred, ErrorCode::Internal, ""},
        {umlauts, ErrorCode::Internal, ""},
        {"  " + two_hundred + "\t", ErrorCode::Internal, ""},  // trimmed first
        {two_hundred + "x", ErrorCode::FolderNameInvalid, "too_long"},
        {umlauts + "x", ErrorCode::FolderNameInvalid, "too_long"},
        {"", ErrorCode::InvalidArgument, "empty"},
        {"   ", ErrorCode::InvalidArgument, "empty"},
        {"\xe3\x80\x80", ErrorCode::InvalidArgument, "empty"},  // ideographic space
        {"a/b", ErrorCode::InvalidArgument, "delimiter"},
        {"a/\tb", ErrorCode::InvalidArgument, "delimiter"},
        {"a\tb", ErrorCode::FolderNameInvalid, "invalid_char"},
        {std::string("a\0b", 3), ErrorCode::FolderNameInvalid, "invalid_char"},
        {"a\xc2\x85"
         "b",
         ErrorCode::FolderNameInvalid, "invalid_char"},  // U+0085
        {"a\x7f", ErrorCode::FolderNameInvalid, "invalid_char"},
        {"bad \xff utf", ErrorCode::FolderNameInvalid, "invalid_char"},
        {"100%", ErrorCode::Internal, ""},  // local folders never reach a server
        {"*starred*", ErrorCode::Internal, ""},
        {"Q.1 2024", ErrorCode::Internal, ""},
    };
    for (const Case& c : cases) {
        auto r = local::check_mailbox_name(c.name);
        if (c.code == ErrorCode::Internal) {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
            EXPECT_EQ(*r, std::string(unicode_trim(c.name)));
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().code(), c.code) << c.name;
        ASSERT_EQ(r.error().params().size(), 1u) << c.name;
        EXPECT_EQ(std::get<std::string>(*r.error().param("reason")), c.reason) << c.name;
    }
    EXPECT_EQ(local::check_mailbox_name(" \t").error().message(), "empty mailbox name");
    EXPECT_EQ(local::check_mailbox_name("x/y").error().message(),
              "mailbox name contains the delimiter");
    EXPECT_EQ(local::check_mailbox_name("x\ty").error().message(), "invalid_char");
    // Refused names create nothing, not even the local account.
    EXPECT_FALSE(create(std::nullopt, "a/b").has_value());
    EXPECT_EQ(value("SELECT count(*) FROM account WHERE kind = 1"), 0);
}

TEST_F(LocalFoldersTest, FirstFolderCreatesTheLocalAccountAboveTheFloor) {
    ASSERT_TRUE(wait_reply_blocking(delete_account(*store_, 2)));
    const auto top = folder(std::nullopt, " Archive 2020 ");
    EXPECT_EQ(value("SELECT id FROM account WHERE kind = 1"), 3);
    EXPECT_EQ(value("SELECT account_id FROM mailbox WHERE id = " + std::to_string(top)), 3);
    EXPECT_EQ(folder(std::nullopt, "Archive 2020"), top);  // existing: same id
    const auto child = folder(top, "Receipts");
    EXPECT_EQ(paths(), "Archive 2020,Archive 2020/Receipts");
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE account_id = 3 AND delimiter = '/' AND "
                    "role IS NULL"),
              2);
    (void)child;

    auto foreign = create(kFolder, "x");
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().message(), "parent in another account");
    EXPECT_EQ(std::get<std::string>(*foreign.error().param("reason")), "not_local");
    auto missing = create(999, "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "mailbox 999");
}

TEST_F(LocalFoldersTest, RenameMovesTheSubtreeAndItsRuleTargets) {
    const auto work = folder(std::nullopt, "Work");
    const auto y = folder(work, "2024");
    folder(y, "Q1");
    folder(std::nullopt, "Workshop");
    folder(std::nullopt, "Other");
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO rule (id, name, actions_json, created_at) VALUES
  (1, 'r1', '[{"k":"move","t":{"a":3,"p":"Work/2024/Q1"}},{"k":"copy","t":{"a":3,"p":"Workshop"}}]', 0),
  (2, 'r2', '[{"k":"move","t":{"a":1,"p":"Work"}}]', 0);
)sql"));
    ASSERT_TRUE(wait_reply_blocking(rename_local_folder(*store_, work, "Work")));  // no change
    ASSERT_TRUE(wait_reply_blocking(rename_local_folder(*store_, work, " Jobs ")));
    EXPECT_EQ(paths(), "Jobs,Jobs/2024,Jobs/2024/Q1,Other,Workshop");
    auto reader = read::acquire_reader(*store_);
    auto st = (*reader)->prepare("SELECT actions_json FROM rule ORDER BY id");
    ASSERT_TRUE(st->step().value());
    EXPECT_EQ(
        st->text(0),
        R"([{"k":"move","t":{"a":3,"p":"Jobs/2024/Q1"}},{"k":"copy","t":{"a":3,"p":"Workshop"}}])");
    ASSERT_TRUE(st->step().value());
    EXPECT_EQ(st->text(0), R"([{"k":"move","t":{"a":1,"p":"Work"}}])");  // another account

    ASSERT_TRUE(wait_reply_blocking(rename_local_folder(*store_, y, "Q")));
    EXPECT_EQ(paths(), "Jobs,Jobs/Q,Jobs/Q/Q1,Other,Workshop");

    struct Refusal {
        std::int64_t id;
        std::string name;
        std::string message;
    };
    const Refusal refusals[] = {{work, "Other", "mailbox exists"},
                                {work, "Work/shop", "mailbox name contains the delimiter"},
                                {kFolder, "Elsewhere", "not a local mailbox"},
                                {999, "x", "mailbox 999"}};
    for (const Refusal& r : refusals) {
        auto out = wait_reply_blocking(rename_local_folder(*store_, r.id, r.name));
        ASSERT_FALSE(out.has_value()) << r.name;
        EXPECT_EQ(out.error().message(), r.message) << r.name;
    }
    EXPECT_EQ(paths(), "Jobs,Jobs/Q,Jobs/Q/Q1,Other,Workshop");
}

TEST_F(LocalFoldersTest, DeleteRemovesTheSubtreeAndMessagesOnlyThere) {
    const auto top = folder(std::nullopt, "Old");
    const auto sub = folder(top, "Sub");
    const auto deep = folder(sub, "Deep");
    const auto keep = folder(std::nullopt, "Keep");
    const auto in_top = import(top, {prepared("t@x")}).at(0);
    const auto in_deep = import(deep, {prepared("d@x")}).at(0);
    const auto shared = import(sub, {prepared("s@x")}).at(0);
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        auto m = load_message_meta(ctx.conn, shared);
        if (!m) return std::unexpected(m.error());
        return ops::upsert_membership(ctx, **m, keep, std::nullopt, std::nullopt, 0, false);
    }));
    auto refused = wait_reply_blocking(delete_local_folder(*store_, kFolder));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "not a local mailbox");

    ASSERT_TRUE(wait_reply_blocking(delete_local_folder(*store_, top)));
    EXPECT_EQ(paths(), "Keep");
    for (const auto id : {in_top, in_deep}) {
        EXPECT_EQ(value("SELECT count(*) FROM message WHERE id = " + std::to_string(id)), 0);
    }
    EXPECT_EQ(value("SELECT mailbox_count FROM message WHERE id = " + std::to_string(shared)), 1);
    EXPECT_EQ(counter_mismatches(*store_), "");
    auto cached = job<bool>(
        [&](WriteCtx& ctx) -> Expected<bool> { return ctx.caches.mailboxes.contains(deep); });
    EXPECT_FALSE(cached.value());
}

TEST_F(LocalFoldersTest, ImportStoresEachSourceOncePerFolder) {
    const auto inbox = folder(std::nullopt, "Imported");
    const auto other = folder(std::nullopt, "Second");
    EXPECT_TRUE(import(inbox, {}).empty());
    constexpr int kMessages = 10'000;
    std::vector<PreparedImport> items;
    items.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
        // Every tenth item repeats the source of the item before it.
        const int source = i % 10 == 9 ? i - 1 : i;
        items.push_back(prepared("m" + std::to_string(source) + "@x", 1000 + source));
    }
    const auto ids = import(inbox, std::move(items));
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kMessages));
    for (int i = 9; i < kMessages; i += 10) EXPECT_EQ(ids[i], ids[i - 1]) << i;
    EXPECT_EQ(value("SELECT count(*) FROM message"), 9'000);
    EXPECT_EQ(
        value("SELECT count(*) FROM message_mailbox WHERE mailbox_id = " + std::to_string(inbox)),
        9'000);
    EXPECT_EQ(value("SELECT count(*) FROM message WHERE blob_id IS NULL OR body_state != 1 OR "
                    "index_state != 0"),
              0);
    EXPECT_EQ(value("SELECT total_count FROM mailbox WHERE id = " + std::to_string(inbox)), 9'000);
    // The same source into another folder: a new message sharing the blob.
    const auto again = import(other, {prepared("m0@x", 1000)});
    EXPECT_NE(again.at(0), ids[0]);
    EXPECT_EQ(value("SELECT count(DISTINCT blob_id) FROM message WHERE id IN (" +
                    std::to_string(ids[0]) + "," + std::to_string(again[0]) + ")"),
              1);
    EXPECT_EQ(counter_mismatches(*store_), "");

    auto refused =
        wait_reply_blocking(folders::import_local_messages(*store_, kFolder, {prepared("z@x")}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "not a local mailbox");
    EXPECT_EQ(std::get<std::string>(*refused.error().param("reason")), "not_local");
    auto missing =
        wait_reply_blocking(folders::import_local_messages(*store_, 999, {prepared("z@x")}));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "mailbox 999");
}

TEST_F(LocalFoldersTest, ImportCountsContactsOnlyWhenAsked) {
    const auto box = folder(std::nullopt, "Mbox");
    auto received = prepared("r@x");
    received.header.from = MessageAddress{"Rita", "Rita@Sender.example"};
    received.count_contacts_sent = false;
    auto sent = prepared("s@x");
    sent.header.to = {MessageAddress{"", "to@dest.example"}};
    sent.count_contacts_sent = true;
    auto silent = prepared("q@x");
    silent.header.from = MessageAddress{"", "quiet@sender.example"};
    import(box, {received, sent, silent});
    EXPECT_EQ(value("SELECT received_count FROM contact_stat WHERE addr = 'rita@sender.example'"),
              1);
    EXPECT_EQ(value("SELECT sent_count FROM contact_stat WHERE addr = 'to@dest.example'"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM contact_stat WHERE addr = 'quiet@sender.example'"), 0);
}

TEST_F(LocalFoldersTest, RemovingTheLocalAccountTakesItsFolders) {
    const auto top = folder(std::nullopt, "Top");
    folder(top, "Sub");
    import(top, {prepared("l@x")});
    ASSERT_TRUE(wait_reply_blocking(delete_account(*store_, 3)));
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE account_id = 3"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM message WHERE account_id = 3"), 0);
    EXPECT_EQ(counter_mismatches(*store_), "");
    // The next local folder brings a new local account above the floor.
    folder(std::nullopt, "Again");
    EXPECT_EQ(value("SELECT id FROM account WHERE kind = 1"), 4);
}

TEST_F(LocalFoldersTest, DeleteInfoCountsTheSubtreeAndNamesTheTrash) {
    ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO mailbox (id, account_id, path, delimiter) VALUES (13, 1, 'Projects/Sub', '/'),
  (14, 1, 'ProjectsX', '/'), (15, 1, 'Projects/Sub/Deep', '/');
INSERT INTO message (id, account_id, thread_id, date) VALUES (1, 1, 0, 0), (2, 1, 0, 0), (3, 1, 0, 0);
INSERT INTO message_mailbox (mailbox_id, message_id, date, state) VALUES
  (7, 1, 0, 0), (13, 1, 0, 0), (13, 2, 0, 1), (15, 3, 0, 2), (14, 3, 0, 0);
)sql"));
    const auto local = folder(std::nullopt, "Local");
    folder(local, "Child");
    struct Case {
        std::int64_t id;
        FolderDeleteFacts facts;
    };
    const Case cases[] = {
        {kFolder, {kTrash, 3, 3}},  // 'ProjectsX' is a sibling, the leaving copy is not counted
        {15, {kTrash, 1, 1}},       // no sub-folders
        {kOtherFolder, {std::nullopt, 0, 1}},  // an account without a trash
        {local, {std::nullopt, 0, 2}},         // local: removed, never moved
    };
    for (const Case& c : cases) {
        auto facts = read::folder_delete_info(*store_, c.id);
        ASSERT_TRUE(facts.has_value()) << c.id << ": " << facts.error().message();
        EXPECT_EQ(*facts, c.facts) << c.id;
    }
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET server_state = 3 WHERE id = 4"));
    EXPECT_EQ(read::folder_delete_info(*store_, kFolder)->trash_mailbox_id, std::nullopt);
    auto missing = read::folder_delete_info(*store_, 999);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "mailbox 999");
}

}  // namespace
}  // namespace fm::store

#include "store/migrations.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <set>
#include <sstream>

#include "store/ops/mailboxes.h"
#include "store/text_fold.h"
#include "support/temp_dir.h"

namespace fm::store {
namespace {

class Migrations : public fm::testing::TempDirTest {
  protected:
    Connection open_db() {
        auto c = Connection::open((dir_ / "mail.sqlite").string(),
                                  OpenFlags::kReadWrite | OpenFlags::kCreate);
        EXPECT_TRUE(c.has_value());
        return std::move(*c);
    }
    void at(Connection& db, std::uint32_t version) {
        auto r = run_migrations_to(db, version);
        ASSERT_TRUE(r.has_value()) << r.error().message();
    }
    void sql(Connection& db, std::string_view s) {
        auto r = db.exec(s);
        ASSERT_TRUE(r.has_value()) << r.error().message() << "\n" << s;
    }
    std::string text(Connection& db, const std::string& q) {
        auto s = db.prepare(q);
        EXPECT_TRUE(s.has_value()) << q;
        if (!s) return {};
        auto row = s->step();
        EXPECT_TRUE(row.has_value() && *row) << q;
        return s->is_null(0) ? "<null>" : s->text(0);
    }
    std::int64_t number(Connection& db, const std::string& q) {
        auto v = db.query_int(q);
        EXPECT_TRUE(v.has_value()) << q << (v ? "" : v.error().message());
        return v.value_or(-1);
    }
};

std::set<std::string> schema_objects(Connection& db) {
    std::set<std::string> out;
    auto s = db.prepare(
        "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY 1, 2");
    EXPECT_TRUE(s.has_value());
    while (*s->step()) out.insert(s->text(0) + " " + s->text(1));
    auto c = db.prepare(
        "SELECT m.name, p.name, p.type, p.\"notnull\", p.dflt_value, p.pk "
        "FROM sqlite_master m, pragma_table_info(m.name) p "
        "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, p.cid");
    EXPECT_TRUE(c.has_value());
    while (*c->step()) {
        std::string line = "column " + c->text(0) + "." + c->text(1) + " " + c->text(2);
        if (c->int64(3) != 0) line += " NOT NULL";
        if (!c->is_null(4)) line += " DEFAULT " + c->text(4);
        if (c->int64(5) != 0) line += " PK";
        out.insert(line);
    }
    return out;
}

std::set<std::string> expected_objects() {
    std::ifstream in(FM_STORE_TEST_DATA "/schema_v49.txt");
    EXPECT_TRUE(in.good());
    std::set<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') out.insert(line);
    }
    return out;
}

TEST_F(Migrations, NewDatabaseReachesVersion49WithTheWholeSchema) {
    Connection db = open_db();
    auto r = run_migrations(db);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(number(db, "PRAGMA user_version"), 49);
    const auto have = schema_objects(db);
    const auto want = expected_objects();
    for (const auto& o : want) EXPECT_TRUE(have.contains(o)) << "missing " << o;
    for (const auto& o : have) EXPECT_TRUE(want.contains(o)) << "unexpected " << o;
    for (const char* gone :
         {"attachment_message", "message_thread", "message_index_state", "message_from"}) {
        EXPECT_FALSE(have.contains(std::string("index ") + gone)) << gone;
    }
    // Running again changes nothing.
    ASSERT_TRUE(run_migrations(db).has_value());
    EXPECT_EQ(schema_objects(db), have);
}

TEST_F(Migrations, EveryStepCommitsOnItsOwn) {
    Connection db = open_db();
    for (std::uint32_t v = 1; v <= kSchemaVersion; ++v) {
        at(db, v);
        ASSERT_EQ(number(db, "PRAGMA user_version"), v);
    }
}

TEST_F(Migrations, NewerDatabaseIsRefusedUnchanged) {
    Connection db = open_db();
    sql(db, "CREATE TABLE keep(x); PRAGMA user_version = 50;");
    auto r = run_migrations(db);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code(), ErrorCode::Internal);
    EXPECT_EQ(r.error().message(), "database schema 50 is newer than supported 49");
    EXPECT_EQ(number(db, "SELECT count(*) FROM sqlite_master"), 1);
}

TEST_F(Migrations, ExistingColumnsAreSkipped) {
    Connection db = open_db();
    at(db, 12);
    sql(db, "ALTER TABLE mailbox ADD COLUMN sort_order INTEGER");
    ASSERT_TRUE(run_migrations(db).has_value());
    EXPECT_EQ(number(db, "PRAGMA user_version"), 49);
}

int deny_uid_guess(void*, int action, const char* a, const char*, const char*, const char*) {
    if (action == SQLITE_CREATE_TABLE && a != nullptr && std::string_view(a) == "uid_guess")
        return SQLITE_DENY;
    return SQLITE_OK;
}

TEST_F(Migrations, FailingStepRollsBackAndIsRetriedNextTime) {
    Connection db = open_db();
    at(db, 29);
    sqlite3_set_authorizer(db.raw(), deny_uid_guess, nullptr);
    auto r = run_migrations(db);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message().rfind("sqlite: ", 0), 0u) << r.error().message();
    sqlite3_set_authorizer(db.raw(), nullptr, nullptr);
    EXPECT_EQ(number(db, "PRAGMA user_version"), 29);
    EXPECT_EQ(number(db, "SELECT count(*) FROM sqlite_master WHERE name = 'uid_guess'"), 0);
    ASSERT_TRUE(run_migrations(db).has_value());
    EXPECT_EQ(number(db, "PRAGMA user_version"), 49);
}

TEST_F(Migrations, EarlyBackfillsFoldUnicodeAndCountContacts) {
    Connection db = open_db();
    at(db, 2);
    sql(db,
        "INSERT INTO account(id, kind, display_name, address, created_at) VALUES "
        "(1, 0, 'Work', 'Me@Example.org', 0), (2, 0, 'Two', 'two@example.org', 0);"
        "INSERT INTO identity(id, account_id, name, address, is_default) VALUES "
        "(1, 2, 'a', 'two@example.org', 1), (2, 2, 'b', 'two@example.org', 1);"
        "INSERT INTO mailbox(id, account_id, path, role) VALUES (1, 1, 'INBOX', 'inbox'), "
        "(2, 1, 'Sent', 'sent');"
        "INSERT INTO message(id, account_id, thread_id, date, from_addr) VALUES "
        "(1, 1, 1, 10, 'ÖMER@Example.org'), (2, 1, 1, 20, 'ömer@example.org'), "
        "(3, 1, 1, 30, 'me@example.org'), (4, 1, 1, 40, 'me@example.org');"
        "INSERT INTO message_mailbox(mailbox_id, message_id, date) VALUES "
        "(1, 1, 10), (1, 2, 20), (1, 3, 30), (2, 4, 40);"
        "INSERT INTO address(message_id, role, name, addr) VALUES "
        "(4, 1, 'Ömer', 'ÖMER@EXAMPLE.ORG'), (4, 2, '', 'x@ÄÖ.example'), (4, 1, '', 'bad@'),"
        "(2, 1, 'Later Name', 'ömer@example.org');");
    at(db, 5);
    EXPECT_EQ(number(db, "SELECT received_count FROM contact_stat WHERE addr = 'ömer@example.org'"),
              2);
    EXPECT_EQ(number(db, "SELECT sent_count FROM contact_stat WHERE addr = 'ömer@example.org'"), 1);
    EXPECT_EQ(number(db, "SELECT last_contact FROM contact_stat WHERE addr = 'ömer@example.org'"),
              40);
    EXPECT_EQ(number(db, "SELECT count(*) FROM contact_stat WHERE addr = 'me@example.org'"), 0)
        << "own address";
    EXPECT_EQ(text(db, "SELECT name FROM contact_stat WHERE addr = 'ömer@example.org'"), "Ömer")
        << "the name of the newest message";
    EXPECT_EQ(number(db,
                     "SELECT count(*) FROM correspondent_domain WHERE domain IN "
                     "('example.org', 'äö.example')"),
              2);
    EXPECT_EQ(number(db, "SELECT count(*) FROM correspondent_domain"), 2) << "'bad@' has no domain";
    // Step 5: one identity for the account without one, one default each.
    EXPECT_EQ(number(db,
                     "SELECT count(*) FROM identity WHERE account_id = 1 AND is_default = 1 "
                     "AND name = '' AND address = 'Me@Example.org'"),
              1);
    EXPECT_EQ(
        number(db, "SELECT group_concat(id) FROM identity WHERE account_id = 2 AND is_default = 1"),
        1);
}

TEST_F(Migrations, Step26DecodesStoredEncodedWords) {
    Connection db = open_db();
    at(db, 25);
    sql(db,
        "INSERT INTO message(id, account_id, thread_id, date, from_name, subject, index_state) "
        "VALUES (1, 1, 1, 0, '=?UTF-8?B?IErDvHJnZW4g?=', 'plain  subject ', 1),"
        "       (2, 1, 1, 0, ' Keep =?bogus ', ' as is ', 1);"
        "INSERT INTO address(message_id, role, name, addr) VALUES "
        "(2, 1, '=?ISO-8859-1?Q?Fran=E7ois?= =?ISO-8859-1?Q?_Dupont?=', 'f@example.org');");
    at(db, 26);
    EXPECT_EQ(text(db, "SELECT from_name FROM message WHERE id = 1"), "Jürgen");
    EXPECT_EQ(text(db, "SELECT subject FROM message WHERE id = 1"), "plain  subject ");
    EXPECT_EQ(number(db, "SELECT index_state FROM message WHERE id = 1"), 0);
    EXPECT_EQ(number(db, "SELECT index_gen FROM message WHERE id = 1"), 1);
    EXPECT_EQ(text(db, "SELECT from_name FROM message WHERE id = 2"), " Keep =?bogus ");
    EXPECT_EQ(text(db, "SELECT name FROM address"), "François Dupont");
    EXPECT_EQ(number(db, "SELECT index_gen FROM message WHERE id = 2"), 1);
}

TEST_F(Migrations, Step28LowerCasesSendersInFull) {
    Connection db = open_db();
    at(db, 27);
    sql(db,
        "INSERT INTO message(id, account_id, thread_id, date, from_addr) VALUES "
        "(1, 1, 1, 0, '  ÄRGER@Example.ORG '), (2, 1, 1, 0, 'Bob@Example.org'), "
        "(3, 1, 1, 0, '');");
    at(db, 28);
    EXPECT_EQ(text(db, "SELECT from_lc FROM message WHERE id = 1"), "ärger@example.org");
    EXPECT_EQ(text(db, "SELECT from_lc FROM message WHERE id = 2"), "bob@example.org");
    EXPECT_EQ(text(db, "SELECT from_lc FROM message WHERE id = 3"), "");
    EXPECT_EQ(number(db, "SELECT count(*) FROM sqlite_master WHERE name = 'message_from_lc'"), 1);
    EXPECT_EQ(number(db, "SELECT count(*) FROM sqlite_master WHERE name = 'message_from'"), 0);
}

TEST_F(Migrations, Step37FindsTrashFoldersByName) {
    Connection db = open_db();
    at(db, 36);
    sql(db,
        "INSERT INTO mailbox(id, account_id, path, delimiter, role) VALUES "
        "(1, 1, 'INBOX.Papierkorb', '.', NULL), (2, 1, ' Gelöschte Objekte ', NULL, NULL),"
        "(3, 1, 'Trashcan', '/', NULL), (4, 1, 'Deleted-Items', '/', NULL),"
        "(5, 1, 'Bin', '/', 'trash'), (6, 1, 'Archiv/Deleted Items', '/', NULL);");
    at(db, 37);
    std::set<std::int64_t> seen;
    auto s = db.prepare("SELECT mailbox_id FROM mailbox_trash_seen");
    while (*s->step()) seen.insert(s->int64(0));
    EXPECT_EQ(seen, (std::set<std::int64_t>{1, 2, 5, 6}));
    // The triggers keep the record for later role changes.
    sql(db,
        "UPDATE mailbox SET role = 'trash' WHERE id = 3; UPDATE mailbox SET role = NULL WHERE id = "
        "3;");
    EXPECT_EQ(number(db, "SELECT count(*) FROM mailbox_trash_seen WHERE mailbox_id = 3"), 1);
}

TEST_F(Migrations, Step45MovesUnlabelledInboxSpamToReview) {
    Connection db = open_db();
    at(db, 44);
    sql(db,
        "INSERT INTO mailbox(id, account_id, path, role) VALUES (1, 1, 'INBOX', 'inbox'), "
        "(2, 1, 'Junk', 'junk');"
        "INSERT INTO message(id, account_id, thread_id, date, spam_band) VALUES "
        "(1, 1, 1, 0, 2), (2, 1, 1, 0, 2), (3, 1, 1, 0, 2), (4, 1, 1, 0, 2);"
        "INSERT INTO message_mailbox(mailbox_id, message_id, date) VALUES "
        "(1, 1, 0), (1, 2, 0), (1, 3, 0), (2, 3, 0), (1, 4, 0);"
        "INSERT INTO spam_label(message_id, label, source, trained) VALUES (2, 1, 1, 0), (4, 1, 4, "
        "0);");
    at(db, 45);
    EXPECT_EQ(number(db, "SELECT spam_band FROM message WHERE id = 1"), 1);
    EXPECT_EQ(number(db, "SELECT spam_band FROM message WHERE id = 2"), 2) << "user's label";
    EXPECT_EQ(number(db, "SELECT spam_band FROM message WHERE id = 3"), 2) << "also in junk";
    EXPECT_EQ(number(db, "SELECT spam_band FROM message WHERE id = 4"), 1) << "automatic label";
}

TEST_F(Migrations, MissingRecheckTableIsRecreatedAtNextOpen) {
    Connection db = open_db();
    ASSERT_TRUE(run_migrations(db).has_value());
    sql(db, "DROP TABLE spam_recheck_pending");
    ASSERT_TRUE(run_migrations(db).has_value());
    EXPECT_EQ(number(db, "SELECT count(*) FROM sqlite_master WHERE name = 'spam_recheck_pending'"),
              1);
}

TEST_F(Migrations, Step48RedatesMembershipsByArrival) {
    Connection db = open_db();
    at(db, 47);
    sql(db,
        "INSERT INTO mailbox(id, account_id, path, role) VALUES (1, 1, 'Archive', 'archive'),"
        "(2, 1, 'Sent', 'sent'), (3, 1, 'INBOX', 'inbox'), (4, 1, 'Plain', NULL);"
        "INSERT INTO message(id, account_id, thread_id, date, received) VALUES "
        "(1, 1, 7, 100, 500), (2, 1, 7, 100, 500), (3, 1, 7, 100, 500), (4, 1, 8, 100, 0),"
        "(5, 1, 9, 100, 300);"
        "INSERT INTO message_mailbox(mailbox_id, message_id, date) VALUES "
        "(1, 1, 100), (2, 2, 100), (3, 3, 100), (4, 4, 100), (3, 5, 900);"
        "INSERT INTO thread_mailbox(thread_id, mailbox_id, last_date, message_count, unread_count) "
        "VALUES (7, 1, 100, 1, 0), (7, 2, 100, 1, 0);");
    at(db, 48);
    auto date = [&](int box, int msg) {
        return number(db, "SELECT date FROM message_mailbox WHERE mailbox_id = " +
                              std::to_string(box) + " AND message_id = " + std::to_string(msg));
    };
    EXPECT_EQ(date(1, 1), 500) << "archive takes the arrival time";
    EXPECT_EQ(date(2, 2), 100) << "sent keeps its date";
    EXPECT_EQ(date(3, 3), 500) << "inbox dated by header takes arrival";
    EXPECT_EQ(date(4, 4), 100) << "no arrival recorded";
    EXPECT_EQ(date(3, 5), 900) << "inbox keeps the later of its date and arrival";
    EXPECT_EQ(number(db, "SELECT last_date FROM thread_mailbox WHERE mailbox_id = 1"), 500);
    EXPECT_EQ(number(db, "SELECT last_date FROM thread_mailbox WHERE mailbox_id = 2"), 100);
}

TEST_F(Migrations, Step49KeepsMailboxesAndTheirPathsStandForServerNames) {
    Connection db = open_db();
    at(db, 48);
    sql(db,
        "INSERT INTO mailbox(id, account_id, path, role, server_state, server_path) VALUES "
        "(1, 1, 'INBOX', 'inbox', 0, NULL), (2, 1, 'Entw\xc3\xbcrfe', 'drafts', 0, NULL),"
        "(3, 1, 'Neu', NULL, 2, 'Alt');");
    at(db, 49);
    EXPECT_EQ(number(db, "SELECT count(*) FROM mailbox WHERE server_name IS NULL"), 3);
    EXPECT_EQ(text(db, "SELECT group_concat(path || ':' || coalesce(role, '-'), ',') FROM "
                       "(SELECT * FROM mailbox ORDER BY id)"),
              "INBOX:inbox,Entw\xc3\xbcrfe:drafts,Neu:-");
    struct Case {
        std::int64_t id;
        std::string_view name;
    };
    for (const Case c : {Case{1, "INBOX"}, Case{2, "Entw\xc3\xbcrfe"}, Case{3, "Alt"}}) {
        auto name = mailbox_server_name(db, c.id);
        ASSERT_TRUE(name.has_value()) << name.error().message();
        EXPECT_EQ(*name, c.name);
    }
    auto missing = mailbox_server_name(db, 9);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code(), ErrorCode::NotFound);
    EXPECT_EQ(missing.error().message(), "mailbox 9");
}

TEST_F(Migrations, SaveHandOverFollowsTheNextDuplicate) {
    Connection db = open_db();
    ASSERT_TRUE(run_migrations(db).has_value());
    sql(db,
        "INSERT INTO account(id, kind, display_name, address, created_at) VALUES "
        "(1, 0, 'a', 'a@x', 0), (2, 0, 'b', 'b@x', 0);"
        "INSERT INTO message(id, account_id, thread_id, date, message_id_hdr) VALUES "
        "(5, 1, 1, 0, '<m>'), (3, 1, 1, 0, '<m>'), (8, 2, 1, 0, '<m>'), (9, 1, 1, 0, '<m>');"
        "INSERT INTO save_request(id, message_id, folder_id, created_at, due_at, scope_account) "
        "VALUES (1, 5, 1, 0, 0, NULL), (2, 5, 2, 0, 0, 1);"
        "INSERT INTO rule_wait(message_id, not_before, created_at) VALUES (5, 1, 2);"
        "INSERT INTO rule_run(message_id, rule_id, ran_at) VALUES (5, 4, 0);"
        "INSERT INTO saved_file(id, message_id, part, folder_id, content_hash, rel_path, "
        "written_at) "
        "VALUES (1, 5, '1', 1, x'00', 'f', 0);"
        "DELETE FROM message WHERE id = 5;");
    EXPECT_EQ(number(db, "SELECT message_id FROM save_request WHERE id = 1"), 8);
    EXPECT_EQ(number(db, "SELECT message_id FROM save_request WHERE id = 2"), 9) << "scoped";
    EXPECT_EQ(number(db, "SELECT message_id FROM rule_wait"), 8);
    EXPECT_EQ(number(db, "SELECT message_id FROM rule_run"), 8);
    EXPECT_EQ(number(db, "SELECT message_id FROM saved_file"), 8);
    sql(db, "DELETE FROM message WHERE id = 9; DELETE FROM message WHERE id = 8;");
    EXPECT_EQ(number(db, "SELECT count(*) FROM save_request"), 0) << "3 is older: no successor";
    EXPECT_EQ(text(db, "SELECT message_id FROM saved_file"), "<null>");
}

TEST(TextFold, DecodeHeaderWordsTrimsOnlyDecodedText) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"  no words  ", "  no words  "},
        {"=?utf-8?q?a_b?=", "a b"},
        {" =?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IFdvcmxk?= ", "Hello World"},
        {"=?unknown-charset?q?y?=", "=?unknown-charset?q?y?="},
        {"=?utf-8?q?", "=?utf-8?q?"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_header_words(c.in), c.out) << c.in;
}

TEST(TextFold, PathComponents) {
    EXPECT_EQ(mailbox_path_components("INBOX.Ä b/ C ..", "."),
              (std::vector<std::string>{"inbox", "ä b", "c"}));
    EXPECT_EQ(mailbox_path_components("a/b", ""), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace fm::store

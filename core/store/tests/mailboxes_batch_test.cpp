// Mailbox rows from folder listings, server settings checks and the fetched
// batch job on a real store.
#include <gtest/gtest.h>

#include "store/ops/fetched_batch.h"
#include "store/ops/mailboxes.h"
#include "store/server_settings.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using namespace testing;

class MailboxesTest : public ApplyTest {
  protected:
    struct Upserted {
        std::int64_t id = 0;
        std::vector<MailEvent> events;
        bool changed = false;
    };
    Upserted upsert(MailboxSpec spec, std::int64_t account = 1) {
        auto r = job<Upserted>([&](WriteCtx& ctx) -> Expected<Upserted> {
            auto id = ops::upsert_mailbox(ctx, account, spec, false);
            if (!id) return std::unexpected(id.error());
            return Upserted{*id, ctx.mail_events, !ctx.changed_mailboxes.empty()};
        });
        EXPECT_TRUE(r) << r.error().message();
        return r.value_or(Upserted{});
    }
    std::string text(const std::string& sql) {
        auto reader = read::acquire_reader(*store_);
        auto st = (*reader)->prepare(sql);
        if (!st || !st->step().value_or(false)) return "(none)";
        return st->is_null(0) ? "(null)" : st->text(0);
    }
};

TEST_F(MailboxesTest, FolderRowsAndRoleChanges) {
    auto created = upsert({"Neu", U'/', true, mailbox_role::kInbox});
    EXPECT_GT(created.id, 12);
    EXPECT_EQ(created.events, std::vector<MailEvent>{MailEvent::bare(MailEvent::StructureChanged)});
    EXPECT_TRUE(created.changed);
    auto again = upsert({"Neu", U'\u00b7', false, mailbox_role::kInbox});
    EXPECT_EQ(again.id, created.id);
    EXPECT_TRUE(again.events.empty());
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(text("SELECT delimiter || is_subscribed FROM mailbox WHERE path = 'Neu'"), "\xc2\xb7" "0");

    for (const auto& [state, kept] : {std::pair{1, 0}, std::pair{2, 2}, std::pair{3, 3}}) {
        ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET server_state = " + std::to_string(state) + " WHERE path = 'Neu'"));
        upsert({"Neu", std::nullopt, true, mailbox_role::kInbox});
        EXPECT_EQ(value("SELECT server_state FROM mailbox WHERE path = 'Neu'"), kept);
    }

    // A plain folder becomes the sent folder: re-dated, domains and contacts.
    auto h = header("x@x", "X", 100);
    h.received = 900;
    h.to = {{"Bo", "bo@partner.example"}};
    auto m = job<MessageMeta>([&](WriteCtx& ctx) -> Expected<MessageMeta> {
        auto r = ops::insert_message(ctx, 1, h);
        if (!r) return r;
        if (auto u = ops::upsert_membership(ctx, *r, kFolder, 1, std::nullopt, 0, false); !u) return std::unexpected(u.error());
        return r;
    }).value();
    (void)m;
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE mailbox_id = 7"), 900);
    auto to_sent = upsert({"Projects", U'/', true, mailbox_role::kSent});
    EXPECT_EQ(to_sent.id, kFolder);
    EXPECT_TRUE(to_sent.changed);
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE mailbox_id = 7"), 100);
    EXPECT_EQ(text("SELECT group_concat(domain) FROM correspondent_domain"), "partner.example");
    EXPECT_EQ(value("SELECT sent_count FROM contact_stat WHERE addr = 'bo@partner.example'"), 1);
    // Sent to drafts: no re-dating; drafts to none: re-dated back.
    upsert({"Projects", U'/', true, mailbox_role::kDrafts});
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE mailbox_id = 7"), 100);
    upsert({"Projects", U'/', true, std::nullopt});
    EXPECT_EQ(value("SELECT date FROM message_mailbox WHERE mailbox_id = 7"), 900);

    auto unknown = job<std::int64_t>([](WriteCtx& ctx) { return ops::upsert_mailbox(ctx, 77, {"X", std::nullopt, true, std::nullopt}, false); });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "account 77");

    const std::vector<std::uint32_t> uids{5, 5, 0, 4294967295u};
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return ops::ignore_uids(ctx.conn, kInbox, uids); }));
    EXPECT_EQ(value("SELECT count(*) FROM mailbox_ignored_uid"), 3);
}

// The name a server listed is kept where it differs from the decoded path;
// folder commands that do not know it leave it alone.
TEST_F(MailboxesTest, ServerNamesAsListed) {
    struct Case {
        std::string_view what, path;
        std::optional<std::string> listed;
        std::string_view stored, sent;
    };
    const Case cases[] = {
        {"modified UTF-7 kept", "Entw\xc3\xbcrfe", "Entw&APw-rfe", "Entw&APw-rfe", "Entw&APw-rfe"},
        {"folder command keeps it", "Entw\xc3\xbcrfe", std::nullopt, "Entw&APw-rfe", "Entw&APw-rfe"},
        {"raw UTF-8 now: the path", "Entw\xc3\xbcrfe", "Entw\xc3\xbcrfe", "(null)", "Entw\xc3\xbcrfe"},
        {"escaped ampersand", "R&D", "R&-D", "R&-D", "R&-D"},
        {"plain name not stored", "Archive/2024", "Archive/2024", "(null)", "Archive/2024"},
        {"never listed", "Local only", std::nullopt, "(null)", "Local only"},
    };
    for (const Case& c : cases) {
        MailboxSpec spec{std::string(c.path), U'/', true, std::nullopt};
        spec.server_name = c.listed;
        const auto id = upsert(spec).id;
        ASSERT_GT(id, 0) << c.what;
        EXPECT_EQ(text("SELECT server_name FROM mailbox WHERE id = " + std::to_string(id)), c.stored)
            << c.what;
        auto reader = read::acquire_reader(*store_);
        ASSERT_TRUE(reader);
        auto sent = mailbox_server_name(reader->conn(), id);
        ASSERT_TRUE(sent) << sent.error().message();
        EXPECT_EQ(*sent, c.sent) << c.what;
    }
    // While a rename is pending the server still knows the folder by its old path.
    ASSERT_TRUE(exec_job(*store_,
                         "UPDATE mailbox SET server_state = 2, server_path = 'Old', path = 'Renamed' "
                         "WHERE path = 'Local only'"));
    auto reader = read::acquire_reader(*store_);
    ASSERT_TRUE(reader);
    const auto renamed = value("SELECT id FROM mailbox WHERE path = 'Renamed'");
    EXPECT_EQ(mailbox_server_name(reader->conn(), renamed).value_or("?"), "Old");
    auto missing = mailbox_server_name(reader->conn(), 4242);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "mailbox 4242");
}

TEST_F(MailboxesTest, TenThousandFoldersAndSeparatorPaths) {
    auto r = job<std::size_t>([](WriteCtx& ctx) -> Expected<std::size_t> {
        for (int i = 0; i < 10'000; ++i) {
            auto id = ops::upsert_mailbox(ctx, 1, {"Archive/" + std::to_string(i), U'/', true, std::nullopt}, false);
            if (!id) return std::unexpected(id.error());
        }
        for (const char* path : {"/", "//", "///", "."}) {
            auto id = ops::upsert_mailbox(ctx, 1, {path, U'/', true, std::nullopt}, false);
            if (!id) return std::unexpected(id.error());
        }
        return ctx.caches.mailboxes.size();
    });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, 10u + 10'000u + 4u);
    EXPECT_EQ(value("SELECT count(*) FROM mailbox"), 10'014);
}

TEST(ServerSettings, ChecksAndIdentity) {
    const ServerSettings good{"imap.example.com", 993, 1, "smtp.example.com", 465, 1, "me", 0, {}};
    EXPECT_TRUE(validate_server_settings(good));
    struct Case {
        ServerSettings s;
        std::string_view message, reason;
    };
    auto with = [&](auto f) {
        ServerSettings s = good;
        f(s);
        return s;
    };
    const Case cases[] = {
        {with([](auto& s) { s.imap_host = "imap.example.com "; }), "bad IMAP host", "imap_host"},
        {with([](auto& s) { s.imap_host = "imap\xc2\xa0" "example.com"; }), "bad IMAP host", "imap_host"},
        {with([](auto& s) { s.smtp_host = ""; }), "bad SMTP host", "smtp_host"},
        {with([](auto& s) { s.imap_port = 0; s.smtp_port = 0; }), "IMAP port 0", "imap_port"},
        {with([](auto& s) { s.smtp_port = 0; }), "SMTP port 0", "smtp_port"},
        {with([](auto& s) { s.username = "   "; }), "empty user name", "username"},
    };
    for (const auto& c : cases) {
        auto r = validate_server_settings(c.s);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
        EXPECT_EQ(r.error().message(), c.message);
        const auto* reason = r.error().param("reason");
        ASSERT_NE(reason, nullptr);
        EXPECT_EQ(std::get<std::string>(*reason), c.reason);
    }
    EXPECT_TRUE(validate_server_settings(with([](auto& s) { s.username = "first last"; })));
    EXPECT_FALSE(address_differs(good, with([](auto& s) { s.imap_host = "  IMAP.Example.COM "; s.smtp_port = 25; s.smtp_host = "x"; })));
    EXPECT_TRUE(address_differs(good, with([](auto& s) { s.username = "Me"; })));
    const ServerSettings umlaut = with([](auto& s) { s.imap_host = "\xc3\xa4.example"; });
    EXPECT_TRUE(address_differs(umlaut, with([](auto& s) { s.imap_host = "\xc3\x84.example"; })));
}

TEST_F(MailboxesTest, FetchedBatchSlices) {
    FetchedBatch batch;
    batch.folder_id = kInbox;
    for (std::uint32_t i = 0; i < 5; ++i) {
        auto h = header("b" + std::to_string(i) + "@x", "B", 100 + i);
        h.uid = i + 1;
        batch.messages.push_back(h);
    }
    batch.domains = {{4, " Shop.Example.. "}, {0, "a.example"}, {2, "   "}, {0, "a.example"}};
    batch.ignore_uids = {99};
    batch.sync_state = MailboxSyncState{7, 100, 55};
    auto steps = job<std::vector<std::string>>([&](WriteCtx& ctx) -> Expected<std::vector<std::string>> {
        FetchedBatchJob j(batch);
        std::vector<std::string> seen;
        while (true) {
            auto s = j.step(ctx, 0);  // a budget of 0 still stores one message
            if (!s) return std::unexpected(s.error());
            auto count = ctx.conn.query_int("SELECT count(*) FROM message");
            auto state = ctx.conn.query_int("SELECT COALESCE(uidvalidity, -1) FROM mailbox WHERE id = 1");
            auto seen_domains = ctx.conn.query_int("SELECT COALESCE(sum(message_count), 0) FROM domain_seen");
            seen.push_back(std::to_string(*count) + "/" + std::to_string(*state) + "/" + std::to_string(*seen_domains));
            if (s->is_done()) {
                EXPECT_EQ(s->value->stored_ids.size(), 5u);
                break;
            }
        }
        return seen;
    });
    ASSERT_TRUE(steps) << steps.error().message();
    EXPECT_EQ(*steps, (std::vector<std::string>{"1/-1/2", "2/-1/2", "3/-1/2", "4/-1/2", "5/7/3"}));
    EXPECT_EQ(value("SELECT message_count FROM domain_seen WHERE domain = 'shop.example'"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM mailbox_ignored_uid"), 1);

    // Through the writer: a header already known is matched, not stored again.
    auto reply = wait_reply_blocking(ops::store_fetched_batch(*store_, batch));
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(value("SELECT count(*) FROM message"), 5);
    batch.folder_id = 404;
    auto missing = wait_reply_blocking(ops::store_fetched_batch(*store_, batch));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "mailbox 404");
}

}  // namespace
}  // namespace fm::store

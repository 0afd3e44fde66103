// Folder passes end to end: the account runner against a private Dovecot
// syncs headers, flags, memberships and threads into a real store and keeps
// them in step with another client's changes, with QRESYNC, with CONDSTORE
// only and with neither.
#include <asio/io_context.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "imap/tests/live_support.h"
#include "store/accounts.h"
#include "store/folder_jobs.h"
#include "store/read_frame.h"
#include "store/row_read.h"
#include "store/views/account_reads.h"
#include "support/dovecot.h"
#include "support/imap_line_client.h"
#include "support/scripted_imap.h"
#include "support/temp_dir.h"
#include "sync/accounts.h"
#include "sync/lifecycle.h"
#include "sync/state_report.h"
#include "sync/tests/engine_fixture.h"

namespace fm::sync {
namespace {

using fm::imap::testing::der_of;
using fm::testing::Dovecot;
using fm::testing::DovecotOptions;
using fm::testing::ScriptedImap;
using fm::testing::ScriptedImapOptions;

using engine_testing::Engine;
using engine_testing::TestCredentials;
using engine_testing::wait;


struct StoredMessage {
    std::int64_t message_id = 0;
    std::int64_t flags = 0;
    std::int64_t thread_id = 0;
    std::string subject;
};

class FolderSync : public Engine, public ::testing::WithParamInterface<std::string> {
  protected:
    std::int64_t mailbox_id(std::int64_t account, std::string_view path) {
        for (const auto& m : mailboxes(account))
            if (m.path == path) return m.id;
        return 0;
    }
    MailboxRecord mailbox(std::int64_t account, std::string_view path) {
        for (const auto& m : mailboxes(account))
            if (m.path == path) return m;
        return {};
    }
    // UID -> stored message of the folder.
    std::map<std::uint32_t, StoredMessage> members(std::int64_t mailbox) {
        auto r = store::read::with_reader(*store_, [&](store::Connection& c)
                                                       -> Expected<std::map<std::uint32_t, StoredMessage>> {
            auto st = c.cached(
                "SELECT mm.uid, m.id, m.flags, m.thread_id, m.subject FROM message_mailbox mm "
                "JOIN message m ON m.id = mm.message_id WHERE mm.mailbox_id = ?1 AND mm.uid IS NOT NULL");
            if (!st) return std::unexpected(std::move(st.error()));
            (*st)->bind(1, mailbox);
            std::map<std::uint32_t, StoredMessage> out;
            while (true) {
                auto row = (*st)->step();
                if (!row) return std::unexpected(std::move(row.error()));
                if (!*row) break;
                out[static_cast<std::uint32_t>((*st)->int64(0))] = {
                    (*st)->int64(1), (*st)->int64(2), (*st)->int64(3), (*st)->text(4)};
            }
            (*st)->reset();
            return out;
        });
        if (!r) throw std::runtime_error("members: " + r.error().message());
        return *r;
    }
    std::int64_t count(const std::string& sql) {
        auto r = store::read::with_reader(*store_, [&](store::Connection& c) { return c.query_int(sql); });
        return r ? *r : -1;
    }
};

std::string message(int n, std::string_view extra = {}) {
    std::string m = "From: Sender " + std::to_string(n) + " <s" + std::to_string(n) +
                    "@example.org>\r\nTo: alice@example.test\r\nSubject: Message " +
                    std::to_string(n) + "\r\nDate: Mon, 7 Dec 2026 10:0" + std::to_string(n % 10) +
                    ":00 +0000\r\nMessage-ID: <m" + std::to_string(n) + "@example.org>\r\n";
    m += extra;
    m += "\r\nBody " + std::to_string(n) + "\r\n";
    return m;
}

TEST_P(FolderSync, InitialSyncAndAnotherClientsChangesStayInStep) {
    DovecotOptions options;
    options.imap_capability = GetParam();
    Dovecot dovecot(options);
    dovecot.append("INBOX", message(1), "\\Seen");
    dovecot.append("INBOX", message(2, "In-Reply-To: <m1@example.org>\r\nReferences: <m1@example.org>\r\n"));
    dovecot.append("INBOX", message(3, "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"));
    dovecot.append("INBOX",
                   "From: a@b.example\r\nSubject: att\r\nMessage-ID: <att@b.example>\r\n"
                   "Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\nContent-Type: text/plain\r\n\r\n"
                   "hi\r\n--x\r\nContent-Type: application/pdf; name=a.pdf\r\n\r\nJVBER\r\n--x--\r\n");
    const auto id = add_account("localhost", dovecot.imaps_port(), std::string(Dovecot::kUser),
                                std::string(Dovecot::kPassword), der_of(dovecot.cert_pem()));
    lifecycle::start_account(engine_->shared_registry(), id);
    ASSERT_TRUE(wait_idle(id)) << dovecot.log_tail();
    const auto inbox = mailbox_id(id, "INBOX");
    auto m = members(inbox);
    ASSERT_EQ(m.size(), 4u) << dovecot.log_tail();
    EXPECT_EQ(m[1].flags & 1, 1);
    EXPECT_EQ(m[2].flags & 1, 0);
    EXPECT_EQ(m[1].thread_id, m[2].thread_id);  // the reply joins its original
    EXPECT_NE(m[1].thread_id, m[3].thread_id);
    EXPECT_EQ(m[2].subject, "Message 2");
    EXPECT_EQ(count("SELECT has_attachments FROM message WHERE message_id_hdr = 'att@b.example'"), 1);
    auto box = mailbox(id, "INBOX");
    EXPECT_EQ(box.uidnext, 5u);
    EXPECT_TRUE(box.uidvalidity.has_value());
    EXPECT_EQ(box.total_count, 4u);

    // Another client: a flag set and one cleared, one message expunged, one
    // new message.
    fm::testing::ImapLineClient raw(dovecot.imap_port(), fm::testing::ImapLineClient::Mode::Plain);
    raw.command("LOGIN alice@example.test secret-pw");
    raw.command("SELECT INBOX");
    raw.command("UID STORE 3 +FLAGS (\\Flagged \\Seen)");
    raw.command("UID STORE 1 -FLAGS (\\Seen)");
    raw.command("UID STORE 2 +FLAGS (\\Deleted)");
    raw.command("EXPUNGE");
    dovecot.append("INBOX", message(5));
    ASSERT_TRUE(command(id, CommandKind::SyncNow)) << dovecot.log_tail();
    m = members(inbox);
    EXPECT_EQ(m.size(), 4u);
    EXPECT_FALSE(m.contains(2));
    EXPECT_TRUE(m.contains(5));
    EXPECT_EQ(m[3].flags & 5, 5);  // seen and flagged
    EXPECT_EQ(m[1].flags & 1, 0);
    EXPECT_EQ(mailbox(id, "INBOX").uidnext, 6u);
    EXPECT_EQ(count("SELECT count(*) FROM message WHERE message_id_hdr = 'm5@example.org'"), 1);

    // A round without changes stores nothing twice.
    ASSERT_TRUE(command(id, CommandKind::SyncNow));
    EXPECT_EQ(members(inbox).size(), 4u);
    EXPECT_EQ(count("SELECT count(*) FROM message_mailbox WHERE mailbox_id = " + std::to_string(inbox)), 4);

    // The folder deleted and made again: a new UIDVALIDITY, fetched anew.
    raw.command("CREATE Work");
    dovecot.append("Work", message(6));
    ASSERT_TRUE(command(id, CommandKind::SyncNow));
    const auto work = mailbox_id(id, "Work");
    ASSERT_EQ(members(work).size(), 1u);
    const auto first_validity = mailbox(id, "Work").uidvalidity;
    raw.command("DELETE Work");
    raw.command("CREATE Work");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // UIDVALIDITY is a time
    dovecot.append("Work", message(7));
    dovecot.append("Work", message(8));
    // The runner's session had Work open: the server may end it, and the
    // runner then reconnects; the round after that sees the new folder.
    (void)command(id, CommandKind::SyncNow);
    ASSERT_TRUE(wait_idle(id));
    ASSERT_TRUE(command(id, CommandKind::SyncNow)) << dovecot.log_tail();
    const auto work_again = mailbox_id(id, "Work");
    auto w = members(work_again);
    EXPECT_EQ(w.size(), 2u);
    EXPECT_NE(mailbox(id, "Work").uidvalidity, first_validity);
    for (const auto& [uid, msg] : w) EXPECT_NE(msg.subject, "Message 6");
}

// A Gmail-like server that answers the header fetch of All Mail with broken
// records: one without ENVELOPE, BODYSTRUCTURE and INTERNALDATE, one with
// 8-bit text and a date far out of range, one repeated, one that cannot be
// read at all, and an EXPUNGE in the middle. Labels become memberships.
TEST_F(FolderSync, GmailLabelsAndBrokenRecords) {
    ScriptedImapOptions o;
    o.capabilities = fm::testing::kGmailCapabilities;
    o.list = fm::testing::gmail_folder_list();
    o.select["[Gmail]/All Mail"] = "UIDVALIDITY 7 UIDNEXT 6 EXISTS 5";
    o.headers["[Gmail]/All Mail"] = {
        "* 1 FETCH (UID 1 X-GM-MSGID 11 X-GM-THRID 100 X-GM-LABELS (\\Inbox \"Receipts\") FLAGS "
        "(\\Seen) INTERNALDATE \"01-Jan-2026 10:00:00 +0000\" RFC822.SIZE 10 ENVELOPE (\"Thu, 1 "
        "Jan 2026 10:00:00 +0000\" \"one\" ((\"A\" NIL \"a\" \"x.example\")) NIL NIL NIL NIL NIL "
        "NIL \"<one@x.example>\") BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1))",
        "* 2 FETCH (UID 2 X-GM-LABELS (\"Receipts\") FLAGS ())",
        "* 3 EXPUNGE",
        "* 3 FETCH (UID 3 X-GM-LABELS () FLAGS () ENVELOPE (\"Sat, 1 Jan 99999 99:00:00 +0000\" "
        "{12}\r\ncaf\xe9 =?x?q?\xff ((NIL NIL \"b\" \"y.example\")) NIL NIL NIL NIL NIL NIL NIL) "
        "BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"8BIT\" 1 1))",
        "* 4 FETCH (UID 1 FLAGS (\\Seen))",
        "* 5 FETCH (UID 5 ENVELOPE (\"x\" \"y\") FLAGS ())",
    };
    ScriptedImap server(o);
    const auto id = add_account("localhost", server.port(), "jane@gmail.test", "pw",
                                der_of(server.cert_pem()));
    lifecycle::start_account(engine_->shared_registry(), id);
    ASSERT_TRUE(wait_idle(id));
    const auto all = mailbox_id(id, "[Gmail]/All Mail");
    auto m = members(all);
    ASSERT_EQ(m.size(), 3u) << "stored: " << m.size();
    EXPECT_TRUE(m.contains(1) && m.contains(2) && m.contains(3));
    EXPECT_FALSE(m.contains(5));  // unreadable in every attempt: neither stored nor ignored
    EXPECT_EQ(m[1].subject, "one");
    EXPECT_EQ(m[1].flags & 1, 1);
    EXPECT_EQ(m[2].subject, "");
    EXPECT_NE(m[3].subject.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(count("SELECT count(*) FROM message"), 3);
    EXPECT_EQ(members(mailbox_id(id, "INBOX")).size(), 0u);  // label memberships have no UID
    EXPECT_EQ(count("SELECT count(*) FROM message_mailbox WHERE mailbox_id = " +
                    std::to_string(mailbox_id(id, "Receipts"))),
              2);
    EXPECT_EQ(count("SELECT count(*) FROM message_mailbox WHERE mailbox_id = " +
                    std::to_string(mailbox_id(id, "INBOX"))),
              1);
    EXPECT_EQ(mailbox(id, "[Gmail]/All Mail").uidnext, 6u);
    EXPECT_GE(server.count("UID FETCH"), 3u);  // the first attempt and both retries
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FolderSync,
    ::testing::Values(
        // Dovecot as it is: QRESYNC.
        std::string(),
        // CONDSTORE without QRESYNC.
        std::string("IMAP4rev1 LITERAL+ SASL-IR ID ENABLE IDLE NAMESPACE UIDPLUS MOVE SPECIAL-USE "
                    "CONDSTORE COMPRESS=DEFLATE"),
        // Neither: the window way.
        std::string("IMAP4rev1 LITERAL+ SASL-IR ID ENABLE IDLE NAMESPACE UIDPLUS MOVE SPECIAL-USE")),
    [](const ::testing::TestParamInfo<std::string>& info) {
        return info.param.empty() ? std::string("Qresync")
               : info.param.find("CONDSTORE") != std::string::npos ? std::string("ChangedSince")
                                                                   : std::string("Window");
    });

}  // namespace
}  // namespace fm::sync

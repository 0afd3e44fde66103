// Fetched mail from a real Dovecot applied to a real store: headers fetched
// with the IMAP client and turned into FetchedHeaders here (the sync
// engine's full mapping comes later), flags changed from a second
// connection, a MOVE re-linking the stored message, and a UIDVALIDITY change
// after which every message is re-linked under its new UID.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "imap/flags.h"
#include "imap/mailbox_commands.h"
#include "imap/message_commands.h"
#include "live_support.h"
#include "store/ops/fetched_batch.h"
#include "store/ops/mailbox_removal.h"
#include "store/ops/mailboxes.h"
#include "store/tests/apply_fixture.h"

namespace fm::store {
namespace {

using fm::testing::Dovecot;
using fm::store::testing::exec_job;
using fm::store::testing::header;
using fm::store::testing::kArchive;
using fm::store::testing::kFolder;
using fm::store::testing::kInbox;
using imap::session::Connection;
using imap::session::Security;

template <typename T>
T must(imap::Result<T> r) {
    if (!r) throw std::runtime_error("imap: " + r.error().display());
    return std::move(*r);
}
inline void must(imap::Result<void> r) {
    if (!r) throw std::runtime_error("imap: " + r.error().display());
}

std::string message(int i) {
    return "From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: Note " +
           std::to_string(i) + "\r\nDate: Mon, 1 Jan 2024 10:00:0" + std::to_string(i % 10) +
           " +0000\r\nMessage-ID: <note" + std::to_string(i) + "@example.test>\r\n\r\nBody " +
           std::to_string(i) + "\r\n";
}

class DovecotApplyTest : public fm::store::testing::ApplyTest {
  protected:
    Connection connect() {
        return must(loop_.await(imap::session::connect(
            loop_.executor(), imap::testing::dovecot_config(dovecot_, Security::Plain),
            imap::testing::alice(), {})));
    }
    // Fetches every message of the mailbox as the store receives it.
    std::vector<FetchedHeader> fetch(Connection& c, const std::string& mailbox,
                                     std::uint32_t* uidvalidity = nullptr) {
        auto sel = must(loop_.await(imap::session::select(c, mailbox, {})));
        if (uidvalidity) *uidvalidity = sel.uidvalidity;
        imap::command::FetchSpec spec;
        spec.flags = true;
        spec.modseq = true;
        spec.size = true;
        spec.envelope = true;
        spec.internal_date = true;
        auto stream = must(loop_.await(imap::session::uid_fetch(c, imap::uidset::all(), spec, std::nullopt, false)));
        auto records = must(loop_.await(imap::session::uid_fetch_all(stream)));
        std::vector<FetchedHeader> out;
        for (const auto& r : records) {
            FetchedHeader h;
            h.uid = r->uid.value_or(0);
            h.modseq = r->modseq;
            h.size = r->size.value_or(0);
            // The Date header of the test messages: 2024-01-01 10:00:0N UTC
            // (INTERNALDATE would change when the folder is rebuilt).
            h.date = 1'704'103'200;
            if (auto f = imap::wire::fetch_flags(*r)) h.flags = f->bits;
            if (r->envelope) {
                h.subject = r->envelope->subject.value_or("");
                h.message_id = r->envelope->message_id;
                if (h.message_id) {
                    const auto n = h.message_id->find("note");
                    if (n != std::string::npos) h.date += std::stoi(h.message_id->substr(n + 4)) % 10;
                }
                if (r->envelope->from && !r->envelope->from->empty()) {
                    const auto& a = r->envelope->from->front();
                    h.from = MessageAddress{a.name.value_or(""), imap::wire::address_text(a).value_or("")};
                }
            }
            out.push_back(std::move(h));
        }
        return out;
    }
    std::vector<std::int64_t> store(std::int64_t mailbox, std::vector<FetchedHeader> headers) {
        FetchedBatch b;
        b.folder_id = mailbox;
        b.messages = std::move(headers);
        auto r = wait_reply_blocking(ops::store_fetched_batch(*store_, std::move(b)));
        EXPECT_TRUE(r) << r.error().message();
        return r ? r->stored_ids : std::vector<std::int64_t>{};
    }

    Dovecot dovecot_;
    imap::testing::Loop loop_;
};

TEST_F(DovecotApplyTest, FetchFlagsMoveAndUidValidity) {
    for (int i = 1; i <= 6; ++i) dovecot_.append("INBOX", message(i), i % 2 ? "\\Seen" : "");
    for (int i = 7; i <= 9; ++i) dovecot_.append("Archive", message(i));
    Connection c = connect();
    const auto inbox_ids = store(kInbox, fetch(c, "INBOX"));
    ASSERT_EQ(inbox_ids.size(), 6u);
    EXPECT_EQ(value("SELECT total_count * 10 + unread_count FROM mailbox WHERE id = 1"), 63);

    // Flags changed by another client are applied; a queued local bit stays.
    Connection other = connect();
    must(loop_.await(imap::session::select(other, "INBOX", {})));
    imap::command::StoreChange flagged;
    flagged.names = {"\\Flagged", "\\Seen"};
    must(loop_.await(imap::session::uid_store(other, imap::uidset::from_range(1, 2), flagged)));
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO pending_flag (op_id, message_id, mask) VALUES (1, " +
                                      std::to_string(inbox_ids[0]) + ", 4)"));
    ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));  // the cache learns the mask
    EXPECT_EQ(store(kInbox, fetch(c, "INBOX")), inbox_ids);  // all known by UID
    EXPECT_EQ(value("SELECT flags FROM message WHERE id = " + std::to_string(inbox_ids[0])), 1);  // flagged bit still local
    EXPECT_EQ(value("SELECT flags FROM message WHERE id = " + std::to_string(inbox_ids[1])), 5);

    // Another client moves message 3 to the archive; the inbox sync drops the
    // membership, the archive fetch re-links the stored message.
    must(loop_.await(imap::session::uid_move(other, imap::uidset::from_uid(3), "Archive")));
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        auto m = load_message_meta(ctx.conn, inbox_ids[2]);
        if (!m) return std::unexpected(m.error());
        auto r = ops::unlink_message_mailbox(ctx, **m, kInbox);
        if (!r) return std::unexpected(r.error());
        return {};
    }));
    const auto archive_ids = store(kArchive, fetch(c, "Archive"));
    ASSERT_EQ(archive_ids.size(), 4u);
    EXPECT_NE(std::find(archive_ids.begin(), archive_ids.end(), inbox_ids[2]), archive_ids.end());
    EXPECT_EQ(value("SELECT count(*) FROM message"), 9);  // never a second message

    // A new UIDVALIDITY: the folder is replaced on the server by one holding
    // the same messages; the reset keeps the ids, snooze and pending bits.
    must(loop_.await(imap::session::create(c, "Projects")));
    for (int i = 10; i <= 12; ++i) dovecot_.append("Projects", message(i));
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET path = 'Projects' WHERE id = 7"));
    std::uint32_t validity = 0;
    const auto before = store(kFolder, fetch(c, "Projects", &validity));
    ASSERT_EQ(before.size(), 3u);
    ASSERT_TRUE(exec_job(*store_, "UPDATE message SET snoozed_until = 7777 WHERE id = " + std::to_string(before[1])));
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO pending_flag (op_id, message_id, mask) VALUES (2, " +
                                      std::to_string(before[2]) + ", 1)"));
    ASSERT_TRUE(exec_job(*store_, "UPDATE message SET flags = 1 WHERE id = " + std::to_string(before[2])));
    ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));
    must(loop_.await(imap::session::select(c, "INBOX", {})));
    must(loop_.await(imap::session::rename(c, "Projects", "Projects old")));
    must(loop_.await(imap::session::create(c, "Projects")));
    for (int i = 10; i <= 12; ++i) dovecot_.append("Projects", message(i));
    std::uint32_t fresh = 0;
    auto refetched = fetch(c, "Projects", &fresh);
    ASSERT_NE(fresh, validity);
    ASSERT_TRUE(run([&](WriteCtx& ctx) { return ops::reset_uidvalidity(ctx, kFolder, fresh); }));
    EXPECT_EQ(store(kFolder, refetched), before);
    EXPECT_EQ(value("SELECT snoozed_until FROM message WHERE id = " + std::to_string(before[1])), 7777);
    EXPECT_EQ(value("SELECT flags & 1 FROM message WHERE id = " + std::to_string(before[2])), 1);
    EXPECT_EQ(value("SELECT uidvalidity FROM mailbox WHERE id = 7"), fresh);
}

// Folders made on disk from raw bytes, listed by Dovecot, recorded from the
// LIST entries: the stored name to send is what selects each folder again,
// and a plain name is sent as its path.
TEST_F(DovecotApplyTest, ListedNamesSelectTheirFolders) {
    const auto home = dovecot_.dir() / "home" / std::string(Dovecot::kUser);
    for (std::string_view folder : {".Entw&APw-rfe", ".R&-D", ".Plain"}) {
        for (std::string_view sub : {"cur", "new", "tmp"})
            std::filesystem::create_directories(home / "Maildir" / folder / sub);
    }
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
    dovecot_.append("Entw&APw-rfe", message(1));

    Connection c = connect();
    const auto entries = must(loop_.await(imap::session::list(c, "", "*")));
    auto ids = job<std::map<std::string, std::int64_t>>(
        [&](WriteCtx& ctx) -> Expected<std::map<std::string, std::int64_t>> {
            std::map<std::string, std::int64_t> out;
            for (const auto& e : entries) {
                MailboxSpec spec{e.name, std::nullopt, true, std::nullopt};
                if (e.delimiter) spec.delimiter = static_cast<char32_t>(*e.delimiter);
                spec.server_name = e.raw_name;
                auto id = ops::upsert_mailbox(ctx, 1, spec, false);
                if (!id) return std::unexpected(id.error());
                out[e.name] = *id;
            }
            return out;
        });
    ASSERT_TRUE(ids) << ids.error().message();
    struct Case {
        std::string_view path, sent;
        std::uint32_t messages;
    };
    for (const Case& want : {Case{"Entw\xc3\xbcrfe", "Entw&APw-rfe", 1}, Case{"R&D", "R&-D", 0},
                             Case{"Plain", "Plain", 0}}) {
        ASSERT_TRUE(ids->contains(std::string(want.path))) << want.path;
        const auto id = ids->at(std::string(want.path));
        auto reader = read::acquire_reader(*store_);
        ASSERT_TRUE(reader);
        auto sent = mailbox_server_name(reader->conn(), id);
        ASSERT_TRUE(sent) << sent.error().message();
        EXPECT_EQ(*sent, want.sent);
        EXPECT_EQ(must(loop_.await(imap::session::status(c, *sent))).messages, want.messages);
        EXPECT_EQ(must(loop_.await(imap::session::select(c, *sent, {}))).name, want.sent);
    }
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE server_name IS NOT NULL"), 2);
}

}  // namespace
}  // namespace fm::store

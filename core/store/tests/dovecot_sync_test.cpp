// The sync writer jobs against a real Dovecot: flags changed by a second
// client and fetched back with CONDSTORE, messages expunged (QRESYNC
// VANISHED, and plain EXPUNGE found by comparing UIDs), a folder deleted and
// recreated under a new UIDVALIDITY, a server whose folders live below
// "INBOX." with "." between levels, and folders renamed by another client
// while a local rename is queued. The mapping of server answers to the jobs'
// inputs is done here as the sync engine will do it.
#include <gtest/gtest.h>

#include <algorithm>

#include "imap/flags.h"
#include "imap/mailbox_commands.h"
#include "imap/message_commands.h"
#include "live_support.h"
#include "store/folder_jobs.h"
#include "store/folder_list.h"
#include "store/message_reads.h"
#include "store/sync_reads.h"
#include "store/uid_changes.h"
#include "store/tests/sync_fixture.h"

namespace fm::store {
namespace {

using fm::testing::Dovecot;
using fm::testing::DovecotOptions;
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

std::string message(int i) {
    return "From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: Note " + std::to_string(i) +
           "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <sync" + std::to_string(i) +
           "@example.test>\r\n\r\nBody " + std::to_string(i) + "\r\n";
}

std::vector<std::uint32_t> uids_of(const imap::UidSet& set) {
    std::vector<std::uint32_t> out;
    for (const auto& r : set.ranges())
        for (std::uint64_t u = r.first; u <= r.last; ++u) out.push_back(static_cast<std::uint32_t>(u));
    return out;
}

// The role a LIST entry announces: the inbox by name, the others by their
// special-use attribute.
std::uint8_t listed_role(const imap::wire::ListEntry& e) {
    std::string upper = e.name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "INBOX") return 0;
    static constexpr std::pair<std::string_view, std::uint8_t> kUses[] = {
        {"\\Sent", 1}, {"\\Drafts", 2}, {"\\Trash", 3}, {"\\Junk", 4}, {"\\Archive", 5}, {"\\All", 6}, {"\\Flagged", 7}};
    for (const auto& a : e.attributes) {
        for (const auto& [use, role] : kUses) {
            if (a == use) return role;
        }
    }
    return kNoRole;
}

class DovecotSyncTest : public SyncTest {
  protected:
    explicit DovecotSyncTest(DovecotOptions options = {}) : dovecot_(std::move(options)) {}

    Connection connect(bool qresync = false) {
        imap::session::ConnectOptions options;
        options.enable = qresync;
        return must(loop_.await(imap::session::connect(
            loop_.executor(), imap::testing::dovecot_config(dovecot_, Security::Plain), imap::testing::alice(),
            options)));
    }
    // Every message of the selected mailbox as the store receives it.
    std::vector<FetchedHeader> fetch_all(Connection& c) {
        imap::command::FetchSpec spec;
        spec.flags = spec.modseq = spec.size = spec.envelope = true;
        auto stream = must(loop_.await(imap::session::uid_fetch(c, imap::uidset::all(), spec, std::nullopt, false)));
        std::vector<FetchedHeader> out;
        for (const auto& r : must(loop_.await(imap::session::uid_fetch_all(stream)))) {
            FetchedHeader h;
            h.uid = r->uid.value_or(0);
            h.modseq = r->modseq;
            h.date = 1'704'103'200 + h.uid;
            if (auto f = imap::wire::fetch_flags(*r)) h.flags = f->bits;
            if (r->envelope) {
                h.subject = r->envelope->subject.value_or("");
                h.message_id = r->envelope->message_id;
            }
            out.push_back(std::move(h));
        }
        return out;
    }
    std::vector<std::int64_t> store_all(std::int64_t folder, Connection& c) {
        FetchedBatch b;
        b.folder_id = folder;
        b.messages = fetch_all(c);
        auto r = wait(ops::store_fetched_batch(*store_, std::move(b)));
        EXPECT_TRUE(r) << r.error().message();
        return r ? r->stored_ids : std::vector<std::int64_t>{};
    }
    std::vector<ListedFolder> listing(Connection& c) {
        std::vector<ListedFolder> out;
        for (const auto& e : must(loop_.await(imap::session::list(c, "", "*")))) {
            ListedFolder f;
            f.path = e.name;
            if (e.delimiter) f.delimiter = static_cast<char32_t>(*e.delimiter);
            f.is_subscribed = true;
            if (const std::uint8_t role = listed_role(e); role != kNoRole) f.role = role;
            f.server_name = e.raw_name;
            out.push_back(std::move(f));
        }
        return out;
    }
    std::uint32_t uid_in(std::int64_t folder, std::int64_t message) {
        return static_cast<std::uint32_t>(value("SELECT uid FROM message_mailbox WHERE mailbox_id = " +
                                                std::to_string(folder) + " AND message_id = " +
                                                std::to_string(message)));
    }

    Dovecot dovecot_;
    imap::testing::Loop loop_;
};

TEST_F(DovecotSyncTest, CondstoreFlagsAndQresyncVanished) {
    for (int i = 1; i <= 5; ++i) dovecot_.append("INBOX", message(i));
    Connection c = connect(true);
    ASSERT_TRUE(imap::session::has_qresync_enabled(c));
    auto sel = must(loop_.await(imap::session::select(c, "INBOX", {})));
    ASSERT_TRUE(sel.highest_mod_seq);
    const auto ids = store_all(kInbox, c);
    ASSERT_EQ(ids.size(), 5u);
    // Dovecot starts counting mod-sequences once CONDSTORE is in use: the
    // fetched ones can be past what SELECT reported.
    const auto known = static_cast<std::uint64_t>(value("SELECT max(modseq) FROM message_mailbox WHERE mailbox_id = 1"));
    ASSERT_GE(known, *sel.highest_mod_seq);
    ASSERT_TRUE(wait(submit_mailbox_sync_state(*store_, kInbox, {sel.uidvalidity, sel.uidnext, known})));

    // A second client flags two messages; CHANGEDSINCE brings exactly those.
    Connection other = connect();
    must(loop_.await(imap::session::select(other, "INBOX", {})));
    imap::command::StoreChange flagged;
    flagged.names = {"\\Flagged", "\\Seen"};
    must(loop_.await(imap::session::uid_store(other, imap::uidset::from_range(2, 3), flagged)));
    auto stream = must(loop_.await(imap::session::uid_fetch(c, imap::uidset::all(), [] {
        imap::command::FetchSpec s;
        s.flags = s.modseq = true;
        return s;
    }(), known, false)));
    std::vector<UidFlagChange> changes;
    std::int64_t newest = 0;
    for (const auto& r : must(loop_.await(imap::session::uid_fetch_all(stream)))) {
        changes.push_back({*r->uid, imap::wire::fetch_flags(*r)->bits, static_cast<std::int64_t>(*r->modseq)});
        newest = std::max<std::int64_t>(newest, *changes.back().modseq);
    }
    // The selected session also hears of the other client's change as
    // unsolicited FETCH data: a UID may come twice, and applies twice alike.
    std::vector<std::uint32_t> changed;
    for (const auto& ch : changes) changed.push_back(ch.uid);
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    ASSERT_EQ(changed, (std::vector<std::uint32_t>{2, 3}));
    ASSERT_TRUE(wait(apply_uid_changes(*store_, kInbox, changes, {})));
    EXPECT_EQ(flags_of(ids[1]), 5);
    EXPECT_EQ(flags_of(ids[2]), 5);
    EXPECT_EQ(flags_of(ids[0]), 0);
    EXPECT_EQ(value("SELECT modseq FROM message_mailbox WHERE mailbox_id = 1 AND uid = 3"), newest);
    EXPECT_EQ(value("SELECT unread_count FROM mailbox WHERE id = 1"), 3);

    // The second client expunges two messages; a QRESYNC select reports them
    // as VANISHED (EARLIER).
    imap::command::StoreChange deleted;
    deleted.names = {"\\Deleted"};
    must(loop_.await(imap::session::uid_store(other, imap::uidset::from_uids({1, 4}), deleted)));
    must(loop_.await(imap::session::uid_expunge(other, imap::uidset::from_uids({1, 4}))));
    must(loop_.await(imap::session::select(c, "Archive", {})));
    imap::session::SelectOptions resync;
    resync.qresync = imap::session::QresyncState{sel.uidvalidity, static_cast<std::uint64_t>(newest), {}, {}};
    auto again = must(loop_.await(imap::session::select(c, "INBOX", resync)));
    EXPECT_EQ(uids_of(again.vanished), (std::vector<std::uint32_t>{1, 4}));
    ASSERT_TRUE(wait(apply_vanished_uids(*store_, kInbox, uids_of(again.vanished),
                                         MailboxSyncState{again.uidvalidity, again.uidnext, again.highest_mod_seq})));
    EXPECT_EQ(read::mailbox_uids(*store_, kInbox).value(), (std::vector<std::uint32_t>{2, 3, 5}));
    EXPECT_EQ(value("SELECT highestmodseq FROM mailbox WHERE id = 1"),
              static_cast<std::int64_t>(*again.highest_mod_seq));
    EXPECT_EQ(counter_mismatches(*store_), "");
}

TEST_F(DovecotSyncTest, PlainExpungeFoundByComparingUids) {
    for (int i = 1; i <= 4; ++i) dovecot_.append("Archive", message(i));
    Connection c = connect();
    must(loop_.await(imap::session::select(c, "Archive", {})));
    store_all(kArchive, c);
    Connection other = connect();
    must(loop_.await(imap::session::select(other, "Archive", {})));
    imap::command::StoreChange deleted;
    deleted.names = {"\\Deleted"};
    must(loop_.await(imap::session::uid_store(other, imap::uidset::from_uid(2), deleted)));
    must(loop_.await(imap::session::uid_expunge(other, imap::uidset::from_uid(2))));
    // Without QRESYNC the server's UIDs are compared with the ones the store
    // accounts for.
    must(loop_.await(imap::session::noop(c)));
    auto on_server = must(loop_.await(imap::session::uid_search(c, imap::search::SearchKey::simple(imap::search::SearchKey::Kind::All))));
    std::vector<std::uint32_t> gone;
    const auto known = read::mailbox_uids(*store_, kArchive).value();
    for (std::uint32_t uid : known) {
        if (std::find(on_server.begin(), on_server.end(), uid) == on_server.end()) gone.push_back(uid);
    }
    EXPECT_EQ(gone, std::vector<std::uint32_t>{2});
    ASSERT_TRUE(wait(apply_vanished_uids(*store_, kArchive, gone, std::nullopt)));
    EXPECT_EQ(read::mailbox_known_uid_count(*store_, kArchive).value(), 3u);
    EXPECT_EQ(counter_mismatches(*store_), "");
}

TEST_F(DovecotSyncTest, RecreatedFolderGetsANewUidValidity) {
    Connection c = connect();
    must(loop_.await(imap::session::create(c, "Projects")));
    for (int i = 1; i <= 3; ++i) dovecot_.append("Projects", message(i));
    dovecot_.append("INBOX", message(9));
    auto listed = wait(record_folder_list(*store_, 1, listing(c)));
    ASSERT_TRUE(listed) << listed.error().message();
    const auto old_sel = must(loop_.await(imap::session::select(c, "Projects", {})));
    store_all(kFolder, c);
    ASSERT_TRUE(wait(submit_mailbox_sync_state(*store_, kFolder, {old_sel.uidvalidity, old_sel.uidnext, std::nullopt})));
    must(loop_.await(imap::session::select(c, "INBOX", {})));
    const auto inbox = store_all(kInbox, c);
    // A move into the archive that the server has not confirmed yet.
    ASSERT_TRUE(run([&](WriteCtx& ctx) -> Expected<void> {
        auto m = load_message_meta(ctx.conn, inbox[0]);
        if (!m) return std::unexpected(m.error());
        return ops::upsert_membership(ctx, **m, kArchive, std::nullopt, std::nullopt, membership_state::kArriving,
                                      false);
    }));

    // Another client deletes the folder and makes a new one of that name.
    Connection other = connect();
    must(loop_.await(imap::session::run_command(other, [] {
        auto cmd = imap::command::Command::create("DELETE");
        cmd.append_text(" Projects");
        return cmd;
    }())));
    must(loop_.await(imap::session::create(other, "Projects")));
    for (int i = 4; i <= 5; ++i) dovecot_.append("Projects", message(i));
    const auto fresh = must(loop_.await(imap::session::select(c, "Projects", {})));
    ASSERT_NE(fresh.uidvalidity, read::mailbox(*store_, kFolder).value()->uidvalidity.value_or(0));
    ASSERT_TRUE(wait(folders::renew_uidvalidity(*store_, kFolder, fresh.uidvalidity)));
    EXPECT_EQ(members(kFolder), 0);
    EXPECT_EQ(members(kArchive), 0);  // the placeholder went with the old UIDs
    EXPECT_EQ(folders_of(inbox[0]), "1");
    store_all(kFolder, c);
    EXPECT_EQ(read::mailbox_uids(*store_, kFolder).value(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(value("SELECT uidvalidity FROM mailbox WHERE id = 7"), fresh.uidvalidity);
    EXPECT_EQ(counter_mismatches(*store_), "");
}

TEST_F(DovecotSyncTest, FoldersRenamedElsewhereWhileALocalRenameIsQueued) {
    Connection c = connect();
    for (const char* box : {"Alpha", "Delta"}) must(loop_.await(imap::session::create(c, box)));
    ASSERT_TRUE(wait(record_folder_list(*store_, 1, listing(c))));
    const std::int64_t alpha = value("SELECT id FROM mailbox WHERE account_id = 1 AND path = 'Alpha'");
    const std::int64_t delta = value("SELECT id FROM mailbox WHERE account_id = 1 AND path = 'Delta'");
    // Alpha -> Beta is queued here; another client renames Delta -> Echo.
    ASSERT_TRUE(exec_job(*store_, "UPDATE mailbox SET path = 'Beta', server_state = 2, server_path = 'Alpha' "
                                  "WHERE id = " + std::to_string(alpha)));
    refresh_cache();
    Connection other = connect();
    must(loop_.await(imap::session::rename(other, "Delta", "Echo")));

    auto ids = wait(record_folder_list(*store_, 1, listing(c)));
    ASSERT_TRUE(ids) << ids.error().message();
    EXPECT_EQ(std::count(ids->begin(), ids->end(), alpha), 0);  // not recorded under its old name
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE account_id = 1 AND path = 'Alpha'"), 0);
    const std::int64_t echo = value("SELECT id FROM mailbox WHERE account_id = 1 AND path = 'Echo'");
    EXPECT_NE(std::find(ids->begin(), ids->end(), echo), ids->end());
    // Folders the listing no longer has: Delta goes, Beta waits for its rename.
    for (std::int64_t id : {delta, alpha}) ASSERT_TRUE(wait(submit_drop_vanished_mailbox(*store_, id)));
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE id = " + std::to_string(delta)), 0);
    EXPECT_EQ(text("SELECT path || ',' || server_state || ',' || server_path FROM mailbox WHERE id = " +
                   std::to_string(alpha)),
              "Beta,2,Alpha");

    // The other client now renames Alpha itself: the queued rename's source
    // is gone from the listing, the new name is a folder of its own.
    must(loop_.await(imap::session::rename(other, "Alpha", "Gamma")));
    ids = wait(record_folder_list(*store_, 1, listing(c)));
    ASSERT_TRUE(ids);
    EXPECT_EQ(value("SELECT count(*) FROM mailbox WHERE account_id = 1 AND path = 'Gamma'"), 1);
    EXPECT_EQ(value("SELECT server_state FROM mailbox WHERE id = " + std::to_string(alpha)), 2);
}

class DovecotPrefixTest : public DovecotSyncTest {
  protected:
    DovecotPrefixTest() : DovecotSyncTest([] {
        DovecotOptions o;
        o.namespace_prefix = "INBOX.";
        o.separator = '.';
        return o;
    }()) {}
};

TEST_F(DovecotPrefixTest, FoldersBelowTheInbox) {
    ASSERT_TRUE(exec_job(*store_, "INSERT INTO account (id, kind, display_name, address, created_at) VALUES "
                                  "(3, 0, 'Courier', 'c@example.test', 0)"));
    refresh_cache();
    Connection c = connect();
    for (const char* box : {"INBOX.Work", "INBOX.Work.Sub", "INBOX.Alpha"})
        must(loop_.await(imap::session::create(c, box)));
    auto done = must(loop_.await(imap::session::run_command(c, imap::command::Command::create("NAMESPACE"))));
    std::optional<std::string> prefix;
    for (const auto& u : done.untagged) {
        if (const auto* ns = std::get_if<imap::wire::Namespace>(&u)) prefix = ns->prefix;
    }
    ASSERT_EQ(prefix, std::optional<std::string>("INBOX."));
    ASSERT_TRUE(wait(submit_set_namespace_prefix(*store_, 3, *prefix)));
    ASSERT_TRUE(wait(record_folder_list(*store_, 3, listing(c))));
    auto role = [&](const std::string& path) {
        return text("SELECT coalesce(role, '-') FROM mailbox WHERE account_id = 3 AND path = '" + path + "'");
    };
    auto id = [&](const std::string& path) {
        return value("SELECT id FROM mailbox WHERE account_id = 3 AND path = '" + path + "'");
    };
    EXPECT_EQ(role("INBOX"), "inbox");
    EXPECT_EQ(role("INBOX.Sent"), "sent");
    EXPECT_EQ(role("INBOX.Trash"), "trash");
    EXPECT_EQ(text("SELECT delimiter FROM mailbox WHERE account_id = 3 AND path = 'INBOX.Work.Sub'"), ".");
    auto reader = read::acquire_reader(*store_);
    ASSERT_TRUE(reader);
    EXPECT_EQ(folders::namespace_prefix(reader->conn(), 3).value(), "INBOX.");

    // Folders directly below the inbox are the top level of the sidebar.
    ASSERT_TRUE(wait(submit_mailbox_order(*store_, id("INBOX.Work"), id("INBOX.Alpha"))));
    EXPECT_EQ(text("SELECT group_concat(path, ' ') FROM (SELECT path FROM mailbox WHERE account_id = 3 AND "
                   "sort_order IS NOT NULL ORDER BY sort_order)"),
              "INBOX.Work INBOX.Alpha");
    // The user's trash is Alpha; listing again keeps it, and the server's
    // trash is remembered as trash.
    ASSERT_TRUE(wait(submit_role_override(*store_, 3, mailbox_role::kTrash, id("INBOX.Alpha"))));
    ASSERT_TRUE(wait(record_folder_list(*store_, 3, listing(c))));
    EXPECT_EQ(role("INBOX.Alpha"), "trash");
    EXPECT_EQ(role("INBOX.Trash"), "-");
    EXPECT_EQ(value("SELECT count(*) FROM mailbox_trash_seen WHERE mailbox_id = " + std::to_string(id("INBOX.Trash"))), 1);
    EXPECT_EQ(counter_mismatches(*store_), "");
}

}  // namespace
}  // namespace fm::store

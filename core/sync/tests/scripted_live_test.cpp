// The account connect, the namespace query, folder mapping and mailbox
// selection against servers on loopback: the scripted Gmail-like and broken
// servers of tests/support, and a private Dovecot.
#include <gtest/gtest.h>

#include <algorithm>

#include "imap/mailbox_commands.h"
#include "imap/tests/live_support.h"
#include "support/dovecot.h"
#include "support/scripted_imap.h"
#include "sync/connect.h"
#include "sync/label_maps.h"
#include "sync/mailbox_map.h"
#include "sync/namespace_query.h"
#include "sync/selection.h"

namespace fm::sync {
namespace {

using fm::imap::testing::der_of;
using fm::imap::testing::Loop;
using fm::testing::Dovecot;
using fm::testing::ScriptedImap;
using fm::testing::ScriptedImapOptions;
using imap::session::Connection;

store::AccountServers scripted_servers(std::uint16_t port, std::string user = "jane@gmail.test") {
    store::AccountServers s;
    s.imap_host = "localhost";
    s.imap_port = port;
    s.imap_security = 0;
    s.username = std::move(user);
    return s;
}

class ScriptedAccount : public ::testing::Test {
  protected:
    explicit ScriptedAccount(ScriptedImapOptions options = gmail()) : server_(std::move(options)) {}

    static ScriptedImapOptions gmail() {
        ScriptedImapOptions o;
        o.capabilities = fm::testing::kGmailCapabilities;
        o.list = fm::testing::gmail_folder_list();
        return o;
    }

    RunResult<Connection> open(std::chrono::nanoseconds io_timeout = std::chrono::seconds(10)) {
        const auto servers = scripted_servers(server_.port());
        auto config = connect::imap_settings(servers, {der_of(server_.cert_pem())}, io_timeout);
        return loop_.await(
            connect::connect_with_secret(loop_.executor(), servers, config, "app-password"));
    }
    Connection open_ok() {
        auto c = open();
        if (!c) throw std::runtime_error("connect: " + to_core_error(c.error()).message());
        return std::move(*c);
    }

    ScriptedImap server_;
    Loop loop_;
};

TEST_F(ScriptedAccount, GmailListingMapsRolesAndLabels) {
    Connection c = open_ok();
    EXPECT_TRUE(c.transport().is_tls());
    EXPECT_TRUE(imap::session::has_gmail_ext(c.session.capabilities));
    auto entries = loop_.await(imap::session::list(c, "", "*"));
    ASSERT_TRUE(entries) << entries.error().display();
    const auto& profile = imap::profile(imap::ProviderKind::Gmail);
    auto candidates = map::mailboxes_from_list(profile, *entries, {});
    std::vector<MailboxRecord> records;
    for (const auto& cand : candidates) {
        MailboxRecord r;
        r.id = std::int64_t(records.size() + 1);
        r.path = cand.path;
        r.role = cand.role;
        r.server_name = cand.server_name;
        records.push_back(r);
    }
    auto role_of = [&](std::string_view path) {
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const MailboxRecord& r) { return r.path == path; });
        return it == records.end() ? std::uint8_t(254) : it->role;
    };
    EXPECT_EQ(role_of("INBOX"), kRoleInbox);
    EXPECT_EQ(role_of("[Gmail]/All Mail"), kRoleAll);
    EXPECT_EQ(role_of("[Gmail]/Trash"), kRoleTrash);
    EXPECT_EQ(role_of("[Gmail]/Spam"), kRoleJunk);
    EXPECT_EQ(role_of("[Gmail]/Important"), kRoleNone);
    EXPECT_EQ(role_of("[Gmail]"), 254);  // \Noselect
    EXPECT_EQ(role_of("Projekte/Entwürfe"), kRoleNone);

    auto order = map::order_mailboxes_for_sync(records, true);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0].path, "[Gmail]/All Mail");
    EXPECT_EQ(order[1].path, "[Gmail]/Trash");
    EXPECT_EQ(order[2].path, "[Gmail]/Spam");

    auto maps = account::build_label_maps(*entries, records);
    const std::vector<std::string> labels = {"\\Important", "Projekte/Entw&APw-rfe", "\\Inbox"};
    auto ids = account::labels_to_mailboxes(maps.by_label, labels);
    EXPECT_EQ(ids.size(), 3u);
}

TEST_F(ScriptedAccount, NamespaceIsAskedOncePerContextWhateverItAnswers) {
    auto o = gmail();
    o.namespace_answer = R"((("INBOX." ".")) NIL NIL)";
    server_.set(o);
    Connection c = open_ok();
    bool queried = false;
    auto prefix = loop_.await(account::query_namespace(c, queried));
    ASSERT_TRUE(prefix);
    EXPECT_EQ(*prefix, "INBOX.");
    EXPECT_TRUE(queried);
    auto again = loop_.await(account::query_namespace(c, queried));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(server_.count("NAMESPACE"), 1u);

    // Refused: no prefix, no error, and not asked again on that context.
    o.no_on["NAMESPACE"] = "not today";
    server_.set(o);
    bool fresh = false;
    auto refused = loop_.await(account::query_namespace(c, fresh));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->has_value());
    EXPECT_TRUE(fresh);
    EXPECT_TRUE(loop_.await(account::query_namespace(c, fresh)));
    EXPECT_EQ(server_.count("NAMESPACE"), 2u);
    EXPECT_TRUE(loop_.await(imap::session::noop(c)));  // still usable
}

TEST_F(ScriptedAccount, NamespaceDroppingTheConnectionIsAnError) {
    auto o = gmail();
    o.drop_on["NAMESPACE"] = 1;
    server_.set(o);
    Connection c = open_ok();
    bool queried = false;
    auto r = loop_.await(account::query_namespace(c, queried));
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_connection_error(r.error())) << r.error().display();
    EXPECT_TRUE(queried);
}

TEST_F(ScriptedAccount, SelectionSendsACommandOnlyWhenTheModeNeedsIt) {
    Connection c = open_ok();
    MailboxRecord inbox;
    inbox.id = 1;
    inbox.path = "INBOX";
    inbox.server_name = "INBOX";
    MailboxRecord draft;
    draft.id = 2;
    draft.path = "Projekte/Entwürfe";
    draft.server_name = "Projekte/Entw&APw-rfe";
    std::optional<account::Selection> sel;
    server_.clear_log();
    ASSERT_TRUE(loop_.await(account::ensure_selected_writable(c, sel, inbox)));
    ASSERT_TRUE(loop_.await(account::ensure_examined(c, sel, inbox)));  // writable serves
    ASSERT_TRUE(loop_.await(account::ensure_examined(c, sel, draft)));
    ASSERT_TRUE(loop_.await(account::ensure_examined(c, sel, draft)));
    ASSERT_TRUE(loop_.await(account::ensure_selected_writable(c, sel, draft)));  // read-only does not
    ASSERT_TRUE(loop_.await(account::ensure_examined(c, sel, inbox)));
    EXPECT_EQ(server_.commands(),
              (std::vector<std::string>{"SELECT INBOX", "EXAMINE Projekte/Entw&APw-rfe",
                                        "SELECT Projekte/Entw&APw-rfe", "EXAMINE INBOX"}));
    // A refused selection leaves nothing selected: the next call asks again.
    auto o = gmail();
    o.no_on["SELECT"] = "[NONEXISTENT] gone";
    server_.set(o);
    auto refused = loop_.await(account::ensure_selected_writable(c, sel, inbox));
    ASSERT_FALSE(refused);
    EXPECT_EQ(imap::session::error_code(refused.error()), 3u);
    EXPECT_EQ(account::current_selection(c, sel), nullptr);
}

class RefusingServer : public ScriptedAccount {
  protected:
    static ScriptedImapOptions refusing() {
        auto o = gmail();
        o.login_ok = false;
        return o;
    }
    RefusingServer() : ScriptedAccount(refusing()) {}
};

TEST_F(RefusingServer, RefusedLoginIsAuthenticationFailed) {
    auto r = open();
    ASSERT_FALSE(r);
    EXPECT_EQ(run_error_code(r.error()), 101u);
    EXPECT_FALSE(is_connection_error(r.error()));
    EXPECT_EQ(server_.count("LOGIN") + server_.count("AUTHENTICATE"), 1u);
}

class SilentServer : public ScriptedAccount {
  protected:
    static ScriptedImapOptions silent() {
        auto o = gmail();
        o.greeting = false;
        return o;
    }
    SilentServer() : ScriptedAccount(silent()) {}
};

TEST_F(SilentServer, AGreetingThatNeverComesIsAConnectionError) {
    // The greeting waits the connect timeout plus the I/O timeout.
    const auto started = std::chrono::steady_clock::now();
    auto r = open(std::chrono::milliseconds(200));
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_connection_error(r.error()));
    EXPECT_EQ(run_error_code(r.error()), 200u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(16));
}

TEST(AccountConnect, DovecotWithTheAccountsSettingsAndAnEmptyNameList) {
    Dovecot dovecot;
    Loop loop;
    store::AccountServers s;
    s.imap_host = "localhost";
    s.imap_port = dovecot.imaps_port();
    s.username = std::string(Dovecot::kUser);
    auto config = connect::imap_settings(s, {der_of(dovecot.cert_pem())}, std::chrono::seconds(10));
    auto c = loop.await(connect::connect_with_secret(loop.executor(), s, config,
                                                     std::string(Dovecot::kPassword)));
    ASSERT_TRUE(c) << to_core_error(c.error()).message() << dovecot.log_tail();
    EXPECT_TRUE(c->transport().is_tls());
    EXPECT_EQ(c->config().idle_timeout, std::chrono::seconds(540));

    s.username.clear();
    auto none = loop.await(connect::connect_with_secret(loop.executor(), s, config, "x"));
    ASSERT_FALSE(none);
    EXPECT_EQ(run_error_code(none.error()), 2u);
    EXPECT_EQ(to_core_error(none.error()).message(), "no user name");
}

}  // namespace
}  // namespace fm::sync

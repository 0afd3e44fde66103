// Live sessions against a private Dovecot on loopback: every way in (plain,
// implicit TLS, STARTTLS, COMPRESS, the four login methods) and the mailbox
// and message commands the sync engine relies on.
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "imap/builders.h"
#include "imap/flags.h"
#include "imap/mailbox_commands.h"
#include "imap/message_commands.h"
#include "live_support.h"

namespace fm::imap {
namespace {

using fm::testing::Dovecot;
using fm::testing::DovecotOptions;
using session::Connection;
using session::Security;
using testing::Loop;

std::string message(std::string_view subject, std::string_view body = "Hello there.\r\n") {
    return "From: bob@example.test\r\nTo: alice@example.test\r\nSubject: " + std::string(subject) +
           "\r\nMessage-ID: <" + std::string(subject) + "@example.test>\r\n\r\n" +
           std::string(body);
}

template <typename T>
T must(Result<T> r) {
    if (!r) throw std::runtime_error("unexpected error: " + r.error().display());
    return std::move(*r);
}

inline void must(Result<void> r) {
    if (!r) throw std::runtime_error("unexpected error: " + r.error().display());
}

class DovecotSession : public ::testing::Test {
  protected:
    explicit DovecotSession(DovecotOptions options = {}) : dovecot_(std::move(options)) {}

    Result<Connection> open(Security security, session::Credentials credentials = testing::alice(),
                            session::ConnectOptions options = session::client_id_params()) {
        return loop_.await(session::connect(loop_.executor(),
                                            testing::dovecot_config(dovecot_, security),
                                            std::move(credentials), std::move(options)));
    }
    Connection open_ok(Security security = Security::Plain) {
        auto c = open(security);
        if (!c)
            throw std::runtime_error("connect: " + c.error().display() + "\n" +
                                     dovecot_.log_tail());
        return std::move(*c);
    }
    template <typename T>
    T await(asio::awaitable<T> work) {
        return loop_.await(std::move(work));
    }

    Dovecot dovecot_;
    Loop loop_;
};

TEST_F(DovecotSession, EveryWayInEndsLoggedInWithCompressionAndQresync) {
    struct Case {
        Security security;
        bool tls;
    };
    for (const Case& c : {Case{Security::Plain, false}, Case{Security::Tls, true},
                          Case{Security::StartTls, true}}) {
        SCOPED_TRACE(int(c.security));
        Connection conn = open_ok(c.security);
        EXPECT_EQ(conn.state, session::ProtocolState::Authenticated);
        EXPECT_EQ(conn.transport().is_tls(), c.tls);
        EXPECT_TRUE(conn.transport().compressing());
        EXPECT_TRUE(session::has_qresync_enabled(conn));
        EXPECT_TRUE(session::has_capability(conn.session.capabilities, "IDLE"));
        must(await(session::noop(conn)));
        must(await(session::logout(conn)));
        EXPECT_EQ(conn.state, session::ProtocolState::LoggedOut);
        EXPECT_FALSE(conn.transport().has_stream());
        EXPECT_EQ(await(session::noop(conn)).error().kind(), Error::Kind::Closed);
    }
}

TEST_F(DovecotSession, CertificateOutsideTheExtraRootsIsRefused) {
    auto config = testing::dovecot_config(dovecot_, Security::Tls);
    config.extra_roots.clear();
    auto r = loop_.await(session::connect(loop_.executor(), config, testing::alice(), {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Certificate) << r.error().display();
    EXPECT_EQ(session::error_code(r.error()), 201u);

    // The address literal in the certificate is checked as an address.
    config = testing::dovecot_config(dovecot_, Security::Tls);
    config.host = "127.0.0.1";
    EXPECT_TRUE(loop_.await(session::connect(loop_.executor(), config, testing::alice(), {})));
}

TEST_F(DovecotSession, OAuthTokensLogInWithXoauth2) {
    session::Credentials token =
        auth::OAuthCredential{std::string(Dovecot::kUser), dovecot_.mint_token(Dovecot::kUser)};
    auto c = open(Security::Tls, token);
    ASSERT_TRUE(c) << c.error().display() << dovecot_.log_tail();
    EXPECT_EQ(c->state, session::ProtocolState::Authenticated);
}

TEST_F(DovecotSession, MailboxCommands) {
    Connection c = open_ok();
    auto entries = must(await(session::list(c, "", "*")));
    auto find = [&](std::string_view name) {
        return std::find_if(entries.begin(), entries.end(),
                            [&](const wire::ListEntry& e) { return e.name == name; });
    };
    ASSERT_NE(find("Drafts"), entries.end());
    EXPECT_NE(
        std::find(find("Drafts")->attributes.begin(), find("Drafts")->attributes.end(), "\\Drafts"),
        find("Drafts")->attributes.end());

    must(await(session::create(c, "Projects")));
    must(await(session::rename(c, "Projects", "Projects 2026")));
    must(await(session::subscribe(c, "Projects 2026")));
    must(await(session::unsubscribe(c, "Projects 2026")));
    auto refused = await(session::create(c, "Projects 2026"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Error::Kind::No);

    dovecot_.append("INBOX", message("one"));
    auto statuses = must(await(session::status_many(c, {"inbox", "Projects 2026", "Nowhere"})));
    ASSERT_EQ(statuses.size(), 3u);
    ASSERT_TRUE(statuses[0]) << statuses[0].error().display();
    EXPECT_EQ(statuses[0]->messages, 1u);
    EXPECT_TRUE(statuses[0]->highestmodseq);
    ASSERT_TRUE(statuses[1]);
    EXPECT_EQ(statuses[1]->messages, 0u);
    ASSERT_FALSE(statuses[2]);
    EXPECT_EQ(statuses[2].error().kind(), Error::Kind::No);
}

// Folders made on disk from raw bytes, as another program would make them:
// LIST gives each its name as sent beside the decoded one, and the name as
// sent is what selects it. (Dovecot itself only ever sends valid modified
// UTF-7; names that are not are covered by the scripted server.)
TEST_F(DovecotSession, RawListNamesSelectTheirFolders) {
    const auto home = dovecot_.dir() / "home" / std::string(Dovecot::kUser);
    for (std::string_view folder : {".Entw&APw-rfe", ".R&-D"}) {
        for (std::string_view sub : {"cur", "new", "tmp"})
            std::filesystem::create_directories(home / "Maildir" / folder / sub);
    }
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0) << entry.path();

    Connection c = open_ok();
    const auto entries = must(await(session::list(c, "", "*")));
    struct Case {
        std::string_view name, raw;
    };
    for (const Case& want : {Case{"Entw\xc3\xbcrfe", "Entw&APw-rfe"}, Case{"R&D", "R&-D"}}) {
        const auto it = std::find_if(entries.begin(), entries.end(),
                                     [&](const wire::ListEntry& e) { return e.name == want.name; });
        ASSERT_NE(it, entries.end()) << want.name;
        EXPECT_EQ(it->raw_name, want.raw);
        EXPECT_EQ(must(await(session::select(c, it->raw_name, {}))).name, want.raw);
        EXPECT_EQ(must(await(session::status(c, it->raw_name))).messages, 0u);
    }
}

TEST_F(DovecotSession, SelectWithCondstoreAndQresync) {
    dovecot_.append("INBOX", message("one"));
    dovecot_.append("INBOX", message("two"));
    Connection c = open_ok();
    auto first = must(await(session::select(c, "INBOX", {})));
    EXPECT_EQ(first.exists, 2u);
    EXPECT_FALSE(first.read_only);
    ASSERT_TRUE(first.highest_mod_seq);
    EXPECT_NE(first.uidvalidity, 0u);
    EXPECT_EQ(c.state, session::ProtocolState::Selected);

    // Flag one message and expunge the other from a second session, then
    // resynchronise: QRESYNC reports the change and the vanished UID.
    {
        Connection other = open_ok();
        must(await(session::select(other, "INBOX", {})));
        session::FlagChange seen =
            session::flag_change(wire::flag_bits::kSeen, command::StoreMode::Add);
        must(await(session::uid_store(other, uidset::from_uid(1), seen)));
        must(await(session::uid_store(
            other, uidset::from_uid(2),
            session::flag_change(wire::flag_bits::kDeleted, command::StoreMode::Add))));
        must(await(session::uid_expunge(other, uidset::from_uid(2))));
    }
    session::SelectOptions resync;
    resync.read_only = true;
    resync.qresync = session::QresyncState{
        first.uidvalidity, *first.highest_mod_seq, uidset::from_range(1, 2), {}};
    auto again = must(await(session::select(c, "INBOX", resync)));
    EXPECT_TRUE(again.read_only);
    EXPECT_EQ(again.exists, 1u);
    EXPECT_TRUE(uidset::contains(again.vanished, 2));
    ASSERT_EQ(again.changed.size(), 1u);
    EXPECT_EQ(again.changed[0]->uid, 1u);

    auto missing = await(session::select(c, "Nowhere", {}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(c.state, session::ProtocolState::Authenticated);
    EXPECT_FALSE(c.selected_name);
}

TEST_F(DovecotSession, MessageCommands) {
    Connection c = open_ok();
    EXPECT_EQ(await(session::uid_search(c, search::SearchKey::simple(search::SearchKey::Kind::All)))
                  .error()
                  .kind(),
              Error::Kind::InvalidArgument);  // nothing selected, nothing sent

    std::string body(30000, 'x');
    for (std::size_t i = 76; i < body.size(); i += 78) body.replace(i, 2, "\r\n");
    auto appended =
        must(await(session::append(c, "INBOX", {"\\Flagged"}, 1767225600, message("Grüße", body))));
    ASSERT_TRUE(appended);
    EXPECT_EQ(appended->uid, 1u);
    must(await(session::append(c, "INBOX", {}, std::nullopt, message("plain"))));

    must(await(session::select(c, "INBOX", {})));
    auto hits = must(await(session::uid_search(
        c, search::SearchKey::with_text(search::SearchKey::Kind::Subject, "Grüße"))));
    EXPECT_EQ(hits, (std::vector<std::uint32_t>{1}));

    auto source = must(await(session::fetch_body(c, 1, command::BodySection{})));
    ASSERT_TRUE(source);
    EXPECT_EQ(*source, message("Grüße", body));
    EXPECT_FALSE(must(await(session::fetch_body(c, 99, command::BodySection{}))));

    auto stored = must(await(
        session::uid_store(c, uidset::from_range(1, 2),
                           session::flag_change(wire::flag_bits::kSeen, command::StoreMode::Add))));
    EXPECT_EQ(stored.fetched.size(), 2u);

    auto copied = must(await(session::uid_move(c, uidset::from_uid(2), "Archive")));
    EXPECT_EQ(copied.method, session::MoveMethod::Moved);
    ASSERT_TRUE(copied.copyuid);
    EXPECT_EQ(uidset::to_string(copied.copyuid->source), "2");
    EXPECT_EQ(copied.expunge.expunged.size() + uidset::count(copied.expunge.vanished), 1u);

    must(await(session::uid_store(
        c, uidset::from_uid(1),
        session::flag_change(wire::flag_bits::kDeleted, command::StoreMode::Add))));
    auto gone = must(await(session::uid_expunge(c, uidset::from_uid(1))));
    EXPECT_EQ(gone.expunged.size() + uidset::count(gone.vanished), 1u);
    EXPECT_EQ(c.session.selected->message_count, 0u);
}

TEST_F(DovecotSession, AbandonedFetchIsDrainedByTheNextCommand) {
    for (int i = 0; i < 5; ++i) dovecot_.append("INBOX", message("m" + std::to_string(i)));
    Connection c = open_ok();
    must(await(session::select(c, "INBOX", {})));
    command::FetchSpec spec;
    spec.flags = true;
    spec.sections.push_back(command::BodySection{});
    {
        auto stream = must(await(session::uid_fetch(c, uidset::all(), spec, std::nullopt, false)));
        auto one = must(await(session::uid_fetch_items(stream)));
        ASSERT_TRUE(one);
    }
    EXPECT_EQ(c.session.outstanding_tags.size(), 1u);
    auto all = must(
        await(session::uid_search(c, search::SearchKey::simple(search::SearchKey::Kind::All))));
    EXPECT_EQ(all.size(), 5u);
    EXPECT_TRUE(c.session.outstanding_tags.empty());
}

// A wait its caller abandons (as an IDLE loop racing a wake signal does)
// leaves the read in flight; the news it was waiting for is not lost.
TEST_F(DovecotSession, IdleSeesMailFromASecondConnection) {
    using namespace asio::experimental::awaitable_operators;
    Connection watcher = open_ok(Security::Tls);
    must(await(session::select(watcher, "INBOX", {})));
    must(await(
        transport::write_all(watcher, std::string_view("I1 IDLE\r\n"), std::chrono::seconds(5))));
    auto go = must(await(transport::next_response(watcher, std::chrono::seconds(5))));
    ASSERT_TRUE(std::holds_alternative<wire::Continue>(go));

    auto raced =
        await([&]() -> asio::awaitable<std::variant<Result<wire::Response>, std::monostate>> {
            asio::steady_timer t(co_await asio::this_coro::executor,
                                 std::chrono::milliseconds(100));
            co_return co_await (transport::next_response(watcher, std::nullopt) ||
                                    [&]() -> asio::awaitable<std::monostate> {
                co_await t.async_wait(asio::use_awaitable);
                co_return std::monostate{};
            }());
        }());
    ASSERT_EQ(raced.index(), 1u);
    EXPECT_FALSE(watcher.session.first_fatal_error);

    Connection sender = open_ok();
    must(await(session::append(sender, "INBOX", {}, std::nullopt, message("news"))));
    auto news = must(await(transport::next_response(watcher, std::chrono::seconds(5))));
    auto* u = std::get_if<wire::Untagged>(&news);
    ASSERT_TRUE(u && std::holds_alternative<wire::Exists>(*u));
    EXPECT_EQ(std::get<wire::Exists>(*u).count, 1u);
    must(await(
        transport::write_all(watcher, std::string_view("DONE\r\n"), std::chrono::seconds(5))));
    while (true) {
        auto r = must(await(transport::next_response(watcher, std::chrono::seconds(5))));
        if (auto* t = std::get_if<wire::Tagged>(&r)) {
            EXPECT_EQ(t->tag, "I1");
            EXPECT_EQ(t->status, wire::Status::Ok);
            break;
        }
    }
}

class DovecotWithoutMoveOrXoauth2 : public DovecotSession {
  protected:
    DovecotWithoutMoveOrXoauth2()
        : DovecotSession(DovecotOptions{
              .users = {{"alice@example.test", "secret-pw"}},
              .imap_capability =
                  "IMAP4rev1 SASL-IR LITERAL+ ID ENABLE IDLE SORT UIDPLUS CONDSTORE QRESYNC "
                  "SPECIAL-USE LIST-EXTENDED COMPRESS=DEFLATE",
              .extra_config = {"auth_mechanisms = plain oauthbearer"},
          }) {}
};

TEST_F(DovecotWithoutMoveOrXoauth2, OauthbearerAndCopyFallback) {
    session::Credentials token =
        auth::OAuthCredential{std::string(Dovecot::kUser), dovecot_.mint_token(Dovecot::kUser)};
    auto bearer = open(Security::Tls, token);
    ASSERT_TRUE(bearer) << bearer.error().display() << dovecot_.log_tail();

    Connection c = open_ok();
    EXPECT_FALSE(session::has_capability(c.session.capabilities, "MOVE"));
    must(await(session::append(c, "INBOX", {}, std::nullopt, message("move me"))));
    must(await(session::select(c, "INBOX", {})));
    auto moved = must(await(session::uid_move(c, uidset::from_uid(1), "Trash")));
    EXPECT_EQ(moved.method, session::MoveMethod::CopiedAndExpunged);
    EXPECT_TRUE(moved.gone_from_source);
    ASSERT_TRUE(moved.copyuid);
    EXPECT_EQ(c.session.selected->message_count, 0u);
}

class DovecotRefusingLogins : public DovecotSession {};

TEST_F(DovecotRefusingLogins, RefusedCredentialsAreAuthenticationFailures) {
    session::Credentials bad = auth::OAuthCredential{
        std::string(Dovecot::kUser),
        Dovecot::mint_token_with_secret("wrong", Dovecot::kUser, std::chrono::hours(1))};
    auto r = open(Security::Tls, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Auth) << r.error().display();
    EXPECT_EQ(session::error_code(r.error()), 101u);
    // The failure challenge the server sent is decoded into the text.
    EXPECT_NE(r.error().text().find("\"status\":\"401\""), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace fm::imap

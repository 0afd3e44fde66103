// Proves the private Dovecot we start for integration tests is the server the
// IMAP tests need: reachable over implicit TLS with our own certificate, with
// the extensions and folders they rely on, test messages in place, and
// OAuth2 tokens we mint accepted (and bad ones refused).
#include "support/dovecot.h"
#include "support/imap_line_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace fm::testing {
namespace {

using Mode = ImapLineClient::Mode;

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

bool has_line(const std::vector<std::string>& lines, std::string_view text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; });
}

// The capability words of the first "* CAPABILITY" line (or the greeting's
// bracketed list).
std::vector<std::string> capability_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == ']') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (c == ']') break;
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

std::string message(std::string_view subject) {
    return "From: Bob <bob@example.test>\r\n"
           "To: Alice <alice@example.test>\r\n"
           "Subject: " +
           std::string(subject) +
           "\r\n"
           "Date: Thu, 17 Dec 2026 10:00:00 +0000\r\n"
           "Message-ID: <" +
           std::string(subject) +
           "@example.test>\r\n"
           "\r\n"
           "Hello.\r\n";
}

TEST(Dovecot, TlsLoginShowsExtensionsFoldersAndAppendedMessages) {
    Dovecot server;
    EXPECT_EQ(server.append("INBOX", message("one")), 1u) << server.log_tail();
    EXPECT_EQ(server.append("INBOX", message("two"), "\\Seen \\Flagged"), 2u);

    ImapLineClient c(server.imaps_port(), Mode::Tls, server.cert_pem());
    EXPECT_TRUE(c.greeting().starts_with("* OK")) << c.greeting();

    auto login = c.command("LOGIN \"alice@example.test\" \"secret-pw\"");
    ASSERT_TRUE(ImapLineClient::ok(login)) << joined(login) << server.log_tail();

    auto caps = c.command("CAPABILITY");
    ASSERT_TRUE(ImapLineClient::ok(caps)) << joined(caps);
    auto words = capability_words(caps.front());
    for (std::string_view want : {"IMAP4rev1", "IDLE", "CONDSTORE", "QRESYNC", "MOVE", "UIDPLUS",
                                  "COMPRESS=DEFLATE", "SPECIAL-USE", "ENABLE", "LITERAL+"}) {
        EXPECT_NE(std::find(words.begin(), words.end(), want), words.end())
            << want << " missing from " << caps.front();
    }

    auto list = c.command("LIST \"\" \"*\"");
    ASSERT_TRUE(ImapLineClient::ok(list)) << joined(list);
    for (std::string_view box : {"Drafts", "Sent", "Trash", "Junk", "Archive"}) {
        std::string want = "\\" + std::string(box) + ") \"/\" " + std::string(box);
        EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                                [&](const std::string& l) { return l.ends_with(want); }))
            << box << " not special-use in\n"
            << joined(list);
    }

    auto select = c.command("SELECT INBOX");
    ASSERT_TRUE(ImapLineClient::ok(select)) << joined(select);
    EXPECT_TRUE(has_line(select, "* 2 EXISTS")) << joined(select);

    // A literal in the response comes back inline, whole.
    auto fetch = c.command("UID FETCH 2 (FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])");
    ASSERT_TRUE(ImapLineClient::ok(fetch)) << joined(fetch);
    EXPECT_NE(fetch.front().find("\\Flagged"), std::string::npos) << fetch.front();
    EXPECT_NE(fetch.front().find("Subject: two\r\n"), std::string::npos) << fetch.front();

    auto logout = c.command("LOGOUT");
    EXPECT_TRUE(ImapLineClient::ok(logout)) << joined(logout);
    EXPECT_TRUE(logout.front().starts_with("* BYE")) << joined(logout);
}

TEST(Dovecot, InstancesRunSideBySideAndStopWhenDestroyed) {
    pid_t pid;
    std::uint16_t port;
    {
        Dovecot first;
        Dovecot second;  // side by side, as parallel test binaries run them
        EXPECT_NE(first.imap_port(), second.imap_port());
        EXPECT_NE(first.dir(), second.dir());
        // Each has its own certificate, and the TLS client really checks it.
        EXPECT_THROW(ImapLineClient(first.imaps_port(), Mode::Tls, second.cert_pem()),
                     std::runtime_error);
        EXPECT_NO_THROW(ImapLineClient(first.imaps_port(), Mode::Tls, first.cert_pem()));
        pid = first.pid();
        port = first.imap_port();
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_THROW(ImapLineClient(port, Mode::Plain), std::runtime_error);
}

TEST(Dovecot, CapabilityOverrideAndAddedUsers) {
    DovecotOptions options;
    options.imap_capability = "IMAP4rev1 LITERAL+ IDLE";
    Dovecot server(options);
    server.add_user({"bob@example.test", "bob-pw"});
    EXPECT_EQ(server.append("Archive", message("kept"), {}, {"bob@example.test", "bob-pw"}), 1u)
        << server.log_tail();

    ImapLineClient c(server.imap_port(), Mode::Plain);
    auto login = c.command("LOGIN \"bob@example.test\" \"bob-pw\"");
    ASSERT_TRUE(ImapLineClient::ok(login)) << joined(login);
    auto caps = c.command("CAPABILITY");
    ASSERT_TRUE(ImapLineClient::ok(caps));
    auto words = capability_words(caps.front());
    EXPECT_EQ(words, (std::vector<std::string>{"*", "CAPABILITY", "IMAP4rev1", "LITERAL+", "IDLE"}))
        << caps.front();
    auto status = c.command("STATUS Archive (MESSAGES)");
    EXPECT_TRUE(has_line(status, "* STATUS Archive (MESSAGES 1)")) << joined(status);
}

TEST(Dovecot, NamespacePrefixAndSeparator) {
    DovecotOptions options;
    options.namespace_prefix = "INBOX.";
    options.separator = '.';
    Dovecot server(options);
    EXPECT_EQ(server.append("INBOX.Sent", message("filed")), 1u) << server.log_tail();

    ImapLineClient c(server.imap_port(), Mode::Plain);
    ASSERT_TRUE(ImapLineClient::ok(c.command("LOGIN \"alice@example.test\" \"secret-pw\"")));
    auto ns = c.command("NAMESPACE");
    EXPECT_TRUE(has_line(ns, "* NAMESPACE ((\"INBOX.\" \".\")) NIL NIL")) << joined(ns);
    auto list = c.command("LIST \"\" \"*\"");
    ASSERT_TRUE(ImapLineClient::ok(list));
    EXPECT_TRUE(has_line(list, "* LIST (\\HasChildren) \".\" INBOX")) << joined(list);
    EXPECT_TRUE(has_line(list, "* LIST (\\HasNoChildren \\Sent) \".\" INBOX.Sent")) << joined(list);
    auto status = c.command("STATUS INBOX.Sent (MESSAGES)");
    EXPECT_TRUE(has_line(status, "* STATUS INBOX.Sent (MESSAGES 1)")) << joined(status);

    options.separator = '{';
    EXPECT_THROW(Dovecot{options}, std::invalid_argument);
}

// One authentication over TLS with SASL-IR; returns every line up to the
// tagged result, answering a failure challenge with the empty response.
std::vector<std::string> authenticate_xoauth2(const Dovecot& server, std::string_view user,
                                              std::string_view token) {
    ImapLineClient c(server.imaps_port(), Mode::Tls, server.cert_pem());
    std::string tag = c.next_tag();
    c.send_raw(tag + " AUTHENTICATE XOAUTH2 " + Dovecot::xoauth2_initial_response(user, token) +
               "\r\n");
    std::vector<std::string> lines;
    for (;;) {
        lines.push_back(c.read_line());
        if (lines.back().starts_with(tag + " ")) return lines;
        if (lines.back().starts_with("+")) c.send_raw("\r\n");
    }
}

TEST(Dovecot, Xoauth2AcceptsMintedToken) {
    Dovecot server;
    auto lines = authenticate_xoauth2(server, Dovecot::kUser, server.mint_token(Dovecot::kUser));
    EXPECT_TRUE(ImapLineClient::ok(lines)) << joined(lines) << server.log_tail();
}

// base64 of {"status":"401","schemes":"bearer","scope":"mail"}, the failure
// challenge our XOAUTH2 client has to answer before it sees the NO.
constexpr std::string_view kXoauth2Failure =
    "eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJtYWlsIn0=";

TEST(Dovecot, Xoauth2RefusesBadTokens) {
    const std::string user(Dovecot::kUser);
    const std::string secret = DovecotOptions{}.oauth2_secret;
    const std::chrono::hours hour(1);
    struct Case {
        const char* name;
        std::string token;
    };
    const Case cases[] = {
        {"wrong secret", Dovecot::mint_token_with_secret("not-the-secret", user, hour)},
        {"expired", Dovecot::mint_token_with_secret(secret, user, -hour)},
        {"other subject", Dovecot::mint_token_with_secret(secret, "mallory@example.test", hour)},
        {"not a JWT", "not.a.jwt"},
    };
    for (const auto& c : cases) {
        // Each refusal gets its own server: Dovecot delays the next login
        // from the same address after a failure.
        Dovecot server;
        auto lines = authenticate_xoauth2(server, user, c.token);
        ASSERT_EQ(lines.size(), 2u) << c.name << "\n" << joined(lines);
        EXPECT_EQ(lines[0], std::string("+ ") + std::string(kXoauth2Failure)) << c.name;
        EXPECT_TRUE(lines[1].starts_with("t1 NO [AUTHENTICATIONFAILED]")) << c.name << "\n"
                                                                          << joined(lines);
    }
}

}  // namespace
}  // namespace fm::testing

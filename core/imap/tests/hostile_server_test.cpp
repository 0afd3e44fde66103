// Servers that break the rules: each failure is a coded error within the
// timeouts, never a hang, and a latched error stays latched.
#include <openssl/ssl.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <future>

#include "imap/mailbox_commands.h"
#include "imap/message_commands.h"
#include "imap/utf7.h"
#include "live_support.h"

namespace fm::imap {
namespace {

using session::Connection;
using session::Security;
using testing::Loop;
using testing::ScriptedServer;

session::ServerConfig scripted(std::uint16_t port, Security security = Security::Plain) {
    session::ServerConfig config;
    config.host = "127.0.0.1";
    config.port = port;
    config.security = security;
    config.connect_timeout = std::chrono::seconds(5);
    config.io_timeout = std::chrono::milliseconds(300);
    return config;
}

constexpr std::string_view kPreauth = "* PREAUTH [CAPABILITY IMAP4rev1 IDLE] ready\r\n";

Result<Connection> connect_to(Loop& loop, const session::ServerConfig& config) {
    return loop.await(session::connect(loop.executor(), config, testing::alice(), {}));
}

TEST(HostileServer, ClosingMidLiteralIsClosedAndStaysLatched) {
    ScriptedServer server([](int fd) {
        ScriptedServer::send_all(fd, kPreauth);
        ScriptedServer::read_line(fd);  // NOOP
        ScriptedServer::send_all(fd, "* 1 FETCH (UID 1 BODY[] {100}\r\nonly part of it");
    });
    Loop loop;
    auto c = connect_to(loop, scripted(server.port()));
    ASSERT_TRUE(c) << c.error().display();
    auto first = loop.await(session::noop(*c));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), Error::Kind::Closed);
    EXPECT_EQ(first.error().display(), "connection closed");
    EXPECT_EQ(loop.await(session::noop(*c)).error(), first.error());
}

TEST(HostileServer, SilenceIsAReadTimeout) {
    ScriptedServer server([](int fd) {
        ScriptedServer::send_all(fd, kPreauth);
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    auto c = connect_to(loop, scripted(server.port()));
    ASSERT_TRUE(c);
    auto r = loop.await(session::noop(*c));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "timeout during read");
    EXPECT_EQ(session::error_code(r.error()), 200u);
    EXPECT_EQ(loop.await(session::noop(*c)).error(), r.error());
}

TEST(HostileServer, GarbageIsSkippedUntilItOutgrowsTheFrameCap) {
    ScriptedServer server([](int fd) {
        ScriptedServer::send_all(fd, kPreauth);
        ScriptedServer::read_line(fd);
        ScriptedServer::send_all(fd, "\x01\x02 not imap at all\r\nA1 OK NOOP done\r\n");
        ScriptedServer::read_line(fd);
        ScriptedServer::send_all(fd, std::string(8192, 'z'));
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    auto config = scripted(server.port());
    config.frame_cap = 4096;
    auto c = connect_to(loop, config);
    ASSERT_TRUE(c);
    EXPECT_TRUE(loop.await(session::noop(*c)));
    EXPECT_EQ(c->transport().skipped_responses(), 1u);
    auto r = loop.await(session::noop(*c));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Protocol);
    EXPECT_TRUE(r.error().text().starts_with("response exceeds frame cap (")) << r.error().text();
}

TEST(HostileServer, ResponsesTrickledByteByByteAreFramedWhole) {
    const std::string answer =
        "* 1 FETCH (UID 1 BODY[] {12}\r\nab\r\n}{3}\r\nxy)\r\n* 2 EXISTS\r\nA1 OK done\r\n";
    ScriptedServer server([&](int fd) {
        ScriptedServer::send_all(fd, kPreauth);
        ScriptedServer::read_line(fd);
        for (char ch : answer) ScriptedServer::send_all(fd, std::string_view(&ch, 1));
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    auto c = connect_to(loop, scripted(server.port()));
    ASSERT_TRUE(c);
    auto done = loop.await(session::run_command(*c, command::Command::create("NOOP")));
    ASSERT_TRUE(done) << done.error().display();
    ASSERT_EQ(done->untagged.size(), 2u);
    auto* fetch = std::get_if<wire::Fetch>(&done->untagged[0]);
    ASSERT_TRUE(fetch && fetch->record && fetch->record->sections.size() == 1);
    EXPECT_EQ(fetch->record->sections[0].data, "ab\r\n}{3}\r\nxy");
    EXPECT_TRUE(std::holds_alternative<wire::Exists>(done->untagged[1]));
}

TEST(HostileServer, ALiteralBeyondTheFrameCapFailsBeforeItsBytesArrive) {
    ScriptedServer server([](int fd) {
        ScriptedServer::send_all(fd, kPreauth);
        ScriptedServer::read_line(fd);
        ScriptedServer::send_all(fd, "* 1 FETCH (UID 1 BODY[] {999999999}\r\n");
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    auto config = scripted(server.port());
    config.io_timeout = std::chrono::seconds(30);
    auto c = connect_to(loop, config);
    ASSERT_TRUE(c);
    auto r = loop.await(session::noop(*c));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "protocol error: response exceeds frame cap (999999999 bytes)");
}

// The rest of an abandoned FETCH is read and dropped before the next command,
// and charged like any other answer: a server that keeps it going forever
// exhausts the budget instead of holding the session.
TEST(HostileServer, AnAbandonedFetchThatNeverEndsExhaustsTheBudget) {
    ScriptedServer server([](int fd) {
        ScriptedServer::send_all(fd, kPreauth);
        ScriptedServer::read_line(fd);  // SELECT
        ScriptedServer::send_all(fd, "* OK [UIDVALIDITY 1] ok\r\nA1 OK selected\r\n");
        ScriptedServer::read_line(fd);  // UID FETCH
        std::string flood;
        for (int i = 0; i < 200; ++i) flood += "* 1 FETCH (UID 1 FLAGS ())\r\n";
        ScriptedServer::send_all(fd, flood + "A2 OK done\r\n");
        ScriptedServer::read_line(fd);  // NOOP, only when the flood went unnoticed
        ScriptedServer::send_all(fd, "A3 OK noop\r\n");
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    auto config = scripted(server.port());
    config.response_budget = 8192;  // far less than 200 charged responses
    auto c = connect_to(loop, config);
    ASSERT_TRUE(c);
    ASSERT_TRUE(loop.await(session::select(*c, "INBOX", {})));
    {
        auto stream = loop.await(session::uid_fetch(*c, uidset::all(), {}, std::nullopt, false));
        ASSERT_TRUE(stream);
    }
    ASSERT_EQ(c->session.outstanding_tags.size(), 1u);
    auto r = loop.await(session::noop(*c));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "UID FETCH: untagged responses exceed 8192 bytes");
}

// A UID FETCH hands out only the records of its own UIDs: a FETCH for a UID
// not asked for and an EXPUNGE in the middle go to the unsolicited queue, a
// stray continuation is dropped, VANISHED (EARLIER) is collected, and the
// stream ends at its own completion.
TEST(HostileServer, AFetchStreamKeepsOnlyItsOwnRecords) {
    ScriptedServer server([](int fd) {
        ScriptedServer::send_all(fd, kPreauth);
        ScriptedServer::read_line(fd);  // SELECT
        ScriptedServer::send_all(fd, "* OK [UIDVALIDITY 1] ok\r\nA1 OK selected\r\n");
        ScriptedServer::read_line(fd);  // UID FETCH
        ScriptedServer::send_all(fd,
                                 "* 1 FETCH (UID 2 FLAGS (\\Seen))\r\n"
                                 "* 9 FETCH (UID 90 FLAGS ())\r\n"
                                 "+ stray\r\n"
                                 "* 2 EXPUNGE\r\n"
                                 "* VANISHED (EARLIER) 3:4,7\r\n"
                                 "* 3 FETCH (UID 5 FLAGS ())\r\n"
                                 "* 4 FETCH (FLAGS ())\r\n"
                                 "A2 OK done\r\n");
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    auto c = connect_to(loop, scripted(server.port()));
    ASSERT_TRUE(c);
    ASSERT_TRUE(loop.await(session::select(*c, "INBOX", {})));
    auto stream =
        loop.await(session::uid_fetch(*c, uidset::from_range(1, 10), {}, std::nullopt, false));
    ASSERT_TRUE(stream);
    auto all = loop.await(session::uid_fetch_all(*stream));
    ASSERT_TRUE(all) << all.error().display();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0]->uid, 2u);
    EXPECT_EQ((*all)[1]->uid, 5u);
    EXPECT_EQ(uidset::to_string(stream->vanished()), "3:4,7");
    EXPECT_EQ(session::take_unsolicited(c->session).size(), 3u);  // UID 90, EXPUNGE, no UID
    auto after = loop.await(session::uid_fetch_items(*stream));
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, nullptr);
}

// A connection dropped in the middle of a fetch is the stream's error; the
// next step answers the end without reading again.
TEST(HostileServer, AFetchStreamEndsAfterAReadError) {
    ScriptedServer server([](int fd) {
        ScriptedServer::send_all(fd, kPreauth);
        ScriptedServer::read_line(fd);  // SELECT
        ScriptedServer::send_all(fd, "* OK [UIDVALIDITY 1] ok\r\nA1 OK selected\r\n");
        ScriptedServer::read_line(fd);  // UID FETCH
        ScriptedServer::send_all(fd, "* 1 FETCH (UID 1 FLAGS ())\r\n* 2 FETCH (UID 2 BODY[] {50}\r\nab");
    });
    Loop loop;
    auto c = connect_to(loop, scripted(server.port()));
    ASSERT_TRUE(c);
    ASSERT_TRUE(loop.await(session::select(*c, "INBOX", {})));
    auto stream = loop.await(session::uid_fetch(*c, uidset::all(), {}, std::nullopt, false));
    ASSERT_TRUE(stream);
    auto first = loop.await(session::uid_fetch_items(*stream));
    ASSERT_TRUE(first && *first);
    auto second = loop.await(session::uid_fetch_items(*stream));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), Error::Kind::Closed);
    auto third = loop.await(session::uid_fetch_items(*stream));
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, nullptr);
}

// A caller that gives up (its wait is cancelled, as when an IDLE read loses a
// race) just as the read completes takes nothing: the bytes stay for the next
// call instead of going to a caller that is no longer there.
TEST(HostileServer, AReadFinishingAsItsCallerGivesUpLosesNothing) {
    std::promise<void> send_now;
    ScriptedServer server([cue = send_now.get_future().share()](int fd) {
        ScriptedServer::send_all(fd, kPreauth);
        cue.wait();
        ScriptedServer::send_all(fd, "* 7 EXISTS\r\n");
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    auto c = connect_to(loop, scripted(server.port()));
    ASSERT_TRUE(c);

    asio::cancellation_signal give_up;
    std::optional<Result<wire::Response>> raced;
    asio::co_spawn(loop.io(), transport::next_response(*c, std::nullopt),
                   asio::bind_cancellation_slot(give_up.slot(),
                                                [&](std::exception_ptr, Result<wire::Response> r) {
                                                    raced.emplace(std::move(r));
                                                }));
    loop.io().restart();
    loop.io().poll();  // the read is in flight, the call waits for it
    ASSERT_FALSE(raced);
    send_now.set_value();
    loop.io().run_one();  // the read completes; its caller has not resumed yet
    give_up.emit(asio::cancellation_type::terminal);
    while (!raced && loop.io().run_one() > 0) {
    }
    ASSERT_TRUE(raced);
    EXPECT_FALSE(*raced);
    EXPECT_FALSE(c->session.first_fatal_error);

    auto next = loop.await(transport::next_response(*c, std::chrono::seconds(5)));
    ASSERT_TRUE(next) << next.error().display();
    auto* u = std::get_if<wire::Untagged>(&*next);
    ASSERT_TRUE(u && std::holds_alternative<wire::Exists>(*u));
    EXPECT_EQ(std::get<wire::Exists>(*u).count, 7u);
}

TEST(HostileServer, GreetingsThatAreNoGreeting) {
    struct Case {
        std::string greeting;
        std::string display;
    };
    const Case cases[] = {
        {"A1 OK hello\r\n", "protocol error: unexpected greeting"},
        {"* NO go away\r\n", "protocol error: unexpected greeting status"},
        {"* BYE too busy\r\n", "connection closed: BYE too busy"},
    };
    for (const auto& row : cases) {
        ScriptedServer server([&](int fd) {
            ScriptedServer::send_all(fd, row.greeting);
            ScriptedServer::wait_closed(fd);
        });
        Loop loop;
        auto r = connect_to(loop, scripted(server.port()));
        ASSERT_FALSE(r) << row.greeting;
        EXPECT_EQ(r.error().display(), row.display);
    }
}

TEST(HostileServer, BytesInjectedAfterTheStarttlsOkAreRefused) {
    ScriptedServer server([](int fd) {
        ScriptedServer::send_all(fd, "* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] hi\r\n");
        ScriptedServer::read_line(fd);
        ScriptedServer::send_all(fd, "A1 OK begin TLS\r\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n");
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    auto r = connect_to(loop, scripted(server.port(), Security::StartTls));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "protocol error: data after STARTTLS response");
}

TEST(HostileServer, PlaintextOnlyToLoopbackAndNeverCredentialsInTheClear) {
    Loop loop;
    auto config = scripted(1);
    config.host = "imap.example.test";
    auto r = connect_to(loop, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid argument: plaintext IMAP is only allowed to loopback");

    // A StartTls setting never falls back to sending the password in the clear.
    ScriptedServer server([](int fd) {
        ScriptedServer::send_all(fd, "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n");
        ScriptedServer::wait_closed(fd);
    });
    auto s = connect_to(loop, scripted(server.port(), Security::StartTls));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "server lacks STARTTLS");
}

TEST(HostileServer, Tls11OnlyServerIsATlsError) {
    ScriptedServer server([](int fd) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        (void)SSL_accept(ssl);  // fails: no certificate, no common version
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    });
    Loop loop;
    auto r = connect_to(loop, scripted(server.port(), Security::Tls));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::Tls) << r.error().display();
    EXPECT_EQ(session::error_code(r.error()), 202u);
}

// The handshake alone over a socket connected to `port`.
Result<std::shared_ptr<transport::TlsStream>> handshake(Loop& loop, std::uint16_t port,
                                                        std::string host,
                                                        std::chrono::milliseconds timeout) {
    return loop.await([&]() -> asio::awaitable<Result<std::shared_ptr<transport::TlsStream>>> {
        transport::Tcp socket(loop.executor());
        co_await socket.async_connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
            asio::use_awaitable);
        auto context = transport::tls_client_config({});
        if (!context) co_return std::unexpected(context.error());
        co_return co_await transport::tls_handshake(std::move(socket), std::move(*context), host,
                                                    timeout);
    }());
}

TEST(TlsHandshake, ServerNamesThatAreNoNameFailBeforeAnyByteIsSent) {
    for (const char* host : {"", "[]", "[[]]", "bad host", "exa!mple.test", "-lead.test",
                             "trail-.test", "a..b", "x/y"}) {
        std::promise<std::size_t> received;
        ScriptedServer server([&](int fd) {
            char buffer[512];
            std::size_t total = 0;
            for (;;) {
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                total += std::size_t(n);
            }
            received.set_value(total);
        });
        Loop loop;
        auto r = handshake(loop, server.port(), host, std::chrono::seconds(5));
        ASSERT_FALSE(r) << host;
        EXPECT_EQ(r.error().kind(), Error::Kind::InvalidArgument) << host;
        EXPECT_EQ(r.error().text(), "invalid server name") << host;
        EXPECT_EQ(received.get_future().get(), 0u) << host;
    }
}

TEST(TlsHandshake, SilentServerTimesOutAndAClosedOneIsConnectionClosed) {
    ScriptedServer silent([](int fd) { ScriptedServer::wait_closed(fd); });
    Loop loop;
    auto r = handshake(loop, silent.port(), "localhost", std::chrono::milliseconds(300));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "timeout during tls handshake");
    EXPECT_EQ(session::error_code(r.error()), 200u);

    // A bracketed address literal is the address: the handshake starts and
    // the server hangs up on it.
    for (const char* host : {"[127.0.0.1]", "[::1]", "localhost", "mail.example.test."}) {
        ScriptedServer closing([](int fd) {
            ::shutdown(fd, SHUT_WR);
            ScriptedServer::wait_closed(fd);
        });
        auto closed = handshake(loop, closing.port(), host, std::chrono::seconds(5));
        ASSERT_FALSE(closed) << host;
        EXPECT_EQ(closed.error().kind(), Error::Kind::Closed) << host << ": "
                                                               << closed.error().display();
        EXPECT_EQ(session::error_code(closed.error()), 200u);
    }
}

// The server's first compressed bytes arrive in the same packet as its OK to
// COMPRESS; both directions are deflated from then on.
TEST(HostileServer, CompressedBytesRightAfterTheOkAreInflated) {
    ScriptedServer server([](int fd) {
        testing::RawDeflate z;
        ScriptedServer::send_all(fd, "* PREAUTH [CAPABILITY IMAP4rev1 COMPRESS=DEFLATE] ready\r\n");
        ScriptedServer::read_line(fd);  // A1 COMPRESS DEFLATE
        ScriptedServer::send_all(
            fd, "A1 OK DEFLATE active\r\n" + z.compress("* OK [ALERT] squeezed\r\n"));
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        std::string line = n > 0 ? z.inflate(std::string_view(buf, std::size_t(n))) : "";
        ScriptedServer::send_all(
            fd, z.compress(line == "A2 NOOP\r\n" ? "A2 OK fine\r\n" : "A2 BAD what\r\n"));
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    session::ConnectOptions options;
    options.compress = true;
    auto c = loop.await(
        session::connect(loop.executor(), scripted(server.port()), testing::alice(), options));
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_TRUE(c->transport().compressing());
    auto r = loop.await(session::noop(*c));
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(c->session.alerts.size(), 1u);
    EXPECT_EQ(c->session.alerts[0], "squeezed");
}

TEST(HostileServer, CorruptDeflateDataIsAnInflateError) {
    ScriptedServer server([](int fd) {
        ScriptedServer::send_all(fd, "* PREAUTH [CAPABILITY IMAP4rev1 COMPRESS=DEFLATE] ready\r\n");
        ScriptedServer::read_line(fd);
        ScriptedServer::send_all(fd, "A1 OK DEFLATE active\r\n\xff\xff\xff\xff garbage");
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    session::ConnectOptions options;
    options.compress = true;
    auto c = loop.await(
        session::connect(loop.executor(), scripted(server.port()), testing::alice(), options));
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().text().starts_with("inflate: ")) << c.error().display();
}

TEST(HostileServer, LiteralsWaitForTheGoAheadAndARefusalStopsTheCommand) {
    ScriptedServer server([](int fd) {
        ScriptedServer::send_all(fd, kPreauth);
        std::string line = ScriptedServer::read_line(fd);  // A1 CREATE {3}
        ScriptedServer::send_all(fd, "* 3 EXISTS\r\nA1 NO [OVERQUOTA] no more folders\r\n");
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    auto c = connect_to(loop, scripted(server.port()));
    ASSERT_TRUE(c);
    auto r = loop.await(session::create(*c, "Entw\xc3\xbcrfe"));  // 8-bit: needs a literal
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "CREATE failed: NO no more folders");
    EXPECT_FALSE(c->session.first_fatal_error);
}

// A batch is written at once; completions that arrive out of order are
// handed back in command order, each with the data read since the last one.
TEST(ScriptedBatch, StatusCompletionsOutOfOrder) {
    std::string written;
    ScriptedServer server([&](int fd) {
        ScriptedServer::send_all(fd, kPreauth);
        for (int i = 0; i < 3; ++i) written += ScriptedServer::read_line(fd);
        ScriptedServer::send_all(
            fd,
            "* STATUS Archive (MESSAGES 2 UIDNEXT 3 UIDVALIDITY 7 UNSEEN 0)\r\n"
            "A2 OK done\r\n"
            "A1 NO [NONEXISTENT] no such mailbox\r\n"
            "* STATUS INBOX (MESSAGES 5 UIDNEXT 6 UIDVALIDITY 7 UNSEEN 1)\r\n"
            "A3 OK done\r\n");
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    auto c = connect_to(loop, scripted(server.port()));
    ASSERT_TRUE(c);
    auto r = loop.await(session::status_many(*c, {"Gone", "Archive", "inbox"}));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(written,
              "A1 STATUS Gone (MESSAGES UIDNEXT UIDVALIDITY UNSEEN)\r\n"
              "A2 STATUS Archive (MESSAGES UIDNEXT UIDVALIDITY UNSEEN)\r\n"
              "A3 STATUS inbox (MESSAGES UIDNEXT UIDVALIDITY UNSEEN)\r\n");
    ASSERT_EQ(r->size(), 3u);
    ASSERT_FALSE((*r)[0]);
    EXPECT_EQ(session::error_code((*r)[0].error()), 3u);
    ASSERT_TRUE((*r)[1]);
    EXPECT_EQ((*r)[1]->messages, 2u);
    ASSERT_TRUE((*r)[2]);
    EXPECT_EQ((*r)[2]->messages, 5u);
}

// Servers that list raw UTF-8 or a stray "&" know those mailboxes by exactly
// these bytes; encoding the decoded name again would ask for "Gel&APY-scht"
// and "R&-D", which this server (like them) does not have.
TEST(ScriptedBatch, MailboxesListedWithRawNamesAreSelectedByThem) {
    std::string written;
    ScriptedServer server([&](int fd) {
        ScriptedServer::send_all(fd, kPreauth);
        written += ScriptedServer::read_line(fd);
        ScriptedServer::send_all(fd,
                                 "* LIST (\\HasNoChildren) \"/\" \"Gel\xc3\xb6scht\"\r\n"
                                 "* LIST () \"/\" R&D\r\n"
                                 "A1 OK done\r\n");
        auto answer = [&](std::string_view tag, std::string_view expected) {
            std::string line = ScriptedServer::read_line(fd);
            if (line.ends_with("}\r\n")) {
                ScriptedServer::send_all(fd, "+ go\r\n");
                line += ScriptedServer::read_line(fd);
            }
            written += line;
            ScriptedServer::send_all(fd, line == expected ? "* OK [UIDVALIDITY 9] v\r\n" +
                                                                std::string(tag) + " OK done\r\n"
                                                          : std::string(tag) + " NO no such mailbox\r\n");
        };
        answer("A2", "");
        answer("A3", "A3 SELECT {9}\r\nGel\xc3\xb6scht\r\n");
        answer("A4", "");
        answer("A5", "A5 SELECT R&D\r\n");
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    auto c = connect_to(loop, scripted(server.port()));
    ASSERT_TRUE(c);
    auto entries = loop.await(session::list(*c, "", "*"));
    ASSERT_TRUE(entries) << entries.error().display();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].name, "Gel\xc3\xb6scht");
    EXPECT_EQ((*entries)[1].name, "R&D");
    for (const auto& e : *entries) {
        const auto by_name = loop.await(session::select(*c, utf7::encode(e.name), {}));
        ASSERT_FALSE(by_name);
        EXPECT_EQ(by_name.error().kind(), Error::Kind::No);
        const auto by_raw_name = loop.await(session::select(*c, e.raw_name, {}));
        EXPECT_TRUE(by_raw_name) << by_raw_name.error().display();
    }
    EXPECT_EQ(written,
              "A1 LIST \"\" *\r\n"
              "A2 SELECT Gel&APY-scht\r\n"
              "A3 SELECT {9}\r\nGel\xc3\xb6scht\r\n"
              "A4 SELECT R&-D\r\n"
              "A5 SELECT R&D\r\n");
}

TEST(ScriptedBatch, LogoutAnsweredWithByeAndACloseIsSuccess) {
    ScriptedServer server([](int fd) {
        ScriptedServer::send_all(fd, kPreauth);
        ScriptedServer::read_line(fd);
        ScriptedServer::send_all(fd, "* BYE see you\r\n");
    });
    Loop loop;
    auto c = connect_to(loop, scripted(server.port()));
    ASSERT_TRUE(c);
    EXPECT_TRUE(loop.await(session::logout(*c)));
    EXPECT_EQ(c->state, session::ProtocolState::LoggedOut);
    EXPECT_EQ(c->session.bye_text, "see you");
    EXPECT_EQ(loop.await(session::noop(*c)).error().kind(), Error::Kind::Closed);
}

TEST(ScriptedLogin, PasswordWithoutAuthPlainUsesTheLoginCommand) {
    std::string seen;
    ScriptedServer server([&](int fd) {
        ScriptedServer::send_all(fd, "* OK [CAPABILITY IMAP4rev1] hi\r\n");
        seen = ScriptedServer::read_line(fd);
        ScriptedServer::send_all(fd, "A1 OK [CAPABILITY IMAP4rev1 IDLE] welcome\r\n");
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    auto c = connect_to(loop, scripted(server.port()));
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(seen, "A1 LOGIN alice@example.test secret-pw\r\n");
    EXPECT_EQ(c->state, session::ProtocolState::Authenticated);
    EXPECT_TRUE(session::has_capability(c->session.capabilities, "IDLE"));
}

// Without SASL-IR the initial response follows the server's "+"; a second
// "+" carries the failure, which we acknowledge with an empty line.
TEST(ScriptedLogin, Xoauth2WithoutSaslIrReportsTheDecodedChallenge) {
    std::vector<std::string> seen;
    ScriptedServer server([&](int fd) {
        ScriptedServer::send_all(fd, "* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] hi\r\n");
        seen.push_back(ScriptedServer::read_line(fd));
        ScriptedServer::send_all(fd, "+ \r\n");
        seen.push_back(ScriptedServer::read_line(fd));
        // {"status":"401"}
        ScriptedServer::send_all(fd, "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
        seen.push_back(ScriptedServer::read_line(fd));
        ScriptedServer::send_all(fd, "A1 NO [AUTHENTICATIONFAILED] no entry\r\n");
        ScriptedServer::wait_closed(fd);
    });
    Loop loop;
    session::Credentials token = auth::OAuthCredential{"alice@example.test", "tok"};
    auto r = loop.await(session::connect(loop.executor(), scripted(server.port()), token, {}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "authentication failed: no entry ({\"status\":\"401\"})");
    EXPECT_EQ(session::error_code(r.error()), 101u);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "A1 AUTHENTICATE XOAUTH2\r\n");
    EXPECT_EQ(seen[1], *auth::initial_response(auth::Mechanism::XOAuth2, token) + "\r\n");
    EXPECT_EQ(seen[2], "\r\n");
}

TEST(ScriptedLogin, NoUsableMechanismSendsNoCredentials) {
    struct Case {
        std::string caps;
        session::Credentials credentials;
        std::string display;
    };
    const Case cases[] = {
        {"IMAP4rev1 LOGINDISABLED", testing::alice(), "server lacks AUTH=PLAIN"},
        {"IMAP4rev1 AUTH=PLAIN", auth::OAuthCredential{"a", "t"}, "server lacks AUTH=XOAUTH2"},
    };
    for (const auto& row : cases) {
        std::string after;
        ScriptedServer server([&](int fd) {
            ScriptedServer::send_all(fd, "* OK [CAPABILITY " + row.caps + "] hi\r\n");
            after = ScriptedServer::read_line(fd);
        });
        Loop loop;
        auto r = loop.await(
            session::connect(loop.executor(), scripted(server.port()), row.credentials, {}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), row.display);
        r = std::unexpected(Error::closed());  // drops the connection
        EXPECT_EQ(after, "");
    }
}

}  // namespace
}  // namespace fm::imap

// A tiny blocking IMAP line client for tests that prove a peer works: it
// connects to 127.0.0.1, plain or with TLS (trusting one PEM certificate),
// sends a line and reads lines until the tagged response. It knows nothing of
// IMAP beyond tags, continuation requests and literals, so it can't hide a
// server's behaviour behind a parser of ours. Every read has a deadline, so a
// silent server fails the test instead of hanging it.
//
// One client is used by one thread. Failures throw std::runtime_error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fm::testing {

class ImapLineClient {
  public:
    enum class Mode { Plain, Tls };

    // Connects and reads the greeting. In Tls mode the server must present a
    // certificate that chains to `trusted_cert_pem` and is valid for
    // `host_name` (sent as SNI too).
    ImapLineClient(std::uint16_t port, Mode mode,
                   const std::filesystem::path& trusted_cert_pem = {},
                   std::string host_name = "localhost",
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~ImapLineClient();
    ImapLineClient(const ImapLineClient&) = delete;
    ImapLineClient& operator=(const ImapLineClient&) = delete;

    const std::string& greeting() const { return greeting_; }

    // Sends "<tag> <command>\r\n" with a fresh tag and returns every line up to
    // and including the tagged one (without CRLF). A literal in a response is
    // kept inline, joined with the rest of its line.
    std::vector<std::string> command(std::string_view command);

    // Sends "<tag> <prefix>{n}\r\n", waits for the continuation request, then
    // sends `literal` and "<suffix>\r\n"; returns the lines as command() does.
    // If the server refuses the literal, the tagged refusal comes back.
    std::vector<std::string> command_with_literal(std::string_view prefix, std::string_view literal,
                                                  std::string_view suffix = {});

    // Raw access for exchanges command() doesn't cover (SASL continuations).
    void send_raw(std::string_view bytes);
    std::string read_line();
    // Reads lines until one starts with "<tag> ".
    std::vector<std::string> read_until_tagged(std::string_view tag);
    // The tag the next command() will use.
    std::string next_tag() const;

    // True when the tagged (last) line of `lines` reports OK.
    static bool ok(const std::vector<std::string>& lines);
    // Quotes a string as an IMAP quoted string.
    static std::string quote(std::string_view s);

  private:
    struct Tls;
    std::string read_raw_line();
    void read_exact(std::string& out, std::size_t n);
    std::size_t read_some(char* buf, std::size_t n);
    std::string take_tag();

    int fd_ = -1;
    std::unique_ptr<Tls> tls_;
    std::string buffer_;
    std::string greeting_;
    unsigned next_tag_ = 1;
};

}  // namespace fm::testing

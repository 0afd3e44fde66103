#include "support/imap_line_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace fm::testing {
namespace {

// A test server that never ends a line must fail the test, not eat memory.
constexpr std::size_t kMaxLine = 4 * 1024 * 1024;
constexpr std::size_t kMaxLiteral = 64 * 1024 * 1024;

[[noreturn]] void fail(const std::string& what) {
    std::string detail;
    if (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        detail = std::string(" (") + buf + ")";
    }
    ERR_clear_error();
    throw std::runtime_error("imap line client: " + what + detail);
}

// The size of a literal announced at the end of `line` ("... {12}" or
// "... {12+}"), if there is one.
bool trailing_literal(std::string_view line, std::size_t& size) {
    if (line.empty() || line.back() != '}') return false;
    auto open = line.rfind('{');
    if (open == std::string_view::npos) return false;
    auto digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (digits.empty()) return false;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    return ec == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

struct ImapLineClient::Tls {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    ~Tls() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
    }
};

ImapLineClient::ImapLineClient(std::uint16_t port, Mode mode,
                               const std::filesystem::path& trusted_cert_pem, std::string host_name,
                               std::chrono::milliseconds timeout) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail(std::string("socket: ") + std::strerror(errno));
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        ::close(fd_);
        fd_ = -1;
        fail("connect to port " + std::to_string(port) + ": " + std::strerror(e));
    }
    if (mode == Mode::Tls) {
        tls_ = std::make_unique<Tls>();
        tls_->ctx = SSL_CTX_new(TLS_client_method());
        if (!tls_->ctx) fail("SSL_CTX_new");
        SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_2_VERSION);
        if (SSL_CTX_load_verify_locations(tls_->ctx, trusted_cert_pem.c_str(), nullptr) != 1)
            fail("cannot load " + trusted_cert_pem.string());
        SSL_CTX_set_verify(tls_->ctx, SSL_VERIFY_PEER, nullptr);
        tls_->ssl = SSL_new(tls_->ctx);
        if (!tls_->ssl) fail("SSL_new");
        SSL_set_tlsext_host_name(tls_->ssl, host_name.c_str());
        if (SSL_set1_host(tls_->ssl, host_name.c_str()) != 1) fail("SSL_set1_host");
        SSL_set_fd(tls_->ssl, fd_);
        if (SSL_connect(tls_->ssl) != 1) {
            long v = SSL_get_verify_result(tls_->ssl);
            fail(std::string("TLS handshake failed, verify: ") + X509_verify_cert_error_string(v));
        }
    }
    greeting_ = read_line();
}

ImapLineClient::~ImapLineClient() {
    if (tls_ && tls_->ssl) SSL_shutdown(tls_->ssl);
    tls_.reset();
    if (fd_ >= 0) ::close(fd_);
}

void ImapLineClient::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        long n;
        if (tls_) {
            n = SSL_write(tls_->ssl, bytes.data(), static_cast<int>(bytes.size()));
            if (n <= 0) fail("TLS write failed");
        } else {
            n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail(std::string("send: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::size_t ImapLineClient::read_some(char* buf, std::size_t n) {
    for (;;) {
        if (tls_) {
            int r = SSL_read(tls_->ssl, buf, static_cast<int>(n));
            if (r > 0) return static_cast<std::size_t>(r);
            int err = SSL_get_error(tls_->ssl, r);
            if (err == SSL_ERROR_ZERO_RETURN) fail("server closed the connection");
            if (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))
                fail("timed out waiting for the server");
            fail("TLS read failed");
        }
        ssize_t r = ::recv(fd_, buf, n, 0);
        if (r > 0) return static_cast<std::size_t>(r);
        if (r == 0) fail("server closed the connection");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) fail("timed out waiting for the server");
        fail(std::string("recv: ") + std::strerror(errno));
    }
}

std::string ImapLineClient::read_raw_line() {
    for (;;) {
        auto eol = buffer_.find("\r\n");
        if (eol != std::string::npos) {
            std::string line = buffer_.substr(0, eol);
            buffer_.erase(0, eol + 2);
            return line;
        }
        if (buffer_.size() > kMaxLine) fail("response line too long");
        char chunk[16384];
        buffer_.append(chunk, read_some(chunk, sizeof chunk));
    }
}

void ImapLineClient::read_exact(std::string& out, std::size_t n) {
    while (buffer_.size() < n) {
        char chunk[16384];
        buffer_.append(chunk, read_some(chunk, sizeof chunk));
    }
    out.append(buffer_, 0, n);
    buffer_.erase(0, n);
}

std::string ImapLineClient::read_line() {
    std::string line = read_raw_line();
    std::size_t size = 0;
    while (trailing_literal(line, size)) {
        if (size > kMaxLiteral || line.size() + size > kMaxLiteral) fail("literal too large");
        line += "\r\n";
        read_exact(line, size);
        line += read_raw_line();
    }
    return line;
}

std::vector<std::string> ImapLineClient::read_until_tagged(std::string_view tag) {
    std::vector<std::string> lines;
    std::string prefix = std::string(tag) + " ";
    for (;;) {
        lines.push_back(read_line());
        if (lines.back().starts_with(prefix)) return lines;
    }
}

std::string ImapLineClient::next_tag() const {
    return "t" + std::to_string(next_tag_);
}

std::string ImapLineClient::take_tag() {
    std::string tag = next_tag();
    ++next_tag_;
    return tag;
}

std::vector<std::string> ImapLineClient::command(std::string_view command) {
    std::string tag = take_tag();
    send_raw(tag + " " + std::string(command) + "\r\n");
    return read_until_tagged(tag);
}

std::vector<std::string> ImapLineClient::command_with_literal(std::string_view prefix,
                                                              std::string_view literal,
                                                              std::string_view suffix) {
    std::string tag = take_tag();
    send_raw(tag + " " + std::string(prefix) + "{" + std::to_string(literal.size()) + "}\r\n");
    // Untagged data may arrive before the continuation request; a tagged
    // line instead means the server refused the literal.
    std::vector<std::string> lines;
    for (;;) {
        lines.push_back(read_line());
        if (lines.back().starts_with("+")) break;
        if (lines.back().starts_with(tag + " ")) return lines;
    }
    lines.pop_back();
    send_raw(literal);
    send_raw(std::string(suffix) + "\r\n");
    auto rest = read_until_tagged(tag);
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

bool ImapLineClient::ok(const std::vector<std::string>& lines) {
    if (lines.empty()) return false;
    const std::string& last = lines.back();
    auto space = last.find(' ');
    return space != std::string::npos && last.compare(space + 1, 3, "OK ") == 0;
}

std::string ImapLineClient::quote(std::string_view s) {
    // A quoted string can't carry these; letting CRLF through would smuggle
    // a second command onto the wire.
    if (s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        throw std::invalid_argument("imap line client: CR, LF or NUL in a quoted string");
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace fm::testing

#include "imap/transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <zlib.h>

#include <asio/redirect_error.hpp>
#include <asio/ssl/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <cstring>
#include <limits>

#include "imap/frame.h"
#include "imap/reader.h"
#include "imap/session.h"
#include "imap/text_internal.h"
#include "imap/transport_internal.h"

namespace fm::imap::transport {
namespace {

std::string openssl_error_text() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

std::string zlib_message(const z_stream& z, int rc) {
    if (z.msg != nullptr) return z.msg;
    return "zlib error " + std::to_string(rc);
}

// A host given as an IP literal, brackets removed; none for a name.
std::optional<std::string> ip_literal(std::string_view host) {
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    std::string text(host);
    unsigned char addr[16];
    if (inet_pton(AF_INET, text.c_str(), addr) == 1 || inet_pton(AF_INET6, text.c_str(), addr) == 1)
        return text;
    return std::nullopt;
}

// A host name as TLS accepts it for SNI and certificate matching: labels of
// letters, digits, "-" and "_" (1 to 63 bytes, no "-" at either end), at most
// 253 bytes, one trailing dot allowed.
bool is_dns_name(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view label = name.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!ok) return false;
        }
        start = end + 1;
    }
    return true;
}

bool is_end_of_stream(const std::error_code& ec) {
    // A TLS peer that closes the socket without close_notify ends the stream
    // as surely as a FIN; both are the server going away, not a fault of ours.
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

}  // namespace

// ---- raw deflate streams ----

Inflater::Inflater() {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, -15) == Z_OK;
}
Inflater::~Inflater() {
    if (ok_) inflateEnd(&z_);
}

Deflater::Deflater() {
    std::memset(&z_, 0, sizeof z_);
    ok_ = deflateInit2(&z_, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}
Deflater::~Deflater() {
    if (ok_) deflateEnd(&z_);
}

Result<std::vector<char>> Deflater::compress(std::span<const char> input) {
    if (!ok_) return std::unexpected(Error::protocol("deflate: compressor unavailable"));
    const std::size_t n = input.size();
    std::vector<char> out;
    out.resize(n / 2 + 64);
    std::size_t used = 0;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z_.avail_in = static_cast<uInt>(n);
    while (true) {
        if (out.size() - used <= 1023) out.resize(out.size() + n / 2 + 4096);
        z_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z_.avail_out = static_cast<uInt>(out.size() - used);
        int rc = deflate(&z_, Z_SYNC_FLUSH);
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return std::unexpected(Error::protocol("deflate: " + zlib_message(z_, rc)));
        used = out.size() - z_.avail_out;
        if (z_.avail_in == 0 && z_.avail_out != 0) break;
    }
    out.resize(used);
    return out;
}

// ---- Stream ----

Tcp& Stream::tcp() {
    if (auto* t = std::get_if<Tcp>(&v_)) return *t;
    return std::get<std::shared_ptr<TlsStream>>(v_)->next_layer();
}

const std::shared_ptr<TlsStream>& Stream::tls() const {
    static const std::shared_ptr<TlsStream> none;
    if (auto* t = std::get_if<std::shared_ptr<TlsStream>>(&v_)) return *t;
    return none;
}

Tcp Stream::take_tcp() {
    return std::move(std::get<Tcp>(v_));
}

// ---- Io ----

Io::Io(Stream s, std::uint64_t frame_cap)
    : stream(std::move(s)), wake(stream->tcp().get_executor()), scratch(new char[kScratchSize]()) {
    buffer.resize(kInitialBufferCapacity);
    scan.cap = frame_cap;
}

void Io::close_socket() {
    if (!stream) return;
    std::error_code ignored;
    stream->tcp().close(ignored);
}

void Io::start_read() {
    reading = true;
    read_done = false;
    auto self = shared_from_this();
    auto handler = [self](const std::error_code& ec, std::size_t n) {
        self->read_done = true;
        self->read_ec = ec;
        self->read_n = n;
        self->wake.cancel();
    };
    auto buf = asio::buffer(scratch.get(), kScratchSize);
    if (auto tls = stream->tls())
        tls->async_read_some(buf, std::move(handler));
    else
        stream->tcp().async_read_some(buf, std::move(handler));
}

void Io::start_write() {
    writing = true;
    write_done = false;
    auto self = shared_from_this();
    auto handler = [self](const std::error_code& ec, std::size_t) {
        self->write_done = true;
        self->write_ec = ec;
        self->wake.cancel();
    };
    auto buf = asio::buffer(out);
    if (auto tls = stream->tls())
        asio::async_write(*tls, buf, std::move(handler));
    else
        asio::async_write(stream->tcp(), buf, std::move(handler));
}

void Io::append(std::span<const char> bytes) {
    if (buffer.size() - length < bytes.size())
        buffer.resize(length + std::max(bytes.size(), kInitialBufferCapacity));
    std::memcpy(buffer.data() + length, bytes.data(), bytes.size());
    length += bytes.size();
}

void Io::compact() {
    if (consumed == 0) return;
    if (consumed != length && consumed <= kCompactThreshold) return;
    std::memmove(buffer.data(), buffer.data() + consumed, length - consumed);
    length -= consumed;
    consumed = 0;
}

Result<void> Io::inflate_into_buffer(std::span<const char> bytes) {
    if (!inflater) {
        append(bytes);
        return {};
    }
    z_stream& z = inflater->z();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    std::size_t taken = 0;
    while (true) {
        if (buffer.size() - length < kScratchSize) buffer.resize(buffer.size() + kInflateGrowth);
        const uInt in_before = z.avail_in;
        const std::size_t room = buffer.size() - length;
        z.next_out = reinterpret_cast<Bytef*>(buffer.data() + length);
        z.avail_out = static_cast<uInt>(room);
        int rc = inflate(&z, Z_SYNC_FLUSH);
        const std::size_t produced = room - z.avail_out;
        const std::size_t used = in_before - z.avail_in;
        length += produced;
        if (rc == Z_STREAM_END) return {};
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return std::unexpected(Error::protocol("inflate: " + zlib_message(z, rc)));
        taken += used;
        if (taken == bytes.size() && produced < room) return {};
        if (used == 0 && produced == 0)
            return std::unexpected(Error::protocol("inflate made no progress"));
    }
}

asio::awaitable<WaitEnd> Io::wait(const bool& done, Deadline deadline) {
    auto cs = co_await asio::this_coro::cancellation_state;
    while (!done) {
        if (deadline && Clock::now() >= *deadline) co_return WaitEnd::Deadline;
        wake.expires_at(deadline.value_or(Clock::time_point::max()));
        std::error_code ec;
        co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (done) break;
        if (!ec) co_return WaitEnd::Deadline;
        if (cs.cancelled() != asio::cancellation_type::none) co_return WaitEnd::Cancelled;
    }
    co_return WaitEnd::Done;
}

asio::awaitable<WaitEnd> wait_op(PendingOp& op, Deadline deadline) {
    auto cs = co_await asio::this_coro::cancellation_state;
    while (!op.done) {
        if (deadline && Clock::now() >= *deadline) co_return WaitEnd::Deadline;
        op.wake.expires_at(deadline.value_or(Clock::time_point::max()));
        std::error_code ec;
        co_await op.wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (op.done) break;
        if (!ec) co_return WaitEnd::Deadline;
        if (cs.cancelled() != asio::cancellation_type::none) co_return WaitEnd::Cancelled;
    }
    co_return WaitEnd::Done;
}

// ---- Transport ----

Deadline deadline_after(Timeout timeout) {
    if (!timeout) return std::nullopt;
    auto now = Clock::now();
    auto room = Clock::time_point::max() - now;
    if (*timeout > room) return std::nullopt;
    return now + std::chrono::duration_cast<Clock::duration>(*timeout);
}

Transport::Transport(Stream stream, std::uint64_t frame_cap)
    : io_(std::make_shared<Io>(std::move(stream), frame_cap)) {}

Transport::~Transport() {
    if (io_) io_->close_socket();
}

bool Transport::has_stream() const {
    return io_->stream.has_value();
}
bool Transport::is_tls() const {
    return io_->stream && io_->stream->is_tls();
}
bool Transport::compressing() const {
    return io_->inflater != nullptr;
}
std::size_t Transport::unconsumed() const {
    return io_->length - io_->consumed;
}
std::uint64_t Transport::skipped_responses() const {
    return io_->skipped;
}
const std::optional<std::string>& Transport::last_parse_error() const {
    return io_->last_parse_error;
}
std::uint64_t Transport::last_response_size() const {
    return io_->last_response_size;
}
asio::any_io_executor Transport::executor() const {
    return io_->wake.get_executor();
}

Result<void> Transport::inflate_into_buffer(std::span<const char> bytes) {
    return io_->inflate_into_buffer(bytes);
}

Result<void> Transport::start_compression() {
    Io& io = *io_;
    std::vector<char> rest(io.buffer.begin() + std::ptrdiff_t(io.consumed),
                           io.buffer.begin() + std::ptrdiff_t(io.length));
    io.length = 0;
    io.consumed = 0;
    io.scan = wire::frame::FrameScan{io.scan.cap, 0, 0};
    io.inflater = std::make_unique<Inflater>();
    io.deflater = std::make_unique<Deflater>();
    if (!io.inflater->ok() || !io.deflater->ok())
        return std::unexpected(Error::protocol("inflate: cannot create the compression streams"));
    if (rest.empty()) return {};
    return io.inflate_into_buffer(rest);
}

asio::awaitable<Result<wire::Response>> Transport::next_response(session::Session& s,
                                                                 Timeout timeout) {
    std::shared_ptr<Io> keep = io_;
    Io& io = *keep;
    if (s.first_fatal_error) co_return std::unexpected(*s.first_fatal_error);
    const Deadline deadline = deadline_after(timeout);
    auto cs = co_await asio::this_coro::cancellation_state;
    const bool cancelled_on_entry = cs.cancelled() != asio::cancellation_type::none;
    while (true) {
        std::string_view rest(io.buffer.data() + io.consumed, io.length - io.consumed);
        auto found = wire::frame::find_frame(io.scan, rest);
        if (found.kind == wire::frame::FrameResult::Kind::Exceeds) {
            co_return std::unexpected(session::remember_error(
                s, Error::protocol("response exceeds frame cap (" + std::to_string(found.value) +
                                   " bytes)")));
        }
        if (found.kind == wire::frame::FrameResult::Kind::Complete) {
            std::string_view frame = rest.substr(0, std::size_t(found.value));
            io.consumed += std::size_t(found.value);
            auto parsed = wire::read_response(frame);
            if (parsed) {
                io.last_response_size = found.value;
                s.last_response_size = found.value;
                co_return std::move(*parsed);
            }
            ++io.skipped;
            io.last_parse_error = parsed.error().display();
            continue;
        }
        if (s.first_fatal_error) co_return std::unexpected(*s.first_fatal_error);
        if (!io.stream) co_return std::unexpected(Error::closed());
        if (!io.reading) io.start_read();
        WaitEnd end = co_await io.wait(io.read_done, deadline);
        // A caller that gave up while the read was completing takes nothing:
        // the bytes stay in the scratch buffer for the next call.
        if (end == WaitEnd::Done && !cancelled_on_entry &&
            cs.cancelled() != asio::cancellation_type::none)
            end = WaitEnd::Cancelled;
        if (end == WaitEnd::Deadline)
            co_return std::unexpected(session::remember_error(s, Error::timeout("read")));
        // Our caller stopped waiting; the read stays in flight and its bytes
        // are taken up by the next call.
        if (end == WaitEnd::Cancelled) co_return std::unexpected(Error::timeout("read"));
        io.reading = false;
        io.read_done = false;
        if (io.read_ec) {
            if (is_end_of_stream(io.read_ec))
                co_return std::unexpected(session::remember_error(s, Error::closed()));
            co_return std::unexpected(
                session::remember_error(s, Error::network(io_error_text(io.read_ec))));
        }
        io.compact();
        auto added = io.inflate_into_buffer(std::span<const char>(io.scratch.get(), io.read_n));
        if (!added) co_return std::unexpected(session::remember_error(s, std::move(added.error())));
    }
}

asio::awaitable<Result<void>> Transport::write_all(session::Session& s, std::span<const char> bytes,
                                                   Timeout timeout, bool sensitive) {
    std::shared_ptr<Io> keep = io_;
    Io& io = *keep;
    if (s.first_fatal_error) co_return std::unexpected(*s.first_fatal_error);
    if (!io.stream) co_return std::unexpected(Error::closed());
    if (io.writing) co_return std::unexpected(Error::protocol("write while a write is in flight"));
    if (io.deflater) {
        auto packed = io.deflater->compress(bytes);
        if (!packed)
            co_return std::unexpected(session::remember_error(s, std::move(packed.error())));
        io.out = std::move(*packed);
    } else {
        io.out.assign(bytes.begin(), bytes.end());
    }
    const Deadline deadline = deadline_after(timeout);
    io.start_write();
    WaitEnd end = co_await io.wait(io.write_done, deadline);
    if (end != WaitEnd::Done) {
        // Half a command may be on the wire: the connection cannot be trusted
        // any more, and closing it ends the write.
        io.close_socket();
        if (sensitive) OPENSSL_cleanse(io.out.data(), io.out.size());
        co_return std::unexpected(session::remember_error(s, Error::timeout("write")));
    }
    io.writing = false;
    if (sensitive) OPENSSL_cleanse(io.out.data(), io.out.size());
    io.out.clear();
    if (io.write_ec)
        co_return std::unexpected(
            session::remember_error(s, Error::network(io_error_text(io.write_ec))));
    co_return Result<void>{};
}

asio::awaitable<void> Transport::shutdown() {
    std::shared_ptr<Io> keep = io_;
    Io& io = *keep;
    if (!io.stream) co_return;
    if (auto tls = io.stream->tls(); tls && !io.reading && !io.writing) {
        // close_notify needs the stream to itself, so not with a read in
        // flight. A server that never answers it must not hold the logout.
        auto op = std::make_shared<PendingOp>(tls->get_executor());
        tls->async_shutdown([op, tls](const std::error_code& ec) {
            op->done = true;
            op->ec = ec;
            op->wake.cancel();
        });
        (void)co_await wait_op(*op, deadline_after(kShutdownGrace));
    }
    std::error_code ignored;
    io.stream->tcp().shutdown(asio::socket_base::shutdown_send, ignored);
    io.close_socket();
    io.stream.reset();
}

asio::awaitable<Result<void>> Transport::upgrade_to_tls(session::Session& s,
                                                        std::shared_ptr<asio::ssl::context> context,
                                                        std::string host, Timeout timeout) {
    std::shared_ptr<Io> keep = io_;
    Io& io = *keep;
    if (s.first_fatal_error) co_return std::unexpected(*s.first_fatal_error);
    if (!io.stream || io.stream->is_tls())
        co_return std::unexpected(
            session::remember_error(s, Error::protocol("STARTTLS on a TLS stream")));
    // Bytes before our ClientHello can only be injected by someone on the
    // path: the server sends nothing until the handshake starts. Those
    // already buffered, a read still in flight, and those waiting in the
    // socket are all refused.
    std::error_code ec;
    std::size_t waiting = io.stream->tcp().available(ec);
    if (io.length != io.consumed || io.reading || waiting > 0)
        co_return std::unexpected(
            session::remember_error(s, Error::protocol("data after STARTTLS response")));
    Tcp socket = io.stream->take_tcp();
    io.stream.reset();
    auto tls =
        co_await tls_handshake(std::move(socket), std::move(context), std::move(host), timeout);
    if (!tls) co_return std::unexpected(session::remember_error(s, std::move(tls.error())));
    io.stream.emplace(std::move(*tls));
    co_return Result<void>{};
}

// ---- TLS ----

Result<std::shared_ptr<asio::ssl::context>> tls_client_config(
    std::span<const std::vector<std::uint8_t>> extra_roots) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* ctx = context->native_handle();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
        return std::unexpected(Error::tls("protocol versions: " + openssl_error_text()));
    std::error_code ec;
    context->set_options(
        asio::ssl::context::default_workarounds | asio::ssl::context::no_compression, ec);
    if (!ec) context->set_verify_mode(asio::ssl::verify_peer, ec);
    if (!ec) context->set_default_verify_paths(ec);
    if (ec) return std::unexpected(Error::tls("verifier: " + ec.message()));
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const auto& der : extra_roots) {
        if (der.empty() || der.size() > std::size_t(std::numeric_limits<long>::max()))
            return std::unexpected(Error::tls("verifier: empty or oversized certificate"));
        const unsigned char* p = der.data();
        X509* cert = d2i_X509(nullptr, &p, long(der.size()));
        if (cert == nullptr || p != der.data() + der.size()) {
            X509_free(cert);
            return std::unexpected(Error::tls("verifier: " + openssl_error_text()));
        }
        if (X509_STORE_add_cert(store, cert) != 1) {
            unsigned long code = ERR_peek_last_error();
            if (ERR_GET_REASON(code) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
                X509_free(cert);
                return std::unexpected(Error::tls("verifier: " + openssl_error_text()));
            }
            ERR_clear_error();
        }
        X509_free(cert);
    }
    return context;
}

Error classify_io_error(const std::error_code& error) {
    if (error.category() == asio::error::get_ssl_category()) {
        int reason = ERR_GET_REASON(static_cast<unsigned long>(error.value()));
        if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED || reason == SSL_R_NO_CERTIFICATES_RETURNED ||
            reason == SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE)
            return Error::certificate(error.message());
        return Error::tls(error.message());
    }
    if (error.category() == asio::ssl::error::get_stream_category())
        return Error::tls(error.message());
    return Error::network(io_error_text(error));
}

asio::awaitable<Result<std::shared_ptr<TlsStream>>> tls_handshake(
    Tcp socket, std::shared_ptr<asio::ssl::context> context, std::string host, Timeout timeout) {
    // "[::1]" names the address inside the brackets.
    std::string_view bare = host;
    while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
    while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
    const auto ip = ip_literal(bare);
    if (!ip && !is_dns_name(bare)) {
        std::error_code ignored;
        socket.close(ignored);
        co_return std::unexpected(Error::invalid_argument("invalid server name"));
    }
    host = std::string(bare);
    auto tls = std::make_shared<TlsStream>(std::move(socket), *context);
    SSL* ssl = tls->native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (ip) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, ip->c_str()) != 1)
            co_return std::unexpected(Error::tls("cannot set the address to verify"));
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 ||
            X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) != 1)
            co_return std::unexpected(Error::tls("cannot set the server name"));
    }
    auto op = std::make_shared<PendingOp>(tls->get_executor());
    tls->async_handshake(asio::ssl::stream_base::client,
                         [op, tls, context](const std::error_code& ec) {
                             op->done = true;
                             op->ec = ec;
                             op->wake.cancel();
                         });
    if (co_await wait_op(*op, deadline_after(timeout)) != WaitEnd::Done) {
        std::error_code ignored;
        tls->next_layer().close(ignored);
        co_return std::unexpected(Error::timeout("tls handshake"));
    }
    if (op->ec) {
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK)
            co_return std::unexpected(Error::certificate(X509_verify_cert_error_string(verify)));
        if (is_end_of_stream(op->ec)) co_return std::unexpected(Error::closed());
        co_return std::unexpected(classify_io_error(op->ec));
    }
    co_return tls;
}

bool is_loopback_host(std::string_view host) {
    if (iequals(host, "localhost")) return true;
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    std::string text(host);
    unsigned char v4[4];
    if (inet_pton(AF_INET, text.c_str(), v4) == 1) return v4[0] == 127;
    in6_addr v6;
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

void set_keepalive(Tcp& socket) {
    int fd = socket.native_handle();
    int on = 1, idle = kKeepaliveIdleSeconds, interval = kKeepaliveIntervalSeconds,
        probes = kKeepaliveProbes;
    (void)setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    (void)setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

}  // namespace fm::imap::transport

#include "live_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace fm::imap::testing {

ScriptedServer::ScriptedServer(Script script) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 4) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        script(fd);
        ::close(fd);
    });
}

ScriptedServer::~ScriptedServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
}

void ScriptedServer::send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(std::size_t(n));
    }
}

std::string ScriptedServer::read_line(int fd) {
    std::string line;
    char c;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return line;
        if (::recv(fd, &c, 1, 0) != 1) return line;
        line.push_back(c);
        if (c == '\n') return line;
    }
}

void ScriptedServer::wait_closed(int fd) {
    char buf[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return;
        if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
}

struct RawDeflate::Streams {
    z_stream out{};
    z_stream in{};
};

RawDeflate::RawDeflate() : z_(std::make_unique<Streams>()) {
    deflateInit2(&z_->out, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    inflateInit2(&z_->in, -15);
}

RawDeflate::~RawDeflate() {
    deflateEnd(&z_->out);
    inflateEnd(&z_->in);
}

std::string RawDeflate::compress(std::string_view plain) {
    std::string out(plain.size() + 256, '\0');
    z_->out.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z_->out.avail_in = uInt(plain.size());
    z_->out.next_out = reinterpret_cast<Bytef*>(out.data());
    z_->out.avail_out = uInt(out.size());
    deflate(&z_->out, Z_SYNC_FLUSH);
    out.resize(out.size() - z_->out.avail_out);
    return out;
}

std::string RawDeflate::inflate(std::string_view packed) {
    std::string out(65536, '\0');
    z_->in.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z_->in.avail_in = uInt(packed.size());
    z_->in.next_out = reinterpret_cast<Bytef*>(out.data());
    z_->in.avail_out = uInt(out.size());
    ::inflate(&z_->in, Z_SYNC_FLUSH);
    out.resize(out.size() - z_->in.avail_out);
    return out;
}

}  // namespace fm::imap::testing

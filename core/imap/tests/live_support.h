// Fixtures for the live session tests: a loop that runs one coroutine to its
// end, the settings for a private Dovecot, and a scripted server on loopback
// for the hostile cases Dovecot cannot play.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imap/connection.h"
#include "support/dovecot.h"

namespace fm::imap::testing {

// Runs coroutines on a private io_context until each one finishes. Reads left
// in flight by a test do not keep it spinning: only the awaited one counts.
class Loop {
  public:
    template <typename T>
    T await(asio::awaitable<T> work) {
        std::optional<T> out;
        std::exception_ptr failure;
        bool done = false;
        asio::co_spawn(
            io_, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(work)); },
            [&](std::exception_ptr e) {
                failure = e;
                done = true;
            });
        while (!done) {
            if (io_.stopped()) io_.restart();
            io_.run_one();
        }
        if (failure) std::rethrow_exception(failure);
        return std::move(*out);
    }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::io_context& io() { return io_; }

  private:
    asio::io_context io_;
};

// The DER bytes of a PEM certificate file.
inline std::vector<std::uint8_t> der_of(const std::filesystem::path& pem) {
    std::vector<std::uint8_t> out;
    FILE* f = std::fopen(pem.c_str(), "r");
    if (f == nullptr) return out;
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (cert == nullptr) return out;
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

inline session::ServerConfig dovecot_config(const fm::testing::Dovecot& d,
                                            session::Security security) {
    session::ServerConfig config;
    config.host = "localhost";
    config.security = security;
    config.port = security == session::Security::Tls ? d.imaps_port() : d.imap_port();
    config.extra_roots.push_back(der_of(d.cert_pem()));
    config.connect_timeout = std::chrono::seconds(10);
    config.io_timeout = std::chrono::seconds(10);
    return config;
}

inline session::Credentials alice() {
    return auth::PasswordCredential{std::string(fm::testing::Dovecot::kUser),
                                    std::string(fm::testing::Dovecot::kPassword)};
}

// A one-connection server on 127.0.0.1 that runs `script` on a blocking
// socket in its own thread. The script sees the accepted descriptor; the
// server closes it when the script returns.
class ScriptedServer {
  public:
    using Script = std::function<void(int fd)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    std::uint16_t port() const { return port_; }

    // Helpers for scripts.
    static void send_all(int fd, std::string_view bytes);
    // One line up to LF (LF kept); empty at end of stream.
    static std::string read_line(int fd);
    // Waits until the client closes (or 10 s pass).
    static void wait_closed(int fd);

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Raw deflate helpers for scripts that speak COMPRESS=DEFLATE.
class RawDeflate {
  public:
    RawDeflate();
    ~RawDeflate();
    std::string compress(std::string_view plain);  // sync flush
    std::string inflate(std::string_view packed);

  private:
    struct Streams;
    std::unique_ptr<Streams> z_;
};

}  // namespace fm::imap::testing

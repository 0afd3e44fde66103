// Downloading a whole mailbox: 10,000 messages of about 20 KiB from a private
// Dovecot over TLS, bodies into memory, with COMPRESS=DEFLATE on; and beside
// it, on the same server in the same run, mbsync (isync) pulling the same
// mailbox into a maildir. Compare the two "real_time" figures.
//
// The mailbox is written straight into the server's maildir (an APPEND per
// message would take longer than the measurement) and indexed once before
// the first timed run, so neither side pays for the indexing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "imap/builders.h"
#include "imap/connection.h"
#include "imap/mailbox_commands.h"
#include "imap/message_commands.h"
#include "support/dovecot.h"

namespace {

using namespace fm::imap;
namespace fs = std::filesystem;

constexpr int kMessages = 10000;
constexpr std::size_t kMessageSize = 20 * 1024;

// Text of varied words, so the deflate layer has ordinary mail to squeeze
// rather than one repeated byte.
std::string make_message(int n, std::mt19937& rng) {
    static const char* const kWords[] = {"invoice", "meeting",  "tomorrow", "please",  "attached",
                                         "the",     "report",   "quarter",  "numbers", "review",
                                         "thanks",  "regards",  "schedule", "project", "update",
                                         "draft",   "customer", "order"};
    std::string m = "From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: Message " +
                    std::to_string(n) + "\r\nMessage-ID: <" + std::to_string(n) +
                    "@bench.example.test>\r\nDate: Mon, 1 Dec 2025 10:00:00 +0000\r\n\r\n";
    std::string line;
    while (m.size() < kMessageSize) {
        line += kWords[rng() % std::size(kWords)];
        line += ' ';
        if (line.size() > 70) {
            m += line + "\r\n";
            line.clear();
        }
    }
    return m;
}

std::vector<std::uint8_t> der_of(const fs::path& pem) {
    std::vector<std::uint8_t> out;
    FILE* f = std::fopen(pem.c_str(), "r");
    X509* cert = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    unsigned char* der = nullptr;
    int n = cert ? i2d_X509(cert, &der) : 0;
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

template <typename T>
T run(asio::io_context& io, asio::awaitable<T> work) {
    std::optional<T> out;
    std::exception_ptr failure;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(work)); },
        [&](std::exception_ptr e) { failure = e; });
    io.restart();
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
}

struct Rig {
    fm::testing::Dovecot dovecot;
    fs::path mbsync_dir;

    Rig() {
        fs::path maildir =
            dovecot.dir() / "home" / std::string(fm::testing::Dovecot::kUser) / "Maildir";
        for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
        std::mt19937 rng(20251201);
        for (int i = 1; i <= kMessages; ++i) {
            std::ofstream(maildir / "cur" / ("1764583200." + std::to_string(i) + ".bench:2,S"),
                          std::ios::binary)
                << make_message(i, rng);
        }
        std::string chown = "chown -R 65534:65534 '" + (dovecot.dir() / "home").string() + "'";
        if (std::system(chown.c_str()) != 0) throw std::runtime_error("chown failed");
        mbsync_dir = dovecot.dir() / "mbsync";
        fs::create_directories(mbsync_dir);
        std::ofstream(mbsync_dir / "mbsyncrc")
            << "IMAPAccount bench\nHost localhost\nPort " << dovecot.imaps_port() << "\nUser "
            << fm::testing::Dovecot::kUser << "\nPass " << fm::testing::Dovecot::kPassword
            << "\nSSLType IMAPS\nCertificateFile " << dovecot.cert_pem().string() << "\n\n"
            << "IMAPStore remote\nAccount bench\n\n"
            << "MaildirStore local\nPath " << (mbsync_dir / "mail").string() << "/\nInbox "
            << (mbsync_dir / "mail" / "INBOX").string() << "\n\n"
            << "Channel bench\nFar :remote:\nNear :local:\nPatterns INBOX\nSync Pull\nCreate Near\n"
            << "SyncState *\n";
        asio::io_context io;
        auto c = connect(io);
        run(io, session::select(c, "INBOX", {})).value();  // index once
    }

    session::Connection connect(asio::io_context& io) {
        session::ServerConfig config;
        config.host = "localhost";
        config.port = dovecot.imaps_port();
        config.security = session::Security::Tls;
        config.extra_roots.push_back(der_of(dovecot.cert_pem()));
        auto c = run(io, session::connect(
                             io.get_executor(), config,
                             auth::PasswordCredential{std::string(fm::testing::Dovecot::kUser),
                                                      std::string(fm::testing::Dovecot::kPassword)},
                             session::client_id_params()));
        if (!c) throw std::runtime_error("connect: " + c.error().display());
        return std::move(*c);
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

asio::awaitable<Result<std::size_t>> download(session::Connection& c) {
    auto selected = co_await session::select(c, "INBOX", {});
    if (!selected) co_return std::unexpected(selected.error());
    command::FetchSpec spec;
    spec.sections.push_back(command::BodySection{});
    auto stream = co_await session::uid_fetch(c, uidset::all(), spec, std::nullopt, false);
    if (!stream) co_return std::unexpected(stream.error());
    std::vector<std::unique_ptr<wire::FetchRecord>> bodies;
    bodies.reserve(kMessages);
    std::size_t bytes = 0;
    while (true) {
        auto record = co_await session::uid_fetch_items(*stream);
        if (!record) co_return std::unexpected(record.error());
        if (!*record) break;
        for (const auto& s : (*record)->sections)
            if (s.data) bytes += s.data->size();
        bodies.push_back(std::move(*record));
    }
    if (bodies.size() != std::size_t(kMessages))
        co_return std::unexpected(Error::protocol("short download"));
    co_return bytes;
}

void BM_FeldmirranDownload(benchmark::State& state) {
    Rig& r = rig();
    std::size_t bytes = 0;
    for (auto _ : state) {
        asio::io_context io;
        auto c = r.connect(io);
        if (!c.transport().compressing()) state.SkipWithError("COMPRESS not negotiated");
        auto got = run(io, download(c));
        if (!got) {
            state.SkipWithError(got.error().display().c_str());
            break;
        }
        bytes = *got;
        run(io, session::logout(c));
    }
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
    state.counters["messages"] = kMessages;
}

void BM_MbsyncDownload(benchmark::State& state) {
    Rig& r = rig();
    std::string cmd = "mbsync -q -c '" + (r.mbsync_dir / "mbsyncrc").string() + "' bench";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(r.mbsync_dir / "mail");
        fs::create_directories(r.mbsync_dir / "mail");
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("mbsync failed");
            break;
        }
    }
    state.counters["messages"] = kMessages;
}

// Alternating order, several runs each; compare the medians.
BENCHMARK(BM_FeldmirranDownload)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);
BENCHMARK(BM_MbsyncDownload)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace

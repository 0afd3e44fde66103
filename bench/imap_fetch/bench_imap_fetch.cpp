// Downloading a whole mailbox, 10,000 messages of about 20 KiB, from a
// private Dovecot over TLS: our client against mbsync (isync) on the same
// server, in pairs that do the same work.
//
//   memory_vs_mbsync_fsync_no   ours keeps the bodies in memory; mbsync
//                               writes a maildir with "FSync no" (page cache
//                               only, no flush)
//   durable_vs_mbsync_default   ours writes each message to a maildir file,
//                               fsyncs it and renames it into cur/; mbsync
//                               with its default, which fsyncs every message
//
// Each pair runs with COMPRESS=DEFLATE on both sides and with it off on both
// sides: on loopback the server's deflate, not the client, bounds the
// download, so the compressed figures mostly time Dovecot.
//
// One benchmark iteration is a whole series: kRounds rounds, each running
// both sides once, ours first in even rounds and mbsync first in odd ones, so
// a slow phase of the machine hits both. The label prints both medians, their
// ratio (ours / mbsync; below 1 means ours is faster) and COMPRESS; the time
// column is our median.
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

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "imap/builders.h"
#include "imap/connection.h"
#include "imap/mailbox_commands.h"
#include "imap/message_commands.h"
#include "support/dovecot.h"

namespace {

using namespace fm::imap;
namespace fs = std::filesystem;

constexpr int kMessages = 10000;
constexpr int kRounds = 5;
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

session::ConnectOptions options(bool compress) {
    session::ConnectOptions o = session::client_id_params();
    o.compress = compress;
    return o;
}

struct Rig {
    fm::testing::Dovecot dovecot;
    fs::path mbsync_dir;
    fs::path ours_dir;

    fs::path mbsync_rc(bool fsync, bool compress) const {
        return mbsync_dir / (std::string("mbsyncrc") + (fsync ? "-fsync" : "-nofsync") +
                             (compress ? "-compress" : "-plain"));
    }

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
        for (const bool fsync : {false, true}) {
            for (const bool compress : {false, true}) {
                std::ofstream(mbsync_rc(fsync, compress))
                    << (fsync ? "" : "FSync no\n") << "IMAPAccount bench\nHost localhost\nPort "
                    << dovecot.imaps_port() << "\nUser " << fm::testing::Dovecot::kUser
                    << "\nPass " << fm::testing::Dovecot::kPassword
                    << "\nSSLType IMAPS\nCertificateFile " << dovecot.cert_pem().string() << "\n"
                    << (compress ? "" : "DisableExtension COMPRESS=DEFLATE\n") << "\n"
                    << "IMAPStore remote\nAccount bench\n\n"
                    << "MaildirStore local\nPath " << (mbsync_dir / "mail").string()
                    << "/\nInbox " << (mbsync_dir / "mail" / "INBOX").string() << "\n\n"
                    << "Channel bench\nFar :remote:\nNear :local:\nPatterns INBOX\nSync Pull\n"
                    << "Create Near\nSyncState *\n";
            }
        }
        ours_dir = dovecot.dir() / "ours";
        asio::io_context io;
        auto c = connect(io, false);
        run(io, session::select(c, "INBOX", {})).value();  // index once
    }

    session::Connection connect(asio::io_context& io, bool compress) {
        session::ServerConfig config;
        config.host = "localhost";
        config.port = dovecot.imaps_port();
        config.security = session::Security::Tls;
        config.extra_roots.push_back(der_of(dovecot.cert_pem()));
        auto c = run(io, session::connect(
                             io.get_executor(), config,
                             auth::PasswordCredential{std::string(fm::testing::Dovecot::kUser),
                                                      std::string(fm::testing::Dovecot::kPassword)},
                             options(compress)));
        if (!c) throw std::runtime_error("connect: " + c.error().display());
        return std::move(*c);
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

// Writes one message the way a maildir delivery does: a file in tmp/, its
// data flushed to the disk, then renamed into cur/.
bool write_durably(const fs::path& dir, int n, std::string_view data) {
    const fs::path tmp = dir / "tmp" / (std::to_string(n) + ".bench");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t at = 0; ok && at < data.size();) {
        const ssize_t w = ::write(fd, data.data() + at, data.size() - at);
        ok = w > 0;
        if (ok) at += static_cast<std::size_t>(w);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    std::error_code ec;
    fs::rename(tmp, dir / "cur" / (std::to_string(n) + ".bench:2,S"), ec);
    return ok && !ec;
}

bool fsync_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// `durable_dir` empty: the bodies stay in memory.
asio::awaitable<Result<std::size_t>> download(session::Connection& c, fs::path durable_dir) {
    auto selected = co_await session::select(c, "INBOX", {});
    if (!selected) co_return std::unexpected(selected.error());
    command::FetchSpec spec;
    spec.sections.push_back(command::BodySection{});
    auto stream = co_await session::uid_fetch(c, uidset::all(), spec, std::nullopt, false);
    if (!stream) co_return std::unexpected(stream.error());
    std::vector<std::unique_ptr<wire::FetchRecord>> bodies;
    bodies.reserve(kMessages);
    std::size_t bytes = 0;
    int count = 0;
    while (true) {
        auto record = co_await session::uid_fetch_items(*stream);
        if (!record) co_return std::unexpected(record.error());
        if (!*record) break;
        ++count;
        for (const auto& s : (*record)->sections) {
            if (!s.data) continue;
            bytes += s.data->size();
            if (!durable_dir.empty() && !write_durably(durable_dir, count, *s.data))
                co_return std::unexpected(Error::protocol("writing a message failed"));
        }
        if (durable_dir.empty()) bodies.push_back(std::move(*record));
    }
    if (!durable_dir.empty() && !fsync_dir(durable_dir / "cur"))
        co_return std::unexpected(Error::protocol("fsync of cur/ failed"));
    if (count != kMessages) co_return std::unexpected(Error::protocol("short download"));
    co_return bytes;
}

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One run of our side; seconds, or a negative value after setting the error.
double run_ours(benchmark::State& state, Rig& r, bool durable, bool compress, std::size_t& bytes) {
    fs::path dir;
    if (durable) {
        dir = r.ours_dir;
        fs::remove_all(dir);
        for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(dir / sub);
    }
    const auto start = Clock::now();
    asio::io_context io;
    auto c = r.connect(io, compress);
    if (c.transport().compressing() != compress) {
        state.SkipWithError("COMPRESS not as asked");
        return -1;
    }
    auto got = run(io, download(c, dir));
    if (!got) {
        state.SkipWithError(got.error().display().c_str());
        return -1;
    }
    run(io, session::logout(c));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bytes = *got;
    return seconds;
}

double run_mbsync(benchmark::State& state, Rig& r, bool fsync, bool compress) {
    fs::remove_all(r.mbsync_dir / "mail");
    fs::create_directories(r.mbsync_dir / "mail");
    const std::string cmd = "mbsync -q -c '" + r.mbsync_rc(fsync, compress).string() + "' bench";
    const auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError("mbsync failed");
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// durable: our side writes each message durably and mbsync keeps its default
// fsyncs; otherwise ours stays in memory and mbsync runs with "FSync no".
void BM_DownloadPair(benchmark::State& state, bool durable, bool compress) {
    Rig& r = rig();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::vector<double> ours;
        std::vector<double> theirs;
        for (int round = 0; round < kRounds; ++round) {
            for (int side = 0; side < 2; ++side) {
                const bool ours_now = (side == 0) == (round % 2 == 0);
                const double t = ours_now ? run_ours(state, r, durable, compress, bytes)
                                          : run_mbsync(state, r, durable, compress);
                if (t < 0) return;
                (ours_now ? ours : theirs).push_back(t);
            }
        }
        const double a = median(ours);
        const double b = median(theirs);
        state.SetIterationTime(a);
        state.counters["ours_median_s"] = a;
        state.counters["mbsync_median_s"] = b;
        state.counters["ratio"] = a / b;
        state.counters["compress"] = compress ? 1 : 0;
        char label[160];
        std::snprintf(label, sizeof label,
                      "ours %.2f s, mbsync %.2f s, ratio %.2f, COMPRESS %s, %d rounds", a, b,
                      a / b, compress ? "on" : "off", kRounds);
        state.SetLabel(label);
    }
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
}

BENCHMARK_CAPTURE(BM_DownloadPair, memory_vs_mbsync_fsync_no_compress, false, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_DownloadPair, durable_vs_mbsync_default_compress, true, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_DownloadPair, memory_vs_mbsync_fsync_no_plain, false, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_DownloadPair, durable_vs_mbsync_default_plain, true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

// Latency of the built feldmirran-mcp as an AI client sees it: a line written
// to its standard input until the answer's last byte is read back. Tool calls
// go to an in-process agent server that answers each frame at once, so the
// forwarded figure minus the direct one is what the bridge adds.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agent-protocol/frame.h"
#include "agent-protocol/message.h"

extern char** environ;

namespace {

namespace ap = fm::agent_protocol;
using Clock = std::chrono::steady_clock;

const std::string kToolResult =
    R"({"content":[{"text":"{\"accounts\":[]}","type":"text"}],"isError":false,"structuredContent":{"accounts":[]}})";

// Answers hello and every call at once, one thread per connection.
class AgentServer {
  public:
    AgentServer() {
        char dir_template[] = "/tmp/fm-bench-XXXXXX";
        dir_ = ::mkdtemp(dir_template);
        path_ = dir_ + "/a.sock";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path_.c_str());
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 8) != 0) {
            std::abort();
        }
        acceptor_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::thread([c] { serve(c); }).detach();
            }
        });
    }
    ~AgentServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        acceptor_.join();
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    static void serve(int c) {
        for (;;) {
            auto request = ap::read_frame_fd<ap::Request>(c);
            if (!request || !*request) break;
            const auto& r = **request;
            const std::string body =
                r.method == "hello"
                    ? R"({"id":)" + std::to_string(r.id) +
                          R"(,"result":{"app_version":"0.1.0","protocol":1}})"
                    : R"({"id":)" + std::to_string(r.id) + R"(,"result":)" + kToolResult + "}";
            if (!ap::write_encoded_frame_fd(c, *ap::encode_frame(body))) break;
        }
        ::close(c);
    }

    std::string dir_, path_;
    int fd_ = -1;
    std::thread acceptor_;
};

// The bridge program with pipes on its standard streams.
class Bridge {
  public:
    explicit Bridge(const std::string& socket) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string binary = FM_BRIDGE_BINARY, flag = "--socket", path = socket;
        char* argv[] = {binary.data(), flag.data(), path.data(), nullptr};
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Bridge() {
        ::close(in_);
        int status;
        ::waitpid(pid_, &status, 0);
        ::close(out_);
    }

    // Writes one line and reads one answer line; returns its length.
    std::size_t round_trip(const std::string& line) {
        for (std::string_view rest = line; !rest.empty();) {
            const ssize_t n = ::write(in_, rest.data(), rest.size());
            if (n <= 0) std::abort();
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                buffer_.erase(0, nl + 1);
                return nl;
            }
            char chunk[65536];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) std::abort();
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
};

void report_p50(benchmark::State& state, std::vector<double>& samples_us) {
    if (samples_us.empty()) return;
    std::nth_element(samples_us.begin(), samples_us.begin() + samples_us.size() / 2,
                     samples_us.end());
    state.counters["p50_us"] = samples_us[samples_us.size() / 2];
}

void BM_ToolsListRoundTrip(benchmark::State& state) {
    Bridge bridge("/tmp/fm-bench-no-app.sock");
    const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                             "\n";
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(bridge.round_trip(line));
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report_p50(state, samples);
}
BENCHMARK(BM_ToolsListRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The agent server's own answer time, as a client on the socket sees it.
void BM_DirectAgentCall(benchmark::State& state) {
    AgentServer server;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, server.path().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    const ap::Json params = {{"name", "list_accounts"}, {"arguments", ap::Json::object()}};
    std::uint64_t id = 1;
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!ap::write_frame_fd(fd, ap::Request{id++, "tools/call", params})) std::abort();
        auto body = ap::read_frame_body_fd(fd);
        if (!body || !*body) std::abort();
        auto response = ap::decode_record<ap::RawResponse>(**body);
        benchmark::DoNotOptimize(response);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(fd);
    report_p50(state, samples);
}
BENCHMARK(BM_DirectAgentCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ForwardedToolsCall(benchmark::State& state) {
    AgentServer server;
    Bridge bridge(server.path());
    std::int64_t id = 1;
    const auto line = [&] {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
               R"(,"method":"tools/call","params":{"arguments":{},"name":"list_accounts"}})"
               "\n";
    };
    bridge.round_trip(line());  // connects and says hello
    std::vector<double> samples;
    for (auto _ : state) {
        const std::string request = line();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(bridge.round_trip(request));
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report_p50(state, samples);
}
BENCHMARK(BM_ForwardedToolsCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Upstream against the scripted agent server (node), with time limits of one
// second so the limits themselves can be reached in a test.
#include "mcp-bridge/upstream.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace fm::bridge {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct LoggedRequest {
    int connection;
    std::uint64_t id;
    std::string method;
    std::size_t size;
};

// One scripted agent server process for the life of the object.
class ScriptedServer {
  public:
    ScriptedServer(const testing::TempDir& dir, const char* scenario)
        : socket_path_((dir / "a.sock").string()), log_path_((dir / "log").string()) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {FM_NODE_EXECUTABLE, FM_SCRIPTED_AGENT_SERVER, socket_path_,
                                         scenario, log_path_};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc =
            posix_spawn(&pid_, FM_NODE_EXECUTABLE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) throw std::runtime_error("spawn node");
        // The server prints "ready" once it listens; end of output means it died.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (line != "ready") throw std::runtime_error("scripted server did not start");
    }
    ~ScriptedServer() {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }

    const std::string& socket_path() const { return socket_path_; }

    std::vector<LoggedRequest> requests() const {
        std::vector<LoggedRequest> out;
        std::ifstream in(log_path_);
        for (std::string line; std::getline(in, line);) {
            const Json j = Json::parse(line);
            out.push_back({j["connection"].get<int>(), j["id"].get<std::uint64_t>(),
                           j["method"].get<std::string>(), j["size"].get<std::size_t>()});
        }
        return out;
    }

  private:
    std::string socket_path_;
    std::string log_path_;
    pid_t pid_ = -1;
};

class UpstreamTest : public testing::TempDirTest {
  protected:
    Upstream make_upstream(const ScriptedServer& server) {
        Upstream u;
        u.socket_path = server.socket_path();
        u.client = "gtest";
        u.call_timeout = 1s;
        u.write_timeout = 1s;
        u.handshake_timeout = 1s;
        return u;
    }

    CallOutcome call(Upstream& u, const Json& params) {
        return u.call(params, [] { return false; });
    }

    // params whose request body ("{"id":N,"method":"tools/call","params":...}")
    // is exactly `body_size` bytes for a one-digit id.
    static Json params_of_body_size(std::size_t body_size) {
        const std::string frame_overhead =
            R"({"id":2,"method":"tools/call","params":{"arguments":{"pad":""},"name":"x"}})";
        return Json{{"name", "x"},
                    {"arguments", {{"pad", std::string(body_size - frame_overhead.size(), 'a')}}}};
    }
};

TEST_F(UpstreamTest, ReplyNotWithinCallLimitIsLostWithUnknownOutcome) {
    ScriptedServer server(dir_, "silent-call");
    Upstream u = make_upstream(server);
    ::testing::internal::CaptureStderr();
    const CallOutcome outcome = call(u, Json{{"name", "archive"}});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(std::holds_alternative<CallReply>(outcome));
    const Json& result = std::get<CallReply>(outcome).result;
    EXPECT_EQ(result["structuredContent"]["code"], "internal");
    EXPECT_TRUE(result["isError"].get<bool>());
    EXPECT_EQ(err, "feldmirran-mcp: reply from the app lost (WouldBlock)\n");
    EXPECT_FALSE(u.connection.valid());
}

TEST_F(UpstreamTest, HelloNotWithinHandshakeLimitFailsWithoutDiagnostic) {
    ScriptedServer server(dir_, "silent-hello");
    Upstream u = make_upstream(server);
    ::testing::internal::CaptureStderr();
    const CallOutcome outcome = call(u, Json::object());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(std::holds_alternative<CallFailure>(outcome));
    EXPECT_EQ(std::get<CallFailure>(outcome).message,
              "Feldmirran did not complete the connection handshake. Try again.");
    EXPECT_FALSE(std::get<CallFailure>(outcome).data.has_value());
    EXPECT_FALSE(u.connection.valid());
}

TEST_F(UpstreamTest, SendStalledOnReusedConnectionIsRetriedOnceOnANewOne) {
    ScriptedServer server(dir_, "stall-after-first-call");
    Upstream u = make_upstream(server);
    ASSERT_TRUE(std::holds_alternative<CallReply>(call(u, Json{{"name", "a"}})));
    // Larger than the socket buffers, so the stalled reader blocks the send.
    const Json big = params_of_body_size(3 * 1024 * 1024);
    ::testing::internal::CaptureStderr();
    const CallOutcome outcome = call(u, big);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(std::holds_alternative<CallReply>(outcome))
        << (std::holds_alternative<CallFailure>(outcome) ? std::get<CallFailure>(outcome).message
                                                         : "");
    EXPECT_TRUE(u.connection.valid());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);  // the stalled call never arrives whole
    EXPECT_EQ(requests[2].method, "hello");
    EXPECT_EQ(requests[2].id, 4u);  // hello 1, call 2, stalled call 3
    EXPECT_EQ(requests[2].connection, 1);
    EXPECT_EQ(requests[3].id, 5u);
}

TEST_F(UpstreamTest, SendStalledOnFreshConnectionIsNotRetried) {
    ScriptedServer server(dir_, "stall-after-hello");
    Upstream u = make_upstream(server);
    ::testing::internal::CaptureStderr();
    const CallOutcome outcome = call(u, params_of_body_size(3 * 1024 * 1024));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "feldmirran-mcp: connection to the app lost (WouldBlock)\n");
    ASSERT_TRUE(std::holds_alternative<CallFailure>(outcome));
    const auto& failure = std::get<CallFailure>(outcome);
    EXPECT_THAT(failure.message, HasSubstr("The connection to Feldmirran was lost."));
    EXPECT_EQ(failure.data, (Json{{"code", "disabled"}}));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpstreamTest, RequestOfFrameLimitIsSentOneByteMoreIsRefusedAndKeepsConnection) {
    ScriptedServer server(dir_, "echo");
    Upstream u = make_upstream(server);
    ASSERT_TRUE(std::holds_alternative<CallReply>(call(u, params_of_body_size(4194304))));
    const CallOutcome outcome = call(u, params_of_body_size(4194305));
    ASSERT_TRUE(std::holds_alternative<CallFailure>(outcome));
    EXPECT_EQ(std::get<CallFailure>(outcome).message,
              "The request is larger than the 4 MiB limit of the Feldmirran agent protocol");
    EXPECT_EQ(u.next_id, 4u);  // the refused request took id 3
    EXPECT_TRUE(u.connection.valid());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].size, 4194304u);

    ASSERT_TRUE(std::holds_alternative<CallReply>(call(u, Json{{"name", "b"}})));
    EXPECT_EQ(server.requests().size(), 3u);  // same connection, no new hello
}

TEST_F(UpstreamTest, CancelledBeforeSendTakesNoIdAndKeepsConnection) {
    ScriptedServer server(dir_, "echo");
    Upstream u = make_upstream(server);
    ASSERT_TRUE(std::holds_alternative<CallReply>(call(u, Json{{"name", "a"}})));
    const CallOutcome outcome = u.call(Json{{"name", "b"}}, [] { return true; });
    EXPECT_TRUE(std::holds_alternative<CallCancelled>(outcome));
    EXPECT_EQ(u.next_id, 3u);
    EXPECT_TRUE(u.connection.valid());
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(UpstreamTest, UnreachableSocketPaths) {
    struct Case {
        std::string path;
        std::string description;
    };
    const std::string missing = (dir_ / "none.sock").string();
    const std::string plain_file = dir_.write("file.sock", "").string();
    const Case cases[] = {
        {missing, "entity not found"},
        {plain_file, "connection refused"},
        {"/" + std::string(103, 'a'), "invalid input parameter"},
        {std::string("/tmp/a\0b", 8), "invalid input parameter"},
    };
    for (const auto& c : cases) {
        Upstream u;
        u.socket_path = c.path;
        ::testing::internal::CaptureStderr();
        const CallOutcome outcome = u.call(Json(), [] { return false; });
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "feldmirran-mcp: cannot connect to the app (" + c.description + ")\n")
            << c.path;
        EXPECT_TRUE(std::holds_alternative<CallUnreachable>(outcome)) << c.path;
        EXPECT_EQ(u.next_id, 1u);
    }
}

// The socket path may lie in a directory others can write: a listener of
// another user must never see a call.
TEST_F(UpstreamTest, SocketOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    constexpr uid_t kNobody = 65534;
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
    const std::string path = (dir_ / "other.sock").string();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.data(), path.size());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 4) != 0) {
            ::_exit(1);
        }
        (void)!::write(ready[1], "r", 1);
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) ::_exit(0);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    Upstream u;
    u.socket_path = path;
    ::testing::internal::CaptureStderr();
    const CallOutcome outcome = started ? u.call(Json(), [] { return false; }) : CallOutcome{};
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(std::holds_alternative<CallUnreachable>(outcome));
    EXPECT_EQ(err, "feldmirran-mcp: cannot connect to the app (permission denied)\n");
    EXPECT_EQ(u.next_id, 1u);
}

TEST(IoCategory, NamesAndDescriptions) {
    struct Case {
        int error;
        std::string_view name, description;
    };
    constexpr Case cases[] = {
        {ENOENT, "NotFound", "entity not found"},
        {EPERM, "PermissionDenied", "permission denied"},
        {ECONNRESET, "ConnectionReset", "connection reset"},
        {EPIPE, "BrokenPipe", "broken pipe"},
        {EWOULDBLOCK, "WouldBlock", "operation would block"},
        {EINVAL, "InvalidInput", "invalid input parameter"},
        {EBADF, "Uncategorized", "uncategorized error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(io_category(c.error).name, c.name) << c.error;
        EXPECT_EQ(io_category(c.error).description, c.description) << c.error;
    }
}

}  // namespace
}  // namespace fm::bridge

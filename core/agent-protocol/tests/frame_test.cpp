#include "agent-protocol/frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <csignal>
#include <exception>
#include <string>

namespace fm::agent_protocol {
namespace {

using Socket = asio::local::stream_protocol::socket;

std::string header(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16 & 0xFF),
            static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n & 0xFF)};
}
std::string frame(std::string_view body) {
    return header(static_cast<std::uint32_t>(body.size())) + std::string(body);
}
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// A request body of exactly `size` bytes.
std::string request_of_size(std::size_t size) {
    const std::string head = R"({"id":1,"method":"ping","params":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// One outcome of reading a frame, as text: "request <body>", "end" or
// "error <display text>".
template <class T>
std::string outcome(const FrameResult<std::optional<T>>& r) {
    if (!r) return "error " + r.error().display();
    if (!*r) return "end";
    return "record " + (*r)->to_body();
}

void rethrow(std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
}

// A connected pair of real Unix stream sockets: the test writes raw bytes at
// one end and reads frames with the server's reader at the other.
class FramePipe {
  public:
    FramePipe() : writer_(io_), reader_(io_) { asio::local::connect_pair(writer_, reader_); }

    void start_read() {
        done_.reset();
        asio::co_spawn(
            io_,
            [this]() -> asio::awaitable<void> {
                done_ = outcome(co_await read_frame<Request>(reader_));
            },
            rethrow);
    }
    void send(std::string_view bytes) { asio::write(writer_, asio::buffer(bytes)); }
    void close_writer() { writer_.shutdown(Socket::shutdown_send); }
    // Runs what is ready without waiting; true when the read finished.
    bool poll() {
        while (io_.poll() > 0) {
        }
        io_.restart();
        return done_.has_value();
    }
    std::string finish() {
        io_.run();
        io_.restart();
        return done_.value_or("not finished");
    }
    Socket& reader() { return reader_; }
    Socket& writer() { return writer_; }
    asio::io_context& io() { return io_; }

  private:
    asio::io_context io_;
    Socket writer_;
    Socket reader_;
    std::optional<std::string> done_;
};

struct Case {
    const char* name;
    std::string bytes;
    bool close_after;  // the peer closes after the bytes
    std::string expected;
};

std::vector<Case> frame_cases() {
    const std::string invalid = "error invalid frame body: ";
    return {
        {"ping", frame(R"({"id":7,"method":"ping"})"), false,
         R"(record {"id":7,"method":"ping","params":null})"},
        {"array", frame(R"([3,"ping"])"), false,
         R"(record {"id":3,"method":"ping","params":null})"},
        {"unknown key", frame(R"({"id":1,"method":"m","x":{"y":[]}})"), false,
         R"(record {"id":1,"method":"m","params":null})"},
        {"127 levels", frame(R"({"id":1,"method":"m","params":)" + nested(126) + "}"), false,
         R"(record {"id":1,"method":"m","params":)" + nested(126) + "}"},
        {"128 levels", frame(R"({"id":1,"method":"m","params":)" + nested(127) + "}"), false,
         invalid + "recursion limit exceeded"},
        {"four elements", frame(R"([3,"ping",null,1])"), false,
         invalid + "invalid length 4, expected struct Request with 3 elements"},
        {"repeated id", frame(R"({"id":1,"id":1,"method":"ping"})"), false,
         invalid + "duplicate field `id`"},
        {"id -1", frame(R"({"id":-1,"method":"ping"})"), false,
         invalid + "invalid value: integer `-1`, expected u64"},
        {"id 1.5", frame(R"({"id":1.5,"method":"ping"})"), false,
         invalid + "invalid type: floating point `1.5`, expected u64"},
        {"id 1e2", frame(R"({"id":1e2,"method":"ping"})"), false,
         invalid + "invalid type: floating point `100.0`, expected u64"},
        {"id string", frame(R"({"id":"7","method":"ping"})"), false,
         invalid + "invalid type: string \"7\", expected u64"},
        {"id 2^64", frame(R"({"id":18446744073709551616,"method":"ping"})"), false,
         invalid + "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {"trailing text", frame(R"({"id":1,"method":"ping"} x)"), false, ""},
        {"invalid utf-8", frame("{\"id\":1,\"method\":\"\xC0\xAF\"}"), false, ""},
        {"zero length", frame(""), false, ""},
        {"two header bytes", header(20).substr(0, 2), true,
         "error connection ended inside a frame"},
        {"10 of 20 body bytes", header(20) + std::string(10, ' '), true,
         "error connection ended inside a frame"},
        {"clean end", "", true, "end"},
        {"over the limit", header(4194305) + "{}", false,
         "error frame of 4194305 bytes exceeds the 4194304 byte limit"},
        {"largest header", header(0xFFFFFFFF), false,
         "error frame of 4294967295 bytes exceeds the 4194304 byte limit"},
    };
}

TEST(ReadFrame, Cases) {
    for (const auto& c : frame_cases()) {
        FramePipe pipe;
        pipe.start_read();
        pipe.send(c.bytes);
        if (c.close_after) pipe.close_writer();
        const std::string got = pipe.finish();
        if (c.expected.empty()) {
            EXPECT_TRUE(got.starts_with("error invalid frame body: ")) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
    }
}

// Every complete frame, cut at every point: the reader needs more until the
// last byte has arrived, and then reads the same as from one piece.
TEST(ReadFrame, EverySplitPointNeedsMoreUntilComplete) {
    for (const auto& c : frame_cases()) {
        if (c.close_after || c.expected.starts_with("error frame of")) continue;
        FramePipe whole;
        whole.start_read();
        whole.send(c.bytes);
        const std::string expected = whole.finish();
        for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
            FramePipe pipe;
            pipe.start_read();
            pipe.send(std::string_view(c.bytes).substr(0, cut));
            ASSERT_FALSE(pipe.poll()) << c.name << " cut at " << cut;
            pipe.send(std::string_view(c.bytes).substr(cut));
            ASSERT_EQ(pipe.finish(), expected) << c.name << " cut at " << cut;
        }
    }
}

TEST(ReadFrame, RefusesAnOversizedHeaderWithoutReadingTheBody) {
    FramePipe pipe;
    pipe.start_read();
    pipe.send(header(4194305) + "after");
    EXPECT_EQ(pipe.finish(), "error frame of 4194305 bytes exceeds the 4194304 byte limit");
    std::string rest(5, '\0');
    asio::read(pipe.reader(), asio::buffer(rest));
    EXPECT_EQ(rest, "after");
}

TEST(ReadFrame, ConsecutiveFramesStayApart) {
    FramePipe pipe;
    pipe.send(frame(R"({"id":1,"method":"a"})") + frame(R"([2,"b"])"));
    pipe.close_writer();
    for (const char* expected : {R"(record {"id":1,"method":"a","params":null})",
                                 R"(record {"id":2,"method":"b","params":null})", "end"}) {
        pipe.start_read();
        EXPECT_EQ(pipe.finish(), expected);
    }
}

TEST(WriteFrame, TheLimitItselfPassesAndOneByteMoreWritesNothing) {
    FramePipe pipe;
    const std::string largest = request_of_size(kMaxFrameLen);
    const std::string too_large = request_of_size(kMaxFrameLen + 1);
    ASSERT_EQ(largest.size(), 4194304u);

    std::optional<FrameResult<void>> refused;
    std::optional<FrameResult<void>> written;
    asio::co_spawn(
        pipe.io(),
        [&]() -> asio::awaitable<void> {
            auto big = decode_record<Request>(too_large);
            refused = co_await write_frame(pipe.writer(), *big);
            auto fits = decode_record<Request>(largest);
            written = co_await write_frame(pipe.writer(), *fits);
        },
        rethrow);
    pipe.start_read();
    EXPECT_EQ(pipe.finish(), "record " + largest);
    ASSERT_TRUE(refused && written);
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error().display(), "frame of 4194305 bytes exceeds the 4194304 byte limit");
    EXPECT_TRUE(*written);
}

TEST(WriteFrame, ResponseReadsBackOnTheClient) {
    asio::io_context io;
    Socket server(io), client(io);
    asio::local::connect_pair(server, client);
    std::optional<std::string> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto w = co_await write_frame(server, RawResponse::error(0, "protocol", "bad"));
            EXPECT_TRUE(w);
            got = outcome(co_await read_frame<RawResponse>(client));
        },
        rethrow);
    io.run();
    EXPECT_EQ(got, R"(record {"id":0,"error":{"code":"protocol","message":"bad"}})");
}

class FdPair : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    }
    void TearDown() override {
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    void close_end(int i) {
        ::close(fds_[i]);
        fds_[i] = -1;
    }
    int fds_[2] = {-1, -1};
};

TEST_F(FdPair, BlockingRoundTripAndFailures) {
    const Request request{1, "hello", HelloParams{"c", "0.1.0", 1, std::nullopt}.to_value()};
    ASSERT_TRUE(write_frame_fd(fds_[0], request));
    ASSERT_TRUE(
        write_frame_fd(fds_[1], RawResponse::success(1, HelloResult{"0.1.0", 1}.to_value())));
    const auto got = read_frame_fd<Request>(fds_[1]);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, request);
    const auto answer = read_frame_fd<RawResponse>(fds_[0]);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->id, 1u);

    const std::string partial = header(20) + "0123456789";
    ASSERT_EQ(::write(fds_[0], partial.data(), partial.size()),
              static_cast<ssize_t>(partial.size()));
    close_end(0);
    const auto truncated = read_frame_fd<Request>(fds_[1]);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().kind(), FrameError::Kind::Truncated);

    // The peer is gone: EPIPE, and the process is not killed by SIGPIPE.
    const auto lost = write_frame_fd(fds_[1], RawResponse::success(2, Json::object()));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().kind(), FrameError::Kind::Io);
    EXPECT_EQ(lost.error().io_error(), std::error_code(EPIPE, std::system_category()));
    EXPECT_EQ(lost.error().display().rfind("i/o error: ", 0), 0u);
}

TEST_F(FdPair, OversizedHeaderAndCleanEnd) {
    ASSERT_TRUE(write_encoded_frame_fd(fds_[0], header(4194305)));
    const auto big = read_frame_body_fd(fds_[1]);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), FrameError::too_large(4194305));
    close_end(0);
    const auto end = read_frame_body_fd(fds_[1]);
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    EXPECT_EQ(FrameError::io(make_error_code(FrameIoErrc::WriteZero)).display(),
              "i/o error: write zero");
}

TEST(FrameDecoder, NeverOffersMoreThanTheFrameLacks) {
    FrameDecoder d;
    EXPECT_EQ(d.next_buffer().size(), 4u);
    std::string h = header(3);
    std::copy_n(h.data(), 2, d.next_buffer().data());
    EXPECT_EQ(d.commit(2), false);
    EXPECT_EQ(d.next_buffer().size(), 2u);
    std::copy_n(h.data() + 2, 2, d.next_buffer().data());
    EXPECT_EQ(d.commit(2), false);
    EXPECT_EQ(d.next_buffer().size(), 3u);
    std::copy_n("[1]", 3, d.next_buffer().data());
    EXPECT_EQ(d.commit(3), true);
    EXPECT_EQ(d.take_body(), "[1]");
    EXPECT_FALSE(d.in_frame());
}

}  // namespace
}  // namespace fm::agent_protocol

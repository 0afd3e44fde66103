#include "mcp-bridge/line_reader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace fm::bridge {
namespace {

// "L:<line>" for a line, "TooLong", "End".
std::vector<std::string> read_all(const std::string& input, std::size_t chunk) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        for (std::size_t at = 0; at < input.size(); at += chunk) {
            const std::size_t n = std::min(chunk, input.size() - at);
            EXPECT_EQ(::write(fds[1], input.data() + at, n), static_cast<ssize_t>(n));
        }
        ::close(fds[1]);
    });
    LineReader reader(fds[0]);
    std::vector<std::string> out;
    std::string line;
    for (;;) {
        std::error_code error;
        const LineStatus status = reader.read_line_limited(line, error);
        if (status == LineStatus::End) break;
        if (status == LineStatus::Failed) {
            out.push_back("Failed");
            break;
        }
        out.push_back(status == LineStatus::TooLong ? "TooLong" : "L:" + line);
    }
    writer.join();
    ::close(fds[0]);
    return out;
}

TEST(ReadLineLimited, SmallInputsAtEverySplit) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {"L:"}},
        {"a\nb\n", {"L:a", "L:b"}},
        {"a\r\n", {"L:a\r"}},
        {"last", {"L:last"}},
        {"a\n\nb", {"L:a", "L:", "L:b"}},
        {std::string("a\0b\n", 4), {std::string("L:a\0b", 5)}},
    };
    for (const auto& c : cases) {
        for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{8192}}) {
            EXPECT_EQ(read_all(c.input, chunk), c.lines)
                << testing::PrintToString(c.input) << " chunk " << chunk;
        }
    }
}

TEST(ReadLineLimited, LimitIsInclusiveAndLongerLinesGiveOneResult) {
    const std::string at_limit(kMaxLineBytes, 'x');
    const std::string over(kMaxLineBytes + 1, 'x');
    for (std::size_t chunk : {std::size_t{8192}, std::size_t{65537}}) {
        auto out = read_all(at_limit + "\n" + over + "\nnext\n" + over + over, chunk);
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(out[0].size(), kMaxLineBytes + 2);
        EXPECT_EQ(out[1], "TooLong");
        EXPECT_EQ(out[2], "L:next");
        EXPECT_EQ(out[3], "TooLong");  // the unterminated last line
    }
}

TEST(ReadLineLimited, ReadErrorIsReported) {
    LineReader reader(-1);
    std::string line;
    std::error_code error;
    EXPECT_EQ(reader.read_line_limited(line, error), LineStatus::Failed);
    EXPECT_EQ(error.value(), EBADF);
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string_view in, out;
    };
    constexpr Case cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"\r", ""},
        {" {} ", "{}"},
        {"{}\r", "{}"},
        {"\xc2\x85\xc2\xa0{}\xe1\x9a\x80", "{}"},  // U+0085 U+00A0 U+1680
        {"\xe2\x80\x80\xe2\x80\x8a{}\xe2\x80\xa8\xe2\x80\xa9",
         "{}"},                                            // U+2000 U+200A U+2028 U+2029
        {"\xe2\x80\xaf\xe2\x81\x9f{}\xe3\x80\x80", "{}"},  // U+202F U+205F U+3000
        {"\xe2\x80\x8b{}", "\xe2\x80\x8b{}"},              // U+200B is not white space
        {"\xef\xbb\xbf{}", "\xef\xbb\xbf{}"},              // nor is a byte order mark
        {"a b", "a b"},
        {"\xc3\xa4 ", "\xc3\xa4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_white_space(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace fm::bridge

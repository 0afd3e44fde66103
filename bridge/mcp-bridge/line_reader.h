// Reads standard input line by line under the bridge's line limit.
//
// A LineReader belongs to the reader thread alone. It holds at most
// kMaxLineBytes of a line plus one read block: a longer line is dropped while
// it is read, never held whole.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace fm::bridge {

// MCP messages travel one per line; 8 MiB is the most a client may send in one.
inline constexpr std::size_t kMaxLineBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kReadBlockBytes = 8192;

enum class LineStatus { Line, TooLong, End, Failed };

class LineReader {
  public:
    explicit LineReader(int fd) : fd_(fd) {}

    // Line: `line` holds the bytes before the line feed (a carriage return
    // stays). TooLong: one result per over-long line, whatever its length.
    // End: the input is finished. Failed: reading failed with `error` (an
    // interrupted read is repeated, never reported).
    LineStatus read_line_limited(std::string& line, std::error_code& error);

  private:
    bool fill(std::error_code& error);

    int fd_;
    std::array<char, kReadBlockBytes> block_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

// Removes characters with the Unicode White_Space property at both ends of
// valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

}  // namespace fm::bridge

#include "mcp-bridge/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fm::bridge {

bool LineReader::fill(std::error_code& error) {
    for (;;) {
        const ssize_t n = ::read(fd_, block_.data(), block_.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::error_code(errno, std::system_category());
            return false;
        }
        begin_ = 0;
        end_ = static_cast<std::size_t>(n);
        if (n == 0) eof_ = true;
        return true;
    }
}

LineStatus LineReader::read_line_limited(std::string& line, std::error_code& error) {
    line.clear();
    bool too_long = false;
    bool any = false;
    for (;;) {
        if (begin_ == end_) {
            if (eof_) break;
            if (!fill(error)) return LineStatus::Failed;
            if (eof_) break;
        }
        any = true;
        const char* const start = block_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', available));
        const std::size_t take = newline ? static_cast<std::size_t>(newline - start) : available;
        if (!too_long) {
            if (line.size() + take > kMaxLineBytes) {
                too_long = true;
                line.clear();
                line.shrink_to_fit();
            } else {
                line.append(start, take);
            }
        }
        begin_ += take;
        if (newline) {
            ++begin_;
            return too_long ? LineStatus::TooLong : LineStatus::Line;
        }
    }
    if (!any) return LineStatus::End;
    return too_long ? LineStatus::TooLong : LineStatus::Line;
}

namespace {

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// The code point that starts at `p` and its length in bytes; the text is
// valid UTF-8.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t p) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[p + i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return {lead, 1};
    if (lead < 0xE0) return {char32_t(lead & 0x1F) << 6 | (b(1) & 0x3F), 2};
    if (lead < 0xF0)
        return {char32_t(lead & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | (b(2) & 0x3F), 3};
    return {char32_t(lead & 0x07) << 18 | char32_t(b(1) & 0x3F) << 12 | char32_t(b(2) & 0x3F) << 6 |
                (b(3) & 0x3F),
            4};
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    std::size_t front = 0;
    while (front < text.size()) {
        const auto [c, n] = decode_at(text, front);
        if (!is_white_space(c)) break;
        front += n;
    }
    std::size_t back = text.size();
    while (back > front) {
        std::size_t start = back - 1;
        while (start > front && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const auto [c, n] = decode_at(text, start);
        if (!is_white_space(c)) break;
        back = start;
    }
    return text.substr(front, back - front);
}

}  // namespace fm::bridge

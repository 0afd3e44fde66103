#include "imap/frame.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace fm::imap::wire::frame {

bool literal_announcement(std::string_view seg, std::uint64_t& count) {
    if (seg.empty() || seg.back() != '}') return false;
    std::size_t end = seg.size() - 1;  // index of "}"
    if (end > 0 && seg[end - 1] == '+') --end;
    std::size_t open = seg.rfind('{', end == 0 ? 0 : end - 1);
    if (open == std::string_view::npos || open >= end || end - open < 2) return false;
    std::uint64_t n = 0;
    bool saturated = false;
    for (std::size_t i = open + 1; i < end; ++i) {
        char c = seg[i];
        if (c < '0' || c > '9') return false;
        if (!saturated) {
            std::uint64_t d = std::uint64_t(c - '0');
            if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                saturated = true;
                n = std::numeric_limits<std::uint64_t>::max();
            } else {
                n = n * 10 + d;
            }
        }
    }
    count = n;
    return true;
}

FrameResult find_frame(FrameScan& state, std::string_view buffer) {
    const std::uint64_t len = buffer.size();
    std::uint64_t pos = state.resume;
    while (true) {
        if (pos > len) return FrameResult::need_more();
        std::uint64_t from = std::max(pos, state.searched);
        const void* hit =
            from < len ? std::memchr(buffer.data() + from, '\n', len - from) : nullptr;
        if (hit == nullptr) {
            state.searched = len;
            return len <= state.cap ? FrameResult::need_more() : FrameResult::exceeds(len);
        }
        std::uint64_t lf = std::uint64_t(static_cast<const char*>(hit) - buffer.data());
        std::uint64_t end = (lf > pos && buffer[lf - 1] == '\r') ? lf - 1 : lf;
        std::uint64_t n = 0;
        if (literal_announcement(buffer.substr(pos, end - pos), n)) {
            std::uint64_t next = lf + 1 + n;
            if (next <= lf || next > state.cap) return FrameResult::exceeds(n);
            state.resume = next;
            if (next > len) return FrameResult::need_more();
            pos = next;
            continue;
        }
        if (lf < state.cap) {
            state.resume = 0;
            state.searched = 0;
            return FrameResult::complete(lf + 1);
        }
        return FrameResult::exceeds(lf + 1);
    }
}

namespace {

// Bytes the nesting scan stops at outside quoted strings.
struct NestingStops {
    bool stop[256] = {};
    constexpr NestingStops() {
        stop[static_cast<unsigned char>('"')] = true;
        stop[static_cast<unsigned char>('(')] = true;
        stop[static_cast<unsigned char>(')')] = true;
        stop[static_cast<unsigned char>('\n')] = true;
    }
};
constexpr NestingStops kNestingStops;

// Whether any byte of the word equals `b` (the classic SWAR zero-byte test).
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;
inline std::uint64_t byte_matches(std::uint64_t w, unsigned char b) {
    std::uint64_t x = w ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
}

// The index of the next stop byte at or after i (n when none): eight bytes at
// a time while none of them can be one.
std::size_t skip_plain(const char* f, std::size_t i, std::size_t n) {
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, f + i, 8);
        if (byte_matches(w, '"') | byte_matches(w, '(') | byte_matches(w, ')') |
            byte_matches(w, '\n'))
            break;
        i += 8;
    }
    while (i < n && !kNestingStops.stop[static_cast<unsigned char>(f[i])]) ++i;
    return i;
}

}  // namespace

bool nesting_exceeds(std::string_view frame, std::uint64_t limit) {
    std::uint64_t depth = 0, deepest = 0;
    std::size_t line_start = 0;
    std::size_t i = 0;
    const std::size_t n = frame.size();
    const char* f = frame.data();
    while (i < n) {
        i = skip_plain(f, i, n);
        if (i >= n) break;
        switch (f[i]) {
            case '"':
                // Inside a quoted string only a backslash (skipping the next
                // byte) and the closing quote count.
                ++i;
                while (i < n && f[i] != '"') i += f[i] == '\\' ? 2 : 1;
                break;
            case '(':
                ++depth;
                if (depth > deepest) {
                    deepest = depth;
                    if (deepest > limit) return true;
                }
                break;
            case ')':
                if (depth > 0) --depth;
                break;
            default: {  // LF
                std::size_t end = (i > line_start && f[i - 1] == '\r') ? i - 1 : i;
                std::uint64_t count = 0;
                if (literal_announcement(frame.substr(line_start, end - line_start), count)) {
                    std::uint64_t next = std::uint64_t(i) + 1 + count;
                    if (next <= i || next >= n) return deepest > limit;
                    i = std::size_t(next);
                    line_start = i;
                    continue;
                }
                line_start = i + 1;
                break;
            }
        }
        ++i;
    }
    return deepest > limit;
}

}  // namespace fm::imap::wire::frame

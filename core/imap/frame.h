// Frame finding: where one complete server response ends in the bytes
// buffered so far. Literal-aware: a line ending in "{n}" or "{n+}" is followed
// by n octets that may hold any byte (CRLF included) and the response goes on
// after them. One response may occupy at most `cap` octets, literals included.
//
// The incremental contract: call find_frame after every read with the
// unconsumed bytes and the same FrameScan. NeedMore: read more and call again.
// Complete(length): the first `length` bytes are one response; consume exactly
// those. Exceeds(size): the response cannot fit under the cap; stop reading.
// The scan never looks at a byte twice except the line holding the frame end.
//
// A FrameScan belongs to one connection's reader.
#pragma once

#include <cstdint>
#include <string_view>

namespace fm::imap::wire::frame {

// The most one server response may occupy, literals included: enough for any
// message we would download whole, and a bound on what a hostile server can
// make us buffer.
inline constexpr std::uint64_t kFrameCap = 64u << 20;

struct FrameScan {
    std::uint64_t cap = kFrameCap;
    // Offset from the start of the unconsumed data where the search for the
    // next line end resumes; may lie past the buffered end while a literal is
    // still arriving.
    std::uint64_t resume = 0;
    // No LF lies between `resume` and this offset: a long line arriving in
    // many reads is searched once, not once per read.
    std::uint64_t searched = 0;
};

struct FrameResult {
    enum class Kind : std::uint8_t { NeedMore, Complete, Exceeds };
    Kind kind = Kind::NeedMore;
    std::uint64_t value = 0;  // length for Complete, size for Exceeds

    static FrameResult need_more() { return {Kind::NeedMore, 0}; }
    static FrameResult complete(std::uint64_t length) { return {Kind::Complete, length}; }
    static FrameResult exceeds(std::uint64_t size) { return {Kind::Exceeds, size}; }
    friend bool operator==(const FrameResult&, const FrameResult&) = default;
};

FrameResult find_frame(FrameScan& state, std::string_view buffer);

// True when the frame nests parentheses deeper than `limit` (quoted strings and
// literal octets do not count).
bool nesting_exceeds(std::string_view frame, std::uint64_t limit);

// The octet count announced by a line segment ending in "{n}" or "{n+}"
// (digits overflowing u64 saturate); false when the segment announces none.
bool literal_announcement(std::string_view segment, std::uint64_t& count);

}  // namespace fm::imap::wire::frame

// A pull reader over the JSON text of one stored record. The store keeps its
// structured column values (queued operations, undo records, rules, drafts)
// as compact JSON; reading them back must say exactly where a text went wrong
// and never build more than the record itself, so the reader works on the
// text in place: it tracks its octet offset (turned into a line and column
// only for a message), keeps integers exact and refuses nesting deeper than
// kMaxDepth levels.
//
// A Reader views text the caller owns and belongs to one thread at a time.
// Every failure is an Error value; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace fm::store::json {

// Containers may nest this deep, the outermost counting as the first level;
// one more level fails with "recursion limit exceeded". Records are a few
// levels deep; the bound keeps a hostile text from exhausting the stack.
inline constexpr int kMaxDepth = 127;

// A failure of a record read. `offset` is the number of octets of the text
// read when the reader decided the failure; none for messages that carry no
// position.
struct Error {
    std::string message;
    std::optional<std::size_t> offset;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> error_at(std::string message, std::size_t offset) {
    return std::unexpected(Error{std::move(message), offset});
}
inline std::unexpected<Error> error_unplaced(std::string message) {
    return std::unexpected(Error{std::move(message), std::nullopt});
}

// The message with " at line <l> column <c>" appended when the error has a
// position: the line counted from 1, the column as the octets of that line
// read so far.
std::string message_with_position(std::string_view text, const Error& error);

// [begin, end) of one complete value in the reader's text.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text), pos_(0), end_(text.size()) {}
    // A reader over one value that an earlier read kept as a span; offsets
    // stay those of the whole text, so messages point into it.
    Reader(std::string_view text, Span span) : text_(text), pos_(span.begin), end_(span.end) {}

    std::string_view text() const { return text_; }
    std::size_t offset() const { return pos_; }

    // The first byte of the next value after white space, or '\0' at the end.
    char peek();

    Result<void> begin_object();
    // Reads the next member's key and its ":" and answers true, or consumes
    // the closing "}" and answers false. `first` is true before the first
    // member and is cleared by the call.
    Result<bool> next_member(bool& first, std::string& key);
    Result<void> begin_array();
    // Answers true when another element follows (its separator consumed), or
    // consumes the closing "]" and answers false.
    Result<bool> next_element(bool& first);

    // Typed values. A value of another JSON type is consumed and fails with
    // "invalid type: <found>, expected <what>"; an integer outside the range
    // fails with "invalid value: integer `<n>`, expected <what>".
    Result<std::int64_t> read_i64(std::string_view what = "i64");
    Result<std::uint32_t> read_u32(std::string_view what = "u32");
    Result<std::uint8_t> read_u8(std::string_view what = "u8");
    // A float field takes JSON integers as well.
    Result<double> read_f64(std::string_view what = "f64");
    Result<bool> read_bool(std::string_view what = "a boolean");
    Result<std::string> read_string(std::string_view what = "a string");
    // Consumes a null and answers true; leaves anything else in place.
    bool take_null();

    // Skips one complete value, checking its syntax and depth, and answers
    // where it stood.
    Result<Span> skip_value();
    // Consumes the next value and answers the invalid-type failure for it.
    std::unexpected<Error> invalid_type(std::string_view what);

    // Only white space may remain.
    Result<void> finish();
    // "trailing characters", placed after the first byte of what follows.
    std::unexpected<Error> trailing();

    std::unexpected<Error> fail_here(std::string message) const { return error_at(std::move(message), pos_); }

  private:
    void skip_ws();
    Result<void> enter();
    // Scans a string token starting at its quote; decodes it into `out` when
    // given.
    Result<void> lex_string(std::string* out);
    struct Number {
        std::string_view literal;
        bool integer = false;
    };
    Result<Number> lex_number();
    Result<void> lex_word(std::string_view word);
    Result<std::int64_t> read_integer(std::int64_t min, std::int64_t max, std::string_view what);
    // Describes the value at the position and consumes it (its syntax is
    // checked like any other value).
    Result<std::string> describe_value();

    std::string_view text_;
    std::size_t pos_;
    std::size_t end_;
    int depth_ = 0;
};

}  // namespace fm::store::json

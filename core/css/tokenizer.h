// The CSS Syntax Level 3 tokenizer ("consume a token"), reading UTF-8 style
// text in place: CR, CR LF and FF count as newlines and NUL as U+FFFD without
// a preprocessed copy, so token offsets are offsets into the caller's text.
// Malformed UTF-8 is read as one U+FFFD per offending byte.
//
// Comments are tokens of their own (TokenType::Comment); the parser drops
// them unless asked. Each call consumes at least one byte, so a run over n
// bytes ends after at most n tokens. The tokenizer borrows the text: it must
// outlive the tokenizer and every token that views it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "css/token.h"

namespace fm::css {

class Tokenizer {
  public:
    explicit Tokenizer(std::string_view css) : css_(css) {}

    // Reads the next token into `out`; false at the end of the input.
    bool next(Token& out);
    std::optional<Token> next();

    std::size_t position() const { return pos_; }
    // Moves to a byte offset at which a token starts (one seen before).
    void seek(std::size_t position) { pos_ = position < css_.size() ? position : css_.size(); }
    bool at_end() const { return pos_ >= css_.size(); }
    std::string_view source() const { return css_; }

  private:
    std::string_view css_;
    std::size_t pos_ = 0;
};

// One code point of `text` at `pos`: its value and byte length. Malformed
// UTF-8 gives U+FFFD and length 1; NUL gives U+FFFD; past the end, -1 and 0.
struct CodePoint {
    char32_t value;
    std::size_t length;
};
CodePoint code_point_at(std::string_view text, std::size_t pos);

// An "ident code point" of CSS Syntax Level 3 (letters, digits, "-", "_" and
// the non-ASCII ranges the standard lists).
bool is_ident_code_point(char32_t c);
bool is_ident_start_code_point(char32_t c);

}  // namespace fm::css

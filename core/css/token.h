// One token of CSS Syntax Level 3, as our tokenizer reads it from style text
// written by strangers (style attributes and <style> elements of mail).
//
// A token refers to the source text it was read from: `start` and `end` are
// byte offsets into it, and value() is a view into it unless the token's
// value differs from its source (escapes, NUL, malformed UTF-8), in which
// case the token owns the decoded text. Tokens are plain values; copying one
// that owns its text copies the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fm::css {

enum class TokenType : std::uint8_t {
    Ident,
    Function,   // value(): the name, without "("
    AtKeyword,  // value(): the name, without "@"
    Hash,       // value(): the name, without "#"; see hash_type
    String,     // value(): the contents, unescaped
    BadString,
    Url,  // value(): the address of an unquoted url( )
    BadUrl,
    Delim,  // value(): the one code point, in UTF-8
    Number,
    Percentage,
    Dimension,  // value(): the unit
    Whitespace,
    Cdo,  // <!--
    Cdc,  // -->
    Colon,
    Semicolon,
    Comma,
    OpenSquare,
    CloseSquare,
    OpenParen,
    CloseParen,
    OpenCurly,
    CloseCurly,
    Comment,  // value(): the text between "/*" and "*/"
};

enum class NumericType : std::uint8_t { Integer, Number };
enum class HashType : std::uint8_t { Id, Unrestricted };

class Token {
  public:
    Token() = default;

    TokenType type = TokenType::Whitespace;
    std::size_t start = 0;  // byte offset of the token's first byte in the source
    std::size_t end = 0;    // byte offset just past its last byte

    // Number, Percentage, Dimension. Finite: magnitudes beyond the largest
    // double are clamped to it, so a serialised value is always a number.
    double number = 0;
    NumericType numeric_type = NumericType::Integer;
    char sign = 0;  // '+' or '-' when the number was written with a sign, else 0

    HashType hash_type = HashType::Unrestricted;

    std::string_view value() const { return owned_ ? std::string_view(text_) : view_; }
    // The unit of a Dimension (the same text as value()).
    std::string_view unit() const { return value(); }

    bool is(TokenType t) const { return type == t; }
    bool is_delim(char c) const {
        return type == TokenType::Delim && value().size() == 1 && value()[0] == c;
    }
    // The token opens a block: Function, "(", "[" or "{".
    bool opens_block() const;
    // The token closes a block: ")", "]" or "}".
    bool closes_block() const;

    // The value as a view into the source.
    void set_view(std::string_view v) {
        view_ = v;
        owned_ = false;
    }
    // The value as owned text.
    void set_owned(std::string v) {
        text_ = std::move(v);
        owned_ = true;
    }

  private:
    std::string_view view_;
    std::string text_;
    bool owned_ = false;
};

// "ident-token" and the like: the names of CSS Syntax Level 3, for messages and tests.
std::string_view token_type_name(TokenType type);

}  // namespace fm::css

// The CSS parser over our tokenizer: token by token reading with nested
// blocks, reading up to a delimiter, and the rule-list and declaration-list
// iteration of CSS Syntax Level 3 (in rules.h).
//
// A Parser reads one stretch of tokens: the whole text, the contents of one
// block, or the tokens up to a delimiter. When next() returns a token that
// opens a block (a function, "(", "[" or "{"), the caller may read the
// block's contents with parse_nested_block(); if it does not, the next read
// skips the whole block. A nested parser ends at its block's closing token
// (or the end of the text) and a delimited one before its delimiter; either
// reports EndOfInput there. Blocks may be nested at most `nesting_limit`
// deep; parse_nested_block() refuses a deeper one with NestingTooDeep after
// skipping it. Skipping a block never recurses, whatever its depth.
//
// Parsers are cheap values that borrow the text; nested and delimited
// parsers borrow their parent's tokenizer and live only inside the callback
// they are handed to. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "css/token.h"
#include "css/tokenizer.h"

namespace fm::css {

// Message style sheets nest blocks far less; deeper ones are refused so that
// callers that recurse per block stay within a small stack.
inline constexpr std::size_t kDefaultNestingLimit = 75;

struct ParseError {
    enum class Kind : std::uint8_t {
        EndOfInput,       // no token left in this stretch
        UnexpectedToken,  // a token the caller did not accept
        NestingTooDeep,   // a block opened past the nesting limit
        Invalid,          // a caller's own rejection, or a misuse of the parser
    };
    Kind kind = Kind::EndOfInput;
    std::size_t position = 0;  // byte offset in the text

    bool operator==(const ParseError&) const = default;
    // The core's error value for this failure (invalid_argument).
    CoreError to_core_error() const;
};

template <class T>
using Result = std::expected<T, ParseError>;

// Delimiters a delimited parser stops before; combine with |.
enum Delimiters : std::uint8_t {
    kNoDelimiter = 0,
    kSemicolon = 1,
    kComma = 2,
    kCurlyBlock = 4,  // an opening "{"
    // Used internally for the end of a nested block.
    kCloseParen = 8,
    kCloseSquare = 16,
    kCloseCurly = 32,
};

enum class BlockType : std::uint8_t { None, Paren, Square, Curly };

// A position to come back to (Parser::state / Parser::reset).
struct ParserState {
    std::size_t position = 0;
    BlockType at_start_of = BlockType::None;
};

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, ParseError>> : std::true_type {};
// What parse_nested_block returns for a callback returning R: R itself when
// it is already a Result, else Result<R>.
template <class R>
using NestedResult = std::conditional_t<IsResult<R>::value, R, Result<R>>;
}  // namespace detail

class Parser {
  public:
    explicit Parser(std::string_view css, std::size_t nesting_limit = kDefaultNestingLimit);
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // The next token, skipping white space and comments. The token belongs
    // to this parser and stays valid until its next read or reset.
    Result<const Token*> next();
    // The next token, skipping comments only.
    Result<const Token*> next_including_whitespace();
    // The next token of any kind.
    Result<const Token*> next_including_whitespace_and_comments();

    // Only white space and comments are left in this stretch (nothing consumed).
    bool is_exhausted();
    Result<void> expect_exhausted();

    // Expectations: the next token (white space and comments skipped) must be
    // of the kind, else UnexpectedToken (the token is consumed either way).
    Result<std::string_view> expect_ident();
    Result<void> expect_colon();
    Result<void> expect_semicolon();
    Result<void> expect_comma();

    // Byte offset of the tokenizer in the text.
    std::size_t position() const;
    std::string_view slice(std::size_t from, std::size_t to) const;
    std::string_view slice_from(std::size_t from) const { return slice(from, position()); }
    std::string_view source() const;
    std::size_t depth() const { return depth_; }
    std::size_t nesting_limit() const { return nesting_limit_; }

    ParserState state() const;
    void reset(const ParserState& state);

    // Runs f(*this); when it fails, the parser is put back where it was.
    template <class F>
    auto try_parse(F&& f) -> decltype(f(*this)) {
        const ParserState saved = state();
        auto result = f(*this);
        if (!result) reset(saved);
        return result;
    }

    // After next() returned a block-opening token: runs f over the block's
    // contents, then consumes the rest of the block and its closing token.
    template <class F>
    auto parse_nested_block(F&& f) -> detail::NestedResult<std::invoke_result_t<F, Parser&>> {
        using R = std::invoke_result_t<F, Parser&>;
        const BlockType block = at_start_of_;
        at_start_of_ = BlockType::None;
        if (block == BlockType::None) {
            return std::unexpected(ParseError{ParseError::Kind::Invalid, position()});
        }
        if (depth_ + 1 > nesting_limit_) {
            const std::size_t at = position();
            consume_until_end_of_block(block);
            return std::unexpected(ParseError{ParseError::Kind::NestingTooDeep, at});
        }
        Parser nested(*tokenizer_, closing_delimiter(block), depth_ + 1, nesting_limit_);
        if constexpr (std::is_void_v<R>) {
            f(nested);
            nested.finish_block(block);
            return {};
        } else {
            R result = f(nested);
            nested.finish_block(block);
            return result;
        }
    }

    // Runs f over the tokens up to (not including) the next delimiter of
    // `delimiters` at this level, or the end of this stretch; what f leaves
    // unread up to there is skipped.
    template <class F>
    auto parse_until_before(Delimiters delimiters, F&& f) -> std::invoke_result_t<F, Parser&> {
        using R = std::invoke_result_t<F, Parser&>;
        Parser delimited(*tokenizer_, static_cast<Delimiters>(stop_before_ | delimiters), depth_,
                         nesting_limit_);
        delimited.at_start_of_ = at_start_of_;
        at_start_of_ = BlockType::None;
        if constexpr (std::is_void_v<R>) {
            f(delimited);
            delimited.skip_rest();
        } else {
            R result = f(delimited);
            delimited.skip_rest();
            return result;
        }
    }

    // As parse_until_before, then also consumes the delimiter when it is one
    // of `delimiters` (not one of an enclosing stretch).
    template <class F>
    auto parse_until_after(Delimiters delimiters, F&& f) -> std::invoke_result_t<F, Parser&> {
        using R = std::invoke_result_t<F, Parser&>;
        if constexpr (std::is_void_v<R>) {
            parse_until_before(delimiters, std::forward<F>(f));
            consume_delimiter(delimiters);
        } else {
            R result = parse_until_before(delimiters, std::forward<F>(f));
            consume_delimiter(delimiters);
            return result;
        }
    }

  private:
    Parser(Tokenizer& tokenizer, Delimiters stop_before, std::size_t depth, std::size_t limit)
        : tokenizer_(&tokenizer), stop_before_(stop_before), depth_(depth), nesting_limit_(limit) {}

    static Delimiters closing_delimiter(BlockType block);
    Result<const Token*> next_impl(bool whitespace, bool comments);
    // Reads the next token of this stretch into current_; false (and
    // nothing consumed) at a stop delimiter or the end of the text.
    bool read_token();
    void consume_until_end_of_block(BlockType block);
    void finish_block(BlockType block);
    void skip_rest();
    void consume_delimiter(Delimiters delimiters);

    Tokenizer own_tokenizer_{std::string_view{}};
    Tokenizer* tokenizer_;
    Delimiters stop_before_ = kNoDelimiter;
    BlockType at_start_of_ = BlockType::None;
    std::size_t depth_ = 0;
    std::size_t nesting_limit_ = kDefaultNestingLimit;
    Token current_;
};

}  // namespace fm::css

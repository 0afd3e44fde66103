#include "css/parser.h"

#include <vector>

namespace fm::css {
namespace {

BlockType block_opened_by(const Token& t) {
    switch (t.type) {
        case TokenType::Function:
        case TokenType::OpenParen:
            return BlockType::Paren;
        case TokenType::OpenSquare:
            return BlockType::Square;
        case TokenType::OpenCurly:
            return BlockType::Curly;
        default:
            return BlockType::None;
    }
}

BlockType block_closed_by(const Token& t) {
    switch (t.type) {
        case TokenType::CloseParen:
            return BlockType::Paren;
        case TokenType::CloseSquare:
            return BlockType::Square;
        case TokenType::CloseCurly:
            return BlockType::Curly;
        default:
            return BlockType::None;
    }
}

// Whether the token starting at `pos` is one of the delimiters. Each of them
// is a token of one byte that no other token starts with (";", ",", "{",
// ")", "]", "}"), so the byte decides without reading the token.
bool stops_at(std::string_view css, std::size_t pos, Delimiters d) {
    if (pos >= css.size()) return false;
    switch (css[pos]) {
        case ';':
            return (d & kSemicolon) != 0;
        case ',':
            return (d & kComma) != 0;
        case '{':
            return (d & kCurlyBlock) != 0;
        case ')':
            return (d & kCloseParen) != 0;
        case ']':
            return (d & kCloseSquare) != 0;
        case '}':
            return (d & kCloseCurly) != 0;
        default:
            return false;
    }
}

// The open blocks while skipping: a small inline stack that only spills to
// the heap for text nested deeper than any real style sheet.
class BlockStack {
  public:
    void push(BlockType b) {
        if (size_ < kInline)
            inline_[size_] = b;
        else
            spill_.push_back(b);
        ++size_;
    }
    BlockType top() const { return size_ <= kInline ? inline_[size_ - 1] : spill_.back(); }
    void pop() {
        if (size_ > kInline) spill_.pop_back();
        --size_;
    }
    bool empty() const { return size_ == 0; }

  private:
    static constexpr std::size_t kInline = 32;
    BlockType inline_[kInline] = {};
    std::vector<BlockType> spill_;
    std::size_t size_ = 0;
};

}  // namespace

CoreError ParseError::to_core_error() const {
    std::string_view what = "unexpected end of CSS input";
    switch (kind) {
        case Kind::EndOfInput:
            break;
        case Kind::UnexpectedToken:
            what = "unexpected CSS token";
            break;
        case Kind::NestingTooDeep:
            what = "CSS blocks nested too deeply";
            break;
        case Kind::Invalid:
            what = "invalid CSS";
            break;
    }
    return CoreError::invalid_argument(std::string(what))
        .with_param("position", static_cast<std::uint64_t>(position));
}

Parser::Parser(std::string_view css, std::size_t nesting_limit)
    : own_tokenizer_(css), tokenizer_(&own_tokenizer_), nesting_limit_(nesting_limit) {}

Delimiters Parser::closing_delimiter(BlockType block) {
    switch (block) {
        case BlockType::Paren:
            return kCloseParen;
        case BlockType::Square:
            return kCloseSquare;
        case BlockType::Curly:
            return kCloseCurly;
        case BlockType::None:
            break;
    }
    return kNoDelimiter;
}

std::size_t Parser::position() const {
    return tokenizer_->position();
}

std::string_view Parser::source() const {
    return tokenizer_->source();
}

std::string_view Parser::slice(std::size_t from, std::size_t to) const {
    const std::string_view s = tokenizer_->source();
    if (from > s.size()) from = s.size();
    if (to > s.size()) to = s.size();
    if (to < from) to = from;
    return s.substr(from, to - from);
}

ParserState Parser::state() const {
    return {tokenizer_->position(), at_start_of_};
}

void Parser::reset(const ParserState& state) {
    tokenizer_->seek(state.position);
    at_start_of_ = state.at_start_of;
}

bool Parser::read_token() {
    if (stop_before_ != kNoDelimiter &&
        stops_at(tokenizer_->source(), tokenizer_->position(), stop_before_))
        return false;
    return tokenizer_->next(current_);
}

void Parser::consume_until_end_of_block(BlockType block) {
    BlockStack stack;
    stack.push(block);
    Token t;
    while (tokenizer_->next(t)) {
        const BlockType opened = block_opened_by(t);
        if (opened != BlockType::None) {
            stack.push(opened);
            continue;
        }
        const BlockType closed = block_closed_by(t);
        if (closed != BlockType::None && closed == stack.top()) {
            stack.pop();
            if (stack.empty()) return;
        }
    }
}

Result<const Token*> Parser::next_impl(bool whitespace, bool comments) {
    if (at_start_of_ != BlockType::None) {
        const BlockType block = at_start_of_;
        at_start_of_ = BlockType::None;
        consume_until_end_of_block(block);
    }
    for (;;) {
        if (!read_token())
            return std::unexpected(ParseError{ParseError::Kind::EndOfInput, position()});
        if (current_.type == TokenType::Whitespace && !whitespace) continue;
        if (current_.type == TokenType::Comment && !comments) continue;
        at_start_of_ = block_opened_by(current_);
        return &current_;
    }
}

Result<const Token*> Parser::next() {
    return next_impl(false, false);
}
Result<const Token*> Parser::next_including_whitespace() {
    return next_impl(true, false);
}
Result<const Token*> Parser::next_including_whitespace_and_comments() {
    return next_impl(true, true);
}

bool Parser::is_exhausted() {
    const ParserState saved = state();
    const bool exhausted = !next().has_value();
    reset(saved);
    return exhausted;
}

Result<void> Parser::expect_exhausted() {
    const ParserState saved = state();
    auto t = next();
    if (!t) return {};
    const std::size_t at = (*t)->start;
    reset(saved);
    return std::unexpected(ParseError{ParseError::Kind::UnexpectedToken, at});
}

namespace {
Result<const Token*> expect_type(Result<const Token*> t, TokenType type) {
    if (!t) return t;
    if ((*t)->type != type) {
        return std::unexpected(ParseError{ParseError::Kind::UnexpectedToken, (*t)->start});
    }
    return t;
}
}  // namespace

Result<std::string_view> Parser::expect_ident() {
    auto t = expect_type(next(), TokenType::Ident);
    if (!t) return std::unexpected(t.error());
    return (*t)->value();
}

Result<void> Parser::expect_colon() {
    auto t = expect_type(next(), TokenType::Colon);
    if (!t) return std::unexpected(t.error());
    return {};
}

Result<void> Parser::expect_semicolon() {
    auto t = expect_type(next(), TokenType::Semicolon);
    if (!t) return std::unexpected(t.error());
    return {};
}

Result<void> Parser::expect_comma() {
    auto t = expect_type(next(), TokenType::Comma);
    if (!t) return std::unexpected(t.error());
    return {};
}

void Parser::finish_block(BlockType block) {
    if (at_start_of_ != BlockType::None) {
        const BlockType inner = at_start_of_;
        at_start_of_ = BlockType::None;
        consume_until_end_of_block(inner);
    }
    // What the callback left unread, and the closing token.
    consume_until_end_of_block(block);
}

void Parser::skip_rest() {
    while (next_impl(true, true)) {
    }
    // A block opened by the last token is skipped by next_impl; nothing pends.
}

void Parser::consume_delimiter(Delimiters delimiters) {
    const std::size_t at = tokenizer_->position();
    if (!stops_at(tokenizer_->source(), at, delimiters)) return;
    tokenizer_->seek(at + 1);
    if (tokenizer_->source()[at] == '{') consume_until_end_of_block(BlockType::Curly);
}

}  // namespace fm::css

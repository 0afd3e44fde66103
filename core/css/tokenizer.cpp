// "Consume a token" and its helper algorithms of CSS Syntax Level 3, in the
// standard's order and with its names.
#include "css/tokenizer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/text.h"
#include "base/utf8.h"

namespace fm::css {
namespace {

constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

using text::append_utf8;
using text::hex_value;

bool is_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_hex_digit(char32_t c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_newline(char32_t c) {
    return c == '\n' || c == '\r' || c == '\f';
}
bool is_whitespace(char32_t c) {
    return is_newline(c) || c == '\t' || c == ' ';
}
// ASCII letters, digits, "-" and "_": bytes that stand for themselves in a name.
constexpr auto kAsciiNameByte = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                             (c >= '0' && c <= '9') || c == '-' || c == '_';
    }
    return table;
}();

// is_ident_start_code_point with the ASCII answer inline.
bool ident_start(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return is_ident_start_code_point(c);
}

bool is_non_printable(char32_t c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

// A token value that stays a view into the source until something in it
// differs from the source bytes (an escape, NUL, malformed UTF-8); from then
// on it is built as owned text.
class ValueBuilder {
  public:
    ValueBuilder(std::string_view source, std::size_t begin) : source_(source), begin_(begin) {}

    // Source bytes [from, to) belong to the value as they are.
    void keep(std::size_t from, std::size_t to) {
        if (owned_) text_.append(source_.substr(from, to - from));
    }
    // The value continues with `cp` in place of the source bytes from `at`.
    void replace(std::size_t at, char32_t cp) {
        own(at);
        append_utf8(text_, cp);
    }
    // The source bytes from `at` are left out of the value.
    void own(std::size_t at) {
        if (!owned_) {
            text_.assign(source_.substr(begin_, at - begin_));
            owned_ = true;
        }
    }
    void finish(Token& token, std::size_t end) {
        if (owned_)
            token.set_owned(std::move(text_));
        else
            token.set_view(source_.substr(begin_, end - begin_));
    }

  private:
    std::string_view source_;
    std::size_t begin_;
    bool owned_ = false;
    std::string text_;
};

// The state of one "consume a token" call over the source.
class Reader {
  public:
    Reader(std::string_view css, std::size_t pos) : css_(css), pos_(pos) {}

    std::size_t pos() const { return pos_; }

    // The code point at `pos_ + ahead` code points (kEof past the end).
    // ASCII (but NUL) stands for itself and is one byte long: decoded inline.
    char32_t peek(int ahead = 0) const {
        std::size_t p = pos_;
        for (int i = 0; i < ahead; ++i) {
            if (p >= css_.size()) return kEof;
            p += static_cast<unsigned char>(css_[p]) < 0x80 ? 1 : code_point_at(css_, p).length;
        }
        if (p >= css_.size()) return kEof;
        const auto b = static_cast<unsigned char>(css_[p]);
        if (b != 0 && b < 0x80) return b;
        return code_point_at(css_, p).value;
    }
    char byte(std::size_t ahead = 0) const {
        return pos_ + ahead < css_.size() ? css_[pos_ + ahead] : '\0';
    }
    bool at_end() const { return pos_ >= css_.size(); }
    // Consumes one code point; a CR LF pair counts as one newline.
    void advance() {
        if (pos_ >= css_.size()) return;
        if (css_[pos_] == '\r' && pos_ + 1 < css_.size() && css_[pos_ + 1] == '\n') {
            pos_ += 2;
            return;
        }
        pos_ += code_point_at(css_, pos_).length;
    }
    // True when the code point at pos_ was substituted (NUL, malformed).
    bool substituted() const {
        const CodePoint c = code_point_at(css_, pos_);
        return c.value == kReplacement && c.length == 1;
    }

    static bool valid_escape(char32_t first, char32_t second) {
        return first == '\\' && !is_newline(second);
    }
    bool starts_valid_escape(int ahead = 0) const {
        return valid_escape(peek(ahead), peek(ahead + 1));
    }

    bool would_start_ident_sequence(int ahead = 0) const {
        const char32_t first = peek(ahead);
        if (first == '-') {
            const char32_t second = peek(ahead + 1);
            return ident_start(second) || second == '-' || valid_escape(second, peek(ahead + 2));
        }
        if (ident_start(first)) return true;
        if (first == '\\') return valid_escape(first, peek(ahead + 1));
        return false;
    }

    bool would_start_number() const {
        const char32_t first = peek();
        if (first == '+' || first == '-') {
            const char32_t second = peek(1);
            if (is_digit(second)) return true;
            return second == '.' && is_digit(peek(2));
        }
        if (first == '.') return is_digit(peek(1));
        return is_digit(first);
    }

    // After the backslash.
    char32_t consume_escaped_code_point() {
        if (at_end()) return kReplacement;
        const char32_t c = peek();
        if (is_hex_digit(c)) {
            std::uint32_t value = 0;
            for (int i = 0; i < 6 && is_hex_digit(peek()); ++i) {
                value = value * 16 + static_cast<std::uint32_t>(hex_value(peek()));
                advance();
            }
            if (is_whitespace(peek())) advance();
            if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
                return kReplacement;
            return value;
        }
        advance();
        return c;
    }

    // Consumes an ident sequence into `b`; returns the end of its source.
    std::size_t consume_ident_sequence(ValueBuilder& b) {
        for (;;) {
            // Runs of ASCII name bytes are the common case: take them whole.
            const std::size_t run = pos_;
            while (pos_ < css_.size() && kAsciiNameByte[static_cast<unsigned char>(css_[pos_])])
                ++pos_;
            if (pos_ != run) b.keep(run, pos_);
            if (pos_ >= css_.size()) return pos_;
            const auto lead = static_cast<unsigned char>(css_[pos_]);
            if (lead < 0x80 && lead != '\\' && lead != 0) return pos_;
            const char32_t c = peek();
            if (c != kEof && is_ident_code_point(c)) {
                const std::size_t from = pos_;
                if (substituted()) b.replace(from, kReplacement);
                advance();
                if (!(c == kReplacement && pos_ - from == 1)) b.keep(from, pos_);
            } else if (starts_valid_escape()) {
                const std::size_t from = pos_;
                advance();
                b.replace(from, consume_escaped_code_point());
            } else {
                return pos_;
            }
        }
    }

    void consume_comments_or_token(Token& t);

  private:
    void consume_numeric(Token& t);
    void consume_number(Token& t);
    void consume_ident_like(Token& t);
    void consume_string(Token& t, char32_t ending);
    void consume_url(Token& t);
    void consume_bad_url_remnants();
    void delim(Token& t, std::size_t start) {
        t.type = TokenType::Delim;
        if (substituted()) {
            advance();
            t.set_owned("\xEF\xBF\xBD");
        } else {
            advance();
            t.set_view(css_.substr(start, pos_ - start));
        }
    }

    std::string_view css_;
    std::size_t pos_;
};

// The power of ten of a number's text (digits, optional fraction, optional
// exponent) as far as it decides overflow against underflow; saturating.
long decimal_magnitude(std::string_view number) {
    std::size_t i = 0;
    long magnitude = 0;
    bool seen_nonzero = false;
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
        if (number[i] != '0') seen_nonzero = true;
        if (seen_nonzero && magnitude < 1'000'000) ++magnitude;
    }
    if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
            if (seen_nonzero) continue;
            if (number[i] != '0')
                seen_nonzero = true;
            else if (magnitude > -1'000'000)
                --magnitude;
        }
    }
    long exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool negative = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
        for (; i < number.size(); ++i) {
            if (exponent < 1'000'000) exponent = exponent * 10 + (number[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent;
}

void Reader::consume_number(Token& t) {
    t.numeric_type = NumericType::Integer;
    t.sign = 0;
    if (byte() == '+' || byte() == '-') {
        t.sign = byte();
        ++pos_;
    }
    const auto digit_at = [&](std::size_t ahead) {
        return is_digit(static_cast<unsigned char>(byte(ahead)));
    };
    const std::size_t digits = pos_;
    while (digit_at(0)) ++pos_;
    if (byte() == '.' && digit_at(1)) {
        pos_ += 2;
        t.numeric_type = NumericType::Number;
        while (digit_at(0)) ++pos_;
    }
    if (byte() == 'e' || byte() == 'E') {
        const char next = byte(1);
        std::size_t exponent_start = 0;
        if (is_digit(static_cast<unsigned char>(next))) {
            exponent_start = 1;
        } else if ((next == '+' || next == '-') && digit_at(2)) {
            exponent_start = 2;
        }
        if (exponent_start != 0) {
            pos_ += exponent_start;
            t.numeric_type = NumericType::Number;
            while (digit_at(0)) ++pos_;
        }
    }
    const char* first = css_.data() + digits;
    const char* last = css_.data() + pos_;
    // Whole numbers of up to 15 digits are exact in a double: no parse needed.
    if (t.numeric_type == NumericType::Integer && last - first <= 15) {
        std::uint64_t whole = 0;
        for (const char* c = first; c != last; ++c)
            whole = whole * 10 + static_cast<std::uint64_t>(*c - '0');
        const auto value = static_cast<double>(whole);
        t.number = t.sign == '-' ? -value : value;
        return;
    }
    // from_chars reads the digits exactly; the sign was taken off above.
    double value = 0;
    const auto r = std::from_chars(first, last, value);
    if (r.ec == std::errc::result_out_of_range) {
        // Far beyond any length a style can use: clamp, keep it a number.
        value =
            decimal_magnitude(std::string_view(first, static_cast<std::size_t>(last - first))) > 0
                ? std::numeric_limits<double>::max()
                : 0.0;
    } else if (r.ec != std::errc() || r.ptr != last) {
        value = 0;
    }
    t.number = t.sign == '-' ? -value : value;
}

void Reader::consume_numeric(Token& t) {
    consume_number(t);
    if (would_start_ident_sequence()) {
        t.type = TokenType::Dimension;
        ValueBuilder b(css_, pos_);
        b.finish(t, consume_ident_sequence(b));
        return;
    }
    if (byte() == '%') {
        ++pos_;
        t.type = TokenType::Percentage;
        return;
    }
    t.type = TokenType::Number;
}

void Reader::consume_ident_like(Token& t) {
    const std::size_t start = pos_;
    ValueBuilder b(css_, start);
    const std::size_t name_end = consume_ident_sequence(b);
    b.finish(t, name_end);
    const std::string_view name = t.value();
    const bool is_url = name.size() == 3 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 'r' &&
                        (name[2] | 0x20) == 'l';
    if (is_url && byte() == '(') {
        ++pos_;
        // A quoted address makes "url(" an ordinary function; the white space
        // before the quote stays a token of its own.
        std::size_t ahead = pos_;
        while (ahead < css_.size() && is_whitespace(static_cast<unsigned char>(css_[ahead])))
            ++ahead;
        if (ahead < css_.size() && (css_[ahead] == '"' || css_[ahead] == '\'')) {
            t.type = TokenType::Function;
            return;
        }
        consume_url(t);
        return;
    }
    if (byte() == '(') {
        ++pos_;
        t.type = TokenType::Function;
        return;
    }
    t.type = TokenType::Ident;
}

void Reader::consume_string(Token& t, char32_t ending) {
    ++pos_;  // the opening quote
    ValueBuilder b(css_, pos_);
    for (;;) {
        if (at_end()) {
            b.finish(t, pos_);
            t.type = TokenType::String;
            return;
        }
        const char32_t c = peek();
        if (c == ending) {
            b.finish(t, pos_);
            advance();
            t.type = TokenType::String;
            return;
        }
        if (is_newline(c)) {
            t.type = TokenType::BadString;
            t.set_view({});
            return;
        }
        const std::size_t from = pos_;
        if (c == '\\') {
            advance();
            if (at_end()) {
                b.own(from);
                continue;
            }
            if (is_newline(peek())) {
                b.own(from);
                advance();
                continue;
            }
            b.replace(from, consume_escaped_code_point());
            continue;
        }
        if (substituted()) {
            b.replace(from, kReplacement);
            advance();
            continue;
        }
        advance();
        b.keep(from, pos_);
    }
}

void Reader::consume_bad_url_remnants() {
    for (;;) {
        if (at_end()) return;
        if (byte() == ')') {
            ++pos_;
            return;
        }
        if (starts_valid_escape()) {
            advance();
            consume_escaped_code_point();
            continue;
        }
        advance();
    }
}

void Reader::consume_url(Token& t) {
    while (is_whitespace(peek())) advance();
    ValueBuilder b(css_, pos_);
    for (;;) {
        if (at_end()) {
            b.finish(t, pos_);
            t.type = TokenType::Url;
            return;
        }
        const char32_t c = peek();
        if (c == ')') {
            b.finish(t, pos_);
            ++pos_;
            t.type = TokenType::Url;
            return;
        }
        if (is_whitespace(c)) {
            const std::size_t ws = pos_;
            while (is_whitespace(peek())) advance();
            if (at_end() || byte() == ')') {
                b.finish(t, ws);
                if (!at_end()) ++pos_;
                t.type = TokenType::Url;
                return;
            }
            consume_bad_url_remnants();
            t.type = TokenType::BadUrl;
            t.set_view({});
            return;
        }
        if (c == '"' || c == '\'' || c == '(' || is_non_printable(c)) {
            consume_bad_url_remnants();
            t.type = TokenType::BadUrl;
            t.set_view({});
            return;
        }
        const std::size_t from = pos_;
        if (c == '\\') {
            if (starts_valid_escape()) {
                advance();
                b.replace(from, consume_escaped_code_point());
                continue;
            }
            consume_bad_url_remnants();
            t.type = TokenType::BadUrl;
            t.set_view({});
            return;
        }
        if (substituted()) {
            b.replace(from, kReplacement);
            advance();
            continue;
        }
        advance();
        b.keep(from, pos_);
    }
}

void Reader::consume_comments_or_token(Token& t) {
    const std::size_t start = pos_;
    t.start = start;
    t.sign = 0;
    t.number = 0;
    t.set_view({});
    if (byte() == '/' && byte(1) == '*') {
        const std::size_t close = css_.find("*/", pos_ + 2);
        t.type = TokenType::Comment;
        if (close == std::string_view::npos) {
            t.set_view(css_.substr(pos_ + 2));
            pos_ = css_.size();
        } else {
            t.set_view(css_.substr(pos_ + 2, close - pos_ - 2));
            pos_ = close + 2;
        }
        t.end = pos_;
        return;
    }
    const char32_t c = peek();
    switch (c) {
        case '\t':
        case '\n':
        case '\r':
        case '\f':
        case ' ':
            while (pos_ < css_.size() && is_whitespace(static_cast<unsigned char>(css_[pos_])))
                ++pos_;
            t.type = TokenType::Whitespace;
            t.set_view(css_.substr(start, pos_ - start));
            break;
        case '"':
        case '\'':
            consume_string(t, c);
            break;
        case '#':
            if ((peek(1) != kEof && is_ident_code_point(peek(1))) || starts_valid_escape(1)) {
                t.hash_type = would_start_ident_sequence(1) ? HashType::Id : HashType::Unrestricted;
                ++pos_;
                ValueBuilder b(css_, pos_);
                b.finish(t, consume_ident_sequence(b));
                t.type = TokenType::Hash;
            } else {
                delim(t, start);
            }
            break;
        case '(':
            ++pos_;
            t.type = TokenType::OpenParen;
            break;
        case ')':
            ++pos_;
            t.type = TokenType::CloseParen;
            break;
        case '+':
        case '.':
            if (would_start_number())
                consume_numeric(t);
            else
                delim(t, start);
            break;
        case ',':
            ++pos_;
            t.type = TokenType::Comma;
            break;
        case '-':
            if (would_start_number()) {
                consume_numeric(t);
            } else if (byte(1) == '-' && byte(2) == '>') {
                pos_ += 3;
                t.type = TokenType::Cdc;
            } else if (would_start_ident_sequence()) {
                consume_ident_like(t);
            } else {
                delim(t, start);
            }
            break;
        case ':':
            ++pos_;
            t.type = TokenType::Colon;
            break;
        case ';':
            ++pos_;
            t.type = TokenType::Semicolon;
            break;
        case '<':
            if (byte(1) == '!' && byte(2) == '-' && byte(3) == '-') {
                pos_ += 4;
                t.type = TokenType::Cdo;
            } else {
                delim(t, start);
            }
            break;
        case '@':
            if (would_start_ident_sequence(1)) {
                ++pos_;
                ValueBuilder b(css_, pos_);
                b.finish(t, consume_ident_sequence(b));
                t.type = TokenType::AtKeyword;
            } else {
                delim(t, start);
            }
            break;
        case '[':
            ++pos_;
            t.type = TokenType::OpenSquare;
            break;
        case '\\':
            if (starts_valid_escape())
                consume_ident_like(t);
            else
                delim(t, start);
            break;
        case ']':
            ++pos_;
            t.type = TokenType::CloseSquare;
            break;
        case '{':
            ++pos_;
            t.type = TokenType::OpenCurly;
            break;
        case '}':
            ++pos_;
            t.type = TokenType::CloseCurly;
            break;
        default:
            if (is_digit(c))
                consume_numeric(t);
            else if (ident_start(c))
                consume_ident_like(t);
            else
                delim(t, start);
            break;
    }
    t.end = pos_;
}

}  // namespace

CodePoint code_point_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return {kEof, 0};
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) return {b0 == 0 ? kReplacement : b0, 1};
    const std::size_t left = text.size() - pos;
    auto cont = [&](std::size_t i) {
        return i < left && (static_cast<unsigned char>(text[pos + i]) & 0xC0) == 0x80;
    };
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) return {((b0 & 0x1Fu) << 6) | (at(1) & 0x3Fu), 2};
    if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
        const char32_t cp = ((b0 & 0x0Fu) << 12) | ((at(1) & 0x3Fu) << 6) | (at(2) & 0x3Fu);
        if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        const char32_t cp = ((b0 & 0x07u) << 18) | ((at(1) & 0x3Fu) << 12) |
                            ((at(2) & 0x3Fu) << 6) | (at(3) & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
    }
    return {kReplacement, 1};
}

bool is_ident_start_code_point(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return c == 0xB7 || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
           (c >= 0xF8 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D ||
           c == 0x203F || c == 0x2040 || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c != kEof);
}

bool is_ident_code_point(char32_t c) {
    return is_ident_start_code_point(c) || is_digit(c) || c == '-';
}

bool Tokenizer::next(Token& out) {
    if (pos_ >= css_.size()) return false;
    Reader reader(css_, pos_);
    reader.consume_comments_or_token(out);
    pos_ = reader.pos();
    return true;
}

std::optional<Token> Tokenizer::next() {
    Token t;
    if (!next(t)) return std::nullopt;
    return t;
}

bool Token::opens_block() const {
    return type == TokenType::Function || type == TokenType::OpenParen ||
           type == TokenType::OpenSquare || type == TokenType::OpenCurly;
}

bool Token::closes_block() const {
    return type == TokenType::CloseParen || type == TokenType::CloseSquare ||
           type == TokenType::CloseCurly;
}

std::string_view token_type_name(TokenType type) {
    switch (type) {
        case TokenType::Ident:
            return "ident-token";
        case TokenType::Function:
            return "function-token";
        case TokenType::AtKeyword:
            return "at-keyword-token";
        case TokenType::Hash:
            return "hash-token";
        case TokenType::String:
            return "string-token";
        case TokenType::BadString:
            return "bad-string-token";
        case TokenType::Url:
            return "url-token";
        case TokenType::BadUrl:
            return "bad-url-token";
        case TokenType::Delim:
            return "delim-token";
        case TokenType::Number:
            return "number-token";
        case TokenType::Percentage:
            return "percentage-token";
        case TokenType::Dimension:
            return "dimension-token";
        case TokenType::Whitespace:
            return "whitespace-token";
        case TokenType::Cdo:
            return "CDO-token";
        case TokenType::Cdc:
            return "CDC-token";
        case TokenType::Colon:
            return "colon-token";
        case TokenType::Semicolon:
            return "semicolon-token";
        case TokenType::Comma:
            return "comma-token";
        case TokenType::OpenSquare:
            return "[-token";
        case TokenType::CloseSquare:
            return "]-token";
        case TokenType::OpenParen:
            return "(-token";
        case TokenType::CloseParen:
            return ")-token";
        case TokenType::OpenCurly:
            return "{-token";
        case TokenType::CloseCurly:
            return "}-token";
        case TokenType::Comment:
            return "comment";
    }
    return "";
}

}  // namespace fm::css

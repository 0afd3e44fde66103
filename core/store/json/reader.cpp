#include "store/json/reader.h"

#include <charconv>
#include <limits>

#include "base/utf8.h"

namespace fm::store::json {

namespace {

// Syntax messages, in one place so every record reader words them alike.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedObjectComma = "expected `,` or `}`";
constexpr std::string_view kExpectedListComma = "expected `,` or `]`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlInString =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 in string";
constexpr std::string_view kRecursion = "recursion limit exceeded";
constexpr std::string_view kTrailing = "trailing characters";

// A found string is quoted in a message up to this many octets.
constexpr std::size_t kFoundStringLimit = 64;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the UTF-8 sequence at `s[i]` when it is well formed, else 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b0 == 0xE0 && b1 < 0xA0) return 0;
        if (b0 == 0xED && b1 >= 0xA0) return 0;
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b0 == 0xF0 && b1 < 0x90) return 0;
        if (b0 == 0xF4 && b1 >= 0x90) return 0;
        return 4;
    }
    return 0;
}

// The found string for a message, cut at a character boundary.
std::string quoted_found(const std::string& s) {
    std::size_t n = 0;
    while (n < s.size() && n < kFoundStringLimit) {
        const std::size_t len = utf8_length(s, n);
        if (len == 0 || n + len > kFoundStringLimit) break;
        n += len;
    }
    std::string out = "string \"";
    out.append(s, 0, n);
    if (n < s.size()) out += "...";
    out += '"';
    return out;
}

}  // namespace

std::string message_with_position(std::string_view text, const Error& error) {
    if (!error.offset) return error.message;
    const std::size_t offset = std::min(*error.offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return error.message + " at line " + std::to_string(line) + " column " +
           std::to_string(offset - line_start);
}

void Reader::skip_ws() {
    while (pos_ < end_ && is_ws(text_[pos_])) ++pos_;
}

char Reader::peek() {
    skip_ws();
    return pos_ < end_ ? text_[pos_] : '\0';
}

Result<void> Reader::enter() {
    ++pos_;
    if (++depth_ > kMaxDepth) return fail_here(std::string(kRecursion));
    return {};
}

Result<void> Reader::begin_object() {
    if (peek() != '{') return invalid_type("a map");
    return enter();
}

Result<void> Reader::begin_array() {
    if (peek() != '[') return invalid_type("a sequence");
    return enter();
}

Result<bool> Reader::next_member(bool& first, std::string& key) {
    skip_ws();
    if (pos_ >= end_) return fail_here(std::string(kEofObject));
    char c = text_[pos_];
    if (c == '}') {
        ++pos_;
        --depth_;
        return false;
    }
    if (!first) {
        if (c != ',') {
            ++pos_;
            return fail_here(std::string(kExpectedObjectComma));
        }
        ++pos_;
        skip_ws();
        if (pos_ >= end_) return fail_here(std::string(kEofObject));
        c = text_[pos_];
        if (c == '}') {
            ++pos_;
            return fail_here(std::string(kTrailingComma));
        }
    }
    first = false;
    if (c != '"') {
        ++pos_;
        return fail_here(std::string(kKeyMustBeString));
    }
    key.clear();
    if (auto r = lex_string(&key); !r) return std::unexpected(std::move(r.error()));
    skip_ws();
    if (pos_ >= end_) return fail_here(std::string(kEofObject));
    if (text_[pos_] != ':') {
        ++pos_;
        return fail_here(std::string(kExpectedColon));
    }
    ++pos_;
    return true;
}

Result<bool> Reader::next_element(bool& first) {
    skip_ws();
    if (pos_ >= end_) return fail_here(std::string(kEofList));
    const char c = text_[pos_];
    if (c == ']') {
        ++pos_;
        --depth_;
        return false;
    }
    if (!first) {
        if (c != ',') {
            ++pos_;
            return fail_here(std::string(kExpectedListComma));
        }
        ++pos_;
        skip_ws();
        if (pos_ >= end_) return fail_here(std::string(kEofList));
        if (text_[pos_] == ']') {
            ++pos_;
            return fail_here(std::string(kTrailingComma));
        }
    }
    first = false;
    return true;
}

Result<void> Reader::lex_string(std::string* out) {
    ++pos_;  // the opening quote
    while (true) {
        if (pos_ >= end_) return fail_here(std::string(kEofString));
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return {};
        }
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20) {
            ++pos_;
            return fail_here(std::string(kControlInString));
        }
        if (c != '\\') {
            const std::size_t len = u < 0x80 ? 1 : utf8_length(text_.substr(0, end_), pos_);
            if (len == 0) {
                ++pos_;
                return fail_here(std::string(kInvalidUtf8));
            }
            if (out) out->append(text_.data() + pos_, len);
            pos_ += len;
            continue;
        }
        ++pos_;
        if (pos_ >= end_) return fail_here(std::string(kEofString));
        const char e = text_[pos_++];
        char simple = 0;
        switch (e) {
            case '"': simple = '"'; break;
            case '\\': simple = '\\'; break;
            case '/': simple = '/'; break;
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            case 'u': break;
            default: return fail_here(std::string(kInvalidEscape));
        }
        if (simple != 0) {
            if (out) out->push_back(simple);
            continue;
        }
        const auto hex4 = [&]() -> Result<char32_t> {
            char32_t v = 0;
            for (int k = 0; k < 4; ++k) {
                if (pos_ >= end_) return fail_here(std::string(kEofString));
                const int h = hex_value(text_[pos_++]);
                if (h < 0) return fail_here(std::string(kInvalidEscape));
                v = (v << 4) | static_cast<char32_t>(h);
            }
            return v;
        };
        auto cp = hex4();
        if (!cp) return std::unexpected(std::move(cp.error()));
        char32_t value = *cp;
        if (value >= 0xDC00 && value <= 0xDFFF) return fail_here(std::string(kInvalidCodePoint));
        if (value >= 0xD800 && value <= 0xDBFF) {
            if (pos_ + 1 >= end_ || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                return fail_here(std::string(kInvalidCodePoint));
            }
            pos_ += 2;
            auto low = hex4();
            if (!low) return std::unexpected(std::move(low.error()));
            if (*low < 0xDC00 || *low > 0xDFFF) return fail_here(std::string(kInvalidCodePoint));
            value = 0x10000 + ((value - 0xD800) << 10) + (*low - 0xDC00);
        }
        if (out) fm::text::append_utf8(*out, value);
    }
}

Result<Reader::Number> Reader::lex_number() {
    const std::size_t start = pos_;
    const auto digit = [&] { return pos_ < end_ && text_[pos_] >= '0' && text_[pos_] <= '9'; };
    const auto bad = [&] {
        if (pos_ < end_) ++pos_;
        return fail_here(std::string(kInvalidNumber));
    };
    Number n;
    n.integer = true;
    if (text_[pos_] == '-') ++pos_;
    if (!digit()) return bad();
    if (text_[pos_] == '0') {
        ++pos_;
        if (digit()) return bad();
    } else {
        while (digit()) ++pos_;
    }
    if (pos_ < end_ && text_[pos_] == '.') {
        n.integer = false;
        ++pos_;
        if (!digit()) return bad();
        while (digit()) ++pos_;
    }
    if (pos_ < end_ && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        n.integer = false;
        ++pos_;
        if (pos_ < end_ && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (!digit()) return bad();
        while (digit()) ++pos_;
    }
    n.literal = text_.substr(start, pos_ - start);
    return n;
}

Result<void> Reader::lex_word(std::string_view word) {
    for (const char c : word) {
        if (pos_ >= end_) return fail_here(std::string(kEofValue));
        if (text_[pos_] != c) {
            ++pos_;
            return fail_here(std::string(kExpectedValue));
        }
        ++pos_;
    }
    return {};
}

Result<Span> Reader::skip_value() {
    const char c = peek();
    const std::size_t begin = pos_;
    switch (c) {
        case '\0': return fail_here(std::string(kEofValue));
        case '"': {
            if (auto r = lex_string(nullptr); !r) return std::unexpected(std::move(r.error()));
            break;
        }
        case 'n':
            if (auto r = lex_word("null"); !r) return std::unexpected(std::move(r.error()));
            break;
        case 't':
            if (auto r = lex_word("true"); !r) return std::unexpected(std::move(r.error()));
            break;
        case 'f':
            if (auto r = lex_word("false"); !r) return std::unexpected(std::move(r.error()));
            break;
        case '{': {
            if (auto r = enter(); !r) return std::unexpected(std::move(r.error()));
            bool first = true;
            std::string key;
            while (true) {
                auto more = next_member(first, key);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) break;
                if (auto v = skip_value(); !v) return std::unexpected(std::move(v.error()));
            }
            break;
        }
        case '[': {
            if (auto r = enter(); !r) return std::unexpected(std::move(r.error()));
            bool first = true;
            while (true) {
                auto more = next_element(first);
                if (!more) return std::unexpected(std::move(more.error()));
                if (!*more) break;
                if (auto v = skip_value(); !v) return std::unexpected(std::move(v.error()));
            }
            break;
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                if (auto r = lex_number(); !r) return std::unexpected(std::move(r.error()));
                break;
            }
            ++pos_;
            return fail_here(std::string(kExpectedValue));
    }
    return Span{begin, pos_};
}

Result<std::string> Reader::describe_value() {
    const char c = peek();
    switch (c) {
        case 'n': {
            if (auto r = lex_word("null"); !r) return std::unexpected(std::move(r.error()));
            return std::string("null");
        }
        case 't': {
            if (auto r = lex_word("true"); !r) return std::unexpected(std::move(r.error()));
            return std::string("boolean `true`");
        }
        case 'f': {
            if (auto r = lex_word("false"); !r) return std::unexpected(std::move(r.error()));
            return std::string("boolean `false`");
        }
        case '"': {
            std::string s;
            if (auto r = lex_string(&s); !r) return std::unexpected(std::move(r.error()));
            return quoted_found(s);
        }
        case '{':
        case '[': {
            if (auto r = skip_value(); !r) return std::unexpected(std::move(r.error()));
            return std::string(c == '{' ? "map" : "sequence");
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                auto n = lex_number();
                if (!n) return std::unexpected(std::move(n.error()));
                return (n->integer ? "integer `" : "floating point `") + std::string(n->literal) +
                       "`";
            }
            if (auto r = skip_value(); !r) return std::unexpected(std::move(r.error()));
            return std::string("value");
    }
}

std::unexpected<Error> Reader::invalid_type(std::string_view what) {
    auto found = describe_value();
    if (!found) return std::unexpected(std::move(found.error()));
    return fail_here("invalid type: " + *found + ", expected " + std::string(what));
}

Result<std::int64_t> Reader::read_integer(std::int64_t min, std::int64_t max,
                                          std::string_view what) {
    const char c = peek();
    if (!(c == '-' || (c >= '0' && c <= '9'))) return invalid_type(what);
    auto n = lex_number();
    if (!n) return std::unexpected(std::move(n.error()));
    if (!n->integer) {
        return fail_here("invalid type: floating point `" + std::string(n->literal) +
                         "`, expected " + std::string(what));
    }
    const std::string_view lit = n->literal;
    const auto out_of_range = [&] {
        return fail_here("invalid value: integer `" + std::string(lit) + "`, expected " +
                         std::string(what));
    };
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), value);
    if (ec != std::errc() || ptr != lit.data() + lit.size()) return out_of_range();
    if (value < min || value > max) return out_of_range();
    return value;
}

Result<std::int64_t> Reader::read_i64(std::string_view what) {
    return read_integer(std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max(), what);
}

Result<std::uint32_t> Reader::read_u32(std::string_view what) {
    auto v = read_integer(0, std::numeric_limits<std::uint32_t>::max(), what);
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::uint32_t>(*v);
}

Result<std::uint8_t> Reader::read_u8(std::string_view what) {
    auto v = read_integer(0, 255, what);
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::uint8_t>(*v);
}

Result<double> Reader::read_f64(std::string_view what) {
    const char c = peek();
    if (!(c == '-' || (c >= '0' && c <= '9'))) return invalid_type(what);
    auto n = lex_number();
    if (!n) return std::unexpected(std::move(n.error()));
    double value = 0;
    const auto [ptr, ec] =
        std::from_chars(n->literal.data(), n->literal.data() + n->literal.size(), value);
    if (ptr != n->literal.data() + n->literal.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return fail_here(std::string(kInvalidNumber));
    }
    if (ec == std::errc::result_out_of_range) return fail_here(std::string(kInvalidNumber));
    return value;
}

Result<bool> Reader::read_bool(std::string_view what) {
    const char c = peek();
    if (c == 't') {
        if (auto r = lex_word("true"); !r) return std::unexpected(std::move(r.error()));
        return true;
    }
    if (c == 'f') {
        if (auto r = lex_word("false"); !r) return std::unexpected(std::move(r.error()));
        return false;
    }
    return invalid_type(what);
}

Result<std::string> Reader::read_string(std::string_view what) {
    if (peek() != '"') return invalid_type(what);
    std::string s;
    if (auto r = lex_string(&s); !r) return std::unexpected(std::move(r.error()));
    return s;
}

bool Reader::take_null() {
    if (peek() != 'n') return false;
    if (end_ - pos_ < 4 || text_.substr(pos_, 4) != "null") return false;
    pos_ += 4;
    return true;
}

Result<void> Reader::finish() {
    skip_ws();
    if (pos_ < end_) return trailing();
    return {};
}

std::unexpected<Error> Reader::trailing() {
    skip_ws();
    if (pos_ < end_) ++pos_;
    return fail_here(std::string(kTrailing));
}

}  // namespace fm::store::json

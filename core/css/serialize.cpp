#include "css/serialize.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "base/utf8.h"
#include "css/tokenizer.h"

namespace fm::css {
namespace {

using text::append_utf8;

// "\" + lower-case hex + " ": the space ends the escape whatever follows.
void escape_as_code_point(char32_t cp, std::string& out) {
    char buf[16];
    const int n = std::snprintf(buf, sizeof buf, "\\%x ", static_cast<unsigned>(cp));
    out.append(buf, static_cast<std::size_t>(n));
}

bool is_plain_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Names of ASCII letters, digits, "-" and "_" need no escape, except an
// identifier that starts with a digit, with "-" and a digit, or is "-" alone.
bool needs_no_escape(std::string_view text, bool identifier) {
    for (const char c : text)
        if (!is_plain_name_byte(c)) return false;
    if (!identifier || text.empty()) return true;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (digit(text[0])) return false;
    if (text[0] == '-' && (text.size() == 1 || digit(text[1]))) return false;
    return true;
}

void escape_name_code_points(std::string_view text, std::string& out, bool identifier) {
    if (needs_no_escape(text, identifier)) {
        out.append(text);
        return;
    }
    std::size_t pos = 0;
    std::size_t index = 0;
    bool first_is_dash = false;
    std::size_t count = 0;
    for (std::size_t p = 0; p < text.size(); ++count) p += code_point_at(text, p).length;
    while (pos < text.size()) {
        const CodePoint c = code_point_at(text, pos);
        const char32_t cp = c.value;  // NUL and malformed bytes read as U+FFFD
        if (identifier && index == 0) first_is_dash = cp == '-';
        if ((cp >= 0x01 && cp <= 0x1F) || cp == 0x7F) {
            escape_as_code_point(cp, out);
        } else if (identifier && cp >= '0' && cp <= '9' &&
                   (index == 0 || (index == 1 && first_is_dash))) {
            escape_as_code_point(cp, out);
        } else if (identifier && index == 0 && cp == '-' && count == 1) {
            out += "\\-";
        } else if (is_ident_code_point(cp)) {
            append_utf8(out, cp);
        } else {
            // Anything else reads back as itself after a backslash.
            out.push_back('\\');
            append_utf8(out, cp);
        }
        pos += c.length;
        ++index;
    }
}

// Writes the shortest round-trip digits of a finite, non-negative value.
void append_plain_number(double value, std::string& out) {
    char buf[64];
    // Whole numbers below 2^53 are written as their digits.
    if (value < 9007199254740992.0 && value == std::floor(value)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(value));
        out.append(buf, static_cast<std::size_t>(r.ptr - buf));
        return;
    }
    // Shortest digits in scientific form: d[.ddd]e[+-]xx
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    // The value is 0.digits × 10^(exponent + 1).
    const int point = exponent + 1;
    const int n = static_cast<int>(digits.size());
    if (value == 0) {
        out.push_back('0');
    } else if (exponent >= -7 && exponent < 21) {
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= n) {
            out += digits;
            out.append(static_cast<std::size_t>(point - n), '0');
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(point));
        }
    } else {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out += std::to_string(exponent);
    }
}

}  // namespace

void serialize_identifier(std::string_view ident, std::string& out) {
    escape_name_code_points(ident, out, true);
}

void serialize_name(std::string_view name, std::string& out) {
    escape_name_code_points(name, out, false);
}

void serialize_string(std::string_view text, std::string& out) {
    out.push_back('"');
    for (std::size_t pos = 0; pos < text.size();) {
        const CodePoint c = code_point_at(text, pos);
        const char32_t cp = c.value;
        if ((cp >= 0x01 && cp <= 0x1F) || cp == 0x7F) {
            escape_as_code_point(cp, out);
        } else if (cp == '"' || cp == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
        } else {
            append_utf8(out, cp);
        }
        pos += c.length;
    }
    out.push_back('"');
}

void serialize_url(std::string_view url, std::string& out) {
    for (std::size_t pos = 0; pos < url.size();) {
        const CodePoint c = code_point_at(url, pos);
        const char32_t cp = c.value;
        if (cp <= 0x20 || cp == 0x7F || cp == '"' || cp == '\'' || cp == '(' || cp == ')' ||
            cp == '\\') {
            escape_as_code_point(cp, out);
        } else {
            append_utf8(out, cp);
        }
        pos += c.length;
    }
}

void serialize_number(double value, NumericType type, char sign, std::string& out) {
    if (!std::isfinite(value))
        value = std::signbit(value) ? -1.7976931348623157e308 : 1.7976931348623157e308;
    if (std::signbit(value)) {
        out.push_back('-');
    } else if (sign == '+') {
        out.push_back('+');
    }
    const std::size_t start = out.size();
    append_plain_number(std::fabs(value), out);
    if (type == NumericType::Number && out.find_first_of(".e", start) == std::string::npos)
        out += ".0";
}

void serialize_token(const Token& t, std::string& out, std::string_view source) {
    switch (t.type) {
        case TokenType::Ident:
            serialize_identifier(t.value(), out);
            break;
        case TokenType::Function:
            serialize_identifier(t.value(), out);
            out.push_back('(');
            break;
        case TokenType::AtKeyword:
            out.push_back('@');
            serialize_identifier(t.value(), out);
            break;
        case TokenType::Hash:
            out.push_back('#');
            if (t.hash_type == HashType::Id)
                serialize_identifier(t.value(), out);
            else
                serialize_name(t.value(), out);
            break;
        case TokenType::String:
            serialize_string(t.value(), out);
            break;
        case TokenType::Url:
            out += "url(";
            serialize_url(t.value(), out);
            out.push_back(')');
            break;
        case TokenType::BadString:
        case TokenType::BadUrl:
            if (t.end <= source.size() && t.start <= t.end)
                out.append(source.substr(t.start, t.end - t.start));
            break;
        case TokenType::Delim:
            out.append(t.value());
            break;
        case TokenType::Number:
            serialize_number(t.number, t.numeric_type, t.sign, out);
            break;
        case TokenType::Percentage:
            serialize_number(t.number, t.numeric_type, t.sign, out);
            out.push_back('%');
            break;
        case TokenType::Dimension: {
            serialize_number(t.number, t.numeric_type, t.sign, out);
            const std::string_view unit = t.value();
            // A unit starting "e" + digit (or "e-"/"e+" + digit) would read back
            // as an exponent; escape its "e".
            const bool looks_like_exponent =
                !unit.empty() && (unit[0] == 'e' || unit[0] == 'E') && unit.size() > 1 &&
                ((unit[1] >= '0' && unit[1] <= '9') ||
                 ((unit[1] == '-' || unit[1] == '+') && unit.size() > 2 && unit[2] >= '0' &&
                  unit[2] <= '9'));
            if (looks_like_exponent) {
                escape_as_code_point(static_cast<unsigned char>(unit[0]), out);
                serialize_name(unit.substr(1), out);
            } else {
                serialize_identifier(unit, out);
            }
            break;
        }
        case TokenType::Whitespace:
            out.push_back(' ');
            break;
        case TokenType::Cdo:
            out += "<!--";
            break;
        case TokenType::Cdc:
            out += "-->";
            break;
        case TokenType::Colon:
            out.push_back(':');
            break;
        case TokenType::Semicolon:
            out.push_back(';');
            break;
        case TokenType::Comma:
            out.push_back(',');
            break;
        case TokenType::OpenSquare:
            out.push_back('[');
            break;
        case TokenType::CloseSquare:
            out.push_back(']');
            break;
        case TokenType::OpenParen:
            out.push_back('(');
            break;
        case TokenType::CloseParen:
            out.push_back(')');
            break;
        case TokenType::OpenCurly:
            out.push_back('{');
            break;
        case TokenType::CloseCurly:
            out.push_back('}');
            break;
        case TokenType::Comment:
            out += "/*";
            out.append(t.value());
            out += "*/";
            break;
    }
}

}  // namespace fm::css

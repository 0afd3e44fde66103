#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace fm::text {
namespace {

bool is_trimmed_punctuation(UChar32 c) {
    switch (c) {
        case '!':
        case '"':
        case '\'':
        case '(':
        case ')':
        case '*':
        case ',':
        case '.':
        case ':':
        case ';':
        case '<':
        case '>':
        case '?':
        case '[':
        case ']':
        case 0x00AB:
        case 0x00BB:
        case 0x2018:
        case 0x2019:
        case 0x201C:
        case 0x201D:
            return true;
        default:
            return false;
    }
}

// Trims code points matching `pred` from both ends of UTF-8 `text`. A byte
// sequence that is not valid UTF-8 decodes to a negative value and stops the
// trimming, so broken input is kept rather than cut in the middle of a
// sequence.
template <typename Pred>
std::string_view trim_code_points(std::string_view text, Pred pred, bool start = true,
                                  bool end_side = true) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (start && begin < length) {
        if (s[begin] < 0x80) {
            if (!pred(s[begin])) break;
            ++begin;
            continue;
        }
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !pred(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end_side && end > begin) {
        if (s[end - 1] < 0x80) {
            if (!pred(s[end - 1])) break;
            --end;
            continue;
        }
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !pred(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_white_space_code_point(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_isUWhiteSpace(c) != 0;
}

struct IsWhiteSpace {
    bool operator()(UChar32 c) const { return is_white_space_code_point(c); }
};

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::vector<std::string> normalize_capabilities(std::vector<std::string> capabilities) {
    for (auto& c : capabilities) c = ascii_upper(c);
    std::sort(capabilities.begin(), capabilities.end());
    capabilities.erase(std::unique(capabilities.begin(), capabilities.end()), capabilities.end());
    return capabilities;
}

std::vector<std::string> upper_all(std::span<const std::string> texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(ascii_upper(t));
    return out;
}

std::string_view trim_angle_brackets(std::string_view text) {
    const auto first = text.find_first_not_of("<>");
    if (first == std::string_view::npos) return text.substr(text.size());
    const auto last = text.find_last_not_of("<>");
    return text.substr(first, last - first + 1);
}

std::string_view trim_punctuation(std::string_view text) {
    return trim_code_points(text, is_trimmed_punctuation);
}

std::string unicode_lower(std::string_view utf8) {
    bool ascii = true;
    for (const char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return ascii_lower(utf8);
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string_view trim(std::string_view text) {
    return trim_code_points(text, IsWhiteSpace{});
}

std::string_view trim_start(std::string_view text) {
    return trim_code_points(
        text, IsWhiteSpace{}, true, false);
}

std::string_view trim_end(std::string_view text) {
    return trim_code_points(
        text, IsWhiteSpace{}, false, true);
}

bool is_white_space(char32_t c) {
    return is_white_space_code_point(static_cast<UChar32>(c));
}

}  // namespace fm::text

#include "store/text_fold.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace fm::store {
namespace {

// An encoded word is at most 75 characters (RFC 2047); we accept longer ones
// from sloppy senders but cap the decoded size of one word.
constexpr std::size_t kMaxEncodedWord = 64 * 1024;

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool decode_base64(std::string_view in, std::string& out) {
    unsigned buffer = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        const int v = base64_value(c);
        if (v < 0) return false;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool decode_q(std::string_view in, std::string& out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '_') {
            out.push_back(' ');
        } else if (c == '=') {
            if (i + 2 >= in.size()) return false;
            const int hi = hex_value(in[i + 1]);
            const int lo = hex_value(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

// Converts bytes in `charset` to UTF-8 with ICU; false for an unknown charset.
bool to_utf8(std::string_view charset, std::string_view bytes, std::string& out) {
    // RFC 2231 allows a language suffix: "utf-8*en".
    charset = charset.substr(0, charset.find('*'));
    std::string name(charset);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status) || !conv) return false;
    icu::UnicodeString u(bytes.data(), static_cast<int32_t>(bytes.size()), conv.get(), status);
    if (U_FAILURE(status)) return false;
    u.toUTF8String(out);
    return true;
}

// Parses "=?charset?enc?text?=" at `pos`; on success appends the decoded text
// and answers the position after the word.
std::size_t decode_word_at(std::string_view s, std::size_t pos, std::string& out) {
    if (s.compare(pos, 2, "=?") != 0) return 0;
    const std::size_t q1 = s.find('?', pos + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return 0;
    const char enc = s[q1 + 1];
    const std::size_t end = s.find("?=", q1 + 3);
    if (end == std::string_view::npos || end - pos > kMaxEncodedWord) return 0;
    const std::string_view charset = s.substr(pos + 2, q1 - pos - 2);
    const std::string_view payload = s.substr(q1 + 3, end - q1 - 3);
    if (charset.empty() || payload.find(' ') != std::string_view::npos) return 0;
    std::string raw;
    bool ok = false;
    if (enc == 'B' || enc == 'b') ok = decode_base64(payload, raw);
    if (enc == 'Q' || enc == 'q') ok = decode_q(payload, raw);
    if (!ok) return 0;
    std::string utf8;
    if (!to_utf8(charset, raw, utf8)) return 0;
    out += utf8;
    return end + 2;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

std::string unicode_lower(std::string_view utf8) {
    bool ascii = true;
    for (char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    std::string out;
    if (ascii) {
        out.assign(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
    return out;
}

std::string_view unicode_trim(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    while (begin < n) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(p, next, n, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = n;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(p, 0, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string decode_header_words(std::string_view text) {
    if (text.find("=?") == std::string_view::npos) return std::string(text);
    std::string out;
    bool decoded_any = false;
    bool last_was_word = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '=' && i + 1 < text.size() && text[i + 1] == '?') {
            std::string word;
            const std::size_t next = decode_word_at(text, i, word);
            if (next != 0) {
                out += word;
                decoded_any = true;
                last_was_word = true;
                i = next;
                continue;
            }
        }
        // White space between two encoded words is not part of the text
        // (RFC 2047 section 6.2).
        if (last_was_word && is_ascii_space(text[i])) {
            std::size_t j = i;
            while (j < text.size() && is_ascii_space(text[j])) ++j;
            std::string probe;
            if (j < text.size() && decode_word_at(text, j, probe) != 0) {
                i = j;
                continue;
            }
        }
        out.push_back(text[i]);
        last_was_word = false;
        ++i;
    }
    if (!decoded_any) return std::string(text);
    return std::string(unicode_trim(out));
}

std::vector<std::string> mailbox_path_components(std::string_view path,
                                                 std::string_view delimiter) {
    std::vector<std::string_view> pieces;
    auto split = [](std::string_view s, std::string_view sep, std::vector<std::string_view>& out) {
        if (sep.empty()) {
            out.push_back(s);
            return;
        }
        std::size_t start = 0;
        while (true) {
            const std::size_t at = s.find(sep, start);
            out.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
            if (at == std::string_view::npos) break;
            start = at + sep.size();
        }
    };
    split(path, delimiter, pieces);
    std::vector<std::string> out;
    for (std::string_view piece : pieces) {
        std::vector<std::string_view> parts;
        split(piece, "/", parts);
        for (std::string_view part : parts) {
            std::string_view trimmed = unicode_trim(part);
            if (trimmed.empty()) continue;
            out.push_back(unicode_lower(trimmed));
        }
    }
    return out;
}

}  // namespace fm::store

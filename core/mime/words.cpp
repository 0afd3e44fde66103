#include "mime/words.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "base/utf8.h"
#include "mime/decode.h"

namespace fm::mime::words {
namespace {

using fm::text::hex_value;
using fm::text::iequals;

std::optional<std::string> decode_q(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out.push_back(' ');
        } else if (c == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> decode_b(std::string_view text) {
    std::string out;
    out.reserve((text.size() + 3) / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            padding = true;
            continue;
        } else
            return std::nullopt;
        if (padding) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// A stateful encoding returns to its initial state at the end of each word
// (ISO-2022-JP ends in "ESC ( B"), and the escape that opens the next word,
// right after it, is an error by the Encoding Standard. Such words decode
// one at a time; no character is split across them.
bool is_stateful(encoding::Encoding e) {
    return e == encoding::Encoding::Iso2022Jp;
}

bool is_fold_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct Word {
    std::string_view charset;
    encoding::Encoding decoder;
    std::string bytes;
    std::size_t end;  // just after "?="
};

// What earlier rejected words taught about the value, so that a value of
// many "=?" without a closing "?=" is scanned once, not once per "=?".
struct ScanMemo {
    std::size_t no_close_before = 0;  // no "?=" starts before this offset
    std::size_t fails_through = 0;    // encoded text reaching this offset fails
    bool has_failure = false;
};

// The encoded word starting at `pos` (which holds "=?"), if it is one.
std::optional<Word> read_word(std::string_view v, std::size_t pos, ScanMemo& memo) {
    const std::size_t cs_start = pos + 2;
    const std::size_t q1 = v.find('?', cs_start);
    if (q1 == std::string_view::npos) return std::nullopt;
    const std::string_view token = v.substr(cs_start, q1 - cs_start);
    if (token.empty() || token.size() > kMaxCharsetToken) return std::nullopt;
    const std::string_view charset = token.substr(0, token.find('*'));
    if (charset.empty()) return std::nullopt;
    for (char c : charset)
        if (c < 0x21 || c > 0x7E) return std::nullopt;
    if (q1 + 2 >= v.size()) return std::nullopt;
    const char letter = v[q1 + 1];
    if (v[q1 + 2] != '?') return std::nullopt;
    const bool b = letter == 'B' || letter == 'b';
    if (!b && letter != 'Q' && letter != 'q') return std::nullopt;
    const std::size_t text_start = q1 + 3;
    if (memo.has_failure && text_start <= memo.fails_through) return std::nullopt;
    std::size_t i = std::max(text_start, memo.no_close_before);
    for (;; ++i) {
        if (i >= v.size() || i - text_start > kMaxEncodedText) {
            memo.no_close_before = i;
            if (i >= v.size()) {
                memo.fails_through = i;
                memo.has_failure = true;
            }
            return std::nullopt;
        }
        const unsigned char c = static_cast<unsigned char>(v[i]);
        if (c == '?' && i + 1 < v.size() && v[i + 1] == '=') break;
        if (c <= 0x20 || c == 0x7F) {
            // Every later word whose text starts at or before here meets this byte too.
            memo.no_close_before = i;
            memo.fails_through = i;
            memo.has_failure = true;
            return std::nullopt;
        }
    }
    if (i - text_start > kMaxEncodedText) return std::nullopt;
    const auto decoder = charset_decoder(charset);
    if (!decoder) return std::nullopt;
    const std::string_view text = v.substr(text_start, i - text_start);
    auto bytes = b ? decode_b(text) : decode_q(text);
    if (!bytes) return std::nullopt;
    return Word{charset, *decoder, std::move(*bytes), i + 2};
}

}  // namespace

std::optional<encoding::Encoding> charset_decoder(std::string_view charset) {
    if (iequals(charset, "utf8") || iequals(charset, "utf-8") || iequals(charset, "us-ascii"))
        return encoding::Encoding::Utf8;
    return charset_encoding(charset);
}

void push_unfolded(std::string& out, std::string_view bytes) {
    std::string clean;
    clean.reserve(bytes.size());
    for (char c : bytes)
        if (c != '\r' && c != '\n') clean.push_back(c);
    out += utf8_lossy(clean);
}

void flush_pending(PendingRun& run, std::string& out) {
    if (!run.active) return;
    const std::string text = encoding::decode(run.decoder, run.bytes);
    // Walk the UTF-8 the decoder produced (always well-formed).
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (i + len > text.size()) len = text.size() - i;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += len;
        if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) continue;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            out.push_back(' ');
            continue;
        }
        fm::text::append_utf8(out, cp);
    }
    run.bytes.clear();
    run.active = false;
}

std::optional<std::string> decode_encoded_words(std::string_view value) {
    if (value.find("=?") == std::string_view::npos) return std::nullopt;
    std::string out;
    PendingRun run;
    bool any = false;
    bool previous_was_word = false;
    std::size_t literal_start = 0;
    std::size_t search = 0;
    ScanMemo memo;
    while (true) {
        const std::size_t at = value.find("=?", search);
        if (at == std::string_view::npos) break;
        auto word = read_word(value, at, memo);
        if (!word) {
            search = at + 2;
            continue;
        }
        const std::string_view literal = value.substr(literal_start, at - literal_start);
        bool only_space = true;
        for (char c : literal)
            if (!is_fold_space(c)) only_space = false;
        if (previous_was_word && only_space) {
            if (run.active && iequals(run.charset, word->charset) && !is_stateful(word->decoder)) {
                run.bytes += word->bytes;
            } else {
                flush_pending(run, out);
                run = {word->charset, word->decoder, std::move(word->bytes), true};
            }
        } else {
            flush_pending(run, out);
            push_unfolded(out, literal);
            run = {word->charset, word->decoder, std::move(word->bytes), true};
        }
        any = true;
        previous_was_word = true;
        literal_start = word->end;
        search = word->end;
    }
    if (!any) return std::nullopt;
    flush_pending(run, out);
    push_unfolded(out, value.substr(literal_start));
    return out;
}

bool contains_ignoring_case(std::span<const std::string> texts, std::string_view name) {
    for (const auto& t : texts)
        if (fm::text::iequals(t, name)) return true;
    return false;
}

}  // namespace fm::mime::words

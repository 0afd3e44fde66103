#include "mime/decode.h"

#include <array>
#include <cstdint>

#include "base/text.h"

namespace fm::mime {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kSpace = 0xFE;
constexpr std::uint8_t kPad = 0xFD;

constexpr std::array<std::uint8_t, 256> make_base64_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    for (char c : std::string_view(" \t\r\n\f\v")) t[static_cast<unsigned char>(c)] = kSpace;
    t['='] = kPad;
    return t;
}
constexpr auto kBase64 = make_base64_table();

using fm::text::hex_value;

bool is_us_ascii_label(std::string_view label) {
    const std::string lower = text::ascii_lower(text::trim(label));
    return lower == "us-ascii" || lower == "ascii" || lower == "ansi_x3.4-1968";
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text, DecodeMode mode) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int bits = 0;
    bool padded = false;
    for (char ch : text) {
        const std::uint8_t v = kBase64[static_cast<unsigned char>(ch)];
        if (v == kSpace) continue;
        if (v == kPad) {
            padded = true;
            continue;
        }
        if (v == kInvalid || padded) {
            if (mode == DecodeMode::Strict) return std::nullopt;
            if (v == kInvalid) continue;
            // Lenient: data after padding (concatenated encoders) keeps going.
            padded = false;
        }
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Six bits left over cannot make a byte.
    if (bits == 6 && mode == DecodeMode::Strict) return std::nullopt;
    return out;
}

std::optional<std::string> decode_quoted_printable(std::string_view text, DecodeMode mode) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '=') {
            out.push_back(c);
            continue;
        }
        if (i + 2 < n && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
            continue;
        }
        // Soft line break: "=", optional blanks, then CRLF, LF or the end.
        std::size_t j = i + 1;
        while (j < n && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j == n) {
            i = j;
            continue;
        }
        if (text[j] == '\n' || (text[j] == '\r' && j + 1 < n && text[j + 1] == '\n')) {
            i = text[j] == '\r' ? j + 1 : j;
            continue;
        }
        if (text[j] == '\r' && j + 1 == n) {
            i = j;
            continue;
        }
        if (mode == DecodeMode::Strict) return std::nullopt;
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> decode_transfer(std::string_view body, std::string_view encoding,
                                           DecodeMode mode) {
    if (encoding == "base64") return decode_base64(body, mode);
    if (encoding == "quoted-printable") return decode_quoted_printable(body, mode);
    return std::string(body);
}

std::optional<encoding::Encoding> charset_encoding(std::string_view label) {
    return encoding::encoding_for_label(label);
}

std::string decode_charset(std::optional<std::string_view> charset, std::string_view bytes) {
    std::optional<encoding::Encoding> enc;
    if (charset && !is_us_ascii_label(*charset)) enc = charset_encoding(*charset);
    if (enc) return encoding::decode(*enc, bytes);
    if (encoding::is_valid_utf8(bytes)) return std::string(bytes);
    return encoding::decode(encoding::Encoding::Windows1252, bytes);
}

std::string decode_header_bytes(std::string_view bytes) {
    if (encoding::is_valid_utf8(bytes)) return std::string(bytes);
    return encoding::decode(encoding::Encoding::Windows1252, bytes);
}

std::string utf8_lossy(std::string_view bytes) {
    if (encoding::is_valid_utf8(bytes)) return std::string(bytes);
    return encoding::decode(encoding::Encoding::Utf8, bytes);
}

}  // namespace fm::mime

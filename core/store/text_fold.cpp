#include "store/text_fold.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/text.h"
#include "base/utf8.h"
#include "mime/words.h"
#include "store/row_read.h"

namespace fm::store {

std::string unicode_lower(std::string_view utf8) { return fm::text::unicode_lower(utf8); }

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
    auto decoded = mime::words::decode_encoded_words(text);
    if (!decoded) return std::string(text);
    return std::string(unicode_trim(*decoded));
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

namespace {

// The folded form of one lower-cased code point: its base letter for the
// accented Latin letters we fold, itself for any other letter or digit, or
// nothing.
void append_folded(std::string& out, UChar32 c) {
    switch (c) {
        case 0x00DF:
            out += "ss";
            return;
        case 0x00E0:
        case 0x00E1:
        case 0x00E2:
        case 0x00E3:
        case 0x00E4:
        case 0x00E5:
        case 0x0101:
            out += 'a';
            return;
        case 0x00E7:
            out += 'c';
            return;
        case 0x00E8:
        case 0x00E9:
        case 0x00EA:
        case 0x00EB:
        case 0x0113:
            out += 'e';
            return;
        case 0x00EC:
        case 0x00ED:
        case 0x00EE:
        case 0x00EF:
            out += 'i';
            return;
        case 0x00F1:
            out += 'n';
            return;
        case 0x00F2:
        case 0x00F3:
        case 0x00F4:
        case 0x00F5:
        case 0x00F6:
        case 0x00F8:
        case 0x014D:
            out += 'o';
            return;
        case 0x00F9:
        case 0x00FA:
        case 0x00FB:
        case 0x00FC:
        case 0x016B:
            out += 'u';
            return;
        default:
            break;
    }
    const auto category = static_cast<UCharCategory>(u_charType(c));
    const bool numeric = category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
                         category == U_OTHER_NUMBER;
    if (numeric || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) {
        fm::text::append_utf8(out, static_cast<char32_t>(c));
    }
}

bool is_back_vowel(char c) {
    return c == 'a' || c == 'o' || c == 'u';
}

// The local part of an address: up to its first "@", or all of it.
std::string_view local_part(std::string_view address) {
    const auto at = address.find('@');
    return at == std::string_view::npos ? address : address.substr(0, at);
}

}  // namespace

std::string fold_for_match(std::string_view text) {
    const std::string lower = unicode_lower(text);
    std::string folded;
    folded.reserve(lower.size());
    const auto* p = reinterpret_cast<const uint8_t*>(lower.data());
    const auto n = static_cast<int32_t>(lower.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c >= 0) append_folded(folded, c);
    }
    // "ae", "oe", "ue" as the transliterations of "ä", "ö", "ü": the "e" goes;
    // the character after a dropped "e" is kept unchecked.
    std::string out;
    out.reserve(folded.size());
    bool unchecked = false;
    for (char c : folded) {
        if (!unchecked && c == 'e' && !out.empty() && is_back_vowel(out.back())) {
            unchecked = true;
            continue;
        }
        unchecked = false;
        out += c;
    }
    return out;
}

Expected<std::vector<std::int64_t>> match_accounts(
    Connection& conn, std::optional<std::span<const std::int64_t>> allowed,
    std::string_view typed) {
    struct Keys {
        std::int64_t id;
        std::string name, address, local;
    };
    auto stmt = conn.cached("SELECT id, display_name, address FROM account ORDER BY id");
    if (!stmt) return fail(std::move(stmt.error()));
    auto rows = row::collect_rows(**stmt, [](const Statement& s) -> Expected<Keys> {
        auto id = row::integer(s, 0);
        if (!id) return fail(std::move(id.error()));
        auto name = row::text_view(s, 1);
        if (!name) return fail(std::move(name.error()));
        auto address = row::text_view(s, 2);
        if (!address) return fail(std::move(address.error()));
        return Keys{*id, fold_for_match(*name), fold_for_match(*address),
                    fold_for_match(local_part(*address))};
    });
    if (!rows) return fail(std::move(rows.error()));
    const std::string key = fold_for_match(typed);
    std::vector<std::int64_t> exact, prefix;
    if (key.empty()) return exact;
    for (const Keys& k : *rows) {
        if (allowed && !allowed->empty() &&
            std::find(allowed->begin(), allowed->end(), k.id) == allowed->end()) {
            continue;
        }
        if (k.name == key || k.address == key || k.local == key) {
            exact.push_back(k.id);
        } else if (k.name.starts_with(key) || k.address.starts_with(key) ||
                   k.local.starts_with(key)) {
            prefix.push_back(k.id);
        }
    }
    return exact.empty() ? prefix : exact;
}

std::string normalize_domain(std::string_view domain) {
    std::string_view s = unicode_trim(domain);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return unicode_lower(s);
}

std::string sender_label(std::string_view display_name, std::string_view address) {
    const std::string_view name = unicode_trim(display_name);
    if (!name.empty()) return std::string(name);
    return std::string(local_part(address));
}

}  // namespace fm::store

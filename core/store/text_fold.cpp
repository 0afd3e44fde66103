#include "store/text_fold.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/text.h"
#include "mime/words.h"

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

}  // namespace fm::store

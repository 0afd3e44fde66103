#include "mime/threading.h"


#include <algorithm>
#include <unordered_set>

#include "base/keyed_hash.h"
#include "base/text.h"
#include "mime/utf8_internal.h"

namespace fm::mime::threading {
namespace {

using detail::is_white_space;
using detail::next_code_point;

std::string_view trim_ws(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t len;
        if (!is_white_space(next_code_point(s, start, len))) break;
        start += len;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back over one code point.
        std::size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
        std::size_t len;
        const char32_t cp = next_code_point(s, k, len);
        if (k + len != end || !is_white_space(cp)) break;
        end = k;
    }
    return s.substr(start, end - start);
}

std::string_view trim_leading_ws(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t len;
        if (!is_white_space(next_code_point(s, start, len))) break;
        start += len;
    }
    return s.substr(start);
}

// The words of a text split at white space.
template <typename F>
void for_each_word(std::string_view s, F&& f) {
    std::size_t i = 0;
    std::size_t word = std::string_view::npos;
    while (i < s.size()) {
        std::size_t len;
        const bool ws = is_white_space(next_code_point(s, i, len));
        if (ws && word != std::string_view::npos) {
            f(s.substr(word, i - word));
            word = std::string_view::npos;
        } else if (!ws && word == std::string_view::npos) {
            word = i;
        }
        i += len;
    }
    if (word != std::string_view::npos) f(s.substr(word));
}

// `seen` holds the keys already in `list`: a References field of many
// thousand identifiers must not be searched once per identifier. The sender
// chooses the identifiers, so the set hashes under the process key.
using SeenKeys = std::unordered_set<std::string, KeyedHash, std::equal_to<>>;

void append_unique(std::vector<std::string>& list, SeenKeys& seen,
                   std::optional<std::string> key) {
    if (!key || !seen.insert(*key).second) return;
    list.push_back(std::move(*key));
}

// The end of the quoted string or comment opening at `i`, or npos when it
// never closes. Backslash escapes count; comments nest.
std::size_t closing(std::string_view s, std::size_t i) {
    const bool comment = s[i] == '(';
    int depth = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\') {
            ++i;
        } else if (comment && c == '(') {
            ++depth;
        } else if (comment && c == ')') {
            if (--depth == 0) return i + 1;
        } else if (!comment && c == '"' && depth++ > 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The text with each closed comment outside quoted strings replaced by one
// space (RFC 5322 CFWS, also inside an obsolete "<1234 @ local(blah) .x>").
// An unclosed parenthesis is ordinary text.
std::string_view without_comments(std::string_view text, std::string& storage) {
    if (text.find('(') == std::string_view::npos) return text;
    storage.clear();
    storage.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const std::size_t end = c == '(' || c == '"' ? closing(text, i) : std::string_view::npos;
        if (end == std::string_view::npos) {
            storage.push_back(c);
            ++i;
        } else {
            if (c == '(')
                storage.push_back(' ');
            else
                storage.append(text.substr(i, end - i));
            i = end;
        }
    }
    return storage;
}

}  // namespace

std::optional<std::string> message_id(std::string_view text) {
    std::string storage;
    std::string_view t = trim_ws(without_comments(text, storage));
    if (t.empty()) return std::nullopt;
    if (t.front() == '<') {
        if (t.size() == 1) return std::nullopt;
        t.remove_prefix(1);
        if (!t.empty() && t.back() == '>') t.remove_suffix(1);
        if (t.empty()) return std::nullopt;
    }
    std::string out;
    out.reserve(t.size());
    for_each_word(t, [&](std::string_view w) { out.append(w); });
    if (out.empty() || out.find_first_of("<>") != std::string::npos) return std::nullopt;
    return out;
}

std::vector<std::string> message_id_list(std::string_view value) {
    std::string storage;
    const std::string_view text = without_comments(value, storage);
    std::vector<std::string> out;
    SeenKeys seen;
    if (text.find('<') != std::string_view::npos) {
        std::size_t pos = 0;
        while (true) {
            const std::size_t lt = text.find('<', pos);
            if (lt == std::string_view::npos) break;
            const std::size_t gt = text.find('>', lt + 1);
            if (gt == std::string_view::npos) break;
            append_unique(out, seen, message_id(text.substr(lt + 1, gt - lt - 1)));
            pos = gt + 1;
        }
        return out;
    }
    for_each_word(text, [&](std::string_view w) {
        std::size_t start = 0;
        while (start <= w.size()) {
            const std::size_t comma = w.find(',', start);
            const std::string_view token = w.substr(start, comma - start);
            if (token.find('@') != std::string_view::npos)
                append_unique(out, seen, message_id(token));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    });
    return out;
}

std::optional<std::string_view> strip_reply_prefix(std::string_view text, std::string_view prefix,
                                                   bool allow_space_before_colon) {
    if (text.size() <= prefix.size() || !fm::text::istarts_with(text, prefix)) return std::nullopt;
    std::string_view rest = text.substr(prefix.size());
    if (allow_space_before_colon) rest = trim_leading_ws(rest);
    if (!rest.empty() && (rest.front() == '(' || rest.front() == '[')) {
        std::size_t i = 1;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
        if (i == 1 || i >= rest.size() || (rest[i] != ')' && rest[i] != ']')) return std::nullopt;
        rest = rest.substr(i + 1);
        if (rest.empty()) return std::nullopt;
    }
    if (!rest.empty() && rest.front() == ':') return rest.substr(1);
    constexpr std::string_view kFullWidthColon = "\xEF\xBC\x9A";
    if (rest.substr(0, kFullWidthColon.size()) == kFullWidthColon)
        return rest.substr(kFullWidthColon.size());
    return std::nullopt;
}

std::string subject_key(std::string_view subject) { return subject_key_and_reply(subject).key; }

SubjectKey subject_key_and_reply(std::string_view subject) {
    static constexpr std::string_view kPrefixes[] = {"re", "aw", "antw", "wg",  "fw",  "fwd",
                                                     "sv", "vs", "tr",   "rif", "odp", "r"};
    std::string_view rest = trim_ws(subject);
    bool again = true;
    bool reply = false;
    while (again) {
        again = false;
        for (const auto prefix : kPrefixes) {
            if (auto after = strip_reply_prefix(rest, prefix, false)) {
                rest = trim_leading_ws(*after);
                again = true;
                reply = true;
                break;
            }
        }
    }
    std::string joined;
    for_each_word(rest, [&](std::string_view w) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(w);
    });
    SubjectKey out;
    out.key = fm::text::unicode_lower(joined);
    out.reply = reply;
    return out;
}

}  // namespace fm::mime::threading

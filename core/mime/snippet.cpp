#include "mime/snippet.h"

#include <unicode/uchar.h>

#include <array>

#include "base/text.h"
#include "base/utf8.h"
#include "mime/utf8_internal.h"

namespace fm::mime::text {
namespace {

using namespace std::string_view_literals;

constexpr std::array kDeviceSignatures = {
    "sent from my iphone"sv,        "sent from my ipad"sv,         "sent from my android"sv,
    "sent from my samsung"sv,       "sent from outlook"sv,         "get outlook for"sv,
    "sent from mail for windows"sv, "sent from yahoo mail"sv,      "von meinem iphone gesendet"sv,
    "von meinem ipad gesendet"sv,   "gesendet von meinem"sv,       "gesendet von outlook"sv,
    "von meinem smartphone gesendet"sv, "von meinem samsung"sv,
};

constexpr std::array kSeparators = {
    "-----original message-----"sv,
    "-----urspr\u00FCngliche nachricht-----"sv,
    "-----message d'origine-----"sv,
    "---------- forwarded message"sv,
    "---------- weitergeleitete nachricht"sv,
    "-------- original message --------"sv,
    "-------- urspr\u00FCngliche nachricht --------"sv,
    "-------- weitergeleitete nachricht --------"sv,
    "-------- forwarded message --------"sv,
    "begin forwarded message:"sv,
    "anfang der weitergeleiteten nachricht:"sv,
};

constexpr std::array kSenderHeaders = {"from:"sv, "von:"sv, "de :"sv, "de:"sv,
                                       "da:"sv,   "van:"sv, "fr\u00E5n:"sv, "fra:"sv};
constexpr std::array kFollowingHeaders = {"sent:"sv,  "gesendet:"sv, "date:"sv,    "datum:"sv,
                                          "envoy\u00E9 :"sv, "envoy\u00E9:"sv, "subject:"sv, "betreff:"sv,
                                          "to:"sv,    "an:"sv,       "objet :"sv};
constexpr std::array kAttributionVerbs = {"wrote"sv,         "schrieb"sv, "a \u00E9crit"sv,
                                          "escribi\u00F3"sv, "scrisse"sv, "skrev"sv,
                                          "schreef"sv,       "napisa\u0142"sv};
constexpr std::array kTwoLineOpeners = {"on "sv, "am "sv, "le "sv, "el "sv, "il "sv, "op "sv};

template <std::size_t N>
bool starts_with_any(std::string_view s, const std::array<std::string_view, N>& phrases) {
    for (const auto p : phrases)
        if (s.starts_with(p)) return true;
    return false;
}

bool is_invisible(char32_t c) {
    return c == 0xAD || c == 0x34F || c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 ||
           c == 0xFEFF || c == 0xFFFC;
}

// Every phrase test but the attribution one looks at the start of a line:
// lower-casing its first characters is enough, whatever the line's length.
constexpr std::size_t kPhraseChars = 64;

std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) {
        const auto b = static_cast<unsigned char>(s[i]);
        i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    }
    return s.substr(0, std::min(i, s.size()));
}

// Full lower-casing of the first characters without building an ICU
// string: per code point simple mapping, plus the one unconditional special
// case of the root locale (U+0130 to "i" + U+0307). Final sigma, the other
// special case, cannot change a phrase match: no phrase holds a sigma.
std::string lower_start(std::string_view trimmed) {
    const std::string_view head = first_chars(trimmed, kPhraseChars);
    std::string out;
    out.reserve(head.size() + 4);
    for (std::size_t i = 0; i < head.size();) {
        const auto b = static_cast<unsigned char>(head[i]);
        if (b < 0x80) {
            out.push_back(fm::text::ascii_lower(static_cast<char>(b)));
            ++i;
            continue;
        }
        std::size_t len;
        const char32_t c = detail::next_code_point(head, i, len);
        i += len;
        if (c == 0x130) {
            out.append("i\u0307");
            continue;
        }
        fm::text::append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    }
    return out;
}

std::string lower_trimmed(std::string_view line) { return lower_start(fm::text::trim(line)); }

// Whether a line can begin with any phrase of the tables: they all begin
// with one of these ASCII characters (lower-cased), and no other character
// lower-cases to one of them followed by the rest of a phrase.
bool may_start_phrase(std::string_view t) {
    if (t.empty()) return false;
    switch (fm::text::ascii_lower(t.front())) {
        case 's': case 'g': case 'v': case '-': case 'b': case 'a': case 'f': case 'd':
        case 'o': case 'l': case 'e': case 'i':
            return true;
        default:
            return false;
    }
}

bool all_underscores(std::string_view t) {
    return t.size() >= 10 && t.find_first_not_of('_') == std::string_view::npos;
}

// is_attribution_line on the whole trimmed line, lower-cased only when it
// can be one.
bool attribution(std::string_view trimmed) {
    return trimmed.ends_with(':') && is_attribution_line(fm::text::unicode_lower(trimmed));
}

// Cuts after the 200th character, or before the last space among characters
// 171 to 200; then trailing white space goes.
void cut(std::string& s) {
    std::size_t count = 0, cut_at = std::string::npos, last_space = std::string::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (count == kSnippetChars) {
            cut_at = i;  // after the 200th character
            break;
        }
        ++count;
        if (s[i] == ' ' && count >= 171) last_space = i;
    }
    if (cut_at != std::string::npos) s.resize(last_space != std::string::npos ? last_space : cut_at);
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t len;
        const char32_t c = detail::next_code_point(s, start, len);
        if (start + len != end || !detail::is_white_space(c)) break;
        end = start;
    }
    s.resize(end);
}

}  // namespace

bool is_separator_line(std::string_view lower) {
    if (starts_with_any(lower, kSeparators)) return true;
    if (lower.size() < 10) return false;
    return lower.find_first_not_of('_') == std::string_view::npos;
}

bool is_attribution_line(std::string_view lower) {
    if (!lower.ends_with(':')) return false;
    for (const auto verb : kAttributionVerbs)
        if (lower.find(verb) != std::string_view::npos) return true;
    return false;
}

namespace {

// append_collapsed that stops after `budget` characters: characters past the
// collection limit never reach the cut snippet, and a long line (a flowed
// paragraph) should not cost its whole length.
std::size_t append_bounded(std::string& snippet, std::string_view text, std::size_t budget);

}  // namespace

std::size_t append_collapsed(std::string& snippet, std::string_view text) {
    return append_bounded(snippet, text, SIZE_MAX);
}

namespace {

std::size_t append_bounded(std::string& snippet, std::string_view text, std::size_t budget) {
    std::size_t count = 0;
    bool pending_space = !snippet.empty();
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b > 0x20 && b < 0x7F) {  // a run of visible ASCII goes in one piece
            if (pending_space) {
                snippet.push_back(' ');
                ++count;
                pending_space = false;
                if (count >= budget) break;
            }
            std::size_t j = i + 1;
            const std::size_t room = budget - count;
            while (j < text.size() && j - i < room && static_cast<unsigned char>(text[j]) > 0x20 &&
                   static_cast<unsigned char>(text[j]) < 0x7F)
                ++j;
            snippet.append(text.data() + i, j - i);
            count += j - i;
            i = j;
            if (count >= budget) break;
            continue;
        }
        std::size_t len;
        const char32_t c = detail::next_code_point(text, i, len);
        const std::string_view bytes = text.substr(i, len);
        i += len;
        if (is_invisible(c)) continue;
        if (detail::is_white_space(c)) {
            pending_space = !snippet.empty();
            continue;
        }
        if (pending_space) {
            snippet.push_back(' ');
            ++count;
        }
        if (c == 0xFFFD && len == 1)
            fm::text::append_utf8(snippet, c);
        else
            snippet.append(bytes);
        ++count;
        pending_space = false;
        if (count >= budget) break;
    }
    return count;
}

}  // namespace

namespace {

// Line access for the snippet: a whole list, or lines cut on demand.
struct LineList {
    const std::vector<Line>& lines;
    bool has(std::size_t i) const { return i < lines.size(); }
    const Line& operator[](std::size_t i) const { return lines[i]; }
};

constexpr std::size_t kNoLine = SIZE_MAX;

template <typename Lines>
std::string snippet_of(Lines& lines) {
    std::string snippet;
    snippet.reserve(4 * kSnippetCollectChars);
    std::size_t total = 0;
    auto next_non_blank = [&](std::size_t i) {
        for (std::size_t j = i + 1; lines.has(j); ++j)
            if (!fm::text::trim(lines[j].text).empty()) return j;
        return kNoLine;
    };
    for (std::size_t i = 0; lines.has(i) && total < kSnippetCollectChars;) {
        const Line& line = lines[i];
        if (line.in_signature || is_signature_delimiter(line.text)) break;
        const std::string_view t = fm::text::trim(line.text);
        if (t.empty()) {
            ++i;
            continue;
        }
        const std::string l = may_start_phrase(t) ? lower_start(t) : std::string();
        if (starts_with_any(l, kDeviceSignatures) || is_separator_line(l) || all_underscores(t)) break;
        if (starts_with_any(l, kSenderHeaders)) {
            bool header_block = false;
            for (std::size_t k = i + 1; lines.has(k) && k <= i + 4 && !header_block; ++k)
                header_block = starts_with_any(lower_trimmed(lines[k].text), kFollowingHeaders);
            if (header_block) break;
        }
        if (lines[i].quoted) {
            ++i;
            continue;
        }
        const std::size_t j = next_non_blank(i);
        if (attribution(t) || (t.ends_with(':') && j != kNoLine && lines[j].quoted)) {
            ++i;
            continue;
        }
        if (j != kNoLine && starts_with_any(l, kTwoLineOpeners) &&
            attribution(fm::text::trim(lines[j].text))) {
            i = j + 1;
            continue;
        }
        total += append_bounded(snippet, t, kSnippetCollectChars + 1 - total);
        ++i;
    }
    if (snippet.empty()) {
        total = 0;
        for (std::size_t i = 0; lines.has(i) && total <= kSnippetCollectChars - 1; ++i) {
            const std::string_view t = fm::text::trim(lines[i].text);
            if (t.empty() || is_separator_line(lower_start(t)) || all_underscores(t)) continue;
            total += append_bounded(snippet, t, kSnippetCollectChars + 1 - total);
        }
    }
    cut(snippet);
    return snippet;
}

}  // namespace

std::string build_snippet(const std::vector<Line>& lines) {
    LineList list{lines};
    return snippet_of(list);
}

std::string build_snippet_of_text(std::string_view text) {
    LineSplitter lines(text);
    return snippet_of(lines);
}

std::optional<QuoteHeaderKind> quote_header_kind(std::string_view line) {
    std::string_view rest = line;
    while (!rest.empty()) {  // leading White_Space
        std::size_t len;
        if (!detail::is_white_space(detail::next_code_point(rest, 0, len))) break;
        rest.remove_prefix(len);
    }
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon > 16) return std::nullopt;
    std::string_view name = rest.substr(0, colon);
    const std::string_view trimmed = fm::text::trim(name);
    // Only the end is trimmed: leading white space is gone already.
    name = name.substr(0, static_cast<std::size_t>(trimmed.data() - name.data()) + trimmed.size());
    const std::string lower = fm::text::unicode_lower(name);
    static constexpr std::array kSender = {"de"sv, "da"sv, "von"sv, "van"sv, "from"sv, "fr\u00E5n"sv};
    static constexpr std::array kSent = {"sent"sv,    "envoye"sv,  "envoy\u00E9"sv,  "inviato"sv,
                                         "enviado"sv, "skickat"sv, "gesendet"sv, "verzonden"sv};
    static constexpr std::array kOther = {
        "a"sv,        "to"sv,        "an"sv,       "\u00E0"sv,   "cc"sv,          "bcc"sv,
        "date"sv,     "para"sv,      "objet"sv,    "datum"sv,    "kopie"sv,       "asunto"sv,
        "subject"sv,  "betreff"sv,   "oggetto"sv,  "onderwerp"sv, "priorit\u00E9"sv, "importance"sv,
        "wichtigkeit"sv, "asunto/subject"sv};
    for (const auto s : kSender)
        if (lower == s) return QuoteHeaderKind::Sender;
    for (const auto s : kSent)
        if (lower == s) return QuoteHeaderKind::SentDate;
    for (const auto s : kOther)
        if (lower == s) return QuoteHeaderKind::Other;
    return std::nullopt;
}

}  // namespace fm::mime::text

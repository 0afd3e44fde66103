#include "mime/plain_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "mime/utf8_internal.h"

namespace fm::mime::text {
namespace {

constexpr std::string_view kLineSeparator = "\u2028";

inline bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Calls `line` for each raw line: split at LF, one CR before it removed; a
// text ending in LF has a final empty line, an empty text one empty line.
template <typename F>
void for_each_raw_line(std::string_view text, F&& line) {
    std::size_t start = 0;
    for (;;) {
        const void* lf = start < text.size() ? std::memchr(text.data() + start, '\n', text.size() - start) : nullptr;
        const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) : text.size();
        std::string_view l = text.substr(start, end - start);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        line(l);
        if (!lf) return;
        start = end + 1;
    }
}

// The next position at or after `p` holding "h" or "w" in either case: where
// a link may start. Sixteen bytes at a time where SSE2 is there.
std::size_t next_link_letter(std::string_view s, std::size_t p) {
    const std::size_t n = s.size();
#if defined(__SSE2__)
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i h = _mm_set1_epi8('h');
    const __m128i w = _mm_set1_epi8('w');
    for (; p + 16 <= n; p += 16) {
        const __m128i v =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + p)), case_bit);
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, h), _mm_cmpeq_epi8(v, w)));
        if (hits != 0) return p + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
#endif
    for (; p < n; ++p) {
        const char lower = static_cast<char>(s[p] | 0x20);
        if (lower == 'h' || lower == 'w') return p;
    }
    return n;
}

bool is_link_stop(char32_t c) {
    return detail::is_white_space(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// The length of a link prefix at `p`, or 0.
std::size_t link_prefix(std::string_view s, std::size_t p) {
    const std::string_view rest = s.substr(p);
    if (rest.size() >= 8 && fm::text::iequals(rest.substr(0, 8), "https://")) return 8;
    if (rest.size() >= 7 && fm::text::iequals(rest.substr(0, 7), "http://")) return 7;
    if (rest.size() >= 4 && fm::text::iequals(rest.substr(0, 4), "www.")) return 4;
    return 0;
}

// The link candidate's length at `p` after trimming, or 0 for no link.
std::size_t link_length(std::string_view s, std::size_t p, std::size_t prefix) {
    std::size_t end = p;
    std::size_t open = 0, close = 0;
    while (end < s.size()) {
        const auto b = static_cast<unsigned char>(s[end]);
        if (b < 0x80) {  // ASCII: stops are white space, quotes, angle brackets, backtick
            if (b <= 0x20 || b == '"' || b == '\'' || b == '<' || b == '>' || b == '`') {
                if (b == 0x20 || (b >= 0x09 && b <= 0x0D)) break;
                if (b > 0x20) break;
            }
            if (b == '(') ++open;
            if (b == ')') ++close;
            ++end;
            continue;
        }
        std::size_t len;
        const char32_t c = detail::next_code_point(s, end, len);
        if (is_link_stop(c)) break;
        if (c == '(') ++open;
        if (c == ')') ++close;
        end += len;
    }
    while (end > p) {
        const char c = s[end - 1];
        if (c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?' || c == ']' || c == '}') {
            --end;
        } else if (c == ')' && close > open) {
            --end;
            --close;
        } else {
            break;
        }
    }
    return end - p > prefix ? end - p : 0;
}

class PlainBuilder {
  public:
    PlainBuilder(std::size_t capacity, std::vector<html::LinkRecord>& links)
        : c_(capacity), links_(links) {}

    void line(std::string_view raw) {
        const bool visible_start = !raw.empty() && static_cast<unsigned char>(raw[0]) > 0x20 &&
                                   static_cast<unsigned char>(raw[0]) < 0x7F;
        if (!visible_start && fm::text::trim(raw).empty()) {
            blank_ = true;
            return;
        }
        bool force = false;
        if (!signature_ && is_signature_delimiter(raw)) {
            signature_ = true;
            force = true;
        }
        std::string_view rest = raw;
        const std::uint8_t depth = strip_quote_prefix(rest);
        if (written_ && depth == depth_ && !blank_ && !force) {
            c_.append(kLineSeparator, {});
        } else {
            ParagraphFields f;
            f.quote_depth = depth;
            f.role = signature_ ? 1 : 0;
            c_.pending_block_break = true;
            c_.spaced = blank_;
            c_.start_paragraph(f);
        }
        blank_ = false;
        written_ = true;
        depth_ = depth;
        links(rest);
    }

    CollectedText finish() { return c_.finish(); }

  private:
    void links(std::string_view s) {
        std::size_t plain = 0;
        std::size_t start_ok = 0;  // a link may start here even after a letter
        for (std::size_t p = next_link_letter(s, 0); p < s.size(); p = next_link_letter(s, p)) {
            if (p == start_ok || !is_alnum(s[p - 1])) {
                if (const std::size_t prefix = link_prefix(s, p)) {
                    const std::size_t len = link_length(s, p, prefix);
                    if (len == 0) {
                        p += prefix;
                        continue;
                    }
                    if (p > plain) c_.append(s.substr(plain, p - plain), {});
                    const std::string_view shown = s.substr(p, len);
                    std::string target = fm::text::istarts_with(shown, "www.") ? "http://" + std::string(shown)
                                                                           : std::string(shown);
                    html::LinkRecord record = html::link_record(target);
                    record.text = std::string(shown);
                    links_.push_back(std::move(record));
                    RunStyle style;
                    style.link = static_cast<std::uint32_t>(links_.size() - 1);
                    c_.append(shown, style);
                    p += len;
                    plain = p;
                    start_ok = p;  // a second link may follow at once
                    continue;
                }
            }
            ++p;
        }
        if (s.size() > plain) c_.append(s.substr(plain), {});
    }

    TextCollector c_;
    std::vector<html::LinkRecord>& links_;
    bool blank_ = false;
    bool signature_ = false;
    bool written_ = false;
    std::uint8_t depth_ = 0;
};

}  // namespace

bool is_signature_delimiter(std::string_view l) {
    return l == "--" || l == "-- " || l == "-- \u00A0";
}

std::uint8_t strip_quote_prefix(std::string_view& line) {
    unsigned depth = 0;
    std::size_t p = 0;
    for (;;) {
        std::size_t q = p;
        while (q < line.size() && line[q] == ' ') ++q;
        if (q < line.size() && line[q] == '>') {
            ++depth;
            p = q + 1;
            continue;
        }
        break;
    }
    line.remove_prefix(p);
    if (depth > 0 && !line.empty() && line.front() == ' ') line.remove_prefix(1);
    return static_cast<std::uint8_t>(std::min(depth, 255u));
}

bool LineSplitter::cut_next() {
    if (done_) return false;
    const void* lf = pos_ < text_.size() ? std::memchr(text_.data() + pos_, '\n', text_.size() - pos_) : nullptr;
    const std::size_t end =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data()) : text_.size();
    std::string_view raw = text_.substr(pos_, end - pos_);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (lf == nullptr)
        done_ = true;
    else
        pos_ = end + 1;
    const char first = raw.empty() ? '\0' : raw.front();
    if (first == '-' && is_signature_delimiter(raw)) signature_ = true;
    std::string_view rest = raw;
    const bool quoted = (first == '>' || first == ' ') && strip_quote_prefix(rest) > 0;
    lines_.push_back({rest, quoted, signature_});
    return true;
}

bool LineSplitter::has(std::size_t i) {
    while (lines_.size() <= i)
        if (!cut_next()) return false;
    return true;
}

std::vector<Line> LineSplitter::take_all() {
    lines_.reserve(text_.size() / 48 + 1);
    while (cut_next()) {
    }
    return std::move(lines_);
}

std::vector<Line> split_lines(std::string_view text) { return LineSplitter(text).take_all(); }

CollectedText plain_to_text_record(std::string_view text, std::vector<html::LinkRecord>& links) {
    PlainBuilder b(text.size(), links);
    for_each_raw_line(text, [&](std::string_view raw) { b.line(raw); });
    return b.finish();
}

std::vector<Line> split_line_separators(const TextRecord& record, const BlockRanges& ranges,
                                        std::size_t limit) {
    std::vector<Line> out;
    const std::size_t n = std::min({limit, record.blocks.size(), ranges.size()});
    const std::string_view all = record.text;
    for (std::size_t i = 0; i < n; ++i) {
        const TextBlock& b = record.blocks[i];
        std::string_view rest = all.substr(ranges[i].first, ranges[i].second - ranges[i].first);
        const bool quoted = b.quote_depth != 0 || b.role == 2;
        for (;;) {
            const std::size_t sep = rest.find(kLineSeparator);
            out.push_back({rest.substr(0, sep), quoted, b.role == 1});
            if (sep == std::string_view::npos) break;
            rest.remove_prefix(sep + kLineSeparator.size());
        }
    }
    return out;
}

std::string render_quoted_text(const TextRecord& record, const BlockRanges& ranges, std::size_t limit) {
    std::string out;
    out.reserve(record.text.size() + 16);
    const std::size_t n = std::min({limit, record.blocks.size(), ranges.size()});
    const std::string_view all = record.text;
    for (std::size_t i = 0; i < n; ++i) {
        const TextBlock& b = record.blocks[i];
        if (i > 0) {
            out.push_back('\n');
            if (b.spaced) out.push_back('\n');
        }
        std::string prefix;
        for (unsigned d = 0; d < b.quote_depth; ++d) prefix.append("> ");
        out.append(prefix);
        const std::string_view s = all.substr(ranges[i].first, ranges[i].second - ranges[i].first);
        for (std::size_t k = 0; k < s.size();) {
            if (s.substr(k).starts_with(kLineSeparator)) {
                out.push_back('\n');
                out.append(prefix);
                k += kLineSeparator.size();
            } else if (s.substr(k).starts_with("\uFFFC")) {
                k += 3;
            } else {
                out.push_back(s[k++]);
            }
        }
    }
    std::size_t end = out.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(out[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t len;
        const char32_t c = detail::next_code_point(out, start, len);
        if (start + len != end || !detail::is_white_space(c)) break;
        end = start;
    }
    out.resize(end);
    return out;
}

}  // namespace fm::mime::text

#include "mime/quote.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"
#include "mime/snippet.h"
#include "mime/utf8_internal.h"

namespace fm::mime {

namespace text {

bool is_blank(const quote::QuoteLine& line) {
    return line.object || fm::text::trim(line.text).empty();
}

bool is_break_line(const quote::QuoteLine& line) {
    if (line.role == 1) return false;
    if (is_blank(line)) return true;
    const std::string_view t = fm::text::trim(line.text);
    return t.size() >= 3 && t.find_first_not_of("-=_") == std::string_view::npos;
}

}  // namespace text

namespace quote {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kLineSeparator = "\u2028";

constexpr std::array kVerbs = {"schrieb"sv,  "wrote"sv,    "a \u00E9crit"sv, "a ecrit"sv,  "escribi\u00F3"sv,
                               "escribio"sv, "ha scritto"sv, "schreef"sv,      "skrev"sv,    "escreveu"sv};

constexpr std::array kSeparatorPhrases = {
    "original message"sv,       "mensaje original"sv,         "originalnachricht"sv,
    "message d'origine"sv,      "message d\u2019origine"sv,   "mensagem original"sv,
    "messaggio originale"sv,    "oorspronkelijk bericht"sv,   "ursprungligt meddelande"sv,
    "urspr\u00FCngliche nachricht"sv};

constexpr std::size_t kMaxAttributionBytes = 400;
constexpr std::size_t kMaxHeaderLines = 12;
constexpr std::size_t kSentLabelWithin = 7;

bool contains_quote_sign(std::string_view block) {
    if (block.find(':') != std::string_view::npos) return true;
    return block.size() <= 120 && block.find_first_of("-=_") != std::string_view::npos;
}

// Strips " ", "-", "_" and U+00A0 from both ends.
std::string_view strip_separator(std::string_view s) {
    for (;;) {
        if (!s.empty() && (s.front() == ' ' || s.front() == '-' || s.front() == '_')) {
            s.remove_prefix(1);
        } else if (s.starts_with("\u00A0")) {
            s.remove_prefix(2);
        } else {
            break;
        }
    }
    for (;;) {
        if (!s.empty() && (s.back() == ' ' || s.back() == '-' || s.back() == '_')) {
            s.remove_suffix(1);
        } else if (s.ends_with("\u00A0")) {
            s.remove_suffix(2);
        } else {
            break;
        }
    }
    return s;
}

class Finder {
  public:
    explicit Finder(std::vector<QuoteLine> lines) : lines_(std::move(lines)) {}

    std::optional<QuoteSpan> run() {
        const std::size_t n = lines_.size();
        for (std::size_t i = 0; i < n; ++i) {
            const QuoteLine& l = lines_[i];
            if (l.whole || text::is_blank(l)) continue;
            if (l.quote_depth > 0) return confirm(i, match_attribution(lines_, i), true);
            const bool first_of_block = i == 0 || lines_[i - 1].block != l.block;
            if (l.role == 2 && first_of_block) {
                std::size_t j = i;
                while (j + 1 < n && lines_[j + 1].block == l.block) ++j;
                const std::size_t k = next_non_blank(j);
                if (k < n && lines_[k].quote_depth > 0) return confirm(i, j, true);
            } else if (starts_attribution(l.text)) {
                if (const auto j = match_attribution(lines_, i)) {
                    const std::size_t k = next_non_blank(*j);
                    if (k < n && lines_[k].quote_depth > 0) return confirm(i, *j, true);
                }
            }
            if (const auto end = header_block(i)) return confirm(i, *end, false);
        }
        return std::nullopt;
    }

  private:
    std::size_t next_non_blank(std::size_t after) const {
        std::size_t k = after + 1;
        while (k < lines_.size() && text::is_blank(lines_[k])) ++k;
        return k;
    }

    // The last line of a forwarded header block at line i, none when there
    // is no such block.
    std::optional<std::size_t> header_block(std::size_t i) const {
        const std::size_t n = lines_.size();
        const std::string_view t = fm::text::trim(lines_[i].text);
        bool separator = false;
        std::size_t first = i;
        if (t.size() >= 3 && (t.starts_with("---") || t.starts_with("___"))) {
            const std::string phrase = fm::text::unicode_lower(strip_separator(t));
            if (std::find(kSeparatorPhrases.begin(), kSeparatorPhrases.end(), phrase) != kSeparatorPhrases.end()) {
                first = next_non_blank(i);
                if (first >= n) return std::nullopt;
                separator = true;
            }
        }
        if (text::quote_header_kind(lines_[first].text) != text::QuoteHeaderKind::Sender) return std::nullopt;
        bool sent = false;
        std::size_t accepted = 0, last = first;
        for (std::size_t k = first; k < n && accepted < kMaxHeaderLines; ++k) {
            if (text::is_blank(lines_[k])) continue;
            const auto kind = text::quote_header_kind(lines_[k].text);
            if (kind == text::QuoteHeaderKind::SentDate) {
                if (k - first < kSentLabelWithin) sent = true;
            } else if (!kind) {
                const std::string_view c = fm::text::trim(lines_[k].text);
                const bool address_list = c.size() <= 119 && c.find_first_of("@<") != std::string_view::npos &&
                                          !c.ends_with('.');
                if (!address_list) break;
            }
            ++accepted;
            last = k;
        }
        if (separator || sent) return last;
        return std::nullopt;
    }

    std::uint32_t end_of(std::size_t k) const {
        return utf16_offset(lines_[k]) + text::utf16_length(lines_[k].text);
    }

    bool has_text(const QuoteLine& l) const { return !l.object && !fm::text::trim(l.text).empty(); }

    std::optional<QuoteSpan> confirm(std::size_t i, std::optional<std::size_t> head, bool trailing) const {
        const std::size_t n = lines_.size();
        std::optional<std::size_t> reply;
        for (std::size_t c = i; c-- > 0;) {
            if (!text::is_break_line(lines_[c])) {
                reply = c;
                break;
            }
        }
        if (!reply) return std::nullopt;
        if (trailing) {
            std::vector<bool> marked(n, false);
            if (head)
                for (std::size_t k = i; k <= *head; ++k) marked[k] = true;
            std::size_t last = i;
            for (std::size_t k = n; k-- > 0;) {
                if (lines_[k].quote_depth > 0) {
                    last = k;
                    break;
                }
            }
            last = std::max(last, head ? *head : i);
            for (std::size_t r = i; r <= last && r < n; ++r) {
                if (marked[r] || !starts_attribution(lines_[r].text)) continue;
                const auto end = match_attribution(lines_, r);
                if (!end) continue;
                std::size_t k = *end + 1;
                while (k < n && !has_text(lines_[k])) ++k;
                if (k < n && lines_[k].quote_depth > 0)
                    for (std::size_t m = r; m <= *end; ++m) marked[m] = true;
            }
            for (std::size_t r = i; r < n; ++r) {
                const QuoteLine& l = lines_[r];
                if (!marked[r] && l.quote_depth == 0 && l.role == 0 && !text::is_blank(l) &&
                    !text::is_break_line(l))
                    return std::nullopt;  // the reply goes on below the quote
            }
        }
        QuoteSpan s;
        s.start = end_of(*reply);
        if (head) {
            const std::uint32_t end = end_of(*head);
            s.head_len = end > s.start ? end - s.start : 0;
        }
        s.next_line = utf16_offset(lines_[*reply + 1]);
        s.first_line = utf16_offset(lines_[i]);
        return s;
    }

    std::vector<QuoteLine> lines_;
};

}  // namespace

std::vector<QuoteLine> quote_lines(const text::TextRecord& record, const text::BlockRanges& ranges) {
    const std::size_t n = std::min(record.blocks.size(), ranges.size());
    std::vector<QuoteLine> lines;
    lines.reserve(n + n / 2);
    const std::string_view all = record.text;
    for (std::size_t b = 0; b < n; ++b) {
        const text::TextBlock& blk = record.blocks[b];
        QuoteLine base;
        base.block_text = all.substr(ranges[b].first, ranges[b].second - ranges[b].first);
        base.block_start = blk.start;
        base.block = static_cast<std::uint32_t>(b);
        base.quote_depth = blk.quote_depth;
        base.role = blk.role;
        if (blk.kind == text::BlockKind::Rule) {
            base.object = true;
            lines.push_back(base);
            continue;
        }
        if (blk.quote_depth == 0 && blk.role == 0 && !contains_quote_sign(base.block_text)) {
            base.text = base.block_text;
            base.whole = true;
            lines.push_back(base);
            continue;
        }
        std::size_t from = 0;
        for (;;) {
            const std::size_t sep = base.block_text.find(kLineSeparator, from);
            QuoteLine l = base;
            l.offset = static_cast<std::uint32_t>(from);
            l.text = base.block_text.substr(from, sep == std::string_view::npos ? std::string_view::npos : sep - from);
            lines.push_back(l);
            if (sep == std::string_view::npos) break;
            from = sep + kLineSeparator.size();
        }
    }
    return lines;
}

std::optional<QuoteSpan> find_quote(const text::TextRecord& record, const text::BlockRanges& ranges) {
    return Finder(quote_lines(record, ranges)).run();
}

bool starts_attribution(std::string_view line) {
    while (!line.empty()) {
        std::size_t len;
        if (!detail::is_white_space(detail::next_code_point(line, 0, len))) break;
        line.remove_prefix(len);
    }
    if (line.size() < 3) return false;
    for (const auto w : {"am "sv, "on "sv, "le "sv, "el "sv, "il "sv, "op "sv, "em "sv})
        if (fm::text::istarts_with(line, w)) return true;
    return line.size() >= 4 && fm::text::istarts_with(line, "den ");
}

std::optional<std::size_t> match_attribution(const std::vector<QuoteLine>& lines, std::size_t i) {
    if (i >= lines.size() || !starts_attribution(lines[i].text)) return std::nullopt;
    std::string joined;
    for (std::size_t k = i; k < i + 3 && k < lines.size(); ++k) {
        if (lines[k].block != lines[i].block) return std::nullopt;
        if (!joined.empty()) joined.push_back(' ');
        joined.append(fm::text::trim(lines[k].text));
        if (joined.size() > kMaxAttributionBytes) return std::nullopt;
        if (joined.ends_with(':')) {
            if (k + 1 < lines.size() && lines[k + 1].block == lines[i].block) return std::nullopt;
            const std::string lower = fm::text::unicode_lower(joined);
            for (const auto verb : kVerbs)
                if (lower.find(verb) != std::string::npos) return k;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::uint32_t utf16_offset(std::string_view text, std::size_t byte_position, std::uint32_t base) {
    return base + text::utf16_length(text.substr(0, byte_position));
}

namespace {

constexpr std::array kRunSeparators = {
    "-----original message"sv,          "----- original message"sv,
    "-------- original message"sv,      "-----urspr\u00FCngliche nachricht"sv,
    "----- urspr\u00FCngliche nachricht"sv, "-------- urspr\u00FCngliche nachricht"sv,
    "-----forwarded message"sv,         "---------- forwarded message"sv,
    "-------- forwarded message"sv,     "---------- weitergeleitete nachricht"sv,
    "-------- weitergeleitete nachricht"sv, "begin forwarded message"sv,
    "anfang der weitergeleiteten"sv};

// The first `n` characters of `s`.
std::string_view first_chars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) {
        std::size_t len;
        detail::next_code_point(s, i, len);
        i += len;
    }
    return s.substr(0, i);
}

bool starts_quote(std::string_view run) {
    const std::string_view t = fm::text::trim(run);
    if (t.empty()) return false;
    const std::string head = fm::text::unicode_lower(first_chars(t, 60));
    if (head.size() > 20)
        for (const auto sep : kRunSeparators)
            if (head.starts_with(sep)) return true;
    const std::string l = fm::text::unicode_lower(t);
    if (l.size() <= 2 || !l.ends_with(':') || l.find_first_of("0123456789") == std::string::npos) return false;
    return (l.starts_with("on ") && l.find(" wrote") != std::string::npos) ||
           (l.starts_with("am ") && l.find(" schrieb") != std::string::npos) ||
           (l.starts_with("le ") && l.find(" a \u00E9crit") != std::string::npos);
}

}  // namespace

void flush_text_run(QuoteConverterState& state) {
    if (state.pending.empty()) return;
    const std::string run = std::exchange(state.pending, std::string());
    if (state.quote_found || state.skipping) return;
    if (!state.no_detection && starts_quote(run)) {
        state.quote_found = true;
        return;
    }
    std::size_t i = 0;
    for (std::size_t at; (at = run.find_first_of("&<>\xC2", i)) != std::string::npos;) {
        state.output.append(run, i, at - i);
        switch (run[at]) {
            case '&':
                state.output.append("&amp;");
                i = at + 1;
                break;
            case '<':
                state.output.append("&lt;");
                i = at + 1;
                break;
            case '>':
                state.output.append("&gt;");
                i = at + 1;
                break;
            default:
                if (at + 1 < run.size() && run[at + 1] == '\xA0') {
                    state.output.append("&nbsp;");
                    i = at + 2;
                } else {
                    state.output.push_back(run[at]);
                    i = at + 1;
                }
                break;
        }
    }
    state.output.append(run, i, std::string::npos);
}

std::uint32_t utf16_offset(const QuoteLine& line) {
    return line.block_start + text::utf16_length(line.block_text.substr(0, line.offset));
}

}  // namespace quote
}  // namespace fm::mime

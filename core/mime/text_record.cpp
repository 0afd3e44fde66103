#include "mime/text_record.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "mime/utf8_internal.h"

namespace fm::mime::text {
namespace {

constexpr std::string_view kLineSeparator = "\u2028";
constexpr std::uint16_t kUnsizedText = 150;  // 15 px, the default body size

inline bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool same_style(const TextRun& r, const RunStyle& s) {
    return r.styles == s.styles && r.link == s.link && r.color == s.color && r.size == s.size;
}

}  // namespace

std::uint32_t utf16_length(std::string_view utf8) {
    std::uint32_t n = 0;
    std::size_t i = 0;
    // ASCII eight bytes at a time.
    for (; i + 8 <= utf8.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, utf8.data() + i, 8);
        if ((w & 0x8080808080808080ULL) != 0) break;
        n += 8;
    }
    for (const char ch : utf8.substr(i)) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b & 0xC0) != 0x80) ++n;
        if (b >= 0xF0) ++n;  // a supplementary character is a surrogate pair
    }
    return n;
}

void add_link_text(std::string& link_text, std::string_view collected) {
    for (std::size_t i = 0; i < collected.size();) {
        std::size_t len;
        const char32_t c = detail::next_code_point(collected, i, len);
        const std::string_view bytes = collected.substr(i, len);
        i += len;
        if (c == 0xFFFC) continue;
        if (c == 0xA0 || c == 0x2028 || (c < 0x80 && is_ascii_space(static_cast<char>(c)))) {
            if (!link_text.empty() && link_text.back() != ' ') link_text.push_back(' ');
            continue;
        }
        link_text.append(bytes);
    }
}

void TextCollector::start_paragraph(const ParagraphFields& f) {
    if (!needs_paragraph()) return;
    close_paragraph();
    if (!blocks.empty()) {
        text.push_back('\n');
        last_break = position;
        ++position;
    }
    OpenBlock o;
    TextBlock& b = o.block;
    std::optional<PendingItem> item = std::exchange(pending_item, std::nullopt);
    if (item) {
        b.kind = BlockKind::ListItem;
        b.level_or_ordered = item->ordered ? 1 : 0;
        b.number = item->number;
    } else if (f.heading != 0) {
        b.kind = BlockKind::Heading;
        b.level_or_ordered = f.heading;
    } else if (f.preformatted != 0) {
        b.kind = BlockKind::Preformatted;
    }
    b.role = f.role != 0 ? f.role : (f.quote_container != 0 && f.quote_depth == 0 ? 2 : 0);
    b.quote_depth = f.quote_depth;
    b.indent = f.list_depth;
    b.align = f.align;
    b.spaced = spaced ? 1 : 0;
    b.start = position;
    o.start_byte = text.size();
    o.capture = f.capture;
    open_ = std::move(o);
    has_content = pending_block_break = spaced = pending_space = false;
    if (item) {
        RunStyle marker;
        marker.styles = kStyleListMarker;
        append(item->ordered ? std::to_string(item->number) + ".\t" : std::string("\u2022\t"), marker);
    }
}

void TextCollector::close_paragraph() {
    if (!open_) return;
    open_->block.len = position - open_->block.start;
    blocks.push_back(open_->block);
    block_ranges.emplace_back(open_->start_byte, text.size());
    block_captures.push_back(open_->capture);
    open_.reset();
}

void TextCollector::add_rule() {
    close_paragraph();
    if (!blocks.empty()) {
        text.push_back('\n');
        last_break = position;
        ++position;
    }
    TextBlock b;
    b.kind = BlockKind::Rule;
    b.start = position;
    b.spaced = 1;
    blocks.push_back(b);
    block_ranges.emplace_back(text.size(), text.size());
    block_captures.emplace_back();
    pending_block_break = true;
    spaced = true;
}

void TextCollector::flush_line_breaks(const RunStyle& style) {
    if (pending_breaks == 0) return;
    std::string breaks;
    for (std::uint32_t i = 0; i < pending_breaks; ++i) breaks.append(kLineSeparator);
    pending_breaks = 0;
    append(breaks, style);
}

void TextCollector::append(std::string_view utf8, const RunStyle& style,
                           std::optional<std::uint32_t> attachment) {
    const std::uint32_t at = position;
    text.append(utf8);
    position += utf16_length(utf8);
    has_content = true;
    if (!runs.empty() && !attachment) {
        TextRun& last = runs.back();
        const std::uint32_t end = last.start + last.len;
        if (!last.attachment && same_style(last, style) &&
            (end == at || (last_break && *last_break + 1 == at && end + 1 == at))) {
            last.len = position - last.start;
            return;
        }
    }
    TextRun r;
    r.link = style.link;
    r.color = style.color;
    r.size = style.size;
    r.styles = style.styles;
    r.attachment = attachment;
    r.start = at;
    r.len = position - at;
    runs.push_back(r);
}

std::string TextCollector::collect_text(std::string_view utf8, const ParagraphFields& fields,
                                        const RunStyle& style) {
    std::string collected;
    if (fields.preformatted != 0) {
        std::string t;
        t.reserve(utf8.size());
        for (const char c : utf8) {
            if (c == '\r') continue;
            if (c == '\n')
                t.append(kLineSeparator);
            else
                t.push_back(c);
        }
        if (t.empty()) return collected;
        start_paragraph(fields);
        const std::size_t before = text.size();
        flush_line_breaks(style);
        append(t, style);
        return text.substr(before);
    }
    const std::size_t before = text.size();
    std::string word;
    auto append_word = [&] {
        if (word.empty()) return;
        append(word, style);
        word.clear();
    };
    for (const char c : utf8) {
        if (is_ascii_space(c)) {
            append_word();
            if (open_ && !pending_block_break && has_content && !pending_space) {
                pending_space = true;
                pending_space_style = style;
            }
            continue;
        }
        if (needs_paragraph()) {
            append_word();
            start_paragraph(fields);
        }
        if (pending_breaks == 0) {
            if (pending_space) {
                pending_space = false;
                if (pending_space_style == style) {
                    word.push_back(' ');
                } else {
                    append_word();
                    append(" ", pending_space_style);
                }
            }
        } else {
            append_word();
            flush_line_breaks(style);
            pending_space = false;
        }
        word.push_back(c);
    }
    append_word();
    collected = text.substr(before);
    return collected;
}

bool TextCollector::block_is_blank(std::size_t i) const {
    const TextBlock& b = blocks[i];
    if (b.kind == BlockKind::Rule) return true;
    if (b.kind != BlockKind::Paragraph) return false;
    const std::string_view bytes =
        std::string_view(text).substr(block_ranges[i].first, block_ranges[i].second - block_ranges[i].first);
    for (std::size_t k = 0; k < bytes.size();) {
        std::size_t len;
        const char32_t c = detail::next_code_point(bytes, k, len);
        k += len;
        if (c == 0x2028 || c == 0xA0 || (c < 0x80 && is_ascii_space(static_cast<char>(c)))) continue;
        return false;
    }
    return true;
}

bool TextCollector::block_has_visible_text(std::size_t i) const {
    const std::string_view bytes =
        std::string_view(text).substr(block_ranges[i].first, block_ranges[i].second - block_ranges[i].first);
    for (std::size_t k = 0; k < bytes.size();) {
        std::size_t len;
        const char32_t c = detail::next_code_point(bytes, k, len);
        k += len;
        if (!detail::is_white_space(c) && c != 0x2028) return true;
    }
    return false;
}

// A run of blank paragraphs between two others takes at least the smaller
// quote depth of its neighbours, so an empty line inside a quote stays in it.
void TextCollector::fix_blank_quote_depths() {
    const std::size_t n = blocks.size();
    for (std::size_t i = 0; i < n;) {
        if (!block_is_blank(i)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && block_is_blank(j)) ++j;
        if (i > 0 && j < n) {
            const std::uint8_t depth = std::min(blocks[i - 1].quote_depth, blocks[j].quote_depth);
            for (std::size_t k = i; k < j; ++k) blocks[k].quote_depth = std::max(blocks[k].quote_depth, depth);
        }
        i = j;
    }
}

void TextCollector::relative_sizes() {
    if (std::none_of(runs.begin(), runs.end(), [](const TextRun& r) { return r.size.has_value(); })) return;
    // Weight of each size: the text positions it covers in body paragraphs.
    std::map<std::uint16_t, std::uint64_t> weight;
    std::vector<std::size_t> body;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const TextBlock& b = blocks[i];
        if (b.role == 0 && (b.kind == BlockKind::Paragraph || b.kind == BlockKind::ListItem) &&
            block_has_visible_text(i))
            body.push_back(i);
    }
    std::size_t first = 0;
    for (const TextRun& r : runs) {
        if (r.attachment || (r.styles & kStyleListMarker) != 0) continue;
        const std::uint32_t rs = r.start, re = r.start + r.len;
        while (first < body.size() && blocks[body[first]].start + blocks[body[first]].len <= rs) ++first;
        for (std::size_t k = first; k < body.size(); ++k) {
            const TextBlock& b = blocks[body[k]];
            if (b.start >= re) break;
            const std::uint32_t lo = std::max(rs, b.start), hi = std::min(re, b.start + b.len);
            if (hi > lo) weight[r.size.value_or(kUnsizedText)] += hi - lo;
        }
    }
    std::uint16_t body_size = kUnsizedText;
    std::uint64_t best = 0;
    bool found = false;
    for (const TextRun& r : runs) {  // ties: nearer 150, then the one met later
        const std::uint16_t s = r.size.value_or(kUnsizedText);
        const auto it = weight.find(s);
        if (it == weight.end()) continue;
        const auto dist = [](std::uint16_t v) { return v > kUnsizedText ? v - kUnsizedText : kUnsizedText - v; };
        if (!found || it->second > best || (it->second == best && dist(s) <= dist(body_size))) {
            body_size = s;
            best = it->second;
            found = true;
        }
    }
    // Zero-sized text (hidden preheaders) can outweigh the rest of a hostile
    // message; it is no reference size, and would divide by zero.
    if (body_size == 0) body_size = kUnsizedText;
    for (TextRun& r : runs) {
        if (!r.size) continue;
        const std::uint32_t scaled = (std::uint32_t{*r.size} * 100 + body_size / 2) / body_size;
        if (scaled >= 93 && scaled <= 107)
            r.size.reset();
        else
            r.size = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(scaled, 55, 240));
    }
}

void TextCollector::merge_runs() {
    std::vector<TextRun> merged;
    merged.reserve(runs.size());
    for (const TextRun& r : runs) {
        if (!merged.empty()) {
            TextRun& last = merged.back();
            if (!last.attachment && !r.attachment && last.link == r.link && last.color == r.color &&
                last.size == r.size && last.styles == r.styles && last.start + last.len == r.start) {
                last.len += r.len;
                continue;
            }
        }
        merged.push_back(r);
    }
    runs = std::move(merged);
}

CollectedText TextCollector::finish() {
    close_paragraph();
    fix_blank_quote_depths();
    relative_sizes();
    merge_runs();
    CollectedText out;
    out.record.text = std::move(text);
    out.record.runs = std::move(runs);
    out.record.blocks = std::move(blocks);
    out.record.attachments = std::move(attachments);
    out.block_ranges = std::move(block_ranges);
    out.block_captures = std::move(block_captures);
    return out;
}

}  // namespace fm::mime::text

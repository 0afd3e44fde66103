// Start tags read without a parser, reference keys, cid: images inlined as
// data: addresses, and the entities this program writes.
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/base64.h"
#include "base/text.h"
#include "base/utf8.h"
#include "mime/extract.h"
#include "mime/html.h"
#include "mime/message.h"
#include "mime/utf8_internal.h"

namespace fm::mime::html {
namespace {

inline bool is_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
inline bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string normalize_reference(std::string_view reference) {
    std::string out = detail::percent_decode_utf8(text::trim(reference));
    for (char& c : out) c = text::ascii_lower(c);
    return out;
}

namespace {

// What one pass of scans over the same text has learnt, so that hostile
// markup (a run of "<a b" without any ">") cannot make every "<" read to the
// end again. Where a scan goes from the top of the attribute loop depends on
// that position alone, so a position from which one scan failed fails every
// later scan too; and every name starting inside one run of name characters
// ends where that run ends.
struct ScanMemo {
    std::vector<bool> failed_from;  // attribute-loop positions that lead to no tag
    std::uint64_t run_start = 0;
    std::uint64_t run_end = 0;  // the last name run read: [run_start, run_end)
    std::vector<std::uint64_t> visited;  // the current scan's loop positions
};

StartTagScan scan_tag(std::string_view text, std::uint64_t position, std::uint64_t bound,
                      ScanMemo* memo) {
    StartTagScan r;
    const std::uint64_t n = std::min<std::uint64_t>(bound, text.size());
    std::uint64_t q = position + 1;
    if (position >= n || text[position] != '<') return r;
    if (q < n && text[q] == '/') {
        r.closing = true;
        ++q;
    }
    if (q >= n || !is_alpha(text[q])) return r;
    const std::uint64_t name_start = q;
    if (memo && memo->run_start <= q && q < memo->run_end) {
        q = memo->run_end;
    } else {
        while (q < n && !is_space(text[q]) && text[q] != '/' && text[q] != '>') ++q;
        if (memo) {
            memo->run_start = name_start;
            memo->run_end = q;
        }
    }
    const std::string_view name = text.substr(name_start, q - name_start);
    if (memo) memo->visited.clear();
    const auto fail = [&] {
        if (memo) {
            if (memo->failed_from.empty()) memo->failed_from.resize(n + 1);
            for (const std::uint64_t v : memo->visited) memo->failed_from[v] = true;
        }
        return StartTagScan{};
    };
    for (;;) {
        if (memo) {
            if (!memo->failed_from.empty() && memo->failed_from[q]) return fail();
            memo->visited.push_back(q);
        }
        while (q < n && (is_space(text[q]) || text[q] == '/')) ++q;
        if (q >= n) return fail();
        if (text[q] == '>') {
            r.end = q + 1;
            break;
        }
        const std::uint64_t attr_start = q;
        while (q < n && !is_space(text[q]) && text[q] != '/' && text[q] != '>' && text[q] != '=') ++q;
        const std::string_view attr = text.substr(attr_start, q - attr_start);
        std::uint64_t p = q;
        while (p < n && is_space(text[p])) ++p;
        if (p >= n || text[p] != '=') continue;  // no value; q stays after the name
        ++p;
        while (p < n && is_space(text[p])) ++p;
        if (p >= n) return fail();
        std::uint64_t value_start, value_end;
        if (text[p] == '"' || text[p] == '\'') {
            const void* close = std::memchr(text.data() + p + 1, text[p], n - p - 1);
            if (close == nullptr) return fail();
            value_start = p + 1;
            value_end = static_cast<std::uint64_t>(static_cast<const char*>(close) - text.data());
            q = value_end + 1;
        } else {
            value_start = p;
            while (p < n && !is_space(text[p]) && text[p] != '>') ++p;
            value_end = p;
            q = p;
        }
        if (!r.src && text::iequals(attr, "src")) {
            const std::string_view value = text.substr(value_start, value_end - value_start);
            if (detail::is_well_formed_utf8(value)) {
                r.src = value;
                r.src_start = value_start;
            }
        }
    }
    r.name = name;
    r.kind = !r.closing && text::iequals(name, "img") ? StartTagScan::kImgStartTag
                                                       : StartTagScan::kOtherTag;
    return r;
}

}  // namespace

StartTagScan scan_start_tag(std::string_view text, std::uint64_t position, std::uint64_t bound) {
    return scan_tag(text, position, bound, nullptr);
}

std::optional<std::size_t> find_start_tag(std::string_view html, std::string_view pattern) {
    std::size_t limit = html.size();
    if (limit > kStartTagSearchBytes) {
        limit = kStartTagSearchBytes;
        while (limit > 0 && (static_cast<unsigned char>(html[limit]) & 0xC0) == 0x80) --limit;
    }
    for (std::size_t p = 0; p < limit;) {
        const void* lt = std::memchr(html.data() + p, '<', limit - p);
        if (lt == nullptr) return std::nullopt;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lt) - html.data());
        const std::size_t after = at + pattern.size();
        if (after < html.size() && text::iequals(html.substr(at, pattern.size()), pattern)) {
            const char c = html[after];
            if (is_space(c) || c == '/' || c == '>') return at;
        }
        p = at + 1;
    }
    return std::nullopt;
}

namespace {

bool contains_cid(std::string_view html) {
    for (std::size_t i = 0; i + 4 <= html.size();) {
        const void* colon = std::memchr(html.data() + i + 3, ':', html.size() - i - 3);
        if (colon == nullptr) return false;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(colon) - html.data());
        if (text::iequals(html.substr(at - 3, 3), "cid")) return true;
        i = at - 2;
    }
    return false;
}

}  // namespace

MaybeRewritten inline_cid_images(std::string_view html, std::span<const InlinePart> parts) {
    if (html.size() < 4 || parts.empty() || !contains_cid(html)) return MaybeRewritten::unchanged(html);
    std::unordered_map<std::string, const InlinePart*, KeyedHash, std::equal_to<>> by_key;
    for (const InlinePart& part : parts) {
        std::string key = normalize_reference(part.content_id);
        if (!key.empty()) by_key.try_emplace(std::move(key), &part);
    }
    std::uint64_t budget = message::kInlineImageBudget;
    std::optional<std::string> out;
    std::size_t copied = 0;
    ScanMemo memo;
    for (std::size_t p = 0; p < html.size();) {
        const void* lt = std::memchr(html.data() + p, '<', html.size() - p);
        if (lt == nullptr) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lt) - html.data());
        const StartTagScan tag = scan_tag(html, at, html.size(), &memo);
        if (tag.kind == StartTagScan::kNoTag) {
            p = at + 1;
            continue;
        }
        p = tag.end;
        if (tag.kind != StartTagScan::kImgStartTag || !tag.src) continue;
        const MaybeRewritten value = decode_entities(text::trim(*tag.src));
        const std::string_view v = value.view();
        if (v.size() < 4 || !text::istarts_with(v, "cid:")) continue;
        const auto found = by_key.find(normalize_reference(v.substr(4)));
        if (found == by_key.end()) continue;
        const InlinePart& part = *found->second;
        const std::size_t slash = part.content_type.find('/');
        const extract::DeclaredType declared{
            part.content_type.substr(0, slash),
            slash == std::string_view::npos ? std::string_view() : part.content_type.substr(slash + 1)};
        const auto media_type = extract::image_media_type(declared, part.data);
        if (!media_type || part.data.size() > budget) continue;
        budget -= part.data.size();
        if (!out) {
            out.emplace();
            out->reserve(html.size() + part.data.size() * 4 / 3 + 64);
        }
        out->append(html.substr(copied, tag.src_start - copied));
        out->append("data:");
        out->append(*media_type);
        out->append(";base64,");
        base64::encode_append(*out, part.data);
        copied = tag.src_start + tag.src->size();
    }
    if (!out) return MaybeRewritten::unchanged(html);
    out->append(html.substr(copied));
    return MaybeRewritten::rewritten(std::move(*out));
}

MaybeRewritten decode_entities(std::string_view text) {
    bool has_amp;
    if (text.size() <= 15) {
        has_amp = false;
        for (const char c : text) has_amp = has_amp || c == '&';
    } else {
        has_amp = std::memchr(text.data(), '&', text.size()) != nullptr;
    }
    if (!has_amp) return MaybeRewritten::unchanged(text);
    std::string s(text);
    auto replace_all = [&s](std::string_view from, std::string_view to) {
        std::string out;
        out.reserve(s.size());
        std::size_t i = 0;
        for (std::size_t at; (at = s.find(from, i)) != std::string::npos; i = at + from.size()) {
            out.append(s, i, at - i);
            out.append(to);
        }
        if (i == 0) return;
        out.append(s, i, std::string::npos);
        s = std::move(out);
    };
    replace_all("&quot;", "\"");
    replace_all("&lt;", "<");
    replace_all("&gt;", ">");
    replace_all("&nbsp;", "\u00A0");
    replace_all("&amp;", "&");
    return MaybeRewritten::rewritten(std::move(s));
}

}  // namespace fm::mime::html

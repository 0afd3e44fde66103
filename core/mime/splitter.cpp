#include "mime/splitter.h"

#include <cstring>

#include "base/text.h"
#include "mime/decode.h"

namespace fm::mime {
namespace {

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool all_ascii_space(std::string_view s) {
    for (char c : s)
        if (!is_ascii_space(c)) return false;
    return true;
}

using fm::text::iequals;

// The line starting at `pos` including its LF (the last may lack one).
std::string_view line_at(std::string_view s, std::size_t pos) {
    const void* lf = std::memchr(s.data() + pos, '\n', s.size() - pos);
    const std::size_t end =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - s.data()) + 1 : s.size();
    return s.substr(pos, end - pos);
}

enum class Delimiter { None, Open, Close };

Delimiter classify(std::string_view line, std::string_view boundary) {
    if (line.size() < boundary.size() + 2 || line[0] != '-' || line[1] != '-')
        return Delimiter::None;
    if (line.compare(2, boundary.size(), boundary) != 0) return Delimiter::None;
    const std::string_view rest = line.substr(boundary.size() + 2);
    if (rest.size() >= 2 && rest[0] == '-' && rest[1] == '-' && all_ascii_space(rest.substr(2)))
        return Delimiter::Close;
    if (all_ascii_space(rest)) return Delimiter::Open;
    return Delimiter::None;
}

// Appends the logical header lines (continuations joined with one space) to
// the callback, one at a time, without copying lines that need no joining.
template <typename F>
void for_each_logical_line(std::string_view header, F&& f) {
    std::string joined;
    bool have = false;
    std::string_view current;
    bool current_joined = false;
    auto flush = [&] {
        if (have) f(current_joined ? std::string_view(joined) : current);
        have = false;
    };
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::string_view line = line_at(header, pos);
        pos += line.size();
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (!have) continue;  // a continuation before any field
            std::size_t k = 0;
            while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
            if (!current_joined) {
                joined.assign(current);
                current_joined = true;
            }
            joined.push_back(' ');
            joined.append(line.substr(k));
            continue;
        }
        flush();
        current = line;
        current_joined = false;
        have = true;
    }
    flush();
}

// A field's name runs to its colon with no white space in it; blanks may
// stand between the name and the colon (the obsolete syntax).
bool is_field_line(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] != ':' && !is_ascii_space(line[i])) ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i < line.size() && line[i] == ':';
}

std::string_view strip_quotes(std::string_view v) {
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

HeaderBlock split_header_block(std::string_view entity) {
    std::size_t pos = 0;
    while (pos < entity.size()) {
        const std::string_view line = line_at(entity, pos);
        if (line == "\n" || line == "\r\n") {
            const std::size_t body = pos + line.size();
            return {entity.substr(0, pos), entity.substr(body), body};
        }
        // Senders that forget the blank line put the body (Base64 data, a
        // sentence) straight after the last field; every mail reader shows it
        // as the body, so the first line that cannot be a field starts it.
        // Continuations stay header, and so does an mbox "From " line on top.
        const bool header_line = line[0] == ' ' || line[0] == '\t' || is_field_line(line) ||
                                 (pos == 0 && line.starts_with("From "));
        if (!header_line) return {entity.substr(0, pos), entity.substr(pos), pos};
        pos += line.size();
    }
    return {entity, std::string_view(), entity.size()};
}

std::optional<std::vector<PartSpan>> split_multipart(std::string_view body,
                                                     std::string_view boundary) {
    std::vector<PartSpan> spans;
    bool seen = false;
    std::size_t part_start = 0;
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::string_view line = line_at(body, pos);
        const Delimiter d = line[0] == '-' ? classify(line, boundary) : Delimiter::None;
        if (d != Delimiter::None) {
            if (seen) {
                std::size_t end = pos;
                if (end > part_start && body[end - 1] == '\n') {
                    --end;
                    if (end > part_start && body[end - 1] == '\r') --end;
                }
                spans.push_back({part_start, end - part_start});
            }
            seen = true;
            if (d == Delimiter::Close || spans.size() == kMaxPartsPerMultipart) return spans;
            part_start = pos + line.size();
        }
        pos += line.size();
    }
    if (!seen) return std::nullopt;
    spans.push_back({part_start, body.size() - part_start});
    return spans;
}

namespace extract {

PartHeaders parse_part_headers(std::string_view header_block) {
    PartHeaders out;
    for_each_logical_line(header_block, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view name = text::trim(line.substr(0, colon));
        const std::string_view value = line.substr(colon + 1);
        if (iequals(name, "Content-Type")) {
            if (!out.media_type.empty()) return;
            const std::size_t semi = value.find(';');
            out.media_type = text::ascii_lower(utf8_lossy(text::trim(value.substr(0, semi))));
            if (semi == std::string_view::npos) return;
            std::string_view rest = value.substr(semi + 1);
            while (true) {
                const std::size_t next = rest.find(';');
                const std::string_view piece = rest.substr(0, next);
                const std::size_t eq = piece.find('=');
                if (eq != std::string_view::npos &&
                    iequals(text::trim(piece.substr(0, eq)), "boundary")) {
                    const std::string_view v = strip_quotes(text::trim(piece.substr(eq + 1)));
                    if (!v.empty()) out.boundary = utf8_lossy(v);
                }
                if (next == std::string_view::npos) break;
                rest = rest.substr(next + 1);
            }
        } else if (iequals(name, "Content-Transfer-Encoding")) {
            if (out.transfer_encoding.empty())
                out.transfer_encoding = text::ascii_lower(utf8_lossy(text::trim(value)));
        }
    });
    return out;
}

}  // namespace extract
}  // namespace fm::mime

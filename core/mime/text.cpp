#include "mime/text.h"

#include <optional>

#include "base/text.h"
#include "mime/decode.h"
#include "mime/utf8_internal.h"
#include "url/percent_encoding.h"

namespace fm::mime::text {
namespace {

using fm::text::iequals;

}  // namespace

bool is_plain_text(const Part& part) {
    if (!part.content_type) return true;
    const ContentType& ct = *part.content_type;
    if (!iequals(ct.type, "text")) return false;
    return !ct.subtype || ct.subtype->empty() || iequals(*ct.subtype, "plain");
}

void write_flowed_line(std::string& out, std::size_t depth, std::string_view line) {
    out.append(depth, '>');
    if (depth > 0 && !line.empty()) out.push_back(' ');
    out.append(line);
    out.push_back('\n');
}

std::string unflow(std::string_view text, bool delsp) {
    const bool ends_with_lf = !text.empty() && text.back() == '\n';
    if (ends_with_lf) {
        text.remove_suffix(1);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    }
    std::string out;
    out.reserve(text.size() + 1);
    std::optional<std::size_t> para_depth;
    std::string para;
    std::size_t pos = 0;
    while (true) {
        const std::size_t lf = text.find('\n', pos);
        std::string_view line = text.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t depth = 0;
        while (depth < line.size() && line[depth] == '>') ++depth;
        std::string_view content = line.substr(depth);
        if (!content.empty() && content.front() == ' ') content.remove_prefix(1);
        const bool flowed = !content.empty() && content != "-- " && line.back() == ' ';
        if (content.empty()) {
            if (para_depth && *para_depth == depth) {
                write_flowed_line(out, depth, para);
                para_depth.reset();
                para.clear();
            } else {
                if (para_depth) {
                    write_flowed_line(out, *para_depth, para);
                    para_depth.reset();
                    para.clear();
                }
                write_flowed_line(out, depth, "");
            }
        } else {
            if (para_depth && *para_depth != depth) {
                write_flowed_line(out, *para_depth, para);
                para.clear();
                para_depth.reset();
            }
            para_depth = depth;
            para.append(content);
            if (flowed) {
                if (delsp) para.pop_back();
            } else {
                write_flowed_line(out, depth, para);
                para.clear();
                para_depth.reset();
            }
        }
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
    }
    if (para_depth) write_flowed_line(out, *para_depth, para);
    if (!ends_with_lf && !out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string normalize_part_text(const Part& part, std::string_view text) {
    if (part.content_type) {
        const std::string* format = part.content_type->parameter("format");
        if (format && iequals(*format, "flowed")) {
            const std::string* delsp = part.content_type->parameter("delsp");
            return unflow(text, delsp && iequals(*delsp, "yes"));
        }
    }
    if (text.find('\r') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

std::vector<std::string> split_percent_decoded(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t sep = text.find(separator, start);
        const std::string_view piece =
            text.substr(start, sep == std::string_view::npos ? sep : sep - start);
        out.push_back(utf8_lossy(url::percent_decode(piece)));
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    return out;
}

}  // namespace fm::mime::text

#include "mime/compose.h"

#include <algorithm>
#include <variant>

#include "base/base64.h"
#include "base/text.h"
#include "mime/extract.h"
#include "mime/parser.h"
#include "mime/utf8_internal.h"
#include "url/host.h"

namespace fm::mime::compose {
namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::size_t kFoldColumn = 78;
constexpr std::size_t kEncodedWordBytes = 42;
constexpr std::size_t kFilenameSegment = 48;
constexpr std::size_t kMaxQuotedName = 199;
constexpr std::size_t kMaxQuotedFilename = 59;
constexpr std::size_t kMaxMessageIdLength = 900;

constexpr char kHexUpper[] = "0123456789ABCDEF";

bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_token_char(char c) {
    return is_alnum(c) || std::string_view("!#$&+-.^_").find(c) != std::string_view::npos;
}

bool printable_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
}

void encode_qp_line(std::string& out, std::string_view line) {
    std::size_t col = 0;
    const bool from = line.substr(0, 5) == "From ";
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        bool encode;
        if (i == 0) {
            if (c == '.' || c == '=')
                encode = true;
            else if (c == ' ' || c == '\t')
                encode = line.size() == 1;
            else if (c == 'F')
                encode = from;
            else
                encode = !(c >= '!' && c <= '~');
        } else if (c == '=') {
            encode = true;
        } else if (c == ' ' || c == '\t') {
            encode = last;
        } else {
            encode = !(c >= '!' && c <= '~');
        }
        const std::size_t token = encode ? 3 : 1;
        if (i > 0 && col + token > (last ? 76u : 75u)) {
            out += "=\r\n";
            col = 0;
        }
        if (encode) {
            out.push_back('=');
            out.push_back(kHexUpper[c >> 4]);
            out.push_back(kHexUpper[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
        col += token;
    }
}

void rfc2231_encode(std::string_view name, std::vector<std::string>& segments) {
    std::string current;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t len;
        detail::next_code_point(name, i, len);
        std::string piece;
        for (std::size_t k = i; k < i + len; ++k) {
            const char c = name[k];
            if (is_alnum(c) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos) {
                piece.push_back(c);
            } else {
                const auto u = static_cast<unsigned char>(c);
                piece.push_back('%');
                piece.push_back(kHexUpper[u >> 4]);
                piece.push_back(kHexUpper[u & 0xF]);
            }
        }
        if (!current.empty() && current.size() + piece.size() > kFilenameSegment) {
            segments.push_back(std::move(current));
            current.clear();
        }
        current += piece;
        i += len;
    }
    if (!current.empty()) segments.push_back(std::move(current));
}

void drop_trailing_semicolon(std::vector<std::string>& words) {
    if (!words.empty() && !words.back().empty() && words.back().back() == ';')
        words.back().pop_back();
}

bool is_atext(char c) {
    return is_alnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool local_char_allowed(char32_t c) {
    if (c < 0x80) {
        if (c < 0x21 || c == 0x7F) return false;
        return std::string_view("()<>[]\\,;:@\"").find(static_cast<char>(c)) ==
               std::string_view::npos;
    }
    if (c <= 0x9F || detail::is_white_space(c)) return false;
    if (c == 0xAD || c == 0x61C || c == 0x180E || c == 0x200B || c == 0x200E || c == 0x200F ||
        c == 0xFEFF)
        return false;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
        (c >= 0xFFF9 && c <= 0xFFFD))
        return false;
    return true;
}

bool domain_label_ok(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(), [](char c) { return is_alnum(c) || c == '-'; });
}

}  // namespace

bool domain_has_bad_label(std::string_view domain) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = domain.find('.', start);
        if (!domain_label_ok(domain.substr(start, dot == std::string_view::npos ? dot : dot - start)))
            return true;
        if (dot == std::string_view::npos) return false;
        start = dot + 1;
    }
}

ExtractionKind extraction_kind(std::string_view media_type,
                               std::optional<std::string_view> filename, std::string_view data) {
    if (data.size() >= 5 && data.substr(0, 5) == "%PDF-") return ExtractionKind::Pdf;
    if (extract::image_kind(data) != extract::ImageKind::Unrecognised) return ExtractionKind::Image;
    const std::string media = fm::text::ascii_lower(media_type);
    static constexpr std::string_view kImages[] = {
        "image/png",  "image/jpg",  "image/gif",   "image/jpeg",         "image/heic",
        "image/heif", "image/tiff", "image/pjpeg", "image/heic-sequence"};
    static constexpr std::string_view kPdfs[] = {"application/pdf", "application/x-pdf",
                                                 "application/acrobat"};
    for (const auto m : kImages)
        if (media == m) return ExtractionKind::Image;
    for (const auto m : kPdfs)
        if (media == m) return ExtractionKind::Pdf;
    if (filename) {
        const std::size_t dot = filename->rfind('.');
        if (dot != std::string_view::npos) {
            const std::string ext = fm::text::ascii_lower(filename->substr(dot + 1));
            if (ext == "pdf") return ExtractionKind::Pdf;
            static constexpr std::string_view kExt[] = {"png",  "jpg",  "tif",  "gif",
                                                        "jpeg", "heic", "heif", "tiff"};
            for (const auto e : kExt)
                if (ext == e) return ExtractionKind::Image;
        }
    }
    return ExtractionKind::Other;
}

void write_part(std::string& out, const MimePart& part) {
    out += part.headers;
    out += kCrlf;
    out += part.body;
}

void write_header(std::string& out, std::string_view name, const std::vector<std::string>& words) {
    out += name;
    out.push_back(':');
    const std::size_t first = name.size() + 1;
    std::size_t column = first;
    for (const auto& word : words) {
        if (column + 1 + word.size() > kFoldColumn && column > first) {
            out += kCrlf;
            column = 0;
        }
        out.push_back(' ');
        out += word;
        column += 1 + word.size();
    }
    out += kCrlf;
}

MimePart text_part(std::string_view subtype, std::string_view text) {
    MimePart part;
    write_header(part.headers, "Content-Type",
                 {"text/" + std::string(subtype) + ";", "charset=utf-8"});
    write_header(part.headers, "Content-Transfer-Encoding", {"quoted-printable"});
    std::string normalized;
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            normalized.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            normalized.push_back(text[i]);
        }
    }
    std::string& body = part.body;
    body.reserve(text.size() + text.size() / 16 + 8);
    std::size_t pos = 0;
    while (true) {
        const std::size_t lf = normalized.find('\n', pos);
        encode_qp_line(
            body,
            std::string_view(normalized).substr(pos, lf == std::string::npos ? lf : lf - pos));
        if (lf == std::string::npos) break;
        body += kCrlf;
        pos = lf + 1;
    }
    if (body.size() < 2 || body.compare(body.size() - 2, 2, kCrlf) != 0) body += kCrlf;
    return part;
}

MimePart attachment_part(const OutgoingAttachment& attachment, bool inline_image) {
    std::string media = fm::text::ascii_lower(fm::text::trim(attachment.mime_type));
    {
        const std::size_t slash = media.find('/');
        const bool ok =
            slash != std::string::npos && slash > 0 && slash + 1 < media.size() &&
            std::all_of(media.begin(), media.begin() + static_cast<long>(slash), is_token_char) &&
            std::all_of(media.begin() + static_cast<long>(slash) + 1, media.end(), is_token_char);
        if (!ok) media = "application/octet-stream";
    }
    std::vector<std::string> type_words{media + ";"};
    std::vector<std::string> disposition_words{inline_image ? "inline;" : "attachment;"};
    const std::string name(fm::text::trim(attachment.filename));
    if (!name.empty()) {
        const bool ascii = printable_ascii(name);
        if (ascii && name.size() <= kMaxQuotedName) {
            type_words.push_back("name=" + quoted_string(name) + ";");
        } else {
            auto words = encoded_words(name);
            words.front() = "name=\"" + words.front();
            words.back() += "\";";
            type_words.insert(type_words.end(), words.begin(), words.end());
        }
        if (ascii && name.size() <= kMaxQuotedFilename) {
            disposition_words.push_back("filename=" + quoted_string(name) + ";");
        } else {
            std::vector<std::string> segments;
            rfc2231_encode(name, segments);
            if (segments.size() == 1) {
                disposition_words.push_back("filename*=utf-8''" + segments[0] + ";");
            } else {
                for (std::size_t i = 0; i < segments.size(); ++i) {
                    disposition_words.push_back(i == 0 ? "filename*0*=utf-8''" + segments[0] + ";"
                                                       : "filename*" + std::to_string(i) +
                                                             "*=" + segments[i] + ";");
                }
            }
        }
    }
    drop_trailing_semicolon(type_words);
    drop_trailing_semicolon(disposition_words);
    MimePart part;
    write_header(part.headers, "Content-Type", type_words);
    write_header(part.headers, "Content-Disposition", disposition_words);
    if (inline_image && attachment.content_id)
        write_header(part.headers, "Content-ID",
                     {"<" + clean_message_id(*attachment.content_id) + ">"});
    write_header(part.headers, "Content-Transfer-Encoding", {"base64"});
    const std::size_t n = attachment.data.size();
    part.body.reserve((n + 2) / 3 * 4 + n / 57 * 2 + 2);
    for (std::size_t i = 0; i < n; i += 57) {
        part.body += base64_encode(std::string_view(attachment.data).substr(i, 57));
        part.body += kCrlf;
    }
    return part;
}

MimePart multipart(std::string_view subtype, BoundarySource& boundaries,
                   const std::vector<MimePart>& children) {
    constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
    boundaries.counter += 1;
    std::uint64_t x =
        ((static_cast<std::uint64_t>(boundaries.counter) * kGolden) ^ boundaries.seed) + kGolden;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    std::string boundary = "=_fm";
    for (int shift = 60; shift >= 0; shift -= 4)
        boundary.push_back("0123456789abcdef"[(x >> shift) & 0xF]);
    boundary += std::to_string(boundaries.counter);
    MimePart part;
    write_header(part.headers, "Content-Type",
                 {"multipart/" + std::string(subtype) + ";", "boundary=\"" + boundary + "\""});
    std::size_t size = 128;
    for (const auto& c : children) size += c.headers.size() + c.body.size() + 2;
    part.body.reserve(size);
    for (const auto& child : children) {
        part.body += "--" + boundary + "\r\n";
        write_part(part.body, child);
        part.body += kCrlf;
    }
    part.body += "--" + boundary + "--\r\n";
    return part;
}

std::string base64_encode(std::string_view bytes) { return fm::base64::encode(bytes); }

void escape_html_text(std::string& out, std::string_view text) {
    std::size_t i = 0;
    for (std::size_t at; (at = text.find_first_of("\"&<>", i)) != std::string_view::npos; i = at + 1) {
        out.append(text.substr(i, at - i));
        switch (text[at]) {
            case '"':
                out.append("&quot;");
                break;
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            default:
                out.append("&gt;");
                break;
        }
    }
    out.append(text.substr(i));
}

void write_paragraph(std::string& out, std::vector<std::string_view>& lines) {
    if (lines.empty()) return;
    out.append("<p>");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.append("<br>");
        escape_html_text(out, lines[i]);
    }
    out.append("</p>");
    lines.clear();
}

std::string text_to_html_paragraphs(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    std::vector<std::string_view> pending;
    std::size_t depth = 0;
    auto change_depth = [&](std::size_t to) {
        write_paragraph(out, pending);
        for (; depth < to; ++depth) out.append("<blockquote type=\"cite\">");
        for (; depth > to; --depth) out.append("</blockquote>");
    };
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(start, end - start);
        start = lf == std::string_view::npos ? text.size() : lf + 1;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t level = 0;
        while (!line.empty() && line.front() == '>') {
            ++level;
            line.remove_prefix(1);
            if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        }
        if (level != depth) change_depth(level);
        if (fm::text::trim(line).empty())
            write_paragraph(out, pending);
        else
            pending.push_back(line);
    }
    change_depth(0);
    return out;
}

std::string clean_message_id(std::string_view text) {
    std::string_view t = fm::text::trim(text);
    while (!t.empty() && t.front() == '<') t.remove_prefix(1);
    while (!t.empty() && t.back() == '>') t.remove_suffix(1);
    std::string out;
    for (char c : t) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x21 && u <= 0x7E && c != '<' && c != '>') out.push_back(c);
    }
    return out;
}

std::optional<std::string> first_message_id(const std::vector<std::string>& texts) {
    for (const auto& t : texts) {
        const std::string id = clean_message_id(t);
        if (!id.empty() && id.size() <= kMaxMessageIdLength) return "<" + id + ">";
    }
    return std::nullopt;
}

std::optional<std::string> normalize_address(std::string_view text) {
    const std::string_view t = fm::text::trim(text);
    const std::size_t at = t.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view local = t.substr(0, at);
    if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos)
        return std::nullopt;
    for (std::size_t i = 0; i < local.size();) {
        std::size_t len;
        const char32_t c = detail::next_code_point(local, i, len);
        if (!local_char_allowed(c)) return std::nullopt;
        i += len;
    }
    std::string_view domain = t.substr(at + 1);
    while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    if (domain.empty() || domain.size() > 253) return std::nullopt;
    std::string ascii;
    if (domain.front() == '[') {
        if (domain.size() < 3 || domain.back() != ']') return std::nullopt;
        for (char c : domain.substr(1, domain.size() - 2)) {
            const bool ok = (c >= '!' && c <= 'Z') || (c >= '^' && c <= '~');
            if (!ok) return std::nullopt;
        }
        ascii = fm::text::ascii_lower(domain);
    } else {
        const auto host = url::host_parse(domain);
        if (!host || !std::holds_alternative<url::Domain>(*host)) return std::nullopt;
        ascii = fm::text::ascii_lower(std::get<url::Domain>(*host).name);
        if (domain_has_bad_label(ascii)) return std::nullopt;
    }
    return std::string(local) + "@" + ascii;
}

CoreError address_rejected(std::string_view text) {
    return CoreError(ErrorCode::InvalidAddress, "address rejected")
        .with_param("address", std::string(text));
}

std::vector<std::string> encoded_words(std::string_view text) {
    std::vector<std::string> chunks;
    std::string chunk;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len;
        detail::next_code_point(text, i, len);
        if (!chunk.empty() && chunk.size() + len > kEncodedWordBytes) {
            chunks.push_back(std::move(chunk));
            chunk.clear();
        }
        chunk.append(text.substr(i, len));
        i += len;
    }
    if (!chunk.empty()) chunks.push_back(std::move(chunk));
    std::vector<std::string> out;
    out.reserve(chunks.size());
    for (const auto& c : chunks) out.push_back("=?utf-8?B?" + base64_encode(c) + "?=");
    return out;
}

std::string quoted_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::vector<std::string> address_words(const MailRecipient& recipient, bool not_last) {
    std::vector<std::string> words;
    const std::string_view name = fm::text::trim(recipient.name);
    if (name.empty()) {
        words.push_back(recipient.address);
    } else {
        if (!printable_ascii(name) || name.find("=?") != std::string_view::npos) {
            words = encoded_words(name);
        } else {
            std::vector<std::string> pieces;
            bool atoms = true;
            std::size_t start = 0;
            while (true) {
                const std::size_t sp = name.find(' ', start);
                const std::string_view piece =
                    name.substr(start, sp == std::string_view::npos ? sp : sp - start);
                if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_atext)) {
                    atoms = false;
                    break;
                }
                pieces.emplace_back(piece);
                if (sp == std::string_view::npos) break;
                start = sp + 1;
            }
            if (atoms)
                words = std::move(pieces);
            else
                words.push_back(quoted_string(name));
        }
        words.push_back("<" + recipient.address + ">");
    }
    if (not_last) words.back().push_back(',');
    return words;
}

std::vector<std::string> address_list_words(const std::vector<MailRecipient>& recipients) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        auto words = address_words(recipients[i], i + 1 < recipients.size());
        out.insert(out.end(), std::make_move_iterator(words.begin()),
                   std::make_move_iterator(words.end()));
    }
    return out;
}

std::string message_id_domain(std::string_view address) {
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos) return "localhost";
    std::string_view d = fm::text::trim(address.substr(at + 1));
    while (!d.empty() && d.back() == '.') d.remove_suffix(1);
    if (d.empty()) return "localhost";
    return fm::text::ascii_lower(d);
}

}  // namespace fm::mime::compose

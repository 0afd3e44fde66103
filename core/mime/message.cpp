#include "mime/message.h"

#include <algorithm>
#include <unordered_map>

#include "base/text.h"
#include "mime/compose.h"
#include "mime/decode.h"
#include "mime/extract.h"
#include "mime/threading.h"
#include "mime/unsubscribe.h"
#include "mime/utf8_internal.h"
#include "mime/words.h"
#include "url/percent_encoding.h"

namespace fm::mime::message {
namespace {

using detail::contains_white_space;

std::string_view trim_ws(std::string_view s) {
    return fm::text::trim(s);
}

std::string_view strip_angles(std::string_view s) {
    while (!s.empty() && (s.front() == '<' || s.front() == '>')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '<' || s.back() == '>')) s.remove_suffix(1);
    return s;
}

// The content id of an attachment record: blanks inside the brackets are
// part of it, as written.
std::optional<std::string> record_content_id(const Part& part) {
    if (!part.content_id) return std::nullopt;
    const std::string_view id = strip_angles(trim_ws(*part.content_id));
    if (id.empty()) return std::nullopt;
    return std::string(id);
}

// The content id under which inline images are looked up.
std::optional<std::string> normalized_content_id(const Part& part) {
    auto id = record_content_id(part);
    if (!id) return std::nullopt;
    const std::string_view t = trim_ws(*id);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::string media_type_of(const Part& part) {
    if (part.content_type) {
        std::string out = part.content_type->type;
        if (part.content_type->subtype && !part.content_type->subtype->empty())
            out += "/" + *part.content_type->subtype;
        return fm::text::ascii_lower(out);
    }
    switch (part.kind) {
        case PartKind::Text:
            return "text/plain";
        case PartKind::Html:
            return "text/html";
        case PartKind::Message:
            return "message/rfc822";
        default:
            return "application/octet-stream";
    }
}

std::optional<std::string> filename_of(const Part& part) {
    const std::string* name = nullptr;
    if (part.content_disposition) name = part.content_disposition->parameter("filename");
    if (!name && part.content_type) name = part.content_type->parameter("name");
    if (!name) return std::nullopt;
    const std::string_view t = trim_ws(*name);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

bool disposition_is(const Part& part, std::string_view type) {
    return part.content_disposition && fm::text::iequals(part.content_disposition->type, type);
}

std::optional<extract::DeclaredType> declared_of(const Part& part) {
    if (!part.content_type) return std::nullopt;
    return extract::DeclaredType{part.content_type->type,
                                 part.content_type->subtype
                                     ? std::string_view(*part.content_type->subtype)
                                     : std::string_view()};
}

bool has_image_extension(std::string_view filename) {
    static constexpr std::string_view kExtensions[] = {"avif", "bmp",  "gif",  "heic", "heif",
                                                       "ico",  "jfif", "jpe",  "jpeg", "jpg",
                                                       "png",  "tif",  "tiff", "webp"};
    while (!filename.empty() && (filename.back() == '.' || filename.back() == ' '))
        filename.remove_suffix(1);
    const std::size_t dot = filename.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = filename.substr(dot + 1);
    if (ext.size() > 15) return false;
    for (const auto e : kExtensions)
        if (fm::text::iequals(ext, e)) return true;
    return false;
}

std::string percent_decode_lossy(std::string_view s) {
    return utf8_lossy(url::percent_decode(s));
}

}  // namespace

std::string unfold_header_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    bool first = true;
    while (true) {
        const std::size_t lf = text.find('\n', pos);
        std::string_view line = text.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            out.append(line);
            first = false;
        } else {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            if (!line.empty()) {
                if (!out.empty()) out.push_back(' ');
                out.append(line);
            }
        }
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
    }
    return std::string(trim_ws(out));
}

std::optional<std::string> next_header_value(const Message& message, const Part& part,
                                             std::size_t& position, std::string_view name) {
    while (position < part.fields.size()) {
        const HeaderField& f = part.fields[position++];
        if (!fm::text::iequals(f.name, name)) continue;
        const auto value = message.field_value(f);
        if (!value) continue;
        return unfold_header_value(utf8_lossy(*value));
    }
    return std::nullopt;
}

std::vector<std::string> raw_header_values(const Message& message, std::string_view name) {
    std::vector<std::string> out;
    if (message.parts().empty()) return out;
    std::size_t pos = 0;
    while (auto v = next_header_value(message, message.parts()[0], pos, name))
        out.push_back(std::move(*v));
    return out;
}

std::optional<std::string> raw_header_value(const Message& message, std::string_view name) {
    if (message.parts().empty()) return std::nullopt;
    std::size_t pos = 0;
    return next_header_value(message, message.parts()[0], pos, name);
}

std::optional<std::string> normalize_list_id(std::string_view text) {
    const std::size_t lt = text.rfind('<');
    const std::size_t gt = text.rfind('>');
    std::string_view inner = text;
    if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt)
        inner = text.substr(lt + 1, gt - lt - 1);
    inner = trim_ws(inner);
    if (inner.empty()) return std::nullopt;
    return fm::text::ascii_lower(inner);
}

std::optional<MessageAddress> next_address(const std::vector<Mailbox>& entries,
                                           std::size_t& position) {
    while (position < entries.size()) {
        const Mailbox& m = entries[position++];
        std::string name;
        if (m.name) {
            std::string_view n = trim_ws(*m.name);
            while (!n.empty() && n.front() == '"') n.remove_prefix(1);
            while (!n.empty() && n.back() == '"') n.remove_suffix(1);
            name = std::string(trim_ws(n));
            if (name.find("=?") != std::string::npos) {
                if (auto decoded = words::decode_encoded_words(name))
                    name = std::string(trim_ws(*decoded));
            }
        }
        std::string address = m.address ? std::string(trim_ws(*m.address)) : std::string();
        if (name.empty() && address.empty()) continue;
        MessageAddress out;
        if (!name.empty()) out.name = std::move(name);
        out.address = std::move(address);
        return out;
    }
    return std::nullopt;
}

std::vector<MessageAddress> convert_addresses(const std::optional<std::vector<Mailbox>>& value) {
    std::vector<MessageAddress> out;
    if (!value) return out;
    std::size_t pos = 0;
    while (auto a = next_address(*value, pos)) out.push_back(std::move(*a));
    return out;
}

bool has_visible_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len;
        if (!detail::is_white_space(detail::next_code_point(text, i, len))) return true;
        i += len;
    }
    return false;
}

MessageHeaders read_headers(const Message& message) {
    MessageHeaders h;
    if (message.parts().empty()) return h;
    if (auto raw = raw_header_value(message, "Message-ID")) {
        auto keys = threading::message_id_list(*raw);
        if (!keys.empty()) h.message_id = std::move(keys.front());
    }
    if (!h.message_id) {
        if (auto parsed = message.message_id()) h.message_id = threading::message_id(*parsed);
    }
    if (auto raw = raw_header_value(message, "List-Id")) h.list_id = normalize_list_id(*raw);
    if (auto raw = raw_header_value(message, "List-Unsubscribe"))
        h.list_unsubscribe = unsubscribe::parse_unsubscribe_uris(*raw);
    if (auto raw = raw_header_value(message, "In-Reply-To"))
        h.in_reply_to = threading::message_id_list(*raw);
    if (auto raw = raw_header_value(message, "References"))
        h.references = threading::message_id_list(*raw);
    std::optional<std::string> subject;
    if (auto raw = raw_header_value(message, "Subject");
        raw && raw->find("=?") != std::string::npos) {
        if (auto decoded = words::decode_encoded_words(*raw))
            subject = std::string(trim_ws(*decoded));
    }
    if (!subject) {
        if (auto parsed = message.subject()) subject = std::string(trim_ws(*parsed));
    }
    if (subject && !subject->empty()) h.subject = std::move(subject);
    h.from = convert_addresses(message.addresses("From"));
    h.to = convert_addresses(message.addresses("To"));
    h.cc = convert_addresses(message.addresses("Cc"));
    h.bcc = convert_addresses(message.addresses("Bcc"));
    h.reply_to = convert_addresses(message.addresses("Reply-To"));
    if (auto d = message.date();
        d && d->year != 0 && d->month >= 1 && d->month <= 12 && d->day != 0)
        h.date = d->to_unix();
    if (auto raw = raw_header_value(message, "List-Unsubscribe-Post"); raw && !raw->empty())
        h.list_unsubscribe_post = std::move(*raw);
    h.authentication_results = raw_header_values(message, "Authentication-Results");
    auto add_delivered = [&](const std::string& value) {
        std::string_view v = trim_ws(value);
        while (!v.empty() && v.front() == '<') v.remove_prefix(1);
        while (!v.empty() && v.back() == '>') v.remove_suffix(1);
        v = trim_ws(v);
        if (v.find('@') == std::string_view::npos || contains_white_space(v)) return;
        for (const auto& existing : h.delivered_to)
            if (fm::text::iequals(existing, v)) return;
        h.delivered_to.emplace_back(v);
    };
    for (const auto& v : raw_header_values(message, "X-Original-To")) add_delivered(v);
    for (const auto& v : raw_header_values(message, "Delivered-To")) add_delivered(v);
    return h;
}

std::vector<PartId> part_ids(const Message& message) {
    std::vector<PartId> out;
    const auto& parts = message.parts();
    std::vector<std::pair<std::uint32_t, std::string>> stack;
    stack.emplace_back(0, std::string());
    while (!stack.empty()) {
        auto [index, id] = std::move(stack.back());
        stack.pop_back();
        if (index >= parts.size()) continue;
        const Part& part = parts[index];
        if (part.kind == PartKind::Multipart) {
            for (std::size_t k = part.children.size(); k > 0; --k) {
                std::string child = id.empty() ? std::to_string(k) : id + "." + std::to_string(k);
                stack.emplace_back(part.children[k - 1], std::move(child));
            }
            continue;
        }
        out.push_back({index, id.empty() ? std::string("1") : std::move(id)});
    }
    return out;
}

std::vector<AttachmentRecord> attachment_records(const Message& message,
                                                 const std::vector<std::uint8_t>& used_parts,
                                                 const KeySet& content_id_refs,
                                                 const KeySet& other_refs, bool full_html) {
    std::vector<AttachmentRecord> out;
    const auto& parts = message.parts();
    for (auto& pid : part_ids(message)) {
        if (pid.index < used_parts.size() && used_parts[pid.index]) continue;
        const Part& part = parts[pid.index];
        AttachmentInfo info;
        info.part_id = std::move(pid.id);
        info.mime_type = media_type_of(part);
        info.content_id = record_content_id(part);
        info.filename = filename_of(part);
        bool attachment = true;
        if (info.content_id) {
            const std::string key = fm::text::ascii_lower(*info.content_id);
            if (full_html && !content_id_refs.empty() && content_id_refs.contains(key) &&
                extract::image_media_type(declared_of(part), message.decoded_bytes(part))) {
                attachment = false;
            } else if (!other_refs.empty() && other_refs.contains(key) &&
                       info.mime_type.rfind("image/", 0) == 0 &&
                       !disposition_is(part, "attachment")) {
                attachment = info.filename && !has_image_extension(*info.filename);
            }
        }
        info.attachment = attachment;
        info.size = message.decoded_length(part);
        if (!info.filename && info.size == 0) continue;
        out.push_back({pid.index, std::move(info)});
    }
    return out;
}

std::pair<std::vector<std::string>, bool> attachment_types(
    const Message& message, const std::vector<AttachmentRecord>& records,
    const KeySet& rich_text_image_refs) {
    std::pair<std::vector<std::string>, bool> out{{}, false};
    const auto& parts = message.parts();
    for (const auto& r : records) {
        const bool referenced =
            r.info.content_id && !rich_text_image_refs.empty() &&
            rich_text_image_refs.contains(fm::text::ascii_lower(*r.info.content_id));
        if (referenced) continue;
        out.second = true;
        const bool inline_image = r.part_index < parts.size() &&
                                  disposition_is(parts[r.part_index], "inline") &&
                                  r.info.mime_type.rfind("image/", 0) == 0;
        if (!inline_image) out.first.push_back(r.info.mime_type);
    }
    return out;
}

void embed_inline_images(const Message& message, std::string& document,
                         const std::vector<ResourceReference>& references) {
    // Content-IDs come from the message: keyed, so ones chosen to collide
    // cannot make building or probing these maps quadratic.
    std::unordered_map<std::string, std::uint32_t, KeyedHash, std::equal_to<>> exact, lower;
    const auto& parts = message.parts();
    for (std::uint32_t i = 0; i < parts.size(); ++i) {
        auto id = normalized_content_id(parts[i]);
        if (!id) continue;
        lower.emplace(fm::text::ascii_lower(*id), i);
        exact.emplace(std::move(*id), i);
    }
    if (exact.empty()) return;
    std::uint64_t budget = kInlineImageBudget;
    std::string out;
    std::size_t copied = 0;
    bool replaced = false;
    // What the first reference to a part learnt (decoded size, image or not):
    // a document may name one large part thousands of times, and decoding it
    // again for each reference that cannot use it would cost size x references.
    struct Probe {
        std::uint64_t size = 0;
        bool image = false;
    };
    std::unordered_map<std::uint32_t, Probe> probes;
    for (const auto& ref : references) {
        // Spans come in document order; one that is out of order or outside
        // the document is left as written.
        if (ref.start < copied || ref.end < ref.start || ref.end > document.size()) continue;
        const std::string key(strip_angles(percent_decode_lossy(trim_ws(ref.text))));
        auto it = exact.find(key);
        if (it == exact.end()) {
            it = lower.find(fm::text::ascii_lower(key));
            if (it == lower.end()) continue;
        }
        const Part& part = parts[it->second];
        if (const auto p = probes.find(it->second);
            p != probes.end() && (!p->second.image || p->second.size > budget))
            continue;
        const std::string bytes = message.decoded_bytes(part);
        const auto media = extract::image_media_type(declared_of(part), bytes);
        probes[it->second] = Probe{bytes.size(), media.has_value()};
        if (!media) continue;
        if (bytes.size() > budget) continue;
        budget -= bytes.size();
        if (!replaced) out.reserve(document.size() + bytes.size() * 4 / 3 + 64);
        out.append(document, copied, ref.start - copied);
        out += "data:";
        out += *media;
        out += ";base64,";
        out += compose::base64_encode(bytes);
        copied = ref.end;
        replaced = true;
    }
    if (!replaced) return;
    out.append(document, copied, std::string::npos);
    document = std::move(out);
}

PartIndex part_index(const Message& message) {
    PartIndex index;
    for (auto& leaf : part_ids(message)) index.insert_or_assign(std::move(leaf.id), leaf.index);
    return index;
}

std::vector<std::optional<std::string>> parts_by_ids(std::string_view raw,
                                                     const std::vector<std::string>& ids) {
    std::vector<std::optional<std::string>> out(ids.size());
    const auto parsed = parse(raw, kNestingBudget);
    if (!parsed) return out;
    const PartIndex index = part_index(*parsed);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto it = index.find(ids[i]);
        if (it != index.end()) out[i] = parsed->decoded_bytes(parsed->parts()[it->second]);
    }
    return out;
}

std::optional<std::string> part_by_id(std::string_view raw, std::string_view part_id) {
    const auto parsed = parse(raw, kNestingBudget);
    if (!parsed) return std::nullopt;
    for (const auto& leaf : part_ids(*parsed))
        if (leaf.id == part_id) return parsed->decoded_bytes(parsed->parts()[leaf.index]);
    return std::nullopt;
}

std::optional<std::size_t> header_end(std::string_view raw) {
    std::size_t line_start = 0;
    while (line_start < raw.size()) {
        const std::size_t lf = raw.find('\n', line_start);
        if (lf == std::string_view::npos) return std::nullopt;
        const std::size_t len = lf - line_start;
        if (len == 0 || (len == 1 && raw[line_start] == '\r')) return lf + 1;
        line_start = lf + 1;
    }
    return std::nullopt;
}

std::size_t header_block_len(std::string_view raw) {
    return header_end(raw).value_or(raw.size());
}

}  // namespace fm::mime::message

#include "mime/parser.h"

#include <cstring>
#include <deque>

#include "base/text.h"
#include "mime/decode.h"
#include "mime/splitter.h"
#include "mime/words.h"

namespace fm::mime {

// `parse_source` with the part budget of the whole parse, which the nested
// messages of a message share with it.
std::optional<Message> parse_nested(std::shared_ptr<const std::string> owned, std::string_view raw,
                                    int budget, std::size_t& parts_left);

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (is_blank(s.front()) || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// The fields of a header block starting at `base` in the source: a line
// beginning with a blank continues the field before it; lines without ":"
// are skipped.
std::vector<HeaderField> read_fields(std::string_view source, std::size_t base,
                                     std::string_view header) {
    std::vector<HeaderField> fields;
    std::size_t pos = 0;
    HeaderField* open = nullptr;
    while (pos < header.size()) {
        const void* lf = std::memchr(header.data() + pos, '\n', header.size() - pos);
        const std::size_t next =
            lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - header.data()) + 1
               : header.size();
        std::size_t end = next;
        if (end > pos && header[end - 1] == '\n') --end;
        while (end > pos && header[end - 1] == '\r') --end;
        if (is_blank(header[pos])) {
            if (open) open->value_end = base + end;
        } else {
            open = nullptr;
            const std::string_view line = header.substr(pos, end - pos);
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos && fields.size() < kMaxHeaderFields) {
                fields.push_back({trim_blanks(source.substr(base + pos, colon)),
                                  base + pos + colon + 1, base + end});
                open = &fields.back();
            }
        }
        pos = next;
    }
    return fields;
}

bool has_content(std::string_view body) {
    for (char c : body)
        if (!is_blank(c) && c != '\r' && c != '\n') return true;
    return false;
}

bool is_html(const Part& part) {
    return part.content_type && part.content_type->type == "text" && part.content_type->subtype &&
           *part.content_type->subtype == "html";
}

struct Pending {
    std::size_t start;  // entity in the source
    std::size_t length;
    std::uint32_t index;
    std::size_t depth;
};

class Builder {
  public:
    Builder(std::string_view source, int budget, std::size_t& parts_left)
        : source_(source), budget_(budget), parts_left_(parts_left) {}

    void run(std::vector<Part>& parts) {
        parts.emplace_back();
        if (parts_left_ > 0) --parts_left_;
        queue_.push_back({0, source_.size(), 0, 0});
        while (!queue_.empty()) {
            const Pending p = queue_.front();
            queue_.pop_front();
            Part part = fill(parts, p);
            parts[p.index] = std::move(part);
        }
    }

  private:
    Part fill(std::vector<Part>& parts, const Pending& p) {
        const std::string_view entity = source_.substr(p.start, p.length);
        const HeaderBlock hb = split_header_block(entity);
        const extract::PartHeaders ph = extract::parse_part_headers(hb.header);
        Part part;
        part.fields = read_fields(source_, p.start, hb.header);
        part.body_start = p.start + hb.body_offset;
        part.body_end = p.start + entity.size();
        part.media_type = ph.media_type;
        part.transfer_encoding = ph.transfer_encoding;
        read_content_fields(part);
        const std::string_view body =
            source_.substr(part.body_start, part.body_end - part.body_start);
        const std::string_view media = part.media_type;
        if (starts_with(media, "multipart/")) {
            std::optional<std::vector<PartSpan>> spans;
            if (ph.boundary && p.depth < kMaxMultipartDepth)
                spans = split_multipart(body, *ph.boundary);
            if (spans) {
                part.kind = PartKind::Multipart;
                for (const auto& s : *spans) {
                    if (parts_left_ == 0) break;
                    --parts_left_;
                    const auto child = static_cast<std::uint32_t>(parts.size());
                    parts.emplace_back();
                    part.children.push_back(child);
                    queue_.push_back({part.body_start + s.start, s.length, child, p.depth + 1});
                }
            } else if (p.depth >= kMaxMultipartDepth) {
                part.kind = PartKind::Binary;
            } else if (has_content(body)) {
                // A multipart whose boundary never appears: show what it holds
                // as untyped text rather than lose it.
                part.kind = PartKind::Text;
                part.content_type.reset();
            } else {
                part.kind = PartKind::Multipart;
            }
        } else if (media == "message/rfc822" || media == "message/global") {
            part.kind = PartKind::Binary;
            if (budget_ > 0 && parts_left_ > 0) read_nested(part, body);
        } else if (is_html(part)) {
            part.kind = PartKind::Html;
        } else if (!part.content_type || part.content_type->type == "text") {
            part.kind = PartKind::Text;
        } else if (part.content_disposition && part.content_disposition->type == "inline") {
            part.kind = PartKind::InlineBinary;
        } else {
            part.kind = PartKind::Binary;
        }
        return part;
    }

    void read_content_fields(Part& part) {
        for (const auto& f : part.fields) {
            const std::string_view value =
                source_.substr(f.value_start, f.value_end - f.value_start);
            if (!part.content_type && fm::text::iequals(f.name, "Content-Type")) {
                ContentType ct = parse_content_type(value);
                if (!ct.type.empty()) part.content_type = std::move(ct);
            } else if (!part.content_disposition &&
                       fm::text::iequals(f.name, "Content-Disposition")) {
                ContentType cd = parse_content_type(value);
                cd.subtype.reset();
                part.content_disposition = std::move(cd);
            } else if (!part.content_id && fm::text::iequals(f.name, "Content-ID")) {
                const std::string v = decode_header_bytes(unfold(value));
                const std::string_view t = trim_blanks(v);
                if (!t.empty()) part.content_id = std::string(t);
            }
        }
    }

    void read_nested(Part& part, std::string_view body) {
        std::optional<Message> nested;
        if (part.transfer_encoding != "base64" && part.transfer_encoding != "quoted-printable") {
            nested = parse_nested(nullptr, body, budget_ - 1, parts_left_);
        } else if (auto decoded =
                       decode_transfer(body, part.transfer_encoding, DecodeMode::Lenient)) {
            auto owned = std::make_shared<const std::string>(std::move(*decoded));
            const std::string_view view = *owned;
            nested = parse_nested(std::move(owned), view, budget_ - 1, parts_left_);
        }
        if (nested) {
            part.kind = PartKind::Message;
            part.nested = std::make_unique<Message>(std::move(*nested));
        }
    }

    std::string_view source_;
    int budget_;
    std::size_t& parts_left_;  // shared with the nested messages of one parse
    std::deque<Pending> queue_;
};

bool is_attachment(const Part& part) {
    return part.content_disposition &&
           fm::text::iequals(part.content_disposition->type, "attachment");
}

// No Content-Type, bare "text" or text/plain.
bool is_plain_body(const Part& part) {
    if (!part.content_type) return true;
    const ContentType& ct = *part.content_type;
    return ct.type == "text" && (!ct.subtype || ct.subtype->empty() || *ct.subtype == "plain");
}

// Body choice; recursion depth is bounded by kMaxMultipartDepth.
void select_body(const std::vector<Part>& parts, std::uint32_t index,
                 std::vector<std::uint32_t>& text, std::vector<std::uint32_t>& html) {
    const Part& part = parts[index];
    if (is_attachment(part)) return;
    switch (part.kind) {
        case PartKind::Text:
            if (is_plain_body(part)) text.push_back(index);
            return;
        case PartKind::Html:
            html.push_back(index);
            return;
        case PartKind::Multipart:
            break;
        default:
            return;
    }
    const std::string_view media = part.media_type;
    if (media == "multipart/alternative") {
        std::vector<std::uint32_t> best_text, best_html;
        for (const auto child : part.children) {
            std::vector<std::uint32_t> t, h;
            select_body(parts, child, t, h);
            if (!t.empty()) best_text = std::move(t);
            if (!h.empty()) best_html = std::move(h);
        }
        text.insert(text.end(), best_text.begin(), best_text.end());
        html.insert(html.end(), best_html.begin(), best_html.end());
    } else if (media == "multipart/related") {
        if (part.children.empty()) return;
        std::uint32_t root = part.children.front();
        const std::string* start =
            part.content_type ? part.content_type->parameter("start") : nullptr;
        if (start) {
            const std::string_view wanted = trim_blanks(*start);
            for (const auto child : part.children) {
                const auto& id = parts[child].content_id;
                if (id && trim_blanks(*id) == wanted) {
                    root = child;
                    break;
                }
            }
        }
        select_body(parts, root, text, html);
    } else {
        for (const auto child : part.children) select_body(parts, child, text, html);
    }
}

}  // namespace

std::optional<Message> parse_nested(std::shared_ptr<const std::string> owned, std::string_view raw,
                                    int budget, std::size_t& parts_left) {
    if (raw.empty()) return std::nullopt;
    Message m;
    m.owned_ = std::move(owned);
    m.raw_ = raw;
    Builder(raw, budget, parts_left).run(m.parts_);
    select_body(m.parts_, 0, m.text_body_, m.html_body_);
    return m;
}

std::optional<Message> parse_source(std::shared_ptr<const std::string> owned, std::string_view raw,
                                    int budget) {
    std::size_t parts_left = kMaxParts;
    return parse_nested(std::move(owned), raw, budget, parts_left);
}

std::optional<Message> parse(std::string_view raw, int budget) {
    return parse_source(nullptr, raw, budget);
}

std::optional<std::string_view> Message::field_value(const HeaderField& field) const {
    if (field.value_start > field.value_end || field.value_end > raw_.size()) return std::nullopt;
    return raw_.substr(field.value_start, field.value_end - field.value_start);
}

std::string_view Message::body(const Part& part) const {
    if (part.body_start > part.body_end || part.body_end > raw_.size()) return {};
    return raw_.substr(part.body_start, part.body_end - part.body_start);
}

std::string Message::decoded_bytes(const Part& part) const {
    if (part.kind == PartKind::Message && part.nested) return std::string(part.nested->raw());
    auto d = decode_transfer(body(part), part.transfer_encoding, DecodeMode::Lenient);
    return d ? std::move(*d) : std::string();
}

std::string Message::decoded_text(const Part& part) const {
    const std::string bytes = decoded_bytes(part);
    const std::string* charset =
        part.content_type ? part.content_type->parameter("charset") : nullptr;
    return decode_charset(charset ? std::optional<std::string_view>(*charset) : std::nullopt,
                          bytes);
}

std::uint64_t Message::decoded_length(const Part& part) const {
    if (part.kind == PartKind::Message && part.nested) return part.nested->raw().size();
    if (part.transfer_encoding != "base64" && part.transfer_encoding != "quoted-printable")
        return body(part).size();
    return decoded_bytes(part).size();
}

const HeaderField* Message::last_field(std::string_view name) const {
    if (parts_.empty()) return nullptr;
    const auto& fields = parts_[0].fields;
    for (auto it = fields.rbegin(); it != fields.rend(); ++it)
        if (fm::text::iequals(it->name, name)) return &*it;
    return nullptr;
}

std::optional<std::vector<Mailbox>> Message::addresses(std::string_view field_name) const {
    const HeaderField* f = last_field(field_name);
    if (!f) return std::nullopt;
    const auto v = field_value(*f);
    if (!v) return std::nullopt;
    return parse_address_list(unfold(*v));
}

std::optional<DateTime> Message::date() const {
    const HeaderField* f = last_field("Date");
    if (!f) return std::nullopt;
    const auto v = field_value(*f);
    if (!v) return std::nullopt;
    return parse_date(*v);
}

std::optional<std::string> Message::subject() const {
    const HeaderField* f = last_field("Subject");
    if (!f) return std::nullopt;
    const auto v = field_value(*f);
    if (!v) return std::nullopt;
    std::string text = decode_header_bytes(unfold(*v));
    if (auto d = words::decode_encoded_words(text)) text = std::move(*d);
    return std::string(trim_blanks(text));
}

std::optional<std::string> Message::message_id() const {
    const HeaderField* f = last_field("Message-ID");
    if (!f) return std::nullopt;
    const auto v = field_value(*f);
    if (!v) return std::nullopt;
    return parse_message_id(*v);
}

}  // namespace fm::mime

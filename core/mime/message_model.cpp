#include "mime/message_model.h"

#include <tuple>

#include "base/text.h"
#include "mime/compose.h"
#include "mime/display.h"
#include "mime/extract.h"
#include "mime/hidden.h"
#include "mime/message.h"
#include "mime/quote.h"
#include "mime/snippet.h"
#include "mime/text.h"
#include "mime/utf8_internal.h"

namespace fm::mime::message {

KeySet rich_text_image_refs(const text::TextRecord& rich_text) {
    KeySet refs(0, KeyedHash(fresh_hash_key()));
    for (const auto& a : rich_text.attachments) {
        if (a.source.kind != text::ImageSource::Kind::Cid) continue;
        std::string_view v = a.source.value;
        while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
        std::string key(v);
        for (char& c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        refs.insert(std::move(key));
    }
    return refs;
}

bool has_one_click_unsubscribe(const MessageHeaders& headers) {
    if (!headers.list_unsubscribe_post) return false;
    const std::string_view v = fm::text::trim(*headers.list_unsubscribe_post);
    return v.size() == 26 && fm::text::iequals(v, "List-Unsubscribe=One-Click");
}

std::optional<std::pair<std::string, bool>> html_body_text(std::string_view raw) {
    const auto message = fm::mime::parse(raw, kNestingBudget);
    if (!message) return std::nullopt;
    std::string html;
    bool found = false;
    for (const std::uint32_t i : message->html_body()) {
        if (i >= message->parts().size() || message->parts()[i].kind != PartKind::Html) continue;
        html += message->decoded_text(message->parts()[i]);
        found = true;
    }
    if (!found) return std::nullopt;
    scan::HtmlConversion r = scan::convert_html_for_display(html, 0, 0);
    if (r.fallback_text) return std::nullopt;
    return std::make_pair(std::move(r.text.text), r.simple != 0);
}

}  // namespace fm::mime::message

// ---- the parsed message model ----

namespace fm::mime::message {
namespace {

// The body parts of a message: the text body (plain parts, normalised and
// joined with LF) and the HTML body (joined without separator), with the
// parts they used marked.
struct Bodies {
    std::vector<std::uint8_t> used;
    std::optional<std::string> text;
    std::string html;
    bool has_html = false;
};

void read_text_body(const Message& m, Bodies& b) {
    const auto& parts = m.parts();
    for (const std::uint32_t i : m.text_body()) {
        if (i >= parts.size() || parts[i].kind != PartKind::Text ||
            !text::is_plain_text(parts[i]))
            continue;
        b.used[i] = 1;
        std::string t = text::normalize_part_text(parts[i], m.decoded_text(parts[i]));
        if (!b.text) {
            b.text = std::move(t);
        } else {
            b.text->push_back('\n');
            b.text->append(t);
        }
    }
}

void read_html_body(const Message& m, Bodies& b, bool mark_only) {
    const auto& parts = m.parts();
    for (const std::uint32_t i : m.html_body()) {
        if (i >= parts.size() || parts[i].kind != PartKind::Html) continue;
        b.used[i] = 1;
        if (mark_only) continue;
        b.html += m.decoded_text(parts[i]);
        b.has_html = true;
    }
}

HtmlDocument document_of(scan::HtmlConversion& r) {
    HtmlDocument d;
    d.html = std::move(r.html);
    d.body_style = std::move(r.body_style);
    d.style_sheet = std::move(r.kept_css);
    d.dark_ready = r.has_dark_rules != 0;
    d.remote_images = r.remote_images;
    d.has_quote = r.quote_marked != 0;
    switch (r.document_mode) {
        case html::kLimitedQuirks:
            d.doctype = Doctype::XhtmlTransitional;
            break;
        case html::kNoQuirks:
            d.doctype = Doctype::Html5;
            break;
        default:
            d.doctype = Doctype::None;
    }
    return d;
}

constexpr std::size_t kAllBlocks = static_cast<std::size_t>(-1);

// Whether a body's rich text holds any text: an image stands in it as
// U+FFFC, which is no text (HTML of images only has nothing to read).
bool rich_text_has_text(const text::TextRecord& record) {
    const std::string_view t = record.text;
    for (std::size_t i = 0; i < t.size();) {
        std::size_t len;
        const char32_t c = detail::next_code_point(t, i, len);
        if (c != 0xFFFC && !detail::is_white_space(c)) return true;
        i += len;
    }
    return false;
}

// The one road of parse and both display forms. `options` is null for
// `parse` (the message conversion, remote content off).
ParsedMessage build_model(const Message& m, MessageHeaders headers,
                          const std::function<DisplayOptions()>* options) {
    ParsedMessage out;
    out.headers = std::move(headers);
    const bool display = options != nullptr;
    Bodies b;
    b.used.assign(m.parts().size(), 0);
    read_text_body(m, b);
    read_html_body(m, b, false);
    if (b.has_html && b.text && !has_visible_text(*b.text)) b.text.reset();

    KeySet shown;
    KeySet dropped;
    KeySet rich_refs;
    std::optional<scan::HtmlConversion> report;
    if (b.has_html) {
        if (display) {
            const DisplayOptions o = (*options)();
            report = scan::convert_html_for_display(b.html, o.allow_remote ? 1 : 0,
                                                    o.full_layout ? 1 : 0);
            // Remote images that will load make the body a full document.
            if (o.allow_remote && report->remote_images > 0) report->simple = 0;
        } else {
            report = scan::convert_html_for_message(b.html, 0, 0);
        }
        std::tie(shown, dropped) = html::referenced_resources(*report);
        rich_refs = rich_text_image_refs(report->text);
    }

    bool html_path = false;
    if (report) {
        if (report->fallback_text) {
            if (!b.text) b.text = std::move(*report->fallback_text);
        } else if (!rich_text_has_text(report->text) && b.text) {
            // Images only beside a text part: the text is the body.
        } else {
            html_path = true;
            out.preview = text::build_snippet(
                text::split_line_separators(report->text, report->block_ranges, kAllBlocks));
            out.text = b.text ? *b.text
                              : text::render_quoted_text(report->text, report->block_ranges,
                                                         kAllBlocks);
            out.links = std::move(report->links);
            if (report->simple != 0) {
                out.body_kind = BodyKind::SimpleHtml;
                if (report->quote) out.quote_span = QuoteSpan{report->quote->first, report->quote->second};
                out.rich_text = RichText{std::move(report->text), std::move(report->block_ranges)};
            } else {
                out.body_kind = BodyKind::Html;
                if (display && !report->cid_refs.empty())
                    embed_inline_images(m, report->html, report->cid_refs);
            }
        }
        out.html_document = document_of(*report);
    }

    if (!html_path && b.text) {
        text::CollectedText collected = text::plain_to_text_record(*b.text, out.links);
        out.preview = text::build_snippet_of_text(*b.text);
        if (display) {
            if (const auto span = quote::find_quote(collected.record, collected.block_ranges))
                out.quote_span = QuoteSpan{span->start, span->head_len};
        }
        out.rich_text = RichText{std::move(collected.record), std::move(collected.block_ranges)};
        out.text = std::move(b.text);
        out.body_kind = BodyKind::Plain;
    }

    auto records = attachment_records(m, b.used, shown, dropped, out.body_kind == BodyKind::Html);
    std::tie(out.unreferenced_part_types, out.has_unreferenced_parts) =
        attachment_types(m, records, rich_refs);
    out.attachments.reserve(records.size());
    for (auto& r : records) {
        out.has_attachments = out.has_attachments || r.info.attachment;
        out.attachments.push_back(std::move(r.info));
    }
    return out;
}

}  // namespace

ParsedMessage parse(std::string_view raw) {
    const auto m = fm::mime::parse(raw, kNestingBudget);
    if (!m) return {};
    return build_model(*m, read_headers(*m), nullptr);
}

ParsedMessage parse_for_display(std::string_view raw, bool allow_remote, bool full_layout) {
    const auto m = fm::mime::parse(raw, kNestingBudget);
    if (!m) return {};
    const std::function<DisplayOptions()> options = [&] {
        return DisplayOptions{allow_remote, full_layout};
    };
    return build_model(*m, read_headers(*m), &options);
}

ParsedMessage parse_for_display(const Message& message, MessageHeaders headers,
                                const std::function<DisplayOptions()>& options) {
    return build_model(message, std::move(headers), &options);
}

// ---- extraction ----

ExtractionResult extract(std::string_view raw, const std::vector<std::string>& wanted,
                         bool hidden_check) {
    ExtractionResult out;
    out.wanted.resize(wanted.size());
    const auto m = fm::mime::parse(raw, kNestingBudget);
    if (!m) return out;
    const auto& parts = m->parts();

    if (!wanted.empty()) {
        // The first request of each identifier; later equal ones stay absent.
        PartIndex first_request;
        for (std::uint32_t i = 0; i < wanted.size(); ++i) first_request.emplace(wanted[i], i);
        for (const auto& leaf : part_ids(*m)) {
            const auto it = first_request.find(leaf.id);
            if (it != first_request.end()) out.wanted[it->second] = m->decoded_bytes(parts[leaf.index]);
        }
    }

    Bodies b;
    b.used.assign(parts.size(), 0);
    read_text_body(*m, b);
    bool any_content_id = false;
    for (const auto& p : parts) any_content_id = any_content_id || p.content_id.has_value();
    // Ordinary alternative mail: the text part is the text and no inline
    // image can hang on the HTML, so the HTML is never converted.
    const bool shortcut = b.text && !any_content_id;
    read_html_body(*m, b, shortcut);

    KeySet shown;
    KeySet dropped;
    bool full_html = false;
    std::optional<scan::HtmlConversion> report;
    if (b.has_html) {
        report = scan::convert_html_for_message(b.html, 0, 0);
        std::tie(shown, dropped) = html::referenced_resources(*report);
        full_html = report->simple == 0 && (!b.text || rich_text_has_text(report->text));
    }

    if (b.text) {
        out.text = std::move(*b.text);
    } else if (report && hidden_check) {
        const scan::HtmlConversion second = scan::convert_html_for_message(b.html, 0, 1);
        out.text = text::render_quoted_text(second.text, second.block_ranges, kAllBlocks);
        out.hidden_flags = static_cast<hidden::HiddenReasons>(hidden::scan_raw_html(b.html) | second.hidden);
    } else if (report) {
        out.text = text::render_quoted_text(report->text, report->block_ranges, kAllBlocks);
    }

    for (auto& r : attachment_records(*m, b.used, shown, dropped, full_html)) {
        const std::string bytes = m->decoded_bytes(parts[r.part_index]);
        const bool image =
            compose::extraction_kind(r.info.mime_type,
                                     r.info.filename ? std::optional<std::string_view>(*r.info.filename)
                                                     : std::nullopt,
                                     bytes) == compose::ExtractionKind::Image;
        if (!r.info.attachment && !image) continue;
        ExtractedPart p;
        p.part_id = r.info.part_id;
        p.filename = r.info.filename;
        p.mime_type = r.info.mime_type;
        p.size = r.info.size;
        p.is_inline = !r.info.attachment;
        p.image = image;
        if (image) p.dimensions = extract::image_dimensions(bytes);
        out.parts.push_back(std::move(p));
        if (r.info.attachment)
            out.attachments.push_back(
                {std::move(r.info.part_id), std::move(r.info.mime_type), std::move(r.info.filename)});
    }
    return out;
}

ExtractionResult extract_checked(std::string_view raw) {
    return extract(raw, {}, true);
}

ExtractionResult extract_with_parts(std::string_view raw, const std::vector<std::string>& wanted) {
    return extract(raw, wanted, false);
}

ExtractionResult extract_text(std::string_view raw) {
    return extract(raw, {}, false);
}

bool is_displayable_image(std::string_view media_type, std::string_view bytes) {
    const std::size_t slash = media_type.find('/');
    const extract::DeclaredType declared{
        media_type.substr(0, slash),
        slash == std::string_view::npos ? std::string_view() : media_type.substr(slash + 1)};
    return extract::image_media_type(declared, bytes).has_value();
}

std::pair<std::vector<html::LinkRecord>, std::vector<archive::AttachmentEntry>> links_and_archives(
    const ParsedMessage& message, std::string_view raw) {
    return {message.links, archive::list_archives(message.attachments, raw)};
}

}  // namespace fm::mime::message

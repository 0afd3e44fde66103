// Token sinks that answer narrow questions about message HTML without a
// tree: the cid: images it shows, its <body> tag, the first tag of a piece,
// and its DOCTYPE; the body style and document mode built on them; and
// attribute writing.
#include <cstring>

#include "base/text.h"
#include "html/foreign_names.h"
#include "html/tree_builder.h"
#include "mime/html.h"
#include "mime/stylesheet.h"

namespace fm::mime::html {
namespace {

namespace h = fm::html;

std::size_t back_to_boundary(std::string_view s, std::size_t cut) {
    if (cut >= s.size()) return s.size();
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

// ---- attribute writing ----

void escape_attribute_value(std::string& out, std::string_view value) {
    std::size_t i = 0;
    while (i < value.size()) {
        std::size_t at = i;
        while (at < value.size() && value[at] != '"' && value[at] != '&' && value[at] != '\xC2') ++at;
        if (at == value.size()) break;
        out.append(value.substr(i, at - i));
        if (value[at] == '"') {
            out.append("&quot;");
            i = at + 1;
        } else if (value[at] == '&') {
            out.append("&amp;");
            i = at + 1;
        } else if (at + 1 < value.size() && value[at + 1] == '\xA0') {
            out.append("&nbsp;");
            i = at + 2;
        } else {
            out.push_back(value[at]);
            i = at + 1;
        }
    }
    out.append(value.substr(i));
}

void write_attribute(std::string& out, std::string_view name, std::string_view value) {
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    escape_attribute_value(out, value);
    out.push_back('"');
}

// ---- foreign content ----

Integration foreign_entry(const h::Tag& tag, bool mathml) {
    const std::string_view n = tag.name;
    if (!mathml)
        return n == "desc" || n == "title" || n == "foreignobject" ? Integration::Html
                                                                   : Integration::Plain;
    if (n == "mi" || n == "mo" || n == "mn" || n == "ms" || n == "mtext") return Integration::MathMlText;
    if (n != "annotation-xml") return Integration::Plain;
    const h::Attribute* encoding = tag.find("encoding");
    if (encoding != nullptr && (text::iequals(encoding->value, "text/html") ||
                                text::iequals(encoding->value, "application/xhtml+xml")))
        return Integration::Html;
    return Integration::Annotation;
}

// ---- cid references ----

h::SinkAnswer CidReferenceSink::process_token(h::Token& token) {
    if (token.kind != h::TokenKind::Tag || token.tag->kind != h::TagKind::Start ||
        token.tag->name != "img")
        return h::SinkAnswer::Continue;
    const h::Attribute* src = token.tag->find("src");
    if (src == nullptr) return h::SinkAnswer::Continue;
    const std::string_view v = text::trim(src->value);
    if (v.size() < 4 || !text::istarts_with(v, "cid:")) return h::SinkAnswer::Continue;
    std::string key = normalize_reference(v.substr(4));
    if (!key.empty() && !seen_.contains(key)) {
        seen_.insert(key);
        keys.push_back(std::move(key));
    }
    return h::SinkAnswer::Continue;
}

std::vector<std::string> cid_references(std::string_view html) {
    bool any = false;
    for (std::size_t i = 0; !any && i + 4 <= html.size(); ++i)
        any = html[i + 3] == ':' && text::iequals(html.substr(i, 3), "cid");
    if (!any) return {};
    CidReferenceSink sink;
    h::Tokenizer tokenizer(sink);
    h::BufferQueue queue;
    queue.push_back(html);
    tokenizer.end(queue);
    return std::move(sink.keys);
}

// ---- body tag sink ----

h::SinkAnswer BodyTagSink::as_html(const h::Tag& tag) {
    const std::string_view n = tag.name;
    if ((n == "svg" || n == "math") && !tag.self_closing) {
        foreign.push_back({std::string(n), foreign_entry(tag, n == "math"), n == "math"});
        return h::SinkAnswer::Continue;
    }
    switch (tag.id) {
        case h::TagId::Title:
        case h::TagId::Textarea:
            return h::SinkAnswer::Rcdata;
        case h::TagId::Style:
        case h::TagId::Xmp:
        case h::TagId::Iframe:
        case h::TagId::Noembed:
        case h::TagId::Noframes:
        case h::TagId::Noscript:
            return h::SinkAnswer::Rawtext;
        case h::TagId::Script:
            return h::SinkAnswer::ScriptData;
        case h::TagId::Plaintext:
            return h::SinkAnswer::Plaintext;
        default:
            return h::SinkAnswer::Continue;
    }
}

h::SinkAnswer BodyTagSink::process_token(h::Token& token) {
    if (token.kind != h::TokenKind::Tag) {
        if (capture && token.kind != h::TokenKind::ParseError) other_token_seen = true;
        return h::SinkAnswer::Continue;
    }
    const h::Tag& tag = *token.tag;
    if (capture) {
        if (!other_token_seen && tag.kind == h::TagKind::Start) first_tag = tag;
        other_token_seen = true;
        return h::SinkAnswer::Pause;
    }
    if (tag.kind == h::TagKind::End) {
        for (std::size_t i = foreign.size(); i > 0; --i) {
            if (foreign[i - 1].name == tag.name) {
                foreign.resize(i - 1);
                return h::SinkAnswer::Continue;
            }
        }
        if (tag.id == h::TagId::Br || tag.id == h::TagId::P)
            while (!foreign.empty() && foreign.back().integration == Integration::Plain) foreign.pop_back();
        return h::SinkAnswer::Continue;
    }
    if (tag.id == h::TagId::Body) {
        body_tag = tag;
        return h::SinkAnswer::Pause;
    }
    if (!foreign.empty()) {
        const ForeignEntry& top = foreign.back();
        bool html_rules = false;
        switch (top.integration) {
            case Integration::MathMlText:
                html_rules = tag.id != h::TagId::Mglyph && tag.id != h::TagId::Malignmark;
                break;
            case Integration::Annotation:
                html_rules = tag.id == h::TagId::Svg;
                break;
            case Integration::Html:
                html_rules = true;
                break;
            case Integration::Plain:
                break;
        }
        if (!html_rules) {
            if (h::breaks_out_of_foreign_content(tag)) {
                while (!foreign.empty() && foreign.back().integration == Integration::Plain)
                    foreign.pop_back();
            } else {
                if (!tag.self_closing) {
                    const bool mathml = foreign.back().mathml;
                    foreign.push_back({tag.name, foreign_entry(tag, mathml), mathml});
                }
                return h::SinkAnswer::Continue;
            }
        }
    }
    return as_html(tag);
}

// ---- prefix scan ----

PrefixScan::PrefixScan(std::string_view html, std::size_t cut) : tokenizer_(sink) {
    queue_.push_back(html.substr(0, std::min(cut, html.size())));
    tokenizer_.feed(queue_);
}

h::FeedResult PrefixScan::feed(std::string_view more) {
    if (!more.empty()) queue_.push_back(more);
    return tokenizer_.feed(queue_);
}

bool start_tag_follows(std::string_view html, std::size_t cut) {
    PrefixScan scan(html, cut);
    // A body tag in the prefix pauses the sink: read the whole prefix first.
    while (scan.feed({}) == h::FeedResult::Paused) {
    }
    scan.sink.capture = true;
    scan.feed("<p>");
    return scan.sink.first_tag && scan.sink.first_tag->name == "p";
}

// ---- body style ----

std::optional<std::string> extract_body_style(std::string_view html, std::string_view style_text) {
    std::optional<h::Tag> body;
    if (find_start_tag(html, "<body")) {
        const std::size_t cut = back_to_boundary(html, kStartTagSearchBytes);
        PrefixScan scan(html, cut);
        if (scan.sink.body_tag) {
            body = std::move(scan.sink.body_tag);
        } else if (cut < html.size()) {
            // A body tag that began in the window may end just after it.
            const std::size_t next = back_to_boundary(html, cut + kBodyTagOverrunBytes);
            scan.sink.capture = true;
            scan.feed(html.substr(cut, next - cut));
            const auto& first = scan.sink.first_tag;
            if (first && first->name == "body" && !(html[cut] == '<' && start_tag_follows(html, cut)))
                body = first;
        }
    }
    std::string declarations;
    if (!style_text.empty()) {
        declarations.append(style_text);
        declarations.push_back(';');
    }
    if (body) {
        if (const h::Attribute* a = body->find("bgcolor"))
            declarations.append("background-color:").append(a->value).append(";");
        if (const h::Attribute* a = body->find("text"))
            declarations.append("color:").append(a->value).append(";");
        if (const h::Attribute* a = body->find("style")) declarations.append(a->value);
    }
    std::string filtered = stylesheet::filter_declarations(declarations, stylesheet::kBodyStyleExclusions);
    if (filtered.empty()) return std::nullopt;
    return filtered;
}

// ---- document mode ----

namespace {

class DoctypeSink : public h::TokenSink {
  public:
    h::SinkAnswer process_token(h::Token& token) override {
        if (token.kind == h::TokenKind::Doctype && !doctype) doctype = *token.doctype;
        return h::SinkAnswer::Continue;
    }
    std::optional<h::Doctype> doctype;
};

}  // namespace

std::uint8_t document_mode(std::string_view html) {
    const auto at = find_start_tag(html, "<!doctype");
    if (!at) return kQuirks;
    for (std::size_t p = 0; p < *at;) {
        const void* lt = std::memchr(html.data() + p, '<', *at - p);
        if (lt == nullptr) break;
        const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(lt) - html.data());
        if (html[i + 1] != '?' && html[i + 1] != '!') return kQuirks;  // a tag precedes it
        p = i + 1;
    }
    const std::size_t gt = html.find('>', *at);
    const std::string_view doctype_text =
        html.substr(*at, gt == std::string_view::npos ? std::string_view::npos : gt - *at + 1);
    DoctypeSink sink;
    h::Tokenizer tokenizer(sink);
    h::BufferQueue queue;
    queue.push_back(doctype_text);
    tokenizer.end(queue);
    if (!sink.doctype) return kQuirks;
    switch (h::doctype_quirks(*sink.doctype)) {
        case h::QuirksMode::Quirks:
            return kQuirks;
        case h::QuirksMode::LimitedQuirks:
            return kLimitedQuirks;
        default:
            return kNoQuirks;
    }
}

}  // namespace fm::mime::html

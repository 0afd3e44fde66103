#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/text.h"
#include "html/buffer_queue.h"
#include "html/tokenizer.h"
#include "mime/attribute_checks.h"
#include "mime/css_number_internal.h"
#include "mime/quote.h"
#include "mime/display.h"
#include "mime/simple_style.h"
#include "mime/stylesheet.h"

namespace fm::mime::html {
namespace {

using fm::html::Tag;
using fm::html::TagId;

inline bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view ascii_trim(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string ascii_lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = lower(c);
    return r;
}

inline std::uint32_t saturating_inc(std::uint32_t v) {
    return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}
inline std::uint8_t saturating_inc(std::uint8_t v) { return v == 255 ? v : static_cast<std::uint8_t>(v + 1); }

[[maybe_unused]] bool on_boundary(std::string_view s, std::uint64_t at) {
    return at == s.size() || (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80);
}

// Element facts by name: what the writer needs of every start tag.
struct NameFacts {
    bool is_void = false;
    bool block = false;
    bool paragraph_like = false;
    std::uint16_t styles = 0;
};

NameFacts facts_of(const Tag& tag) {
    NameFacts f;
    using namespace text;
    switch (tag.id) {
        case TagId::Area: case TagId::Base: case TagId::Br: case TagId::Col: case TagId::Embed:
        case TagId::Img: case TagId::Input: case TagId::Keygen: case TagId::Link: case TagId::Meta:
        case TagId::Param: case TagId::Source: case TagId::Track: case TagId::Wbr:
            f.is_void = true;
            break;
        case TagId::Hr:
            f.is_void = f.block = f.paragraph_like = true;
            break;
        case TagId::P: case TagId::Dl: case TagId::H1: case TagId::H2: case TagId::H3:
        case TagId::H4: case TagId::H5: case TagId::H6: case TagId::Ol: case TagId::Ul:
        case TagId::Blockquote: case TagId::Table:
            f.block = f.paragraph_like = true;
            break;
        case TagId::Pre:
            f.block = f.paragraph_like = true;
            f.styles = kStyleMonospace;
            break;
        case TagId::Dt:
            f.block = true;
            f.styles = kStyleBold;
            break;
        case TagId::Th:
            f.block = true;
            f.styles = kStyleBold;
            break;
        case TagId::Address: case TagId::Article: case TagId::Aside: case TagId::Caption:
        case TagId::Center: case TagId::Dd: case TagId::Details: case TagId::Div:
        case TagId::Figcaption: case TagId::Figure: case TagId::Footer: case TagId::Header:
        case TagId::Hgroup: case TagId::Li: case TagId::Main: case TagId::Nav: case TagId::Section:
        case TagId::Summary: case TagId::Tbody: case TagId::Td: case TagId::Tfoot:
        case TagId::Thead: case TagId::Tr:
            f.block = true;
            break;
        case TagId::B: case TagId::Strong: f.styles = kStyleBold; break;
        case TagId::I: case TagId::Em: case TagId::Var: f.styles = kStyleItalic; break;
        case TagId::U: f.styles = kStyleUnderline; break;
        case TagId::S: case TagId::Strike: f.styles = kStyleStrike; break;
        case TagId::Tt: case TagId::Code: f.styles = kStyleMonospace; break;
        case TagId::Sup: f.styles = kStyleSuperscript; break;
        case TagId::Sub: f.styles = kStyleSubscript; break;
        case TagId::Unknown: {
            const std::string_view n = tag.name;
            if (n == "cite" || n == "dfn") f.styles = kStyleItalic;
            else if (n == "ins") f.styles = kStyleUnderline;
            else if (n == "del") f.styles = kStyleStrike;
            else if (n == "kbd" || n == "samp") f.styles = kStyleMonospace;
            break;
        }
        default:
            break;
    }
    return f;
}

const fm::html::Attribute* first(const Tag& tag, std::string_view name) { return tag.find(name); }

std::optional<double> read_number(std::string_view s) { return detail::parse_decimal(s); }

// A size attribute of an image: "!important" cut, trimmed, "px" removed,
// trimmed again, a finite number.
std::optional<float> attribute_length(std::string_view value) {
    std::string_view v = ascii_trim(strip_important(value));
    if (v.size() >= 2 && v.substr(v.size() - 2) == "px") v = ascii_trim(v.substr(0, v.size() - 2));
    const auto n = read_number(v);
    if (!n) return std::nullopt;
    const auto f = static_cast<float>(*n);
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

void append_float(std::string& out, float v) {
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    out.append(buf.data(), r.ptr);
}

float placeholder_size(float v) {
    v = std::clamp(v, 0.0f, 10000.0f);
    return static_cast<float>(std::round(static_cast<double>(v) * 100.0) / 100.0);
}

std::uint32_t attachment_size(float v) {
    if (!(v > 0)) return 0;
    if (v > 4294967040.0f) return 0xFFFFFFFF;
    return static_cast<std::uint32_t>(v);
}

std::uint16_t clamp_size(double tenths) {
    const double r = std::round(tenths);  // half away from zero
    return static_cast<std::uint16_t>(std::clamp(r, 60.0, 720.0));
}

// A 32-bit whole number filling the text (optional "-"), none otherwise.
std::optional<std::int64_t> read_int32(std::string_view s) {
    std::int32_t v = 0;
    if (s.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

constexpr std::array<std::uint16_t, 7> kFontSizeSteps = {100, 130, 150, 180, 240, 320, 480};

std::optional<std::uint16_t> font_size_attribute(std::string_view value) {
    const std::string_view v = ascii_trim(value);
    std::int64_t n = 0;
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        const auto k = read_int32(v.substr(1));
        if (!k) return std::nullopt;
        n = v[0] == '-' ? 3 - *k : 3 + *k;
        n = std::max<std::int64_t>(n, 1);
    } else {
        const auto k = read_int32(v);
        if (!k || *k <= 0) return std::nullopt;
        n = *k;
    }
    n = std::min<std::int64_t>(n, 7);
    return kFontSizeSteps[static_cast<std::size_t>(n - 1)];
}

// The value of a list's start attribute; 1 when absent or unreadable.
std::uint32_t list_start(const Tag& tag) {
    const auto* a = first(tag, "start");
    if (a == nullptr) return 1;
    std::string_view v = ascii_trim(a->value);
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty()) return 1;
    std::uint32_t n = 0;
    for (const char c : v) {
        if (c < '0' || c > '9') return 1;
        const std::uint64_t next = std::uint64_t{n} * 10 + static_cast<std::uint64_t>(c - '0');
        if (next > 0xFFFFFFFFu) return 1;
        n = static_cast<std::uint32_t>(next);
    }
    return n;
}

// The display writer's own hidden test (without the message mode).
bool plainly_hidden(const Tag& tag, std::span<const stylesheet::DeclarationView> declarations) {
    if (first(tag, "hidden") != nullptr) return true;
    bool overflow_hidden = false;
    bool zero_max = false;
    for (const auto& d : declarations) {
        const std::string_view v = ascii_trim(strip_important(d.value));
        if (d.name == "display") {
            if (iequals(v, "none")) return true;
        } else if (d.name == "opacity") {
            const auto n = read_number(v);
            if (n && *n <= 0.01) return true;
        } else if (d.name == "visibility") {
            if (iequals(v, "hidden") || iequals(v, "collapse")) return true;
        } else if (d.name == "overflow") {
            if (iequals(v, "hidden")) overflow_hidden = true;
        } else if (d.name == "max-width" || d.name == "max-height") {
            std::string_view n = v;
            if (n.size() >= 2 && iequals(n.substr(n.size() - 2), "px")) n.remove_suffix(2);
            const auto x = read_number(n);
            if (x && *x <= 0) zero_max = true;
        }
    }
    return overflow_hidden && zero_max;
}

struct NamedColour {
    std::string_view name;
    std::uint32_t value;
};
constexpr std::array<NamedColour, 20> kNamedColours = {{
    {"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000}, {"green", 0x008000},
    {"blue", 0x0000FF}, {"yellow", 0xFFFF00}, {"orange", 0xFFA500}, {"purple", 0x800080},
    {"maroon", 0x800000}, {"navy", 0x000080}, {"teal", 0x008080}, {"olive", 0x808000},
    {"silver", 0xC0C0C0}, {"gray", 0x808080}, {"grey", 0x808080}, {"darkred", 0x8B0000},
    {"darkgreen", 0x006400}, {"darkblue", 0x00008B}, {"darkgray", 0xA9A9A9},
    {"darkgrey", 0xA9A9A9},
}};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// ---- small public helpers ----

void escape_text(std::string& out, std::string_view text) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::string_view replacement;
        std::size_t width = 1;
        if (c == '&') replacement = "&amp;";
        else if (c == '<') replacement = "&lt;";
        else if (c == '>') replacement = "&gt;";
        else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            replacement = "&nbsp;";
            width = 2;
        } else continue;
        out.append(text.substr(from, i - from));
        out.append(replacement);
        i += width - 1;
        from = i + 1;
    }
    out.append(text.substr(from));
}

std::uint8_t parse_alignment(std::string_view text) {
    const std::string_view v = fm::text::trim(text);
    if (iequals(v, "left")) return 1;
    if (iequals(v, "center") || iequals(v, "middle")) return 2;
    if (iequals(v, "right")) return 3;
    if (iequals(v, "justify")) return 4;
    return 255;
}

std::optional<std::uint32_t> parse_color(std::string_view text) {
    const std::string_view v = strip_important(text);
    if (!v.empty() && v[0] == '#') {
        const std::string_view h = v.substr(1);
        if (h.size() != 6 && h.size() != 3) return std::nullopt;
        std::uint32_t value = 0;
        for (const char c : h) {
            const int d = hex_digit(c);
            if (d < 0) return std::nullopt;
            value = value * (h.size() == 3 ? 256 : 16) + static_cast<std::uint32_t>(h.size() == 3 ? d * 17 : d);
        }
        return value;
    }
    const std::string l = ascii_lower(v);
    for (const auto& n : kNamedColours)
        if (l == n.name) return n.value;
    std::string_view inside;
    if (l.starts_with("rgb(") && l.ends_with(")")) inside = std::string_view(l).substr(4, l.size() - 5);
    else if (l.starts_with("rgba(") && l.ends_with(")")) inside = std::string_view(l).substr(5, l.size() - 6);
    else return std::nullopt;
    std::size_t pos = 0;
    std::uint32_t value = 0;
    for (int i = 0; i < 3; ++i) {
        const auto c = stylesheet::next_colour_component(inside, pos, ", /");
        if (!c) return std::nullopt;
        value = value << 8 | *c;
    }
    return value;
}

// ---- the writer ----

DisplayWriter::DisplayWriter(std::size_t n, const WriterOptions& o, const BaseTextStyle& b)
    : collector(n / 2), options(o), base(b) {
    output.reserve(n + n / 8);
    open.reserve(32);
}

fm::html::SinkAnswer DisplayWriter::process_token(fm::html::Token& token) {
    handle_token(token);
    return fm::html::SinkAnswer::Continue;
}

void DisplayWriter::handle_token(const fm::html::Token& token) {
    using fm::html::TokenKind;
    switch (token.kind) {
        case TokenKind::Tag:
            if (token.tag->kind == fm::html::TagKind::Start)
                start_element(*token.tag);
            else
                end_element(*token.tag);
            break;
        case TokenKind::Characters:
            handle_characters(token.text);
            break;
        default:
            break;  // doctypes, comments, NUL characters, end of file, parse errors
    }
}

text::ParagraphFields DisplayWriter::paragraph_fields() const {
    text::ParagraphFields f;
    if (open.empty()) return f;
    const OpenElement& e = open.back();
    f.capture = e.capture;
    f.preformatted = e.preformatted;
    f.quote_container = e.quote_container;
    f.role = e.role;
    f.align = e.align;
    f.quote_depth = e.quote_depth;
    f.list_depth = e.list_depth;
    f.heading = e.heading;
    return f;
}

text::RunStyle DisplayWriter::run_style() const {
    text::RunStyle s;
    if (open.empty()) return s;
    const OpenElement& e = open.back();
    s.styles = e.styles;
    s.link = e.link;
    s.color = e.color;
    s.size = e.size;
    return s;
}

void DisplayWriter::push_text_map_point(std::uint32_t text_position, std::uint64_t output_offset,
                                        std::uint8_t kind) {
    if (!text_map.empty() && text_map.back().text_position >= text_position) return;
    TextMapPoint p;
    p.output_offset = output_offset;
    p.text_position = text_position;
    p.element = open.empty() ? TextMapPoint::kNoElement : open.back().index;
    p.kind = kind;
    text_map.push_back(p);
}

void DisplayWriter::handle_characters(std::string_view text) {
    const BaseTextStyle& style = open.empty() ? base : open.back().style_context;
    const bool suppressed = !open.empty() && open.back().suppressed;
    const bool message_mode = options.message_mode != 0;
    hidden::HiddenReasons reasons = suppressed ? style.reasons : hidden::text_reasons(style, message_mode);
    const bool shown = !suppressed && reasons == 0;
    if (shown) reasons = style.indent_reasons;
    if (message_mode && reasons != 0 && !fm::text::trim(text).empty()) hidden_reasons |= reasons;
    if (!shown) return;
    if (options.mark_quote != 0 && !open.empty() && open.back().preformatted != 0) {
        while (!text.empty()) {
            const std::size_t nl = text.find('\n');
            const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
            write_text(text.substr(0, len));
            text.remove_prefix(len);
        }
        return;
    }
    write_text(text);
}

void DisplayWriter::write_text(std::string_view text) {
    const std::uint64_t at = output.size();
    escape_text(output, text);
    capture_text(text);
    if (skip_leading_newline) {
        skip_leading_newline = false;
        if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
    }
    const text::ParagraphFields fields = paragraph_fields();
    const text::RunStyle style = run_style();
    const bool pre = fields.preformatted != 0;
    if (options.mark_quote != 0 && !text.empty() &&
        (pre || !std::all_of(text.begin(), text.end(), is_ascii_space))) {
        std::optional<std::uint32_t> position;
        if (collector.needs_paragraph()) {
            position = !collector.is_open() && collector.blocks.empty() ? 0 : collector.position + 1;
        } else if (collector.pending_breaks != 0) {
            position = collector.position + collector.pending_breaks;
        } else if (pre && pre_line_end) {
            position = collector.position;
        }
        if (position) push_text_map_point(*position, at, 0);
        pre_line_end = pre && text.back() == '\n';
    }
    const std::string collected = collector.collect_text(text, fields, style);
    if (style.link && !collected.empty() && *style.link < links.size())
        text::add_link_text(links[*style.link].text, collected);
}

void DisplayWriter::record_dropped_image(const Tag& tag) {
    dropped_images = saturating_inc(dropped_images);
    const auto* src = first(tag, "src");
    if (src == nullptr) return;
    const std::string_view v = fm::text::trim(src->value);
    if (v.size() >= 4 && istarts_with(v, "cid:")) resources.emplace_back(v.substr(4));
}

void DisplayWriter::write_image(const Tag& tag, bool parent_suppressed, bool hidden) {
    if (parent_suppressed) {
        record_dropped_image(tag);
        return;
    }
    const auto* style_attr = first(tag, "style");
    const std::string_view style = style_attr != nullptr ? std::string_view(style_attr->value) : std::string_view();
    auto size_of = [&](std::string_view name) -> std::optional<float> {
        if (const auto* a = first(tag, name)) {
            if (auto v = attribute_length(a->value)) return v;
        }
        return style_length_px(style, name);
    };
    const std::optional<float> width = size_of("width");
    const std::optional<float> height = size_of("height");

    if ((width && *width <= 1) || (height && *height <= 1)) {
        record_dropped_image(tag);
        if (!hidden && width && height && options.size_images != 0 && std::max(*width, *height) > 1) {
            output.append("<span style=\"display:inline-block;width:");
            append_float(output, placeholder_size(*width));
            output.append("px;height:");
            append_float(output, placeholder_size(*height));
            output.append("px;max-width:100%\"></span>");
        }
        return;
    }
    if (hidden) {
        record_dropped_image(tag);
        return;
    }

    text::ImageSource source;
    const auto* src = first(tag, "src");
    const std::string_view src_value = src != nullptr ? fm::text::trim(src->value) : std::string_view();
    if (!src_value.empty()) {
        if (src_value.size() >= 4 && istarts_with(src_value, "cid:")) {
            source = {text::ImageSource::Kind::Cid, std::string(src_value.substr(4))};
        } else if (src_value.size() >= 5 && istarts_with(src_value, "data:")) {
            source = {text::ImageSource::Kind::Data, std::string(src_value)};
        } else if (is_remote_http_url(src_value)) {
            source = {text::ImageSource::Kind::Remote, std::string(src_value)};
        }
    } else if (const auto* held = first(tag, "data-remote-src")) {
        const std::string_view v = fm::text::trim(held->value);
        if (!v.empty() && is_remote_http_url(v)) source = {text::ImageSource::Kind::Remote, std::string(v)};
    }
    const bool remote = source.kind == text::ImageSource::Kind::Remote;
    if (remote) remote_images = saturating_inc(remote_images);

    image_count = saturating_inc(image_count);
    const auto declarations = stylesheet::split_declarations(style);
    bool floating = first(tag, "align") != nullptr;
    if (!floating) {
        for (auto it = declarations.rbegin(); it != declarations.rend(); ++it) {
            if (it->name == "float") {
                floating = ascii_trim(strip_important(it->value)) != "none";
                break;
            }
        }
    }
    if (floating) float_count = saturating_inc(float_count);

    std::optional<std::string> sized_style;
    if (options.size_images != 0 && width && height) {
        std::string_view s = style;
        auto trim_end = [&] { while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1); };
        trim_end();
        while (!s.empty() && s.back() == ';') s.remove_suffix(1);
        trim_end();
        std::string built(s);
        if (!built.empty()) built.push_back(';');
        built.append("aspect-ratio:");
        append_float(built, *width);
        built.append(" / ");
        append_float(built, *height);
        bool height_auto = false;
        for (auto it = declarations.rbegin(); it != declarations.rend(); ++it) {
            if (it->name == "height") {
                height_auto = iequals(ascii_trim(strip_important(it->value)), "auto");
                break;
            }
        }
        if (!height_auto) built.append(";height:auto");
        sized_style = std::move(built);
    }
    bool unsized = false;
    if (remote && options.size_images != 0 && options.load_remote == 0 && first(tag, "width") == nullptr &&
        first(tag, "height") == nullptr) {
        unsized = std::none_of(declarations.begin(), declarations.end(), [](const auto& d) {
            return d.name == "width" || d.name == "height";
        });
    }

    output.append("<img");
    for (const auto& a : tag.attributes) {
        if (a.name == "src" || a.name == "data-remote-src") continue;
        if (sized_style && a.name == "style") continue;
        write_attribute(output, a.name, a.value);
    }
    if (sized_style) write_attribute(output, "style", *sized_style);
    if (unsized) output.append(" data-fm-unsized");
    if (capture && capture->valid) capture_image(tag, source);
    switch (source.kind) {
        case text::ImageSource::Kind::Cid: {
            output.append(" src=\"");
            InlineImageRef ref;
            ref.start = output.size();
            output.append("cid:");
            escape_attribute_value(output, source.value);
            ref.end = output.size();
            ref.text = source.value;
            output.push_back('"');
            cid_refs.push_back(std::move(ref));
            break;
        }
        case text::ImageSource::Kind::Remote:
            if (options.load_remote != 0) {
                if (istarts_with(source.value, "https://"))
                    write_attribute(output, "src", "fm-remote:" + source.value);
                else
                    write_attribute(output, "src", source.value);
            } else {
                write_attribute(output, "data-remote-src", source.value);
            }
            break;
        case text::ImageSource::Kind::Data:
            write_attribute(output, "src", source.value);
            break;
        case text::ImageSource::Kind::None:
            break;
    }
    output.push_back('>');
    if (source.kind == text::ImageSource::Kind::None) return;

    text::ImageAttachment attachment;
    attachment.source = std::move(source);
    if (const auto* alt = first(tag, "alt")) attachment.alt = alt->value;
    if (width) {
        attachment.has_width = true;
        attachment.width = attachment_size(*width);
    }
    if (height) {
        attachment.has_height = true;
        attachment.height = attachment_size(*height);
    }
    const text::ParagraphFields fields = paragraph_fields();
    const text::RunStyle run = run_style();
    if (collector.needs_paragraph()) collector.start_paragraph(fields);
    collector.flush_line_breaks(run);
    if (collector.pending_space) {
        collector.pending_space = false;
        collector.append(" ", collector.pending_space_style);
    }
    const auto n = static_cast<std::uint32_t>(collector.attachments.size());
    collector.attachments.push_back(std::move(attachment));
    collector.append("\xEF\xBF\xBC", run, n);
}

void DisplayWriter::start_element(const Tag& tag) {
    const NameFacts facts = facts_of(tag);
    const bool parent_suppressed = !open.empty() && open.back().suppressed;
    const bool message_mode = options.message_mode != 0;

    const auto* style_attr = first(tag, "style");
    std::vector<stylesheet::DeclarationView> declarations;
    if (style_attr != nullptr) declarations = stylesheet::split_declarations(style_attr->value);

    hidden::ElementFacts ef;
    ef.name = tag.name;
    ef.has_hidden = first(tag, "hidden") != nullptr;
    ef.has_open = first(tag, "open") != nullptr;
    ef.has_href = first(tag, "href") != nullptr;
    if (tag.id == TagId::Font) {
        if (const auto* c = first(tag, "color")) ef.color = c->value;
    }
    const auto* bgcolor = first(tag, "bgcolor");
    if (bgcolor != nullptr) ef.bgcolor = bgcolor->value;
    BaseTextStyle& parent_context = open.empty() ? base : open.back().style_context;
    const BaseTextStyle context = hidden::evaluate_style(parent_context, declarations, ef, message_mode);

    const bool hidden = message_mode ? context.own_reasons != 0 : plainly_hidden(tag, declarations);

    if (tag.id == TagId::Img) {
        write_image(tag, parent_suppressed, hidden);
        return;
    }

    const bool suppressed = parent_suppressed || hidden;
    if (!suppressed) {
        if (tag.id == TagId::Table) table_count = saturating_inc(table_count);
        if (bgcolor != nullptr) complex_style_count = saturating_inc(complex_style_count);
        for (const auto& d : declarations)
            if (!declaration_is_simple(tag.name, d.name, d.value))
                complex_style_count = saturating_inc(complex_style_count);
    }
    if (suppressed && facts.is_void) return;

    if (!suppressed) {
        // Text-collector bookkeeping.
        if (options.mark_quote != 0 && (facts.block || collector.needs_paragraph())) {
            const std::uint32_t position =
                !collector.is_open() && collector.blocks.empty() ? 0 : collector.position + 1;
            push_text_map_point(position, output.size() + tag.name.size() + 1, 1);
        }
        if (facts.block) {
            collector.pending_block_break = true;
            collector.spaced = collector.spaced || facts.paragraph_like;
            collector.pending_space = false;
            collector.pending_breaks = 0;
        }
        output.push_back('<');
        output.append(tag.name);
        for (const auto& a : tag.attributes) write_attribute(output, a.name, a.value);
        output.push_back('>');
        if (capture && capture->valid) capture_start_tag(tag);
        if (tag.id == TagId::Br) {
            if (collector.needs_paragraph()) collector.start_paragraph(paragraph_fields());
            collector.pending_breaks = saturating_inc(collector.pending_breaks);
            collector.pending_space = false;
            if (options.mark_quote != 0)
                push_text_map_point(collector.position + collector.pending_breaks, output.size(), 0);
            return;
        }
        if (tag.id == TagId::Hr) {
            collector.add_rule();
            return;
        }
        if (facts.is_void) return;
    }

    // Structure and text style, for shown and suppressed elements alike.
    OpenElement e;
    if (!open.empty()) {
        const OpenElement& p = open.back();
        e.link = p.link;
        e.color = p.color;
        e.size = p.size;
        e.styles = p.styles;
        e.capture = p.capture;
        e.preformatted = p.preformatted;
        e.quote_container = p.quote_container;
        e.role = p.role;
        e.align = p.align;
        e.quote_depth = p.quote_depth;
        e.list_depth = p.list_depth;
        e.heading = p.heading;
    }
    e.style_context = context;
    e.id = tag.id;
    e.name = tag.name;
    e.suppressed = suppressed;
    e.end_tag_owed = !suppressed;
    e.block = facts.block;

    // Text style: name, align, big/small, font, classes, declarations.
    e.styles |= facts.styles;
    if (tag.id == TagId::Center) e.align = 2;
    if (const auto* a = first(tag, "align")) {
        const std::uint8_t al = parse_alignment(a->value);
        if (al != 255) e.align = al;
    }
    if (tag.id == TagId::Big) e.size = e.size ? clamp_size(*e.size * 1.2) : std::uint16_t{180};
    if (tag.id == TagId::Small) e.size = e.size ? clamp_size(*e.size * 0.85) : std::uint16_t{128};
    if (tag.id == TagId::Font) {
        if (const auto* c = first(tag, "color")) {
            if (auto v = parse_color(c->value)) e.color = v;
        }
        if (const auto* s = first(tag, "size")) {
            if (auto v = font_size_attribute(s->value)) e.size = v;
        }
    }
    if (const auto* cls = first(tag, "class")) {
        std::string_view rest = cls->value;
        while (!rest.empty()) {
            std::size_t i = 0;
            while (i < rest.size() && !is_ascii_space(rest[i])) ++i;
            const std::string_view piece = rest.substr(0, i);
            rest.remove_prefix(std::min(rest.size(), i + 1));
            if (piece.empty()) continue;
            if (piece == "signature" || piece == "moz-signature" || piece == "gmail_signature" ||
                piece == "protonmail_signature_block")
                e.role = 1;
            else if (piece == "gmail_attr" || piece == "moz-cite-prefix")
                e.role = 2;
            else if (tag.id == TagId::Div && (piece == "gmail_quote" || piece == "moz-forward-container"))
                e.quote_container = 1;
            else if (tag.id == TagId::Div && (piece == "protonmail_quote" || piece == "yahoo_quoted"))
                e.quote_depth = saturating_inc(e.quote_depth);
        }
    }
    for (const auto& d : declarations) {
        const std::string_view v = ascii_trim(strip_important(d.value));
        if (d.name == "color") {
            if (auto c = parse_color(v)) e.color = c;
        } else if (d.name == "font-size") {
            const std::string l = ascii_lower(v);
            const double current = e.size ? *e.size : 150.0;
            std::optional<double> tenths;
            if (l == "xx-small") tenths = 90;
            else if (l == "x-small") tenths = 100;
            else if (l == "small") tenths = 120;
            else if (l == "medium" || l == "initial") tenths = 150;
            else if (l == "large") tenths = 180;
            else if (l == "x-large") tenths = 240;
            else if (l == "xx-large") tenths = 320;
            else if (l == "smaller") tenths = current * 0.85;
            else if (l == "larger") tenths = current * 1.2;
            else if (l != "inherit" && l != "unset") {
                std::size_t i = 0;
                while (i < l.size() && ((l[i] >= '0' && l[i] <= '9') || l[i] == '.')) ++i;
                const auto number = read_number(std::string_view(l).substr(0, i));
                const std::string_view unit = ascii_trim(std::string_view(l).substr(i));
                if (number && *number > 0) {
                    std::optional<double> px;
                    if (unit == "px") px = *number;
                    else if (unit == "pt") px = *number * 4 / 3;
                    else if (unit == "em") px = *number * current / 10;
                    else if (unit == "rem") px = *number * 15;
                    else if (unit == "%") px = *number * current / 10 / 100;
                    if (px && std::isfinite(*px * 10)) tenths = *px * 10;
                }
            }
            if (tenths) e.size = clamp_size(*tenths);
        } else if (d.name == "font-style") {
            if (v == "italic" || v == "oblique") e.styles |= text::kStyleItalic;
            else if (v == "normal") e.styles &= static_cast<std::uint16_t>(~text::kStyleItalic);
        } else if (d.name == "font-weight") {
            if (v == "bold" || v == "bolder" || v == "600" || v == "700" || v == "800" || v == "900")
                e.styles |= text::kStyleBold;
            else if (v == "normal" || v == "lighter" || v == "100" || v == "200" || v == "300" ||
                     v == "400" || v == "500")
                e.styles &= static_cast<std::uint16_t>(~text::kStyleBold);
        } else if (d.name == "font-family") {
            const std::string l = ascii_lower(v);
            for (const std::string_view m : {"monospace", "courier", "consolas", "menlo", "monaco"})
                if (l.find(m) != std::string::npos) e.styles |= text::kStyleMonospace;
        } else if (d.name == "text-decoration" || d.name == "text-decoration-line") {
            if (v.find("underline") != std::string_view::npos) e.styles |= text::kStyleUnderline;
            if (v.find("line-through") != std::string_view::npos) e.styles |= text::kStyleStrike;
            if (v.substr(0, 4) == "none")
                e.styles &= static_cast<std::uint16_t>(~(text::kStyleUnderline | text::kStyleStrike));
        } else if (d.name == "text-align") {
            const std::uint8_t al = parse_alignment(v);
            if (al != 255) e.align = al;
        }
    }

    switch (tag.id) {
        case TagId::A:
            if (!suppressed) {
                if (const auto* href = first(tag, "href")) {
                    e.link = static_cast<std::uint32_t>(links.size());
                    links.push_back(link_record(href->value));
                }
            }
            break;
        case TagId::Ul:
        case TagId::Ol:
            e.list_depth = saturating_inc(e.list_depth);
            e.list_kind = tag.id == TagId::Ul ? 0 : 1;
            e.list_counter = list_start(tag);
            break;
        case TagId::Li: {
            std::uint8_t kind = 0;
            std::uint32_t number = 1;
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (it->list_kind != 2) {
                    kind = it->list_kind;
                    number = it->list_counter;
                    it->list_counter = saturating_inc(it->list_counter);
                    break;
                }
            }
            if (!suppressed) collector.pending_item = text::TextCollector::PendingItem{kind == 1, number};
            break;
        }
        case TagId::H1: e.heading = 1; break;
        case TagId::H2: e.heading = 2; break;
        case TagId::H3: e.heading = 3; break;
        case TagId::H4: e.heading = 4; break;
        case TagId::H5: e.heading = 5; break;
        case TagId::H6: e.heading = 6; break;
        case TagId::Pre:
            e.preformatted = 1;
            skip_leading_newline = true;
            break;
        case TagId::Blockquote:
            e.quote_depth = saturating_inc(e.quote_depth);
            e.quote_container = 0;
            break;
        default:
            break;
    }

    bool opens_capture = false;
    if (tag.id == TagId::Div && options.capture_signatures != 0 && !suppressed && e.quote_depth == 0 &&
        !capture && signature_captures.size() < kMaxSignatures) {
        const auto* cls = first(tag, "class");
        opens_capture = cls != nullptr && has_signature_class(cls->value);
    }
    if (opens_capture) e.capture = static_cast<std::uint32_t>(signature_captures.size());

    e.index = static_cast<std::uint32_t>(end_positions.size());
    if (options.mark_quote != 0) end_positions.push_back(std::numeric_limits<std::uint64_t>::max());
    open.push_back(std::move(e));
    if (opens_capture) {
        capture.emplace();
        capture->seen_cids = decltype(capture->seen_cids)(0, KeyedHash(fresh_hash_key()));
        capture->depth = open.size();
    }
}

void DisplayWriter::pop_element() {
    close_capture(open.size());
    OpenElement e = std::move(open.back());
    open.pop_back();
    if (e.end_tag_owed) {
        if (e.index < end_positions.size()) end_positions[e.index] = output.size();
        output.append("</");
        output.append(e.name);
        output.push_back('>');
        capture_end_tag(e.name);
        if (e.block) {
            collector.pending_block_break = true;
            const bool paragraph_like =
                e.id == TagId::P || e.id == TagId::Dl || (e.id >= TagId::H1 && e.id <= TagId::H6) ||
                e.id == TagId::Hr || e.id == TagId::Ol || e.id == TagId::Ul || e.id == TagId::Pre ||
                e.id == TagId::Table || e.id == TagId::Blockquote;
            collector.spaced = collector.spaced || paragraph_like;
            collector.pending_space = false;
            collector.pending_breaks = 0;
        }
    }
}

void DisplayWriter::end_element(const Tag& tag) {
    std::size_t i = open.size();
    while (i > 0) {
        const OpenElement& e = open[i - 1];
        if (tag.id != TagId::Unknown ? e.id == tag.id : (e.id == TagId::Unknown && e.name == tag.name)) break;
        --i;
    }
    if (i == 0) return;
    while (open.size() >= i) pop_element();
    if (tag.id == TagId::Li) collector.pending_item.reset();
    if (tag.id == TagId::Pre) skip_leading_newline = false;
}

// ---- signature capture ----

void DisplayWriter::close_capture(std::size_t depth) {
    if (!capture || capture->depth != depth) return;
    SignatureRecord record;
    if (capture->valid) {
        record.html = std::move(capture->html);
        record.image_cids = std::move(capture->image_cids);
    }
    signature_captures.push_back(std::move(record));
    capture.reset();
}

void DisplayWriter::abandon_capture() {
    if (!capture) return;
    capture->valid = false;
    std::string().swap(capture->html);
    std::vector<std::string>().swap(capture->image_cids);
    capture->seen_cids = decltype(capture->seen_cids)(0, KeyedHash(fresh_hash_key()));
}

void DisplayWriter::capture_start_tag(const Tag& tag) {
    if (!capture || !capture->valid) return;
    enum class Allowed { Nothing, Href, Style };
    Allowed allowed;
    switch (tag.id) {
        case TagId::B: case TagId::I: case TagId::S: case TagId::U: case TagId::Br:
        case TagId::Ul: case TagId::Ol: case TagId::Li: case TagId::Div:
            allowed = Allowed::Nothing;
            break;
        case TagId::A: allowed = Allowed::Href; break;
        case TagId::Span: allowed = Allowed::Style; break;
        default:
            abandon_capture();
            return;
    }
    for (const auto& a : tag.attributes) {
        const bool ok = (allowed == Allowed::Href && (a.name == "href" || a.name == "rel")) ||
                        (allowed == Allowed::Style && a.name == "style");
        if (!ok) {
            abandon_capture();
            return;
        }
    }
    std::string& out = capture->html;
    out.push_back('<');
    out.append(tag.name);
    for (const auto& a : tag.attributes)
        if (a.name != "rel") write_attribute(out, a.name, a.value);
    out.push_back('>');
    if (out.size() > kMaxCaptureBytes) abandon_capture();
}

void DisplayWriter::capture_image(const Tag& tag, const text::ImageSource& source) {
    if (!capture || !capture->valid) return;
    if (source.kind != text::ImageSource::Kind::Cid) {
        abandon_capture();
        return;
    }
    for (const auto& a : tag.attributes) {
        if (a.name != "alt" && a.name != "src" && a.name != "height" && a.name != "width") {
            abandon_capture();
            return;
        }
    }
    if (!capture->seen_cids.contains(source.value)) {
        if (capture->image_cids.size() >= kMaxCaptureCids) {
            abandon_capture();
            return;
        }
        capture->seen_cids.insert(source.value);
        capture->image_cids.push_back(source.value);
    }
    std::string& out = capture->html;
    out.append("<img");
    write_attribute(out, "src", "cid:" + source.value);
    for (const auto& a : tag.attributes)
        if (a.name != "src") write_attribute(out, a.name, a.value);
    out.push_back('>');
    if (out.size() > kMaxCaptureBytes) abandon_capture();
}

void DisplayWriter::capture_text(std::string_view text) {
    if (!capture || !capture->valid) return;
    escape_text(capture->html, text);
    if (capture->html.size() > kMaxCaptureBytes) abandon_capture();
}

void DisplayWriter::capture_end_tag(std::string_view name) {
    if (!capture || !capture->valid) return;
    capture->html.append("</");
    capture->html.append(name);
    capture->html.push_back('>');
    if (capture->html.size() > kMaxCaptureBytes) abandon_capture();
}

scan::HtmlConversion DisplayWriter::finish() {
    while (!open.empty()) pop_element();
    text::CollectedText collected = collector.finish();

#ifndef NDEBUG
    for (const auto& p : text_map) assert(on_boundary(output, p.output_offset));
    for (const auto at : end_positions)
        assert(at == std::numeric_limits<std::uint64_t>::max() || on_boundary(output, at));
    for (const auto& r : cid_refs) assert(on_boundary(output, r.start) && on_boundary(output, r.end));
#endif

    scan::HtmlConversion record;
    if (options.mark_quote != 0) {
        const QuoteMarking m = mark_quote(output, text_map, end_positions, cid_refs, collected.record,
                                          collected.block_ranges);
        record.quote = m.quote;
        record.quote_marked = m.marked;
    }
    // Signature ranges from the blocks their captures started.
    for (std::size_t b = 0; b < collected.block_captures.size(); ++b) {
        const auto& k = collected.block_captures[b];
        if (!k || *k >= signature_captures.size()) continue;
        auto& range = signature_captures[*k].range;
        const auto end = static_cast<std::uint32_t>(b + 1);
        range = range ? std::make_pair(range->first, end) : std::make_pair(static_cast<std::uint32_t>(b), end);
    }
    for (auto& s : signature_captures) {
        if (!s.range) continue;
        record.signatures.push_back({std::move(s.image_cids), std::move(s.html), s.range->first, s.range->second});
    }

    record.simple = table_count == 0 && complex_style_count == 0 && image_count <= 10 && float_count == 0 &&
                    output.size() <= 524288 && collected.record.blocks.size() <= 5000;
    record.html = std::move(output);
    record.remote_images = remote_images;
    record.dropped_images = dropped_images;
    record.cid_refs = std::move(cid_refs);
    record.resources = std::move(resources);
    record.links = std::move(links);
    record.text = std::move(collected.record);
    record.block_ranges = std::move(collected.block_ranges);
    record.hidden = options.message_mode != 0 ? hidden_reasons : 0;
    return record;
}

namespace {

void shift_refs(std::vector<InlineImageRef>& refs, std::size_t at, std::size_t n) {
    for (auto& r : refs)
        if (r.start >= at) {
            r.start += n;
            r.end += n;
        }
}

void insert_at(std::string& output, std::vector<InlineImageRef>& refs, std::size_t at,
               std::string_view text) {
    output.insert(at, text);
    shift_refs(refs, at, text.size());
}

bool quote_scan_void(std::string_view name) {
    static constexpr std::array<std::string_view, 14> kVoid = {
        "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
        "source", "track", "wbr"};
    return std::any_of(kVoid.begin(), kVoid.end(), [&](std::string_view v) { return iequals(v, name); });
}

inline bool is_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The "!important" of inline display declarations of the start tags at depth
// 0 from `start` on: the elements after the marker that the fold hides.
void remove_display_important(std::string& output, std::vector<InlineImageRef>& refs, std::size_t start) {
    std::vector<std::pair<std::size_t, std::size_t>> removals;
    std::size_t depth = 0;
    std::size_t s = start;
    const std::size_t n = output.size();
    for (;;) {
        const std::size_t lt = output.find('<', s);
        if (lt == std::string::npos) break;
        std::size_t i = lt + 1;
        bool end_tag = false;
        if (i < n && output[i] == '/') {
            end_tag = true;
            ++i;
        }
        const std::size_t name_start = i;
        while (i < n && is_alnum(output[i])) ++i;
        if (i >= n) break;
        const std::string_view name(output.data() + name_start, i - name_start);
        const std::size_t name_end = i;
        bool quoted = false;
        std::size_t gt = std::string::npos;
        for (std::size_t k = name_end; k < n; ++k) {
            if (output[k] == '"') quoted = !quoted;
            else if (output[k] == '>' && !quoted) {
                gt = k;
                break;
            }
        }
        if (gt == std::string::npos) break;
        if (!name.empty()) {
            if (end_tag) {
                if (depth > 0) --depth;
            } else {
                if (depth == 0) {
                    // Attribute scan between the name and ">".
                    std::size_t k = name_end;
                    while (k < gt) {
                        const char c = output[k];
                        if (is_ascii_space(c) || c == '/') {
                            ++k;
                            continue;
                        }
                        const std::size_t an = k;
                        while (k < gt && !is_ascii_space(output[k]) && output[k] != '/' && output[k] != '=') ++k;
                        const std::string_view attr(output.data() + an, k - an);
                        if (an == k) {
                            ++k;  // a "=" where a name would start: read past it
                            continue;
                        }
                        if (k + 1 < gt && output[k] == '=' && output[k + 1] == '"') {
                            const std::size_t vs = k + 2;
                            std::size_t ve = output.find('"', vs);
                            if (ve == std::string::npos || ve > gt) ve = gt;
                            if (iequals(attr, "style")) {
                                const std::string_view value(output.data() + vs, ve - vs);
                                for (const auto& d : stylesheet::split_declarations(value)) {
                                    if (!iequals(d.name, "display")) continue;
                                    const std::string_view stripped = strip_important(d.value);
                                    const std::size_t full_end = static_cast<std::size_t>(d.value.data() - output.data()) + d.value.size();
                                    const std::size_t stripped_end = static_cast<std::size_t>(stripped.data() - output.data()) + stripped.size();
                                    if (stripped_end < full_end) removals.emplace_back(stripped_end, full_end);
                                }
                            }
                            k = ve < gt ? ve + 1 : gt;
                        }
                    }
                }
                if (output[gt - 1] != '/' && !quote_scan_void(name)) ++depth;
            }
        }
        s = gt + 1;
    }
    for (auto it = removals.rbegin(); it != removals.rend(); ++it) {
        const auto [a, b] = *it;
        output.erase(a, b - a);
        for (auto& r : refs)
            if (r.start >= b) {
                r.start -= b - a;
                r.end -= b - a;
            }
    }
}

}  // namespace

QuoteMarking mark_quote(std::string& output, const std::vector<TextMapPoint>& text_map,
                        const std::vector<std::uint64_t>& end_positions,
                        std::vector<InlineImageRef>& refs, const text::TextRecord& record,
                        const text::BlockRanges& block_ranges) {
    QuoteMarking m;
    const auto span = quote::find_quote(record, block_ranges);
    if (!span) return m;
    m.quote = std::make_pair(span->start, span->head_len);
    const auto it = std::lower_bound(text_map.begin(), text_map.end(), span->next_line,
                                     [](const TextMapPoint& p, std::uint32_t v) { return p.text_position < v; });
    if (it == text_map.end() || it->text_position > span->first_line) return m;
    const auto p = static_cast<std::size_t>(it->output_offset);
    if (it->kind == 1) {
        const std::size_t lt = p == 0 ? std::string::npos : output.rfind('<', p - 1);
        insert_at(output, refs, p, " data-fm-quote");
        m.marked = 1;
        if (lt != std::string::npos) remove_display_important(output, refs, lt);
        return m;
    }
    std::size_t e = output.size();
    if (it->element < end_positions.size()) {
        const std::uint64_t at = end_positions[it->element];
        if (at != std::numeric_limits<std::uint64_t>::max() && at >= p) e = static_cast<std::size_t>(at);
    }
    insert_at(output, refs, e, "</span>");
    insert_at(output, refs, p, "<span data-fm-quote>");
    m.marked = 1;
    remove_display_important(output, refs, p);
    return m;
}

scan::HtmlConversion write_display_html(std::string_view html, std::uint8_t load_remote,
                                        std::uint8_t capture_signatures, std::uint8_t mark_quote,
                                        std::uint8_t message_mode, const BaseTextStyle& base,
                                        std::uint8_t size_images) {
    WriterOptions options;
    options.load_remote = load_remote;
    options.capture_signatures = capture_signatures;
    options.mark_quote = mark_quote;
    options.message_mode = message_mode;
    options.size_images = size_images;
    DisplayWriter writer(html.size(), options, base);
    {
        fm::html::Tokenizer tokenizer(writer);
        fm::html::BufferQueue queue;
        queue.push_back(html);
        tokenizer.feed(queue);
        tokenizer.end(queue);
    }
    return writer.finish();
}

}  // namespace fm::mime::html

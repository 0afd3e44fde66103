// The plain text shown in place of markup that may not be parsed: one pass of
// the markup lexer, block elements as line and paragraph breaks, blockquotes
// as "> " lines, links with their targets, and nothing of scripts, styles,
// embedded objects, SVG, MathML, selects or templates.
#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "base/utf8.h"
#include "mime/scan.h"
#include "mime/utf8_internal.h"

namespace fm::mime::scan {

// ---- writer ----

void PlainTextWriter::push_char(char32_t c) {
    if (c == 0) return;
    if (at_line_start) {
        for (std::uint64_t i = std::min(quote_depth, kMaxQuotePrefixes); i > 0; --i) out.append("> ");
        at_line_start = false;
    }
    if (c < 0x80)
        out.push_back(static_cast<char>(c));
    else
        text::append_utf8(out, c);
    newline_run = 0;
}

void PlainTextWriter::push_text(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t len;
        push_char(detail::next_code_point(utf8, i, len));
        i += len;
    }
}

void PlainTextWriter::paragraph_break() {
    pending_space = false;
    while (newline_run < 2) {
        out.push_back('\n');
        ++newline_run;
    }
    at_line_start = true;
}

void PlainTextWriter::line_break() {
    pending_space = false;
    if (at_line_start && newline_run > 0 && pre_depth == 0) return;
    out.push_back('\n');
    at_line_start = true;
    if (newline_run < 255) ++newline_run;
}

void PlainTextWriter::newline_in_pre() {
    pending_space = false;
    out.push_back('\n');
    at_line_start = true;
    if (newline_run < 255) ++newline_run;
}

void PlainTextWriter::finish_link(std::optional<PendingLink>& link) {
    if (!link) return;
    const PendingLink l = std::move(*link);
    link.reset();
    const std::string_view written =
        text::trim(std::string_view(out).substr(std::min(l.text_start, out.size())));
    std::string_view bare = l.href;
    if (bare.starts_with("mailto:")) bare.remove_prefix(7);
    bare = bare.substr(0, bare.find('?'));
    if (written.empty() || written == l.href || written == bare) return;
    pending_space = false;
    push_char(' ');
    push_char('<');
    push_text(l.href);
    push_char('>');
}

// ---- extraction ----

namespace {

enum class Block : std::uint8_t { None, Paragraph, Line, Pre, Quote, Skip, Link };

// What a start or end tag of this name does; names are lower case.
Block block_of(std::string_view n) {
    switch (n.size()) {
        case 1:
            if (n == "p") return Block::Paragraph;
            return n == "a" ? Block::Link : Block::None;
        case 2:
            if (n[0] == 'h' && n[1] >= '1' && n[1] <= '6') return Block::Paragraph;
            if (n == "ul" || n == "ol" || n == "dl" || n == "hr") return Block::Paragraph;
            if (n == "br" || n == "li" || n == "tr" || n == "dt" || n == "dd") return Block::Line;
            return Block::None;
        case 3:
            if (n == "div" || n == "nav") return Block::Line;
            if (n == "pre") return Block::Pre;
            if (n == "svg") return Block::Skip;
            return Block::None;
        case 4:
            if (n == "main") return Block::Line;
            if (n == "math") return Block::Skip;
            return Block::None;
        case 5:
            if (n == "table" || n == "aside") return Block::Paragraph;
            return Block::None;
        case 6:
            if (n == "footer" || n == "header" || n == "figure") return Block::Paragraph;
            if (n == "center" || n == "legend") return Block::Line;
            if (n == "object" || n == "applet" || n == "select") return Block::Skip;
            return Block::None;
        case 7:
            if (n == "address" || n == "article" || n == "section") return Block::Paragraph;
            if (n == "caption" || n == "details" || n == "summary") return Block::Line;
            if (n == "listing") return Block::Pre;
            return Block::None;
        case 8:
            if (n == "fieldset") return Block::Line;
            if (n == "template" || n == "frameset") return Block::Skip;
            return Block::None;
        case 10:
            if (n == "blockquote") return Block::Quote;
            if (n == "figcaption") return Block::Line;
            return Block::None;
        default:
            return Block::None;
    }
}

inline bool is_markup_space(char32_t c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

class Extraction {
  public:
    explicit Extraction(std::string_view html) : html_(html), lexer_(html, false) {
        w_.out.reserve(html.size() / 2);
    }

    std::string run() {
        for (;;) {
            const LexToken t = lexer_.next_token();
            switch (t.kind) {
                case LexKind::End:
                    w_.finish_link(link_);
                    return std::move(w_.out);
                case LexKind::Text:
                    if (!skip_) text(lexer_.slice(t.start, t.end));
                    break;
                case LexKind::StartTag:
                    start_tag();
                    break;
                case LexKind::EndTag:
                    end_tag();
                    break;
                case LexKind::Other:
                    if (lexer_.cdata && !cdata_section()) {
                        w_.finish_link(link_);
                        return std::move(w_.out);
                    }
                    break;
                case LexKind::TooManyAttributes:
                    break;
            }
        }
    }

  private:
    struct Skip {
        std::string_view name;  // one of the skipped names, a static string
        std::uint64_t depth = 0;
    };

    void text(std::string_view raw) {
        std::string_view t = raw;
        if (std::memchr(raw.data(), '&', raw.size()) != nullptr) {
            decoded_.clear();
            decode_char_refs(decoded_, raw, false);
            t = decoded_;
        }
        const std::size_t n = t.size();
        for (std::size_t i = 0; i < n;) {
            const auto b = static_cast<unsigned char>(t[i]);
            if (b > 0x20 && b < 0x80) {
                // A run of visible ASCII goes out in one piece.
                std::size_t j = i + 1;
                while (j < n && static_cast<unsigned char>(t[j]) > 0x20 &&
                       static_cast<unsigned char>(t[j]) < 0x80)
                    ++j;
                if (w_.pre_depth == 0 && w_.pending_space) {
                    w_.out.push_back(' ');
                    w_.pending_space = false;
                }
                w_.push_char(b);  // the line's quote prefix, if it starts one
                w_.out.append(t.data() + i + 1, j - i - 1);
                i = j;
                continue;
            }
            char32_t c = b;
            std::size_t len = 1;
            if (b >= 0x80) c = detail::next_code_point(t, i, len);
            i += len;
            if (w_.pre_depth == 0) {
                if (is_markup_space(c)) {
                    w_.pending_space = !w_.at_line_start;
                    continue;
                }
                if (w_.pending_space) {
                    w_.out.push_back(' ');
                    w_.pending_space = false;
                }
                w_.push_char(c);
            } else if (c == '\n') {
                w_.newline_in_pre();
            } else if (c != '\r') {
                w_.push_char(c);
            }
        }
    }

    void start_tag() {
        const std::string_view name = lexer_.name();
        if (const std::uint8_t kind = raw_text_kind(name); kind != kModeData) {
            // The element's raw content is read as one token and dropped.
            std::array<char, kMaxLexedNameBytes> end_name{};
            std::memcpy(end_name.data(), name.data(), name.size());
            lexer_.mode = kind;
            lexer_.raw_end_name = std::string_view(end_name.data(), name.size());
            lexer_.next_token();
            lexer_.raw_end_name = {};
            return;
        }
        if (skip_) {
            if (name == skip_->name && !self_closing_foreign_root(name)) ++skip_->depth;
            return;
        }
        switch (block_of(name)) {
            case Block::Paragraph:
                w_.paragraph_break();
                break;
            case Block::Line:
                w_.line_break();
                break;
            case Block::Pre:
                w_.paragraph_break();
                ++w_.pre_depth;
                break;
            case Block::Quote:
                w_.paragraph_break();
                ++w_.quote_depth;
                break;
            case Block::Skip:
                if (!self_closing_foreign_root(name)) skip_ = Skip{static_name(name), 1};
                break;
            case Block::Link:
                w_.finish_link(link_);
                open_link();
                break;
            case Block::None:
                break;
        }
    }

    void end_tag() {
        const std::string_view name = lexer_.name();
        if (skip_) {
            if (name == skip_->name && --skip_->depth == 0) skip_.reset();
            return;
        }
        switch (block_of(name)) {
            case Block::Paragraph:
                w_.paragraph_break();
                break;
            case Block::Line:
                w_.line_break();
                break;
            case Block::Pre:
                w_.paragraph_break();
                if (w_.pre_depth > 0) --w_.pre_depth;
                break;
            case Block::Quote:
                w_.paragraph_break();
                if (w_.quote_depth > 0) --w_.quote_depth;
                break;
            case Block::Link:
                w_.finish_link(link_);
                break;
            case Block::Skip:
            case Block::None:
                break;
        }
    }

    bool self_closing_foreign_root(std::string_view name) const {
        return lexer_.self_closing && (name == "svg" || name == "math");
    }

    static std::string_view static_name(std::string_view name) {
        for (const std::string_view s :
             {"svg", "math", "object", "applet", "select", "template", "frameset"})
            if (s == name) return s;
        return {};
    }

    void open_link() {
        for (const AttributeRange& a : lexer_.attributes) {
            if (!text::iequals(lexer_.slice(a.name_start, a.name_end), "href")) continue;
            if (a.value_end - a.value_start > kMaxFallbackHrefBytes) return;
            decoded_.clear();
            decode_char_refs(decoded_, lexer_.slice(a.value_start, a.value_end), true);
            const std::string_view href = text::trim(decoded_);
            if (href.size() >= 5 && (text::istarts_with(href, "http:") ||
                                     text::istarts_with(href, "https:") ||
                                     text::istarts_with(href, "mailto:")))
                link_ = PendingLink{std::string(href), w_.out.size()};
            return;
        }
    }

    // "<![CDATA[": its content is dropped up to "]]>". False when there is
    // none while skipping: the rest of the input is then dropped too.
    bool cdata_section() {
        const std::uint64_t s = lexer_.cdata_start;
        const bool reuse = cdata_searched_ && cdata_from_ <= s &&
                           (!cdata_found_ || cdata_end_ >= s + 3);
        if (!reuse) {
            const std::size_t at = s <= html_.size() ? html_.find("]]>", s) : std::string_view::npos;
            cdata_searched_ = true;
            cdata_from_ = s;
            cdata_found_ = at != std::string_view::npos;
            cdata_end_ = cdata_found_ ? at + 3 : 0;
        }
        if (cdata_found_) {
            lexer_.mode = kModeData;
            lexer_.pos = std::min<std::uint64_t>(cdata_end_, html_.size());
            return true;
        }
        return !skip_;
    }

    std::string_view html_;
    MarkupLexer lexer_;
    PlainTextWriter w_;
    std::optional<Skip> skip_;
    std::optional<PendingLink> link_;
    std::string decoded_;
    bool cdata_searched_ = false;
    bool cdata_found_ = false;
    std::uint64_t cdata_from_ = 0;
    std::uint64_t cdata_end_ = 0;
};

}  // namespace

std::string extract_fallback_text(std::string_view html) { return Extraction(html).run(); }

std::string render_fallback_text(std::string_view html) {
    std::string s = extract_fallback_text(html);
    // Cut trailing White_Space, one character at a time from the end.
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        std::size_t len;
        const char32_t c = detail::next_code_point(s, start, len);
        if (start + len != end || !detail::is_white_space(c)) break;
        end = start;
    }
    s.resize(end);
    return s;
}

}  // namespace fm::mime::scan

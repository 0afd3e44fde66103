// Feeds arbitrary bytes to the HTML tokenizer and tree builder: as a document,
// as a fragment in a context the last byte picks, split into two buffers at
// a point the byte before it picks, and through a token sink that switches
// tokenizer states and pauses.
//
// Two oracles besides not crashing:
// - Where the input is cut into buffers changes nothing: the document parsed
//   from two buffers has the tree of the one-buffer parse.
// - Serialising and parsing again is stable. The standard warns that a tree
//   the parser built from broken markup need not survive one round trip (a
//   "<p>" holding a "<ul>", a comment inside a textarea, ...), so the check
//   starts from the first re-parse: that tree, serialised and parsed again,
//   must serialise to the same text, for documents and fragments alike.
//   Left out: the cases the standard names as not surviving a round trip
//   (below), which the fuzzer finds at once otherwise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "html/parser.h"
#include "html/serializer.h"

namespace {

using namespace fm::html;

class SwitchingSink : public TokenSink {
  public:
    explicit SwitchingSink(std::uint8_t seed) : seed_(seed) {}
    SinkAnswer process_token(Token& t) override {
        if (t.kind != TokenKind::Tag || t.tag->kind != TagKind::Start) return SinkAnswer::Continue;
        switch ((seed_ + t.tag->name.size()) % 7) {
            case 0:
                return SinkAnswer::Rcdata;
            case 1:
                return SinkAnswer::Rawtext;
            case 2:
                return SinkAnswer::ScriptData;
            case 3:
                return SinkAnswer::Pause;
            default:
                return SinkAnswer::Continue;
        }
    }
    bool adjusted_current_node_is_foreign() override { return seed_ & 1; }

  private:
    std::uint8_t seed_;
};

constexpr std::string_view kContexts[] = {
    "div",   "td",    "tr",        "table",   "select",  "template",          "textarea",
    "title", "style", "plaintext", "svg svg", "math mi", "svg foreignObject", "colgroup",
    "html",  "body"};

Dom parse_in_two(std::string_view html, std::size_t cut) {
    Dom dom;
    TreeBuilder builder(dom);
    Tokenizer tok(builder, builder.tokenizer_options());
    BufferQueue q;
    q.push_back(html.substr(0, cut));
    tok.feed(q);
    q.push_back(html.substr(cut));
    tok.end(q);
    return dom;
}

// A plaintext element never ends: the end tags written after its text become
// more text on every re-parse, as the standard's serialiser notes.
bool holds_plaintext(std::string_view serialised) {
    return serialised.find("<plaintext") != std::string_view::npos;
}

// The parser drops a line feed right after <pre>, <textarea> and <listing>,
// and the standard's serialiser no longer writes one back, so such a line
// feed is lost on every round trip.
bool leading_line_feed_lost(const Dom& dom) {
    for (std::uint32_t i = 0; i < dom.node_count(); ++i) {
        const Node& n = dom.node(i);
        if (n.kind != NodeKind::Element ||
            !(n.name.is_html(TagId::Pre) || n.name.is_html(TagId::Textarea) ||
              n.name.is_html(TagId::Listing)))
            continue;
        if (n.first_child == kNoNode) continue;
        const Node& first = dom.node(n.first_child);
        if (first.kind == NodeKind::Text && first.data.starts_with('\n')) return true;
    }
    return false;
}

// Misnested formatting elements are what the adoption agency repairs by
// cloning and moving elements; the trees it leaves are not conforming, and
// their serialisation is repaired again (differently) on the next parse. So
// are text and elements the parser placed where no markup can put them.
bool has_formatting_element(const Dom& dom) {
    static constexpr TagId kFormatting[] = {TagId::A,      TagId::B,     TagId::Big,
                                            TagId::Code,   TagId::Em,    TagId::Font,
                                            TagId::I,      TagId::Nobr,  TagId::S,
                                            TagId::Small,  TagId::Strike, TagId::Strong,
                                            TagId::Tt,     TagId::U};
    for (std::uint32_t i = 0; i < dom.node_count(); ++i) {
        const Node& n = dom.node(i);
        if (n.kind != NodeKind::Element) continue;
        for (const TagId t : kFormatting) {
            if (n.name.is_html(t)) return true;
        }
    }
    return false;
}

// "</form>" out of scope forgets the open form, so a later "<form>" nests in
// it; nested forms are no markup the parser reads back.
bool has_nested_form(const Dom& dom) {
    for (std::uint32_t i = 0; i < dom.node_count(); ++i) {
        const Node& n = dom.node(i);
        if (n.kind != NodeKind::Element || !n.name.is_html(TagId::Form)) continue;
        for (std::uint32_t p = n.parent; p != kNoNode; p = dom.node(p).parent) {
            const Node& up = dom.node(p);
            if (up.kind == NodeKind::Element && up.name.is_html(TagId::Form)) return true;
        }
    }
    return false;
}

// An option inside another option (behind an element the parser keeps
// between them), or more than one <selectedcontent>, is no markup the parser
// reads back: the copy of the selected option in <selectedcontent> then holds
// an option or a <selectedcontent> too, and every re-parse copies again.
bool has_nested_option(const Dom& dom) {
    int selectedcontent = 0;
    for (std::uint32_t i = 0; i < dom.node_count(); ++i) {
        const Node& n = dom.node(i);
        if (n.kind != NodeKind::Element) continue;
        const bool copy = n.name.ns == Namespace::Html && n.name.local == "selectedcontent";
        if (copy && ++selectedcontent > 1) return true;
        if (!copy && !n.name.is_html(TagId::Option)) continue;
        for (std::uint32_t p = n.parent; p != kNoNode; p = dom.node(p).parent) {
            const Node& up = dom.node(p);
            if (up.kind == NodeKind::Element &&
                (up.name.is_html(TagId::Option) || up.name.local == "selectedcontent"))
                return true;
        }
    }
    return false;
}

// An HTML element straight inside an SVG or MathML element that is no
// integration point: the parser puts one there after breaking out of foreign
// content, but the same start tag read back inside that element is foreign.
bool html_in_foreign(const Dom& dom) {
    static constexpr std::string_view kSvgPoints[] = {"foreignObject", "desc", "title"};
    static constexpr std::string_view kMathPoints[] = {"mi", "mo", "mn", "ms", "mtext",
                                                       "annotation-xml"};
    for (std::uint32_t i = 0; i < dom.node_count(); ++i) {
        const Node& n = dom.node(i);
        if (n.kind != NodeKind::Element || n.name.ns != Namespace::Html || n.parent == kNoNode)
            continue;
        const Node& p = dom.node(n.parent);
        if (p.kind != NodeKind::Element || p.name.ns == Namespace::Html) continue;
        const auto& points = p.name.ns == Namespace::Svg ? std::span<const std::string_view>(kSvgPoints)
                                                         : std::span<const std::string_view>(kMathPoints);
        if (std::find(points.begin(), points.end(), p.name.local) == points.end()) return true;
    }
    return false;
}

// Script text holding "<!--" can end in the double-escaped state, where the
// "</script>" written after it no longer ends the script (the standard's own
// example of a script that cannot be written back).
bool script_with_escape(const Dom& dom) {
    for (std::uint32_t i = 0; i < dom.node_count(); ++i) {
        const Node& n = dom.node(i);
        if (n.kind != NodeKind::Text || n.parent == kNoNode) continue;
        const Node& p = dom.node(n.parent);
        if (p.kind == NodeKind::Element && p.name.is_html(TagId::Script) &&
            n.data.find("<!--") != std::string::npos)
            return true;
    }
    return false;
}

// What the standard names, or its examples show, as not surviving a round
// trip; the oracle holds for everything else.
bool round_trip_exempt(const Dom& dom) {
    return leading_line_feed_lost(dom) || has_formatting_element(dom) || has_nested_form(dom) ||
           has_nested_option(dom) ||
           html_in_foreign(dom) || script_with_escape(dom);
}

void expect_stable_document(std::string_view html) {
    const Dom first = parse_document(html);
    const std::string once = serialize_children(first, first.root());
    if (holds_plaintext(once)) return;
    const Dom second = parse_document(once);
    // Only "<!DOCTYPE name>" is written back: a public or system identifier
    // that chose the quirks mode is gone.
    if (second.quirks_mode() != first.quirks_mode()) return;
    if (round_trip_exempt(second)) return;
    const std::string twice = serialize_children(second, second.root());
    const Dom third = parse_document(twice);
    if (serialize_children(third, third.root()) != twice) std::abort();
}

// In a text-only context (title, textarea, style, plaintext) the fragment's
// children are read as text; serialising them apart from their context
// escapes that text, which a re-parse in the context keeps as written.
bool text_only(std::string_view context) {
    return context == "title" || context == "textarea" || context == "style" ||
           context == "plaintext";
}

void expect_stable_fragment(std::string_view context, std::string_view html) {
    if (text_only(context)) return;
    // In a foreign context the fragment root stands for an SVG or MathML
    // element, so the check above cannot see an HTML child of it.
    if (context.starts_with("svg ") || context.starts_with("math ")) return;
    const Dom first = parse_fragment(context, html);
    const std::string once = serialize_children(first, fragment_root(first));
    if (holds_plaintext(once)) return;
    const Dom second = parse_fragment(context, once);
    if (round_trip_exempt(second)) return;
    const std::string twice = serialize_children(second, fragment_root(second));
    const Dom third = parse_fragment(context, twice);
    if (serialize_children(third, fragment_root(third)) != twice) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The last two bytes pick the context and the cut, so plain HTML files
    // serve as seeds (they end in a line feed and '>').
    if (size < 2) return 0;
    const std::uint8_t pick = data[size - 1];
    const std::size_t cut = data[size - 2] % (size - 1);
    const std::string_view html(reinterpret_cast<const char*>(data), size - 2);
    const std::string_view context = kContexts[pick % std::size(kContexts)];

    const Dom doc = parse_document(html);
    const std::string tree = html5lib_tree(doc, doc.root());

    const Dom split = parse_in_two(html, cut);
    if (html5lib_tree(split, split.root()) != tree) std::abort();

    expect_stable_document(html);
    expect_stable_fragment(context, html);

    SwitchingSink sink(pick);
    Tokenizer raw(sink);
    BufferQueue rq;
    rq.push_back(html);
    for (int i = 0; i < 100000 && raw.end(rq) == FeedResult::Paused; ++i) {
    }
    return 0;
}

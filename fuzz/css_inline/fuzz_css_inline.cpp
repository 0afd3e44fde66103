// Runs the style-sheet pass over (markup, sheet) pairs in the shape the
// sanitiser hands over: the input is split at its first NUL into markup and a
// sheet, the sheet goes into a <style> element before the markup, and the
// whole is parsed and serialised by our HTML parser (lower-case names, quoted
// attributes); inputs with comments or attribute names the sanitiser would
// not keep are passed over. Checks: outside rewritten start tags the output
// equals the input with its <style> elements removed; read by our HTML
// tokenizer the output has no <style> start tag; the output stays within the
// growth limit (style attributes) plus what prefixed class names may add.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/buffer_queue.h"
#include "html/dom.h"
#include "html/parser.h"
#include "html/serializer.h"
#include "html/tokenizer.h"
#include "mime/style_inline.h"
#include "mime/stylesheet.h"

namespace {

using namespace fm::mime::stylesheet;

// The document with <style> elements removed and every start tag reduced to
// its name: what the pass must leave as it was.
std::string skeleton(std::string_view html) {
    std::string out;
    TagCursor cursor(html);
    std::size_t copied = 0;
    for (;;) {
        const TagItem item = next_tag(cursor);
        if (item.kind == TagItem::Kind::End) break;
        if (item.kind == TagItem::Kind::EndTag) continue;
        out.append(html.substr(copied, item.start - copied));
        copied = item.end;
        if (item.kind == TagItem::Kind::StartTag) {
            out.push_back('<');
            out.append(item.name);
            out.push_back('>');
        }
    }
    out.append(html.substr(copied));
    return out;
}

class StyleTagFinder : public fm::html::TokenSink {
  public:
    fm::html::SinkAnswer process_token(fm::html::Token& token) override {
        if (token.kind == fm::html::TokenKind::Tag && token.tag->kind == fm::html::TagKind::Start &&
            token.tag->name == "style")
            found = true;
        return fm::html::SinkAnswer::Continue;
    }
    bool found = false;
};

// The sanitiser keeps no comments and only attributes of its allow-list,
// all plain names. Serialised markup with an attribute named, say, `a"` is
// read differently by a quote-aware tag scanner and by an HTML tokenizer,
// and never reaches the pass.
bool sanitiser_shaped(const fm::html::Dom& dom) {
    for (std::size_t i = 0; i < dom.node_count(); ++i) {
        const auto& node = dom.node(static_cast<std::uint32_t>(i));
        if (node.kind == fm::html::NodeKind::Comment) return false;
        for (const auto& a : node.attributes)
            for (const char c : a.name)
                if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                      c == ':'))
                    return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view markup = input.substr(0, nul);
    const std::string_view sheet =
        nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);
    std::string source = "<style>";
    source.append(sheet);
    source += "</style>";
    source.append(markup);
    const auto dom = fm::html::parse_fragment("body", source);
    if (!sanitiser_shaped(dom)) return 0;
    const std::string html = fm::html::serialize_children(dom, fm::html::fragment_root(dom));

    const InlineResult r = apply_document_styles(html, true);
    if (skeleton(r.html) != skeleton(html)) std::abort();

    StyleTagFinder finder;
    fm::html::Tokenizer tokenizer(finder);
    fm::html::BufferQueue queue;
    queue.push_back(r.html);
    tokenizer.end(queue);
    if (finder.found) std::abort();

    const std::size_t growth_limit = std::max<std::size_t>(1'048'576, 2 * html.size());
    if (r.html.size() > html.size() + growth_limit + 3 * html.size()) std::abort();
    return 0;
}

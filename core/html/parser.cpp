#include "html/parser.h"

#include "base/text.h"

namespace fm::html {

void parse_document(TreeSink& sink, std::string_view html, TreeBuilderOptions options) {
    TreeBuilder builder(sink, options);
    Tokenizer tokenizer(builder, builder.tokenizer_options());
    BufferQueue input;
    input.push_back(html);
    tokenizer.end(input);
}

void parse_fragment(TreeSink& sink, const FragmentContext& context, std::string_view html,
                    TreeBuilderOptions options) {
    TreeBuilder builder(sink, context, options);
    Tokenizer tokenizer(builder, builder.tokenizer_options());
    BufferQueue input;
    input.push_back(html);
    tokenizer.end(input);
}

namespace {
// Typical mail markup yields about one node per 40 bytes.
constexpr std::size_t kBytesPerNodeEstimate = 40;
}  // namespace

Dom parse_document(std::string_view html) {
    Dom dom;
    dom.reserve(html.size() / kBytesPerNodeEstimate + 16);
    parse_document(dom, html);
    return dom;
}

Dom parse_fragment(std::string_view context, std::string_view html) {
    Dom dom;
    dom.reserve(html.size() / kBytesPerNodeEstimate + 16);
    FragmentContext ctx;
    QualName name;
    if (context.starts_with("svg ")) {
        name.ns = Namespace::Svg;
        context.remove_prefix(4);
    } else if (context.starts_with("math ")) {
        name.ns = Namespace::MathMl;
        context.remove_prefix(5);
    }
    const std::string lower = text::ascii_lower(context);
    name.id = tag_id(lower);
    name.local = std::string(context);
    ElementFlags flags;
    flags.template_element = name.is_html(TagId::Template);
    ctx.handle = dom.create_element(name, {}, flags);
    ctx.name = name;
    dom.fragment_context = static_cast<std::uint32_t>(ctx.handle);
    parse_fragment(dom, ctx, html);
    return dom;
}

std::uint32_t fragment_root(const Dom& dom) {
    for (std::uint32_t c = dom.node(dom.root()).first_child; c != kNoNode; c = dom.node(c).next)
        if (dom.node(c).kind == NodeKind::Element) return c;
    return kNoNode;
}

}  // namespace fm::html

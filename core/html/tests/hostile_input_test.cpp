// Markup built to make a tree builder run away in time or memory: deep
// nesting, piles of unclosed formatting elements, adoption agency worst
// cases. Costs are asserted as counts of tree operations, never as timings.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "html/parser.h"
#include "html/serializer.h"

namespace fm::html {
namespace {

// A Dom that counts every tree operation the builder asks for.
class CountingDom : public Dom {
  public:
    Handle create_element(const QualName& n, std::vector<Attribute>&& a,
                          const ElementFlags& f) override {
        ++ops;
        ++elements;
        return Dom::create_element(n, std::move(a), f);
    }
    void append(Handle p, const NodeOrText& c) override {
        ++ops;
        Dom::append(p, c);
    }
    void append_before_sibling(Handle s, const NodeOrText& c) override {
        ++ops;
        Dom::append_before_sibling(s, c);
    }
    void remove_from_parent(Handle n) override {
        ++ops;
        Dom::remove_from_parent(n);
    }
    void reparent_children(Handle n, Handle p) override {
        ++ops;
        std::uint64_t moved = 0;
        for (auto c = node(static_cast<std::uint32_t>(n)).first_child; c != kNoNode;
             c = node(c).next)
            ++moved;
        moved_children += moved;
        Dom::reparent_children(n, p);
    }
    std::uint64_t ops = 0;
    std::uint64_t elements = 0;
    std::uint64_t moved_children = 0;
};

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::size_t depth_of(const Dom& dom) {
    std::size_t best = 0;
    std::vector<std::pair<std::uint32_t, std::size_t>> todo{{dom.root(), 0}};
    while (!todo.empty()) {
        auto [n, d] = todo.back();
        todo.pop_back();
        best = std::max(best, d);
        for (auto c = dom.node(n).first_child; c != kNoNode; c = dom.node(c).next)
            todo.emplace_back(c, d + 1);
    }
    return best;
}

TEST(HostileInput, HundredThousandNestedDivsStayLinearAndShallow) {
    constexpr std::size_t n = 100000;
    CountingDom dom;
    parse_document(dom, repeat("<div>", n) + "x");
    EXPECT_EQ(dom.elements, n + 3);  // html, head, body
    EXPECT_LT(dom.ops, 3 * n);
    // Nesting past the open-element limit continues as siblings.
    EXPECT_LE(depth_of(dom), kMaxOpenElements + 2);
    EXPECT_FALSE(serialize_children(dom, dom.root()).empty());
}

TEST(HostileInput, ThousandsOfUnclosedFormattingElementsAreBounded) {
    constexpr std::size_t n = 5000;
    std::string html;
    for (std::size_t i = 0; i < n; ++i) html += "<b id=" + std::to_string(i) + ">";
    // Every paragraph end makes the builder reconstruct the formatting
    // elements that are not open: the list must stay short for this to be linear.
    html += repeat("<p>x</p>", n);
    CountingDom dom;
    parse_document(dom, html);
    EXPECT_LT(dom.ops, 600 * n);
    EXPECT_LT(dom.elements, 300 * n);
}

TEST(HostileInput, SelectedOptionsAreCopiedOnceEach) {
    // Every option marked selected becomes the selected one in turn; each is
    // copied into the selectedcontent once, when it is popped, and only the
    // last copy stays in the tree.
    constexpr std::size_t n = 20000;
    const std::string html = "<select><button><selectedcontent></button>" +
                             repeat("<option selected><b>x</b>y</option>", n) + "</select>";
    CountingDom dom;
    parse_document(dom, html);
    EXPECT_LT(dom.node_count(), 10 * n);
    const Dom& tree = dom;
    std::uint32_t selectedcontent = kNoNode;
    for (std::uint32_t i = 0; i < tree.node_count(); ++i)
        if (tree.node(i).kind == NodeKind::Element && tree.node(i).name.local == "selectedcontent")
            selectedcontent = i;
    ASSERT_NE(selectedcontent, kNoNode);
    EXPECT_EQ(serialize_children(tree, selectedcontent), "<b>x</b>y");
}

TEST(HostileInput, NestedTemplatesStopAtTheOpenElementLimit) {
    // Every stack walk is as long as the stack; templates must not outgrow it.
    for (const std::string& in : {repeat("<template>", 5000), repeat("<template><i>", 5000),
                                  "<table>" + repeat("<template><tr>", 5000)}) {
        Dom dom;
        TreeBuilder builder(dom);
        Tokenizer tok(builder);
        BufferQueue q;
        q.push_back(in);
        tok.feed(q);
        EXPECT_LE(builder.open_elements().size(), kMaxOpenElements + 1) << in.substr(0, 30);
    }
}

TEST(HostileInput, NoahsArkKeepsThreeIdenticalFormattingElements) {
    Dom dom;
    TreeBuilder builder(dom);
    Tokenizer tok(builder);
    BufferQueue q;
    q.push_back("<body>" + repeat("<b class=x>", 100) + "<i>");
    tok.feed(q);
    EXPECT_EQ(builder.active_formatting_elements().size(), 4u);  // three b, one i
}

TEST(HostileInput, FormattingElementLimitIsTheBuildersOption) {
    // 40 distinct formatting elements: the default limit keeps the newest 32; a
    // nesting check that budgets the standard's operations itself keeps all.
    std::string html = "<body>";
    for (int i = 0; i < 40; ++i) html += "<b id=" + std::to_string(i) + ">";
    for (const std::size_t limit : {kMaxActiveFormattingElements, std::size_t{1024}}) {
        Dom dom;
        TreeBuilderOptions options;
        options.max_active_formatting_elements = limit;
        TreeBuilder builder(dom, options);
        Tokenizer tok(builder);
        BufferQueue q;
        q.push_back(html);
        tok.feed(q);
        EXPECT_EQ(builder.active_formatting_elements().size(), std::min<std::size_t>(limit, 40));
    }
}

TEST(HostileInput, AdoptionAgencyWorstCasesStayLinear) {
    constexpr std::size_t n = 20000;
    const std::string inputs[] = {
        "<b>" + repeat("<div>", n) + repeat("</b>", n),
        repeat("<a>x<div>", n),
        repeat("<b><p>", n) + repeat("</b>", n),
        "<table><tr><td>" + repeat("<b><i><u><table><tr><td>x</b>", n / 10),
        repeat("<font><font><font><font><div>", n) + repeat("</font>", 4 * n),
        // Markers of object elements closed at the stack limit stay in the
        // list; the lookups of each <a> must stop at the newest one.
        repeat("<object>", n) + repeat("<a>x", n),
    };
    for (const auto& in : inputs) {
        CountingDom dom;
        parse_document(dom, in);
        EXPECT_LT(dom.ops, 100 * n) << in.substr(0, 40);
        EXPECT_LT(dom.moved_children, 100 * n) << in.substr(0, 40);
    }
}

TEST(HostileInput, DomRefusesToMakeANodeItsOwnAncestor) {
    Dom dom;
    const QualName div{Namespace::Html, TagId::Div, "div"};
    const Handle a = dom.create_element(div, {}, {});
    const Handle b = dom.create_element(div, {}, {});
    dom.append(dom.document(), NodeOrText::of_node(a));
    dom.append(a, NodeOrText::of_node(b));
    dom.append(b, NodeOrText::of_node(a));
    dom.append_before_sibling(b, NodeOrText::of_node(a));
    dom.reparent_children(a, b);
    EXPECT_EQ(serialize_children(dom, dom.root()), "<div><div></div></div>");
}

// What a sink that accounts for the nodes the builder holds sees: the
// document, the context element, the open elements, the active formatting
// elements and the head and form elements, each counted once.
class HeldNodeProbe : public TokenSink {
  public:
    explicit HeldNodeProbe(TreeBuilder& b) : b_(b) {}
    SinkAnswer process_token(Token& t) override {
        std::set<Handle> held{b_.document_handle()};
        for (const auto& e : b_.open_elements()) held.insert(e.handle);
        for (const auto& f : b_.active_formatting_elements())
            if (!f.marker) held.insert(f.handle);
        if (auto h = b_.head_element()) held.insert(*h);
        if (auto f = b_.form_element()) held.insert(*f);
        if (auto c = b_.context_element()) held.insert(*c);
        max_held = std::max(max_held, held.size());
        return b_.process_token(t);
    }
    bool adjusted_current_node_is_foreign() override {
        return b_.adjusted_current_node_is_foreign();
    }
    void end() override { b_.end(); }
    std::size_t max_held = 0;

  private:
    TreeBuilder& b_;
};

std::size_t max_held_nodes(const std::string& fragment) {
    Dom dom;
    FragmentContext ctx;
    ctx.name = QualName{Namespace::Html, TagId::Div, "div"};
    ctx.handle = dom.create_element(ctx.name, {}, {});
    TreeBuilder builder(dom, ctx);
    HeldNodeProbe probe(builder);
    Tokenizer tok(probe, builder.tokenizer_options());
    BufferQueue q;
    q.push_back(fragment);
    tok.end(q);
    return probe.max_held;
}

TEST(HostileInput, HeldNodesOfNestedDivsInADivFragment) {
    // Document, context element and the html root element are held besides
    // the divs: 512 divs hold 515 nodes, 513 hold 516.
    EXPECT_EQ(max_held_nodes(repeat("<div>", 512)), 515u);
    EXPECT_EQ(max_held_nodes(repeat("<div>", 513)), 516u);
    EXPECT_EQ(max_held_nodes(""), 3u);
}

}  // namespace
}  // namespace fm::html

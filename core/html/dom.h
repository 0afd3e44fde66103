// An arena-allocated DOM-like tree, the concrete TreeSink the serializer, the
// html5lib dump tool and the tests build into. Nodes live in one vector and
// refer to each other by index; handles are those indexes. Not thread-safe;
// one document per parse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "html/tree_sink.h"

namespace fm::html {

enum class NodeKind : std::uint8_t { Document, DocumentFragment, Doctype, Element, Text, Comment };

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFF;

struct Node {
    NodeKind kind = NodeKind::Element;
    std::uint32_t parent = kNoNode;
    std::uint32_t first_child = kNoNode;
    std::uint32_t last_child = kNoNode;
    std::uint32_t prev = kNoNode;
    std::uint32_t next = kNoNode;
    std::uint32_t template_contents = kNoNode;  // a DocumentFragment, for template elements
    QualName name;                              // elements
    std::vector<Attribute> attributes;          // elements
    std::string data;                           // text, comment, doctype name
    std::string public_id, system_id;           // doctype
};

class Dom : public TreeSink {
  public:
    Dom();

    const Node& node(std::uint32_t i) const { return nodes_[i]; }
    std::uint32_t root() const { return 0; }
    std::size_t node_count() const { return nodes_.size(); }
    QuirksMode quirks_mode() const { return quirks_; }
    void reserve(std::size_t nodes) { nodes_.reserve(nodes); }
    // The context element of a fragment parse, created by parse_fragment.
    std::uint32_t fragment_context = kNoNode;

    // Edits for cleaners that rewrite a parsed tree in place. Removing a
    // subtree is remove_from_parent.
    std::vector<Attribute>& attributes(std::uint32_t element) { return nodes_[element].attributes; }
    // Moves the children of element, in order, into its place in its parent
    // and detaches it (with its template contents). Costs one step per child.
    void unwrap(std::uint32_t element);

    // TreeSink
    Handle document() override { return 0; }
    Handle create_element(const QualName& name, std::vector<Attribute>&& attributes,
                          const ElementFlags& flags) override;
    Handle create_comment(std::string_view text) override;
    void append(Handle parent, const NodeOrText& child) override;
    void append_before_sibling(Handle sibling, const NodeOrText& child) override;
    void append_based_on_parent_node(Handle element, Handle prev_element,
                                     const NodeOrText& child) override;
    void append_doctype_to_document(std::string_view name, std::string_view public_id,
                                    std::string_view system_id) override;
    void remove_from_parent(Handle node) override;
    void reparent_children(Handle node, Handle new_parent) override;
    void add_attributes_if_missing(Handle element, std::span<const Attribute> attributes) override;
    Handle get_template_contents(Handle template_element) override;
    void replace_children_with_clones(Handle target, Handle source) override;
    void set_quirks_mode(QuirksMode mode) override { quirks_ = mode; }

  private:
    std::uint32_t add(NodeKind kind);
    void detach(std::uint32_t n);
    bool would_cycle(std::uint32_t node, std::uint32_t parent) const;
    std::uint32_t clone_tree(std::uint32_t n);
    void link_before(std::uint32_t parent, std::uint32_t before,
                     std::uint32_t n);  // before = kNoNode: append

    std::vector<Node> nodes_;
    QuirksMode quirks_ = QuirksMode::NoQuirks;
};

}  // namespace fm::html

// The interface through which the tree builder builds a document. A sink
// chooses its own node handles; equal handles mean the same node. The tree
// builder keeps each element's name beside its handle, so a sink never has to
// answer questions about its nodes except for template contents.
//
// The operations are the ones the WHATWG tree construction needs: creating
// elements and comments, the four ways of inserting (append, insert before,
// append based on the parent of a foster-parenting table, and the doctype),
// removing, moving children, merging attributes, template contents and the
// copy of an option's contents into a selectedcontent element.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "html/tag.h"
#include "html/token.h"

namespace fm::html {

using Handle = std::uint64_t;

// A child to insert: a node the sink created, or text, which the sink merges
// into an adjacent text node (the node before the insertion point).
struct NodeOrText {
    Handle node = 0;
    std::string_view text;
    bool is_text = false;

    static NodeOrText of_node(Handle h) { return {h, {}, false}; }
    static NodeOrText of_text(std::string_view t) { return {0, t, true}; }
};

enum class QuirksMode : std::uint8_t { NoQuirks, LimitedQuirks, Quirks };

struct ElementFlags {
    bool template_element = false;
    // A MathML annotation-xml whose encoding is text/html or application/xhtml+xml.
    bool mathml_annotation_xml_integration_point = false;
};

class TreeSink {
  public:
    virtual ~TreeSink() = default;

    virtual Handle document() = 0;
    // The sink takes the attributes over.
    virtual Handle create_element(const QualName& name, std::vector<Attribute>&& attributes,
                                  const ElementFlags& flags) = 0;
    virtual Handle create_comment(std::string_view text) = 0;
    virtual void append(Handle parent, const NodeOrText& child) = 0;
    // Inserts before sibling in the sibling's parent; a node that already has
    // a parent is moved.
    virtual void append_before_sibling(Handle sibling, const NodeOrText& child) = 0;
    // Foster parenting: inserts before element when element has a parent,
    // else appends to prev_element.
    virtual void append_based_on_parent_node(Handle element, Handle prev_element,
                                             const NodeOrText& child) = 0;
    virtual void append_doctype_to_document(std::string_view name, std::string_view public_id,
                                            std::string_view system_id) = 0;
    virtual void remove_from_parent(Handle node) = 0;
    virtual void reparent_children(Handle node, Handle new_parent) = 0;
    virtual void add_attributes_if_missing(Handle element,
                                           std::span<const Attribute> attributes) = 0;
    virtual Handle get_template_contents(Handle template_element) = 0;
    // Replaces every child of `target` with a deep copy of each child of
    // `source` (template contents copied too): the selected option's contents
    // shown in its select's selectedcontent element. A sink that keeps no
    // tree of its own (a counter, a shadow check) may leave it at nothing.
    virtual void replace_children_with_clones(Handle /*target*/, Handle /*source*/) {}

    virtual void set_quirks_mode(QuirksMode) {}
    // An element left the stack of open elements.
    virtual void pop(Handle) {}
    virtual void parse_error(std::string_view) {}
};

}  // namespace fm::html

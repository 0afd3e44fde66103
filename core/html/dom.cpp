#include "html/dom.h"

#include <unordered_set>

#include "base/keyed_hash.h"
#include <utility>

namespace fm::html {

Dom::Dom() {
    nodes_.reserve(64);
    add(NodeKind::Document);
}

std::uint32_t Dom::add(NodeKind kind) {
    nodes_.emplace_back();
    nodes_.back().kind = kind;
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

Handle Dom::create_element(const QualName& name, std::vector<Attribute>&& attributes,
                           const ElementFlags& flags) {
    const std::uint32_t n = add(NodeKind::Element);
    nodes_[n].name = name;
    nodes_[n].attributes = std::move(attributes);
    if (flags.template_element) {
        const std::uint32_t contents = add(NodeKind::DocumentFragment);
        nodes_[n].template_contents = contents;
    }
    return n;
}

Handle Dom::create_comment(std::string_view text) {
    const std::uint32_t n = add(NodeKind::Comment);
    nodes_[n].data.assign(text);
    return n;
}

void Dom::detach(std::uint32_t n) {
    Node& node = nodes_[n];
    if (node.parent == kNoNode) return;
    Node& parent = nodes_[node.parent];
    if (node.prev != kNoNode)
        nodes_[node.prev].next = node.next;
    else
        parent.first_child = node.next;
    if (node.next != kNoNode)
        nodes_[node.next].prev = node.prev;
    else
        parent.last_child = node.prev;
    node.parent = node.prev = node.next = kNoNode;
}

void Dom::link_before(std::uint32_t parent, std::uint32_t before, std::uint32_t n) {
    Node& node = nodes_[n];
    node.parent = parent;
    if (before == kNoNode) {
        node.prev = nodes_[parent].last_child;
        node.next = kNoNode;
        if (node.prev != kNoNode)
            nodes_[node.prev].next = n;
        else
            nodes_[parent].first_child = n;
        nodes_[parent].last_child = n;
    } else {
        node.next = before;
        node.prev = nodes_[before].prev;
        nodes_[before].prev = n;
        if (node.prev != kNoNode)
            nodes_[node.prev].next = n;
        else
            nodes_[parent].first_child = n;
    }
}

bool Dom::would_cycle(std::uint32_t node, std::uint32_t parent) const {
    if (node == parent) return true;
    // A node without children cannot contain parent; fresh elements take this path.
    if (nodes_[node].first_child == kNoNode) return false;
    for (std::uint32_t p = nodes_[parent].parent; p != kNoNode; p = nodes_[p].parent)
        if (p == node) return true;
    return false;
}

void Dom::append(Handle parent_h, const NodeOrText& child) {
    const auto parent = static_cast<std::uint32_t>(parent_h);
    if (child.is_text) {
        const std::uint32_t last = nodes_[parent].last_child;
        if (last != kNoNode && nodes_[last].kind == NodeKind::Text) {
            nodes_[last].data.append(child.text);
            return;
        }
        const std::uint32_t t = add(NodeKind::Text);
        nodes_[t].data.assign(child.text);
        link_before(parent, kNoNode, t);
        return;
    }
    const auto n = static_cast<std::uint32_t>(child.node);
    // The DOM refuses to make a node its own ancestor; so do we, or a later
    // walk over the tree would never end.
    if (would_cycle(n, parent)) return;
    detach(n);
    link_before(parent, kNoNode, n);
}

void Dom::append_before_sibling(Handle sibling_h, const NodeOrText& child) {
    const auto sibling = static_cast<std::uint32_t>(sibling_h);
    const std::uint32_t parent = nodes_[sibling].parent;
    if (parent == kNoNode) return;
    if (child.is_text) {
        const std::uint32_t prev = nodes_[sibling].prev;
        if (prev != kNoNode && nodes_[prev].kind == NodeKind::Text) {
            nodes_[prev].data.append(child.text);
            return;
        }
        const std::uint32_t t = add(NodeKind::Text);
        nodes_[t].data.assign(child.text);
        link_before(parent, sibling, t);
        return;
    }
    const auto n = static_cast<std::uint32_t>(child.node);
    if (n == sibling || would_cycle(n, parent)) return;
    detach(n);
    link_before(parent, sibling, n);
}

void Dom::append_based_on_parent_node(Handle element, Handle prev_element,
                                      const NodeOrText& child) {
    if (nodes_[static_cast<std::uint32_t>(element)].parent != kNoNode)
        append_before_sibling(element, child);
    else
        append(prev_element, child);
}

void Dom::append_doctype_to_document(std::string_view name, std::string_view public_id,
                                     std::string_view system_id) {
    const std::uint32_t n = add(NodeKind::Doctype);
    nodes_[n].data.assign(name);
    nodes_[n].public_id.assign(public_id);
    nodes_[n].system_id.assign(system_id);
    link_before(0, kNoNode, n);
}

void Dom::remove_from_parent(Handle node) {
    detach(static_cast<std::uint32_t>(node));
}

void Dom::unwrap(std::uint32_t element) {
    Node& e = nodes_[element];
    const std::uint32_t parent = e.parent;
    const std::uint32_t first = e.first_child;
    const std::uint32_t last = e.last_child;
    if (parent == kNoNode || first == kNoNode) {
        detach(element);
        return;
    }
    for (std::uint32_t c = first; c != kNoNode; c = nodes_[c].next) nodes_[c].parent = parent;
    nodes_[first].prev = e.prev;
    if (e.prev != kNoNode)
        nodes_[e.prev].next = first;
    else
        nodes_[parent].first_child = first;
    nodes_[last].next = e.next;
    if (e.next != kNoNode)
        nodes_[e.next].prev = last;
    else
        nodes_[parent].last_child = last;
    e.parent = e.prev = e.next = e.first_child = e.last_child = kNoNode;
}

void Dom::reparent_children(Handle node_h, Handle new_parent_h) {
    const auto node = static_cast<std::uint32_t>(node_h);
    const auto new_parent = static_cast<std::uint32_t>(new_parent_h);
    if (node == new_parent) return;
    for (std::uint32_t p = nodes_[new_parent].parent; p != kNoNode; p = nodes_[p].parent)
        if (p == node) return;
    while (nodes_[node].first_child != kNoNode) {
        const std::uint32_t c = nodes_[node].first_child;
        detach(c);
        link_before(new_parent, kNoNode, c);
    }
}

void Dom::add_attributes_if_missing(Handle element, std::span<const Attribute> attributes) {
    auto& attrs = nodes_[static_cast<std::uint32_t>(element)].attributes;
    // Repeated <html> and <body> tags can carry thousands of attributes each;
    // past a few the names are looked up in a set, not compared pairwise.
    constexpr std::size_t kPairwiseLimit = 64;
    if (attrs.size() * attributes.size() <= kPairwiseLimit * kPairwiseLimit) {
        const std::size_t existing = attrs.size();
        for (const auto& a : attributes) {
            bool present = false;
            for (std::size_t i = 0; i < existing && !present; ++i)
                present = attrs[i].name == a.name && attrs[i].ns == a.ns;
            if (!present) attrs.push_back(a);
        }
        return;
    }
    // Keyed: the names come from the document and could be chosen to collide.
    std::unordered_set<std::string, KeyedHash, std::equal_to<>> names;
    for (const auto& a : attrs) names.insert(a.name);
    for (const auto& a : attributes)
        if (!names.contains(a.name)) attrs.push_back(a);
}

Handle Dom::get_template_contents(Handle template_element) {
    const auto n = static_cast<std::uint32_t>(template_element);
    if (nodes_[n].template_contents == kNoNode) {
        const std::uint32_t contents = add(NodeKind::DocumentFragment);
        nodes_[n].template_contents = contents;
    }
    return nodes_[n].template_contents;
}

// A detached deep copy of `n`. Iterative: the copied tree may be as deep as
// the parser lets any tree be.
std::uint32_t Dom::clone_tree(std::uint32_t n) {
    auto copy_one = [&](std::uint32_t from) {
        const std::uint32_t to = add(nodes_[from].kind);
        // `add` may have moved the arena: index afresh.
        const Node& f = nodes_[from];
        Node& t = nodes_[to];
        t.name = f.name;
        t.attributes = f.attributes;
        t.data = f.data;
        t.public_id = f.public_id;
        t.system_id = f.system_id;
        return to;
    };
    const std::uint32_t root = copy_one(n);
    // Pairs of (original, copy) whose children are still to copy; template
    // contents are copied as the contents of the copy.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> work{{n, root}};
    while (!work.empty()) {
        const auto [from, to] = work.back();
        work.pop_back();
        if (nodes_[from].template_contents != kNoNode) {
            const std::uint32_t contents = copy_one(nodes_[from].template_contents);
            nodes_[to].template_contents = contents;
            work.emplace_back(nodes_[from].template_contents, contents);
        }
        for (std::uint32_t c = nodes_[from].first_child; c != kNoNode; c = nodes_[c].next) {
            const std::uint32_t copy = copy_one(c);
            link_before(to, kNoNode, copy);
            work.emplace_back(c, copy);
        }
    }
    return root;
}

void Dom::replace_children_with_clones(Handle target_h, Handle source_h) {
    const auto target = static_cast<std::uint32_t>(target_h);
    const auto source = static_cast<std::uint32_t>(source_h);
    // Copies first: the target may lie inside the source.
    std::vector<std::uint32_t> copies;
    for (std::uint32_t c = nodes_[source].first_child; c != kNoNode; c = nodes_[c].next)
        copies.push_back(clone_tree(c));
    while (nodes_[target].first_child != kNoNode) detach(nodes_[target].first_child);
    for (const std::uint32_t c : copies) link_before(target, kNoNode, c);
}

}  // namespace fm::html

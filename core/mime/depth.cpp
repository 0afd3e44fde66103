#include "mime/depth.h"

#include <algorithm>
#include <bit>

#include "html/buffer_queue.h"
#include "html/tokenizer.h"

namespace fm::mime::depth {
namespace {

using html::Handle;
using html::Namespace;
using html::NodeOrText;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t s = a + b;
    return s < a ? UINT64_MAX : s;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t p;
    return __builtin_mul_overflow(a, b, &p) ? UINT64_MAX : p;
}

std::uint64_t attribute_bytes_of(std::span<const html::Attribute> attributes) {
    std::uint64_t sum = 0;
    for (const auto& a : attributes) sum = saturating_add(sum, a.name.size() + a.value.size());
    return sum;
}

}  // namespace

// ---- formatting-element tally ----

int formatting_kind(std::string_view n) {
    switch (n.size()) {
        case 1:
            switch (n[0]) {
                case 'a': return 0;
                case 'b': return 1;
                case 'i': return 6;
                case 's': return 8;
                case 'u': return 13;
                default: return -1;
            }
        case 2:
            if (n == "em") return 4;
            if (n == "tt") return 12;
            return -1;
        case 3:
            return n == "big" ? 2 : -1;
        case 4:
            if (n == "code") return 3;
            if (n == "font") return 5;
            if (n == "nobr") return 7;
            return -1;
        case 5:
            return n == "small" ? 9 : -1;
        case 6:
            if (n == "strike") return 10;
            if (n == "strong") return 11;
            return -1;
        default:
            return -1;
    }
}

bool is_marker_element(std::string_view n) {
    return n == "td" || n == "th" || n == "applet" || n == "object" || n == "caption" ||
           n == "marquee" || n == "template";
}

std::uint8_t element_class(Namespace ns, std::string_view local) {
    if (ns != Namespace::Html) return kOtherClass;
    if (const int kind = formatting_kind(local); kind >= 0) return static_cast<std::uint8_t>(kind);
    return is_marker_element(local) ? kMarkerClass : kOtherClass;
}

std::uint8_t element_class(html::TagId id) {
    using T = html::TagId;
    switch (id) {  // every formatting and marker name has an interned id
        case T::A: return 0;
        case T::B: return 1;
        case T::Big: return 2;
        case T::Code: return 3;
        case T::Em: return 4;
        case T::Font: return 5;
        case T::I: return 6;
        case T::Nobr: return 7;
        case T::S: return 8;
        case T::Small: return 9;
        case T::Strike: return 10;
        case T::Strong: return 11;
        case T::Tt: return 12;
        case T::U: return 13;
        case T::Applet: case T::Caption: case T::Marquee: case T::Object: case T::Template:
        case T::Td: case T::Th:
            return kMarkerClass;
        default:
            return kOtherClass;
    }
}

std::uint8_t element_class(const html::QualName& name) {
    return name.ns == Namespace::Html ? element_class(name.id) : kOtherClass;
}

void tally_classified(Tally& t, std::uint32_t i, std::uint8_t cls, std::uint32_t value) {
    if (i == kUntracked) return;
    if (t.marks.size() <= i) t.marks.resize(std::max<std::size_t>(std::size_t{i} + 1, t.marks.size() * 2), 0);
    if (t.marks[i] == t.pass) return;
    t.marks[i] = t.pass;
    ++t.distinct;
    if (cls < kFormattingKinds)
        t.formatting.push_back({cls, i, value});
    else if (cls == kMarkerClass)
        t.last_marker = std::max(t.last_marker, i);
}

void tally_formatting_element(Tally& t, const NodeRef& node) {
    tally_classified(t, node.node_index, element_class(node.ns, node.local), node.node_value);
}

// ---- shadow tree ----

DepthSink::DepthSink()
    : elements{kElementBase, 0},
      attribute_bytes{kAttributeByteBase, 0},
      child_scan{kChildScanBase, 0},
      attribute_merge{kAttributeMergeBase, 0} {
    new_node(false);  // the document
}

void DepthSink::raise_limits(std::uint64_t fed) {
    elements.limit = saturating_add(kElementBase, saturating_mul(fed, 3) / 4);
    attribute_bytes.limit = saturating_add(kAttributeByteBase, saturating_mul(fed, 4));
    child_scan.limit = saturating_add(kChildScanBase, saturating_mul(fed, 64));
    attribute_merge.limit = saturating_add(kAttributeMergeBase, fed / 4);
}

bool DepthSink::charge(Budget& b, std::uint64_t amount) {
    if (exceeded_) return false;
    b.used = saturating_add(b.used, amount);
    if (b.used > b.limit) exceeded_ = true;
    return !exceeded_;
}

std::uint32_t DepthSink::new_node(bool text) {
    const std::size_t i = node_count_;
    if ((i & (kBlockSize - 1)) == 0) blocks_.push_back(std::make_unique<Node[]>(kBlockSize));
    ++node_count_;
    node(static_cast<std::uint32_t>(i)).text = text ? 1 : 0;
    return static_cast<std::uint32_t>(i);
}

std::vector<std::uint32_t> DepthSink::children_of(std::uint32_t index) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t c = node(index).first_child; c != kUntracked; c = node(c).next)
        out.push_back(c);
    return out;
}

// Puts `child` (without parent) after `prev` in parent's list; kUntracked
// for prev puts it first.
void DepthSink::link_after(std::uint32_t parent, std::uint32_t prev, std::uint32_t child) {
    Node& p = node(parent);
    Node& c = node(child);
    c.parent = parent;
    c.prev = prev;
    c.next = prev == kUntracked ? p.first_child : node(prev).next;
    if (prev == kUntracked)
        p.first_child = child;
    else
        node(prev).next = child;
    if (c.next == kUntracked)
        p.last_child = child;
    else
        node(c.next).prev = child;
    ++p.child_count;
}

void DepthSink::unlink(std::uint32_t child) {
    Node& c = node(child);
    Node& p = node(c.parent);
    if (c.prev == kUntracked)
        p.first_child = c.next;
    else
        node(c.prev).next = c.next;
    if (c.next == kUntracked)
        p.last_child = c.prev;
    else
        node(c.next).prev = c.prev;
    --p.child_count;
    c.parent = c.prev = c.next = kUntracked;
}

bool DepthSink::remove_charged(std::uint32_t child) {
    const std::uint32_t parent = node(child).parent;
    if (parent == kUntracked) return true;
    if (!charge(child_scan, node(parent).child_count)) return false;
    unlink(child);
    return true;
}

void DepthSink::append_text(std::uint32_t parent) {
    const std::uint32_t last = node(parent).last_child;
    if (last != kUntracked && node(last).text) return;  // merged: text itself is not kept
    link_after(parent, last, new_node(true));
}

Handle DepthSink::create_element(const html::QualName&, std::vector<html::Attribute>&& attributes,
                                 const html::ElementFlags& flags) {
    if (exceeded_) return untracked();
    const std::uint64_t count = attributes.size();
    if (!charge(elements, saturating_add(count, 1))) return untracked();
    if (!charge(attribute_bytes, attribute_bytes_of(attributes))) return untracked();
    const std::uint32_t i = new_node(false);
    node(i).attributes = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0x7FFFFFFF));
    if (flags.template_element) template_contents_[i] = new_node(false);
    tally_due = true;
    return i;
}

Handle DepthSink::create_comment(std::string_view) {
    if (exceeded_) return untracked();
    return new_node(false);
}

void DepthSink::append_doctype_to_document(std::string_view, std::string_view, std::string_view) {
    if (exceeded_) return;
    link_after(0, node(0).last_child, new_node(false));
}

void DepthSink::append(Handle parent, const NodeOrText& child) {
    if (exceeded_) return;
    const std::uint32_t p = index_of(parent);
    if (p == kUntracked) return;
    if (child.is_text) {
        append_text(p);
        return;
    }
    const std::uint32_t c = index_of(child.node);
    if (c == kUntracked || c == p) return;
    if (!remove_charged(c)) return;
    link_after(p, node(p).last_child, c);
}

void DepthSink::append_before_sibling(Handle sibling, const NodeOrText& child) {
    if (exceeded_) return;
    const std::uint32_t s = index_of(sibling);
    if (s == kUntracked) return;
    const std::uint32_t p = node(s).parent;
    if (p == kUntracked) return;
    if (!charge(child_scan, node(p).child_count)) return;
    if (child.is_text) {
        const std::uint32_t before = node(s).prev;
        if (before != kUntracked && node(before).text) return;
        link_after(p, before, new_node(true));
        return;
    }
    const std::uint32_t c = index_of(child.node);
    if (c == kUntracked || c == s || c == p) return;
    if (!remove_charged(c)) return;
    link_after(p, node(s).prev, c);
}

void DepthSink::append_based_on_parent_node(Handle element, Handle prev_element,
                                            const NodeOrText& child) {
    const std::uint32_t e = index_of(element);
    if (e != kUntracked && node(e).parent != kUntracked)
        append_before_sibling(element, child);
    else
        append(prev_element, child);
}

void DepthSink::remove_from_parent(Handle h) {
    if (exceeded_) return;
    const std::uint32_t c = index_of(h);
    if (c == kUntracked) return;
    remove_charged(c);
}

void DepthSink::reparent_children(Handle from, Handle to) {
    if (exceeded_) return;
    const std::uint32_t a = index_of(from);
    const std::uint32_t b = index_of(to);
    if (a == kUntracked || b == kUntracked) return;
    if (!charge(child_scan, node(a).child_count)) return;
    if (a == b) return;
    std::uint32_t c = node(a).first_child;
    while (c != kUntracked) {
        const std::uint32_t next = node(c).next;
        if (c != b) {  // a node never becomes its own child
            unlink(c);
            link_after(b, node(b).last_child, c);
        }
        c = next;
    }
}

void DepthSink::add_attributes_if_missing(Handle element,
                                          std::span<const html::Attribute> attributes) {
    if (exceeded_) return;
    const std::uint32_t e = index_of(element);
    if (e == kUntracked) return;
    auto& names = added_attributes_[e];
    if (!charge(attribute_merge, saturating_add(names.size(), attributes.size()))) return;
    if (!charge(attribute_bytes, attribute_bytes_of(attributes))) return;
    std::string key;
    for (const auto& a : attributes) {
        key.assign(1, static_cast<char>(a.ns));
        key.append(a.prefix);
        key.push_back(':');
        key.append(a.name);
        names.insert(key);
    }
}

Handle DepthSink::get_template_contents(Handle t) {
    const std::uint32_t i = index_of(t);
    if (i != kUntracked) {
        const auto it = template_contents_.find(i);
        if (it != template_contents_.end()) return it->second;
    }
    if (exceeded_) return untracked();
    return new_node(false);
}

void DepthSink::replace_children_with_clones(Handle target, Handle source) {
    if (exceeded_) return;
    const std::uint32_t t = index_of(target);
    const std::uint32_t src = index_of(source);
    if (t == kUntracked || src == kUntracked || t == src) return;
    if (!charge(child_scan, node(t).child_count)) return;
    while (node(t).first_child != kUntracked) unlink(node(t).first_child);
    // Copy the subtree without recursion; the budget bounds the walk even if
    // hostile markup left a cycle in the shadow tree.
    struct Pending {
        std::uint32_t from;  // a child of the source side
        std::uint32_t into;  // the copy's parent
    };
    std::vector<Pending> work;
    for (std::uint32_t c = node(src).first_child; c != kUntracked; c = node(c).next) work.push_back({c, t});
    std::reverse(work.begin(), work.end());
    while (!work.empty()) {
        const Pending p = work.back();
        work.pop_back();
        if (!charge(elements, saturating_add(node(p.from).attributes, 1))) return;
        const std::uint32_t copy = new_node(node(p.from).text != 0);
        node(copy).attributes = node(p.from).attributes;
        link_after(p.into, node(p.into).last_child, copy);
        const std::size_t mark = work.size();
        for (std::uint32_t c = node(p.from).first_child; c != kUntracked; c = node(c).next)
            work.push_back({c, copy});
        std::reverse(work.begin() + static_cast<std::ptrdiff_t>(mark), work.end());
    }
}

// ---- token sink ----

html::SinkAnswer DepthTokenSink::abort() {
    aborted_ = true;
    return html::SinkAnswer::Pause;  // the tokenizer returns within its chunk
}

void DepthTokenSink::trace(Tally& t, Handle h, std::uint8_t cls) {
    const std::uint32_t i = sink_.index_of(h);
    if (i == kUntracked) return;
    // Only formatting elements need their attribute count.
    tally_classified(t, i, cls, cls < kFormattingKinds ? sink_.attribute_count(i) : 0);
}

bool DepthTokenSink::run_tally() {
    sink_.tally_due = false;
    if (++epoch_ == 0) {  // wrapped: old marks could equal new passes
        std::fill(marks_.begin(), marks_.end(), 0);
        epoch_ = 1;
    }
    formatting_.clear();
    Tally t{marks_, epoch_, formatting_};
    trace(t, builder_.document_handle(), kOtherClass);
    for (const auto& e : builder_.open_elements()) trace(t, e.handle, element_class(e.name));
    for (const auto& f : builder_.active_formatting_elements())
        if (!f.marker) trace(t, f.handle, element_class(f.name));
    // The head and form pointers only ever hold HTML head and form elements;
    // the context is the div this check created.
    if (const auto h = builder_.head_element()) trace(t, *h, kOtherClass);
    if (const auto f = builder_.form_element()) trace(t, *f, kOtherClass);
    if (const auto c = builder_.context_element()) trace(t, *c, kOtherClass);

    // Only buckets the last tally filled need clearing; most tallies see no
    // formatting element at all.
    for (std::uint16_t used = touched_; used != 0; used &= static_cast<std::uint16_t>(used - 1))
        tally_.buckets[std::countr_zero(used)] = {};
    touched_ = 0;
    tally_.held = t.distinct;
    for (const FormattingMark& m : formatting_) {
        if (m.node_index <= t.last_marker) continue;
        auto& b = tally_.buckets[m.kind];
        ++b.count;
        b.attribute_sum = saturating_add(b.attribute_sum, m.node_value);
        touched_ = static_cast<std::uint16_t>(touched_ | (1u << m.kind));
    }
    return tally_.held > kMaxHeldNodes;
}

html::SinkAnswer DepthTokenSink::process_token(html::Token& token) {
    if (aborted_) return html::SinkAnswer::Continue;
    if (token.kind == html::TokenKind::Characters || token.kind == html::TokenKind::NullCharacter) {
        if (sink_.exceeded()) return abort();
        if (!sink_.charge(sink_.child_scan, tally_.held)) return abort();
    } else if (token.kind == html::TokenKind::Tag && token.tag->kind == html::TagKind::Start) {
        const std::uint8_t kind = element_class(token.tag->id);
        if (kind < kFormattingKinds) {
            // The builder may compare this element's attributes with each held
            // formatting element of its kind (Noah's Ark) and clone them all
            // on reconstruction: charge that up front.
            if (sink_.exceeded()) return abort();
            const auto& b = tally_.buckets[kind];
            const auto& attrs = token.tag->attributes;
            const std::uint64_t merged =
                saturating_add(saturating_mul(b.count, attrs.size()), b.attribute_sum);
            if (!sink_.charge(sink_.attribute_merge, merged)) return abort();
            if (!sink_.charge(sink_.attribute_bytes, saturating_mul(b.count, attribute_bytes_of(attrs))))
                return abort();
        }
    }
    if (sink_.exceeded()) return abort();
    if (sink_.tally_due && run_tally()) return abort();
    return builder_.process_token(token);
}

void DepthTokenSink::end() {
    builder_.end();
    if (aborted_) return;
    if (sink_.exceeded() || (sink_.tally_due && run_tally())) aborted_ = true;
}

// ---- the check ----

std::size_t next_chunk_end(std::string_view html, std::size_t start) {
    std::size_t end = std::min(html.size(), start + kChunkBytes);
    while (end < html.size() && (static_cast<unsigned char>(html[end]) & 0xC0) == 0x80) ++end;
    return end;
}

bool check_html(std::string_view html) {
    DepthSink sink;
    html::FragmentContext context;
    context.name = html::QualName{Namespace::Html, html::TagId::Div, "div"};
    context.handle = sink.create_element(context.name, {}, {});
    html::TreeBuilderOptions options;
    // The default cap drops formatting elements that the standard keeps and
    // clones; this check must see the standard's held nodes to bound them.
    options.max_active_formatting_elements = html::kMaxOpenElements;
    html::TreeBuilder builder(sink, context, options);
    DepthTokenSink tokens(builder, sink);
    html::Tokenizer tokenizer(tokens, builder.tokenizer_options());
    html::BufferQueue queue;
    for (std::size_t start = 0; start < html.size() && !tokens.aborted();) {
        const std::size_t end = next_chunk_end(html, start);
        sink.raise_limits(end);
        queue.push_back(html.substr(start, end - start));
        tokenizer.feed(queue);
        start = end;
    }
    if (tokens.aborted())
        tokenizer.end();  // the rest of the paused chunk is not read
    else
        tokenizer.end(queue);
    return !tokens.aborted();
}

}  // namespace fm::mime::depth

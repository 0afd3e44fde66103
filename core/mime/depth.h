// The nesting-depth check: whether message HTML can be given to the HTML tree
// builder without tree construction running away in time or memory (deep
// nesting, the adoption agency algorithm, reconstruction of the active
// formatting elements, attribute merging, foster parenting).
//
// `check_html` parses the markup as a fragment in a `div` with our tokenizer
// and tree builder into a shadow tree (`DepthSink`) that keeps structure only,
// charges tree work against four budgets that grow with the input fed so far,
// and aborts when a budget is overrun or the builder holds more than
// kMaxHeldNodes distinct nodes (`DepthTokenSink`, in front of the builder).
//
// Everything here belongs to one call on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/keyed_hash.h"
#include "html/tree_builder.h"

namespace fm::mime::depth {

// A node index for "no node" (and the index of nodes created over budget).
inline constexpr std::uint32_t kUntracked = UINT32_MAX;
// More distinct held nodes than this abort: deeper nesting makes every stack
// walk of tree construction long, and browsers stop at a few hundred levels.
inline constexpr std::uint64_t kMaxHeldNodes = 515;
// Markup is fed in chunks of this many bytes (moved to a character boundary),
// each raising the budgets, so a short prefix cannot spend the allowance of
// the whole input.
inline constexpr std::size_t kChunkBytes = 512;

// ---- formatting-element tally ----

inline constexpr std::size_t kFormattingKinds = 14;

// 0 a, 1 b, 2 big, 3 code, 4 em, 5 font, 6 i, 7 nobr, 8 s, 9 small, 10 strike,
// 11 strong, 12 tt, 13 u; -1 for every other name.
int formatting_kind(std::string_view local_name);
// applet, caption, marquee, object, template, td, th: the elements that put a
// marker into the list of active formatting elements.
bool is_marker_element(std::string_view local_name);

struct NodeRef {
    html::Namespace ns = html::Namespace::None;
    std::string_view local;
    std::uint32_t node_index = kUntracked;  // kUntracked: ignored
    std::uint32_t node_value = 0;           // summed per kind (the attribute count)
};

struct FormattingMark {
    std::uint8_t kind = 0;
    std::uint32_t node_index = 0;
    std::uint32_t node_value = 0;
};

// One pass over the nodes the tree builder holds. `marks` holds, per node
// index, the last pass that counted the node; it outlives the pass.
struct Tally {
    std::vector<std::uint32_t>& marks;
    std::uint32_t pass;  // never 0
    std::vector<FormattingMark>& formatting;
    std::uint64_t distinct = 0;
    std::uint32_t last_marker = 0;
};

// Counts `node` once per pass and lists it when it is an HTML formatting
// element; an HTML marker element raises last_marker.
void tally_formatting_element(Tally& tally, const NodeRef& node);

// What the tally needs of an element's name, computed once per element:
// 0-13 a formatting kind, kMarkerClass, or kOtherClass (also for every
// element outside the HTML namespace).
inline constexpr std::uint8_t kMarkerClass = 14;
inline constexpr std::uint8_t kOtherClass = 15;
std::uint8_t element_class(html::Namespace ns, std::string_view local_name);
std::uint8_t element_class(const html::QualName& name);
// The class of an HTML element by its interned id (a start tag's).
std::uint8_t element_class(html::TagId id);
// tally_formatting_element for a node whose class is known.
void tally_classified(Tally& tally, std::uint32_t node_index, std::uint8_t element_class,
                      std::uint32_t node_value);

// ---- shadow tree ----

struct Budget {
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
};

class DepthSink : public html::TreeSink {
  public:
    // Limits before any input; raise_limits adds what the input fed so far allows.
    static constexpr std::uint64_t kElementBase = 8192;
    static constexpr std::uint64_t kAttributeByteBase = 1 << 20;
    static constexpr std::uint64_t kChildScanBase = 1 << 24;
    static constexpr std::uint64_t kAttributeMergeBase = 65536;

    DepthSink();

    // Limits for `fed` input bytes: each budget is its base plus a share of
    // the input (3/4 per byte of elements, 4 attribute bytes, 64 child-list
    // entries, 1/4 merged attribute).
    void raise_limits(std::uint64_t fed);

    // Adds with saturation; false (and `exceeded` set) once the counter is
    // over its limit. Nothing is charged once exceeded.
    bool charge(Budget& budget, std::uint64_t amount);
    bool exceeded() const { return exceeded_; }

    // The tracked index of a handle, or kUntracked.
    std::uint32_t index_of(html::Handle h) const {
        return h < node_count_ ? static_cast<std::uint32_t>(h) : kUntracked;
    }
    std::size_t node_count() const { return node_count_; }
    std::uint32_t attribute_count(std::uint32_t index) const { return node(index).attributes; }
    bool is_text(std::uint32_t index) const { return node(index).text; }
    std::uint32_t parent_of(std::uint32_t index) const { return node(index).parent; }
    std::uint32_t child_count(std::uint32_t index) const { return node(index).child_count; }
    std::vector<std::uint32_t> children_of(std::uint32_t index) const;

    Budget elements;
    Budget attribute_bytes;
    Budget child_scan;
    Budget attribute_merge;
    bool tally_due = false;  // an element was created since the last tally

    // html::TreeSink
    html::Handle document() override { return 0; }
    html::Handle create_element(const html::QualName& name, std::vector<html::Attribute>&& attributes,
                                const html::ElementFlags& flags) override;
    html::Handle create_comment(std::string_view text) override;
    void append(html::Handle parent, const html::NodeOrText& child) override;
    void append_before_sibling(html::Handle sibling, const html::NodeOrText& child) override;
    void append_based_on_parent_node(html::Handle element, html::Handle prev_element,
                                     const html::NodeOrText& child) override;
    void append_doctype_to_document(std::string_view name, std::string_view public_id,
                                    std::string_view system_id) override;
    void remove_from_parent(html::Handle node) override;
    void reparent_children(html::Handle node, html::Handle new_parent) override;
    void add_attributes_if_missing(html::Handle element,
                                   std::span<const html::Attribute> attributes) override;
    html::Handle get_template_contents(html::Handle template_element) override;
    // Removing the target's children costs its child count (child-scan
    // budget); each copied node costs 1 plus its attribute count (element
    // budget), as the copies are elements the real tree will create.
    void replace_children_with_clones(html::Handle target, html::Handle source) override;

  private:
    // Children are a doubly linked sibling list, so every structural change
    // costs constant time; the budgets still charge what a child vector would
    // scan, which keeps the verdict independent of this layout.
    struct Node {
        std::uint32_t parent = kUntracked;
        std::uint32_t first_child = kUntracked;
        std::uint32_t last_child = kUntracked;
        std::uint32_t prev = kUntracked;
        std::uint32_t next = kUntracked;
        std::uint32_t child_count = 0;
        std::uint32_t attributes : 31 = 0;
        std::uint32_t text : 1 = 0;
    };
    // Nodes live in fixed blocks: no reallocation doubles the peak memory of
    // a large shadow tree.
    static constexpr std::size_t kBlockShift = 12;
    static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockShift;

    Node& node(std::uint32_t i) { return blocks_[i >> kBlockShift][i & (kBlockSize - 1)]; }
    const Node& node(std::uint32_t i) const {
        return blocks_[i >> kBlockShift][i & (kBlockSize - 1)];
    }
    html::Handle untracked() { return (html::Handle{1} << 32) + next_untracked_++; }
    std::uint32_t new_node(bool text);
    void link_after(std::uint32_t parent, std::uint32_t prev, std::uint32_t child);
    void unlink(std::uint32_t child);
    bool remove_charged(std::uint32_t child);
    void append_text(std::uint32_t parent);

    std::vector<std::unique_ptr<Node[]>> blocks_;
    std::size_t node_count_ = 0;
    std::uint64_t next_untracked_ = 0;
    bool exceeded_ = false;
    std::unordered_map<std::uint32_t, std::uint32_t, KeyedHash> template_contents_;
    // Attribute names merged into each element so far, as namespace, prefix
    // and local name; keyed hashing, since the names come from the message.
    std::unordered_map<std::uint32_t, std::unordered_set<std::string, KeyedHash, std::equal_to<>>,
                       KeyedHash>
        added_attributes_;
};

// ---- token sink in front of the tree builder ----

struct FormattingTally {
    std::uint64_t held = 0;  // distinct nodes the builder held at the latest tally
    struct Bucket {
        std::uint32_t count = 0;
        std::uint64_t attribute_sum = 0;
    };
    Bucket buckets[kFormattingKinds];
};

class DepthTokenSink : public html::TokenSink {
  public:
    DepthTokenSink(html::TreeBuilder& builder, DepthSink& sink) : builder_(builder), sink_(sink) {}

    html::SinkAnswer process_token(html::Token& token) override;
    bool adjusted_current_node_is_foreign() override {
        return builder_.adjusted_current_node_is_foreign();
    }
    void end() override;

    bool aborted() const { return aborted_; }
    const FormattingTally& tally() const { return tally_; }

  private:
    html::SinkAnswer abort();
    // Traces the builder's held nodes; true when they are too many.
    bool run_tally();
    void trace(Tally& t, html::Handle h, std::uint8_t element_class);

    html::TreeBuilder& builder_;
    DepthSink& sink_;
    std::vector<std::uint32_t> marks_;
    std::uint32_t epoch_ = 0;
    std::vector<FormattingMark> formatting_;
    FormattingTally tally_;
    std::uint16_t touched_ = 0;  // buckets of tally_ that are not zero
    bool aborted_ = false;
};

// Where the chunk that starts at `start` ends: kChunkBytes later, moved
// forward to the next UTF-8 character boundary, or at the end.
std::size_t next_chunk_end(std::string_view html, std::size_t start);

// True when the fragment parse ran to the end without abort.
bool check_html(std::string_view html);

}  // namespace fm::mime::depth

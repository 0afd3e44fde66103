// The WHATWG HTML tree construction stage: insertion modes, the stack of open
// elements, the list of active formatting elements, the adoption agency
// algorithm, foster parenting, foreign content and template contents.
//
// A TreeBuilder is the TokenSink of a Tokenizer and builds through a TreeSink;
// it answers the tokenizer's state switches itself (scripting is always off:
// no script runs, noscript content is parsed as markup). One builder per
// document, on one thread. The builder exposes the node handles it holds so a
// sink can account for them between tokens.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "html/tokenizer.h"
#include "html/tree_sink.h"

namespace fm::html {

enum class InsertionMode : std::uint8_t {
    Initial,
    BeforeHtml,
    BeforeHead,
    InHead,
    InHeadNoscript,
    AfterHead,
    InBody,
    Text,
    InTable,
    InTableText,
    InCaption,
    InColumnGroup,
    InTableBody,
    InRow,
    InCell,
    InTemplate,
    AfterBody,
    InFrameset,
    AfterFrameset,
    AfterAfterBody,
    AfterAfterFrameset,
};

// Hostile markup nests elements without end: every stack walk of the standard
// is then as long as the nesting. These two limits keep each walk short, so a
// parse costs linear time; browsers cap nesting at a few hundred levels too. The
// limit lies above the 515 held nodes the display conversion's nesting check
// allows, so that check sees the standard's tree operations.
// Past the limit the current node is closed before a new element is pushed
// (deep nesting becomes siblings at the limit; a template, which only its end
// tag closes, is dropped there instead), and the oldest formatting
// element after the last marker is dropped (the standard's Noah's Ark clause,
// applied to any run of formatting elements past the limit).
inline constexpr std::size_t kMaxOpenElements = 1024;
inline constexpr std::size_t kMaxActiveFormattingElements = 32;

struct TreeBuilderOptions {
    QuirksMode quirks_mode = QuirksMode::NoQuirks;  // of a fragment's context document
    bool iframe_srcdoc = false;
    // Formatting elements past this many after the last marker drop the
    // oldest. Each one the list drops is one node fewer that the builder holds
    // and one clone fewer per reconstruction, so a sink that must see the
    // standard's held nodes and tree operations (a nesting check that budgets
    // them itself) sets it above anything it lets through.
    std::size_t max_active_formatting_elements = kMaxActiveFormattingElements;
};

// The document mode a DOCTYPE token asks for (the initial insertion mode's
// rules), for callers that tokenize a DOCTYPE without building a tree.
QuirksMode doctype_quirks(const Doctype& doctype);

// The element a fragment is parsed in (innerHTML's context).
struct FragmentContext {
    Handle handle = 0;
    QualName name;
    bool mathml_annotation_xml_integration_point = false;
};

class TreeBuilder : public TokenSink {
  public:
    enum class Integration : std::uint8_t { None, MathMlText, Html };

    struct OpenElement {
        Handle handle = 0;
        QualName name;
        Integration integration = Integration::None;
    };

    struct FormattingEntry {
        bool marker = false;
        Handle handle = 0;
        QualName name;
        std::vector<Attribute> attributes;  // of the token that created it, for clones
    };

    // Document parsing.
    TreeBuilder(TreeSink& sink, TreeBuilderOptions options = {});
    // Fragment parsing in the given context element.
    TreeBuilder(TreeSink& sink, const FragmentContext& context, TreeBuilderOptions options = {});

    // Where a tokenizer for this builder starts (fragment parsing of textarea,
    // style, plaintext and the like starts in a text state).
    TokenizerOptions tokenizer_options() const;

    SinkAnswer process_token(Token& token) override;
    bool adjusted_current_node_is_foreign() override;
    void end() override;

    // Held handles, for sinks that account for them.
    Handle document_handle() const { return document_; }
    std::span<const OpenElement> open_elements() const { return stack_; }
    std::span<const FormattingEntry> active_formatting_elements() const { return formatting_; }
    std::optional<Handle> head_element() const { return head_; }
    std::optional<Handle> form_element() const { return form_; }
    std::optional<Handle> context_element() const {
        return context_ ? std::optional<Handle>(context_->handle) : std::nullopt;
    }
    InsertionMode mode() const { return mode_; }
    QuirksMode quirks_mode() const { return quirks_; }

  private:
    enum class Result : std::uint8_t { Done, Reprocess };
    enum class Scope : std::uint8_t { Default, ListItem, Button, Table, Select };

    struct InsertionPoint {
        Handle parent = 0;
        bool foster = false;  // insert before `table` when it has a parent, else append to `prev`
        Handle table = 0;
        Handle prev = 0;
        bool parent_is_document = false;
    };

    Result dispatch(Token& t);
    Result handle_mode(InsertionMode mode, Token& t);
    Result handle_initial(Token& t);
    Result handle_before_html(Token& t);
    Result handle_before_head(Token& t);
    Result handle_in_head(Token& t);
    Result handle_in_head_noscript(Token& t);
    Result handle_after_head(Token& t);
    Result handle_in_body(Token& t);
    Result handle_in_body_start_tag(Tag& tag);
    Result handle_in_body_end_tag(Tag& tag);
    Result handle_text(Token& t);
    Result handle_in_table(Token& t);
    Result handle_in_table_text(Token& t);
    Result handle_in_caption(Token& t);
    Result handle_in_column_group(Token& t);
    Result handle_in_table_body(Token& t);
    Result handle_in_row(Token& t);
    Result handle_in_cell(Token& t);
    Result handle_in_template(Token& t);
    Result handle_after_body(Token& t);
    Result handle_in_frameset(Token& t);
    Result handle_after_frameset(Token& t);
    Result handle_after_after_body(Token& t);
    Result handle_after_after_frameset(Token& t);
    Result handle_foreign_content(Token& t);
    Result anything_else_in_table(Token& t);
    void close_the_cell();
    bool has_template() const { return has_open(TagId::Template); }

    // Stack of open elements.
    const OpenElement& current() const { return stack_.back(); }
    const OpenElement* adjusted_current() const;
    bool current_is_html(TagId id) const { return !stack_.empty() && current().name.is_html(id); }
    void push(OpenElement e);
    void make_room();  // closes the current node when the stack is at its limit
    void pop();
    void pop_until(TagId id);  // pops until an HTML `id` was popped
    void pop_until_any(bool (*pred)(TagId));
    void remove_from_stack(Handle h);
    int stack_index(Handle h) const;
    bool in_scope(TagId id, Scope scope) const;
    bool in_scope_any(bool (*pred)(TagId), Scope scope) const;
    bool has_open(TagId id) const;
    void generate_implied_end_tags(TagId except = TagId::Unknown);
    void generate_all_implied_end_tags_thoroughly();
    void close_p_element();
    void clear_stack_back_to(std::initializer_list<TagId> ids);
    void reset_insertion_mode();

    // Active formatting elements.
    void push_formatting(const OpenElement& e, const Tag& tag);
    void insert_marker();
    void clear_formatting_to_last_marker();
    void reconstruct_formatting();
    int formatting_index(Handle h) const;
    bool adoption_agency(const Tag& tag);  // false: act as "any other end tag"
    void any_other_end_tag(const Tag& tag);

    // Insertion.
    InsertionPoint appropriate_place(std::optional<Handle> override_target = std::nullopt);
    void insert_at(const InsertionPoint& at, const NodeOrText& child);
    OpenElement create_element(Tag& tag, Namespace ns);
    OpenElement create_element(const QualName& name, std::vector<Attribute> attrs);
    Handle insert_html_element(Tag& tag);
    Handle insert_foreign_element(Tag& tag, Namespace ns, bool only_add_to_stack = false);
    void insert_characters(std::string_view text);
    void insert_comment(std::string_view text);
    void insert_comment_at(std::string_view text, Handle parent);
    void generic_text_element(Tag& tag, SinkAnswer answer);

    // Selected options and selectedcontent (the standard's "maybe clone an
    // option into selectedcontent"), tracked for the selects on the stack.
    struct SelectState {
        bool multiple = false;
        bool picks_first = false;  // no multiple attribute and a display size of 1
        std::optional<Handle> selected;
        std::optional<Handle> selectedcontent;
    };
    struct SelectAttributes {
        bool multiple = false, size_one = false;   // select
        bool selected = false, disabled = false;  // option, optgroup
    };
    static SelectAttributes select_attributes(const Tag& tag);
    std::optional<Handle> nearest_ancestor_select(std::size_t index) const;
    void select_element_inserted(const SelectAttributes& a);
    void select_element_popped(const OpenElement& e);

    void error(std::string_view code) { sink_.parse_error(code); }
    bool fragment() const { return context_.has_value(); }

    TreeSink& sink_;
    TreeBuilderOptions options_;
    std::optional<FragmentContext> context_;
    OpenElement context_entry_;  // the context element as the adjusted current node
    Handle document_;
    InsertionMode mode_ = InsertionMode::Initial;
    InsertionMode original_mode_ = InsertionMode::Initial;
    std::vector<InsertionMode> template_modes_;
    std::vector<OpenElement> stack_;
    std::vector<FormattingEntry> formatting_;
    std::array<std::uint32_t, 160> open_counts_{};  // HTML elements on the stack by TagId
    std::optional<Handle> head_;
    std::optional<Handle> form_;
    QuirksMode quirks_ = QuirksMode::NoQuirks;
    bool frameset_ok_ = true;
    bool foster_parenting_ = false;
    bool ignore_lf_ = false;
    bool stopped_ = false;
    SinkAnswer answer_ = SinkAnswer::Continue;
    std::unordered_map<Handle, SelectState> selects_;  // open selects
    std::unordered_map<Handle, Handle> selected_options_;  // their selected options → select
    std::unordered_set<Handle> disabled_optgroups_;      // open ones
    std::string pending_table_text_;
    bool pending_table_text_dirty_ = false;  // holds a character that is not white space
};

}  // namespace fm::html

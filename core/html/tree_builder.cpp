#include "html/tree_builder.h"

#include <algorithm>

#include "base/text.h"
#include "html/foreign_names.h"

namespace fm::html {

namespace {

using T = TagId;

static_assert(static_cast<std::size_t>(TagId::Xmp) < 160, "open_counts_ is too small");

// The MathML and SVG elements that both the special category and every
// element scope list.
bool is_foreign_scope_element(const QualName& n) {
    switch (n.ns) {
        case Namespace::MathMl:
            return n.id == T::Mi || n.id == T::Mo || n.id == T::Mn || n.id == T::Ms ||
                   n.id == T::Mtext || n.id == T::AnnotationXml;
        case Namespace::Svg:
            return n.id == T::ForeignObject || n.id == T::Desc || n.id == T::Title;
        default:
            return false;
    }
}

bool is_special(const QualName& n) {
    switch (n.ns) {
        case Namespace::Html:
            switch (n.id) {
                case T::Address:
                case T::Applet:
                case T::Area:
                case T::Article:
                case T::Aside:
                case T::Base:
                case T::Basefont:
                case T::Bgsound:
                case T::Blockquote:
                case T::Body:
                case T::Br:
                case T::Button:
                case T::Caption:
                case T::Center:
                case T::Col:
                case T::Colgroup:
                case T::Dd:
                case T::Details:
                case T::Dir:
                case T::Div:
                case T::Dl:
                case T::Dt:
                case T::Embed:
                case T::Fieldset:
                case T::Figcaption:
                case T::Figure:
                case T::Footer:
                case T::Form:
                case T::Frame:
                case T::Frameset:
                case T::H1:
                case T::H2:
                case T::H3:
                case T::H4:
                case T::H5:
                case T::H6:
                case T::Head:
                case T::Header:
                case T::Hgroup:
                case T::Hr:
                case T::Html:
                case T::Iframe:
                case T::Img:
                case T::Input:
                case T::Keygen:
                case T::Li:
                case T::Link:
                case T::Listing:
                case T::Main:
                case T::Marquee:
                case T::Menu:
                case T::Meta:
                case T::Nav:
                case T::Noembed:
                case T::Noframes:
                case T::Noscript:
                case T::Object:
                case T::Ol:
                case T::P:
                case T::Param:
                case T::Plaintext:
                case T::Pre:
                case T::Script:
                case T::Search:
                case T::Section:
                case T::Select:
                case T::Source:
                case T::Style:
                case T::Summary:
                case T::Table:
                case T::Tbody:
                case T::Td:
                case T::Template:
                case T::Textarea:
                case T::Tfoot:
                case T::Th:
                case T::Thead:
                case T::Title:
                case T::Tr:
                case T::Track:
                case T::Ul:
                case T::Wbr:
                case T::Xmp:
                    return true;
                default:
                    return false;
            }
        default:
            return is_foreign_scope_element(n);
    }
}

bool is_scope_boundary(const QualName& n, int scope) {
    // scope: 0 default, 1 list item, 2 button, 3 table, 4 select
    if (scope == 3) {
        return n.ns == Namespace::Html &&
               (n.id == T::Html || n.id == T::Table || n.id == T::Template);
    }
    if (scope == 4) return !(n.ns == Namespace::Html && (n.id == T::Optgroup || n.id == T::Option));
    switch (n.ns) {
        case Namespace::Html:
            switch (n.id) {
                case T::Applet:
                case T::Caption:
                case T::Html:
                case T::Table:
                case T::Td:
                case T::Th:
                case T::Marquee:
                case T::Object:
                case T::Template:
                    return true;
                case T::Ol:
                case T::Ul:
                    return scope == 1;
                case T::Button:
                    return scope == 2;
                default:
                    return false;
            }
        default:
            return is_foreign_scope_element(n);
    }
}

bool same_attributes(const std::vector<Attribute>& a, const std::vector<Attribute>& b) {
    if (a.size() != b.size()) return false;
    auto same = [](const Attribute& x, const Attribute& y) {
        return x.name == y.name && x.value == y.value && x.ns == y.ns;
    };
    if (a.size() <= 8) {
        for (const auto& x : a)
            if (std::none_of(b.begin(), b.end(), [&](const Attribute& y) { return same(x, y); }))
                return false;
        return true;
    }
    // Many attributes: compare sorted views so the check stays n log n.
    std::vector<const Attribute*> pa, pb;
    for (const auto& x : a) pa.push_back(&x);
    for (const auto& y : b) pb.push_back(&y);
    auto by_name = [](const Attribute* x, const Attribute* y) {
        return std::tie(x->ns, x->name) < std::tie(y->ns, y->name);
    };
    std::sort(pa.begin(), pa.end(), by_name);
    std::sort(pb.begin(), pb.end(), by_name);
    for (std::size_t i = 0; i < pa.size(); ++i)
        if (!same(*pa[i], *pb[i])) return false;
    return true;
}

using text::iequals;

}  // namespace

namespace detail {

bool is_special_for_li(const QualName& n) {
    return is_special(n) && !n.is_html(T::Address) && !n.is_html(T::Div) && !n.is_html(T::P);
}

bool is_scope_boundary_default(const QualName& n) {
    return is_scope_boundary(n, 0);
}

}  // namespace detail

TreeBuilder::TreeBuilder(TreeSink& sink, TreeBuilderOptions options)
    : sink_(sink), options_(options), document_(sink.document()) {}

TreeBuilder::TreeBuilder(TreeSink& sink, const FragmentContext& context, TreeBuilderOptions options)
    : sink_(sink), options_(options), context_(context), document_(sink.document()) {
    quirks_ = options.quirks_mode;
    context_entry_.handle = context.handle;
    context_entry_.name = context.name;
    const auto& n = context.name;
    if (n.ns == Namespace::MathMl &&
        (n.id == T::Mi || n.id == T::Mo || n.id == T::Mn || n.id == T::Ms || n.id == T::Mtext))
        context_entry_.integration = Integration::MathMlText;
    else if ((n.ns == Namespace::Svg &&
              (n.id == T::ForeignObject || n.id == T::Desc || n.id == T::Title)) ||
             (n.ns == Namespace::MathMl && n.id == T::AnnotationXml &&
              context.mathml_annotation_xml_integration_point))
        context_entry_.integration = Integration::Html;
    if (context.name.is_html(T::Template)) template_modes_.push_back(InsertionMode::InTemplate);
    // The form element pointer starts at the context when it is a form; the
    // context has no ancestors here.
    if (context.name.is_html(T::Form)) form_ = context.handle;
    QualName html{Namespace::Html, T::Html, "html"};
    OpenElement root = create_element(html, {});
    sink_.append(document_, NodeOrText::of_node(root.handle));
    push(std::move(root));
    reset_insertion_mode();
}

TokenizerOptions TreeBuilder::tokenizer_options() const {
    TokenizerOptions o;
    if (!context_ || context_->name.ns != Namespace::Html) return o;
    switch (context_->name.id) {
        case T::Title:
        case T::Textarea:
            o.initial_state = TokenizerState::Rcdata;
            break;
        case T::Style:
        case T::Xmp:
        case T::Iframe:
        case T::Noembed:
        case T::Noframes:
            o.initial_state = TokenizerState::Rawtext;
            break;
        case T::Script:
            o.initial_state = TokenizerState::ScriptData;
            break;
        case T::Plaintext:
            o.initial_state = TokenizerState::Plaintext;
            break;
        default:
            break;
    }
    return o;
}

// ---- stack of open elements ----

const TreeBuilder::OpenElement* TreeBuilder::adjusted_current() const {
    if (fragment() && stack_.size() == 1) return &context_entry_;
    return stack_.empty() ? nullptr : &stack_.back();
}

bool TreeBuilder::adjusted_current_node_is_foreign() {
    const OpenElement* n = adjusted_current();
    return n != nullptr && n->name.ns != Namespace::Html;
}

void TreeBuilder::make_room() {
    if (stack_.size() >= kMaxOpenElements && !current().name.is_html(T::Template) &&
        !current().name.is_html(T::Html))
        pop();
}

void TreeBuilder::push(OpenElement e) {
    if (e.name.ns == Namespace::Html) ++open_counts_[static_cast<std::size_t>(e.name.id)];
    stack_.push_back(std::move(e));
}

void TreeBuilder::pop() {
    OpenElement& e = stack_.back();
    if (e.name.ns == Namespace::Html) --open_counts_[static_cast<std::size_t>(e.name.id)];
    select_element_popped(e);
    sink_.pop(e.handle);
    stack_.pop_back();
}

void TreeBuilder::pop_until(TagId id) {
    while (!stack_.empty()) {
        const bool hit = current().name.is_html(id);
        pop();
        if (hit) break;
    }
}

void TreeBuilder::pop_until_any(bool (*pred)(TagId)) {
    while (!stack_.empty()) {
        const bool hit = current().name.ns == Namespace::Html && pred(current().name.id);
        pop();
        if (hit) break;
    }
}

void TreeBuilder::remove_from_stack(Handle h) {
    const int i = stack_index(h);
    if (i < 0) return;
    auto& e = stack_[static_cast<std::size_t>(i)];
    if (e.name.ns == Namespace::Html) --open_counts_[static_cast<std::size_t>(e.name.id)];
    stack_.erase(stack_.begin() + i);
}

int TreeBuilder::stack_index(Handle h) const {
    for (int i = static_cast<int>(stack_.size()) - 1; i >= 0; --i)
        if (stack_[static_cast<std::size_t>(i)].handle == h) return i;
    return -1;
}

bool TreeBuilder::has_open(TagId id) const {
    return open_counts_[static_cast<std::size_t>(id)] > 0;
}

bool TreeBuilder::in_scope(TagId id, Scope scope) const {
    if (!has_open(id)) return false;
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (it->name.is_html(id)) return true;
        if (is_scope_boundary(it->name, static_cast<int>(scope))) return false;
    }
    return false;
}

bool TreeBuilder::in_scope_any(bool (*pred)(TagId), Scope scope) const {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (it->name.ns == Namespace::Html && pred(it->name.id)) return true;
        if (is_scope_boundary(it->name, static_cast<int>(scope))) return false;
    }
    return false;
}

void TreeBuilder::generate_implied_end_tags(TagId except) {
    while (!stack_.empty()) {
        const auto& n = current().name;
        if (n.ns != Namespace::Html || n.id == except) return;
        switch (n.id) {
            case T::Dd:
            case T::Dt:
            case T::Li:
            case T::Optgroup:
            case T::Option:
            case T::P:
            case T::Rb:
            case T::Rp:
            case T::Rt:
            case T::Rtc:
                pop();
                break;
            default:
                return;
        }
    }
}

void TreeBuilder::generate_all_implied_end_tags_thoroughly() {
    while (!stack_.empty()) {
        const auto& n = current().name;
        if (n.ns != Namespace::Html) return;
        switch (n.id) {
            case T::Caption:
            case T::Colgroup:
            case T::Dd:
            case T::Dt:
            case T::Li:
            case T::Optgroup:
            case T::Option:
            case T::P:
            case T::Rb:
            case T::Rp:
            case T::Rt:
            case T::Rtc:
            case T::Tbody:
            case T::Td:
            case T::Tfoot:
            case T::Th:
            case T::Thead:
            case T::Tr:
                pop();
                break;
            default:
                return;
        }
    }
}

void TreeBuilder::close_p_element() {
    generate_implied_end_tags(T::P);
    if (!current_is_html(T::P)) error("unexpected-end-tag");
    pop_until(T::P);
}

void TreeBuilder::clear_stack_back_to(std::initializer_list<TagId> ids) {
    while (!stack_.empty()) {
        const auto& n = current().name;
        if (n.ns == Namespace::Html && std::find(ids.begin(), ids.end(), n.id) != ids.end()) return;
        pop();
    }
}

void TreeBuilder::reset_insertion_mode() {
    for (int i = static_cast<int>(stack_.size()) - 1; i >= 0; --i) {
        const bool last = i == 0;
        const QualName& n =
            (last && fragment()) ? context_->name : stack_[static_cast<std::size_t>(i)].name;
        if (n.ns == Namespace::Html) {
            switch (n.id) {
                case T::Td:
                case T::Th:
                    if (!last) {
                        mode_ = InsertionMode::InCell;
                        return;
                    }
                    break;
                case T::Tr:
                    mode_ = InsertionMode::InRow;
                    return;
                case T::Tbody:
                case T::Thead:
                case T::Tfoot:
                    mode_ = InsertionMode::InTableBody;
                    return;
                case T::Caption:
                    mode_ = InsertionMode::InCaption;
                    return;
                case T::Colgroup:
                    mode_ = InsertionMode::InColumnGroup;
                    return;
                case T::Table:
                    mode_ = InsertionMode::InTable;
                    return;
                case T::Template:
                    mode_ =
                        template_modes_.empty() ? InsertionMode::InBody : template_modes_.back();
                    return;
                case T::Head:
                    if (!last) {
                        mode_ = InsertionMode::InHead;
                        return;
                    }
                    break;
                case T::Body:
                    mode_ = InsertionMode::InBody;
                    return;
                case T::Frameset:
                    mode_ = InsertionMode::InFrameset;
                    return;
                case T::Html:
                    mode_ = head_ ? InsertionMode::AfterHead : InsertionMode::BeforeHead;
                    return;
                default:
                    break;
            }
        }
        if (last) {
            mode_ = InsertionMode::InBody;
            return;
        }
    }
    mode_ = InsertionMode::InBody;
}

// ---- active formatting elements ----

// Every caller asks about an element above the newest marker's element on the
// stack, whose entry, if any, lies after that marker; stopping there keeps the
// walk short when markers pile up (marker elements closed by make_room leave
// theirs behind).
int TreeBuilder::formatting_index(Handle h) const {
    for (int i = static_cast<int>(formatting_.size()) - 1; i >= 0; --i) {
        const auto& e = formatting_[static_cast<std::size_t>(i)];
        if (e.marker) break;
        if (e.handle == h) return i;
    }
    return -1;
}

void TreeBuilder::push_formatting(const OpenElement& e, const Tag& tag) {
    int count = 0;
    int earliest = -1;
    int after_marker = 0;
    int first_after_marker = -1;
    for (int i = static_cast<int>(formatting_.size()) - 1; i >= 0; --i) {
        const auto& f = formatting_[static_cast<std::size_t>(i)];
        if (f.marker) break;
        ++after_marker;
        first_after_marker = i;
        if (f.name.ns == e.name.ns && f.name.local == e.name.local &&
            same_attributes(f.attributes, tag.attributes)) {
            ++count;
            earliest = i;
        }
    }
    if (count >= 3) {
        formatting_.erase(formatting_.begin() + earliest);
    } else if (static_cast<std::size_t>(after_marker) >= options_.max_active_formatting_elements) {
        formatting_.erase(formatting_.begin() + first_after_marker);
    }
    formatting_.push_back(FormattingEntry{false, e.handle, e.name, tag.attributes});
}

void TreeBuilder::insert_marker() {
    formatting_.push_back(FormattingEntry{true, 0, {}, {}});
}

void TreeBuilder::clear_formatting_to_last_marker() {
    while (!formatting_.empty()) {
        const bool marker = formatting_.back().marker;
        formatting_.pop_back();
        if (marker) break;
    }
}

void TreeBuilder::reconstruct_formatting() {
    if (formatting_.empty()) return;
    auto is_open = [&](const FormattingEntry& f) {
        if (f.marker) return true;
        if (f.name.ns == Namespace::Html && !has_open(f.name.id)) return false;
        return stack_index(f.handle) >= 0;
    };
    if (is_open(formatting_.back())) return;
    std::size_t i = formatting_.size() - 1;
    while (i > 0) {
        if (is_open(formatting_[i - 1])) break;
        --i;
    }
    for (; i < formatting_.size(); ++i) {
        make_room();
        auto& f = formatting_[i];
        OpenElement e = create_element(f.name, f.attributes);
        insert_at(appropriate_place(), NodeOrText::of_node(e.handle));
        f.handle = e.handle;
        push(std::move(e));
    }
}

void TreeBuilder::any_other_end_tag(const Tag& tag) {
    for (int i = static_cast<int>(stack_.size()) - 1; i >= 0; --i) {
        const auto& n = stack_[static_cast<std::size_t>(i)].name;
        if (n.ns == Namespace::Html && n.id == tag.id && n.local == tag.name) {
            generate_implied_end_tags(tag.id);
            // Only elements above the match were popped, so its index holds.
            if (static_cast<int>(stack_.size()) - 1 != i) error("end-tag-too-early");
            while (static_cast<int>(stack_.size()) > i) pop();
            return;
        }
        if (is_special(n)) {
            error("unexpected-end-tag");
            return;
        }
    }
}

bool TreeBuilder::adoption_agency(const Tag& tag) {
    const TagId subject = tag.id;
    if (current_is_html(subject) && formatting_index(current().handle) < 0) {
        pop();
        return true;
    }
    for (int outer = 0; outer < 8; ++outer) {
        int fi = -1;
        for (int i = static_cast<int>(formatting_.size()) - 1; i >= 0; --i) {
            const auto& f = formatting_[static_cast<std::size_t>(i)];
            if (f.marker) break;
            if (f.name.is_html(subject)) {
                fi = i;
                break;
            }
        }
        if (fi < 0) return false;
        const Handle fe = formatting_[static_cast<std::size_t>(fi)].handle;
        const int si = stack_index(fe);
        if (si < 0) {
            error("adoption-agency-1.2");
            formatting_.erase(formatting_.begin() + fi);
            return true;
        }
        // A select opened after the formatting element keeps it whole: the
        // end tag is ignored there, as it always was inside a select, rather
        // than splitting the formatting element around the select.
        for (int j = static_cast<int>(stack_.size()) - 1; j > si; --j) {
            const QualName& n = stack_[static_cast<std::size_t>(j)].name;
            if (is_scope_boundary(n, 0) || n.is_html(T::Select)) {
                error("adoption-agency-4.4");
                return true;
            }
        }
        if (si != static_cast<int>(stack_.size()) - 1) error("adoption-agency-1.3");
        int fb = -1;
        for (std::size_t j = static_cast<std::size_t>(si) + 1; j < stack_.size(); ++j) {
            if (is_special(stack_[j].name)) {
                fb = static_cast<int>(j);
                break;
            }
        }
        if (fb < 0) {
            while (static_cast<int>(stack_.size()) > si) pop();
            formatting_.erase(formatting_.begin() + fi);
            return true;
        }
        const OpenElement common = stack_[static_cast<std::size_t>(si) - 1];
        const Handle furthest = stack_[static_cast<std::size_t>(fb)].handle;
        std::size_t bookmark = static_cast<std::size_t>(fi);
        int node_i = fb;
        Handle last_node = furthest;
        for (int inner = 1;; ++inner) {
            --node_i;
            OpenElement& node = stack_[static_cast<std::size_t>(node_i)];
            if (node.handle == fe) break;
            int nfi = formatting_index(node.handle);
            if (inner > 3 && nfi >= 0) {
                formatting_.erase(formatting_.begin() + nfi);
                if (static_cast<std::size_t>(nfi) < bookmark) --bookmark;
                nfi = -1;
            }
            if (nfi < 0) {
                if (node.name.ns == Namespace::Html)
                    --open_counts_[static_cast<std::size_t>(node.name.id)];
                stack_.erase(stack_.begin() + node_i);
                continue;
            }
            auto& entry = formatting_[static_cast<std::size_t>(nfi)];
            OpenElement clone = create_element(entry.name, entry.attributes);
            entry.handle = clone.handle;
            node.handle = clone.handle;
            if (last_node == furthest) bookmark = static_cast<std::size_t>(nfi) + 1;
            sink_.remove_from_parent(last_node);
            sink_.append(clone.handle, NodeOrText::of_node(last_node));
            last_node = clone.handle;
        }
        sink_.remove_from_parent(last_node);
        insert_at(appropriate_place(common.handle), NodeOrText::of_node(last_node));

        fi = formatting_index(fe);
        FormattingEntry moved = formatting_[static_cast<std::size_t>(fi)];
        OpenElement fresh = create_element(moved.name, moved.attributes);
        sink_.reparent_children(furthest, fresh.handle);
        sink_.append(furthest, NodeOrText::of_node(fresh.handle));
        formatting_.erase(formatting_.begin() + fi);
        if (static_cast<std::size_t>(fi) < bookmark) --bookmark;
        moved.handle = fresh.handle;
        formatting_.insert(formatting_.begin() +
                               static_cast<std::ptrdiff_t>(std::min(bookmark, formatting_.size())),
                           std::move(moved));
        remove_from_stack(fe);
        const int fbi = stack_index(furthest);
        ++open_counts_[static_cast<std::size_t>(fresh.name.id)];
        stack_.insert(stack_.begin() + fbi + 1, std::move(fresh));
    }
    return true;
}

// ---- insertion ----

TreeBuilder::InsertionPoint TreeBuilder::appropriate_place(std::optional<Handle> override_target) {
    InsertionPoint p;
    const OpenElement* target = &current();
    if (override_target) {
        const int i = stack_index(*override_target);
        if (i >= 0) target = &stack_[static_cast<std::size_t>(i)];
    }
    const auto& n = target->name;
    if (foster_parenting_ && n.ns == Namespace::Html &&
        (n.id == T::Table || n.id == T::Tbody || n.id == T::Tfoot || n.id == T::Thead ||
         n.id == T::Tr)) {
        int last_template = -1, last_table = -1;
        for (int i = static_cast<int>(stack_.size()) - 1; i >= 0; --i) {
            const auto& s = stack_[static_cast<std::size_t>(i)].name;
            if (last_template < 0 && s.is_html(T::Template)) last_template = i;
            if (last_table < 0 && s.is_html(T::Table)) last_table = i;
            if (last_template >= 0 && last_table >= 0) break;
        }
        if (last_template >= 0 && (last_table < 0 || last_template > last_table)) {
            p.parent =
                sink_.get_template_contents(stack_[static_cast<std::size_t>(last_template)].handle);
            return p;
        }
        if (last_table < 0) {
            p.parent = stack_[0].handle;
            return p;
        }
        p.foster = true;
        p.table = stack_[static_cast<std::size_t>(last_table)].handle;
        p.prev = stack_[static_cast<std::size_t>(last_table) - 1].handle;
        return p;
    }
    p.parent =
        n.is_html(T::Template) ? sink_.get_template_contents(target->handle) : target->handle;
    return p;
}

void TreeBuilder::insert_at(const InsertionPoint& at, const NodeOrText& child) {
    if (at.foster)
        sink_.append_based_on_parent_node(at.table, at.prev, child);
    else
        sink_.append(at.parent, child);
}

TreeBuilder::OpenElement TreeBuilder::create_element(const QualName& name,
                                                     std::vector<Attribute> attrs) {
    OpenElement e;
    e.name = name;
    ElementFlags flags;
    flags.template_element = name.is_html(T::Template);
    if (name.ns == Namespace::MathMl) {
        if (name.id == T::Mi || name.id == T::Mo || name.id == T::Mn || name.id == T::Ms ||
            name.id == T::Mtext) {
            e.integration = Integration::MathMlText;
        } else if (name.id == T::AnnotationXml) {
            for (const auto& a : attrs) {
                if (a.name == "encoding" && a.ns == Namespace::None &&
                    (iequals(a.value, "text/html") || iequals(a.value, "application/xhtml+xml"))) {
                    flags.mathml_annotation_xml_integration_point = true;
                    e.integration = Integration::Html;
                }
            }
        }
    } else if (name.ns == Namespace::Svg &&
               (name.id == T::ForeignObject || name.id == T::Desc || name.id == T::Title)) {
        e.integration = Integration::Html;
    }
    e.handle = sink_.create_element(name, std::move(attrs), flags);
    return e;
}

TreeBuilder::OpenElement TreeBuilder::create_element(Tag& tag, Namespace ns) {
    QualName name;
    name.ns = ns;
    name.id = tag.id;
    name.local = ns == Namespace::Svg ? std::string(adjust_svg_tag_name(tag.name)) : tag.name;
    return create_element(name, std::move(tag.attributes));
}

Handle TreeBuilder::insert_html_element(Tag& tag) {
    make_room();
    // Read before the sink takes the attributes over.
    const SelectAttributes select_attrs = select_attributes(tag);
    OpenElement e = create_element(tag, Namespace::Html);
    insert_at(appropriate_place(), NodeOrText::of_node(e.handle));
    const Handle h = e.handle;
    push(std::move(e));
    select_element_inserted(select_attrs);
    return h;
}

Handle TreeBuilder::insert_foreign_element(Tag& tag, Namespace ns, bool only_add_to_stack) {
    make_room();
    OpenElement e = create_element(tag, ns);
    if (!only_add_to_stack) insert_at(appropriate_place(), NodeOrText::of_node(e.handle));
    const Handle h = e.handle;
    push(std::move(e));
    return h;
}

void TreeBuilder::insert_characters(std::string_view text) {
    if (text.empty()) return;
    insert_at(appropriate_place(), NodeOrText::of_text(text));
}

void TreeBuilder::insert_comment(std::string_view text) {
    const Handle c = sink_.create_comment(text);
    insert_at(appropriate_place(), NodeOrText::of_node(c));
}

void TreeBuilder::insert_comment_at(std::string_view text, Handle parent) {
    const Handle c = sink_.create_comment(text);
    sink_.append(parent, NodeOrText::of_node(c));
}

void TreeBuilder::generic_text_element(Tag& tag, SinkAnswer answer) {
    insert_html_element(tag);
    answer_ = answer;
    original_mode_ = mode_;
    mode_ = InsertionMode::Text;
}

// ---- dispatch ----

SinkAnswer TreeBuilder::process_token(Token& token) {
    answer_ = SinkAnswer::Continue;
    if (stopped_) return answer_;
    if (token.kind == TokenKind::ParseError) {
        sink_.parse_error(token.text);
        return answer_;
    }
    if (ignore_lf_) {
        ignore_lf_ = false;
        if (token.kind == TokenKind::Characters && token.text.starts_with('\n')) {
            token.text.remove_prefix(1);
            if (token.text.empty()) return answer_;
        }
    }
    while (dispatch(token) == Result::Reprocess) {
    }
    return answer_;
}

TreeBuilder::Result TreeBuilder::dispatch(Token& t) {
    const OpenElement* acn = adjusted_current();
    const bool html_rules = [&] {
        if (acn == nullptr || acn->name.ns == Namespace::Html) return true;
        if (t.kind == TokenKind::Eof) return true;
        const bool start = t.kind == TokenKind::Tag && t.tag->kind == TagKind::Start;
        const bool chars = t.kind == TokenKind::Characters || t.kind == TokenKind::NullCharacter;
        if (acn->integration == Integration::MathMlText) {
            if (chars) return true;
            if (start && t.tag->id != T::Mglyph && t.tag->id != T::Malignmark) return true;
        }
        if (acn->name.is(Namespace::MathMl, T::AnnotationXml) && start && t.tag->id == T::Svg)
            return true;
        if (acn->integration == Integration::Html && (start || chars)) return true;
        return false;
    }();
    if (html_rules) return handle_mode(mode_, t);
    return handle_foreign_content(t);
}

TreeBuilder::Result TreeBuilder::handle_mode(InsertionMode mode, Token& t) {
    switch (mode) {
        case InsertionMode::Initial:
            return handle_initial(t);
        case InsertionMode::BeforeHtml:
            return handle_before_html(t);
        case InsertionMode::BeforeHead:
            return handle_before_head(t);
        case InsertionMode::InHead:
            return handle_in_head(t);
        case InsertionMode::InHeadNoscript:
            return handle_in_head_noscript(t);
        case InsertionMode::AfterHead:
            return handle_after_head(t);
        case InsertionMode::InBody:
            return handle_in_body(t);
        case InsertionMode::Text:
            return handle_text(t);
        case InsertionMode::InTable:
            return handle_in_table(t);
        case InsertionMode::InTableText:
            return handle_in_table_text(t);
        case InsertionMode::InCaption:
            return handle_in_caption(t);
        case InsertionMode::InColumnGroup:
            return handle_in_column_group(t);
        case InsertionMode::InTableBody:
            return handle_in_table_body(t);
        case InsertionMode::InRow:
            return handle_in_row(t);
        case InsertionMode::InCell:
            return handle_in_cell(t);
        case InsertionMode::InTemplate:
            return handle_in_template(t);
        case InsertionMode::AfterBody:
            return handle_after_body(t);
        case InsertionMode::InFrameset:
            return handle_in_frameset(t);
        case InsertionMode::AfterFrameset:
            return handle_after_frameset(t);
        case InsertionMode::AfterAfterBody:
            return handle_after_after_body(t);
        case InsertionMode::AfterAfterFrameset:
            return handle_after_after_frameset(t);
    }
    return Result::Done;
}

void TreeBuilder::end() {
    // Stop parsing: everything still open is popped.
    while (!stack_.empty()) pop();
    stopped_ = true;
}

}  // namespace fm::html

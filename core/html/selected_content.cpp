// The tree builder's part of the select element's selectedcontent: when the
// parser pops an option that is its select's selected option, the option's
// contents are cloned into the select's first selectedcontent element, so the
// parsed tree shows the chosen option the way a browser does.
//
// An option's ancestors are taken to be those below it on the stack of open
// elements when it is inserted, which holds wherever the parser inserts it
// (foster parenting too puts it beside a table inside the same select).
#include "html/tree_builder.h"

#include "base/text.h"

namespace fm::html {

namespace {

using T = TagId;

}  // namespace

TreeBuilder::SelectAttributes TreeBuilder::select_attributes(const Tag& tag) {
    SelectAttributes a;
    switch (tag.id) {
        case T::Select: {
            a.multiple = tag.find("multiple") != nullptr;
            // The display size: the size attribute as a non-negative integer,
            // else 4 with multiple and 1 without.
            std::optional<std::uint64_t> size;
            if (const Attribute* attr = tag.find("size")) {
                std::string_view v = text::trim(attr->value);
                if (v.starts_with('+')) v.remove_prefix(1);
                std::uint64_t n = 0;
                std::size_t digits = 0;
                while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9' && n < 100) {
                    n = n * 10 + static_cast<std::uint64_t>(v[digits] - '0');
                    ++digits;
                }
                if (digits > 0) size = n;
            }
            a.size_one = size ? *size == 1 : !a.multiple;
            break;
        }
        case T::Option:
        case T::Optgroup:
            a.selected = tag.find("selected") != nullptr;
            a.disabled = tag.find("disabled") != nullptr;
            break;
        default:
            break;
    }
    return a;
}

// The option element nearest ancestor select of an element at `index` of the
// stack: none past a datalist, hr or option, a second optgroup, or the edge
// of template contents.
std::optional<Handle> TreeBuilder::nearest_ancestor_select(std::size_t index) const {
    if (!has_open(T::Select)) return std::nullopt;
    bool optgroup = false;
    for (std::size_t i = index; i-- > 0;) {
        const QualName& n = stack_[i].name;
        if (n.ns != Namespace::Html) continue;
        switch (n.id) {
            case T::Select:
                return stack_[i].handle;
            case T::Datalist:
            case T::Hr:
            case T::Option:
            case T::Template:
                return std::nullopt;
            case T::Optgroup:
                if (optgroup) return std::nullopt;
                optgroup = true;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

// Runs after an HTML element was inserted and pushed: it is the current node.
void TreeBuilder::select_element_inserted(const SelectAttributes& a) {
    const OpenElement& e = current();
    const std::size_t index = stack_.size() - 1;
    switch (e.name.id) {
        case T::Select:
            selects_[e.handle] = SelectState{a.multiple, !a.multiple && a.size_one, {}, {}};
            return;
        case T::Optgroup:
            if (a.disabled) disabled_optgroups_.insert(e.handle);
            return;
        case T::Option: {
            const auto select = nearest_ancestor_select(index);
            if (!select) return;
            const auto it = selects_.find(*select);
            if (it == selects_.end()) return;
            SelectState& s = it->second;
            // The selectedness setting algorithm: of the options marked
            // selected the last one counts; with none marked, a select that
            // shows one option picks the first one that is not disabled.
            if (!a.selected) {
                if (s.selected || !s.picks_first) return;
                const OpenElement& parent = stack_[index - 1];
                if (a.disabled || (parent.name.is_html(T::Optgroup) &&
                                   disabled_optgroups_.contains(parent.handle)))
                    return;
            }
            if (s.selected) selected_options_.erase(*s.selected);
            s.selected = e.handle;
            selected_options_[e.handle] = *select;
            return;
        }
        case T::Selectedcontent: {
            // A selectedcontent inside an option (or another selectedcontent)
            // would receive copies of itself; the first one elsewhere in the
            // select is the select's.
            for (std::size_t i = index; i-- > 0;) {
                const QualName& n = stack_[i].name;
                if (n.ns != Namespace::Html) continue;
                if (n.id == T::Option || n.id == T::Selectedcontent || n.id == T::Template) return;
                if (n.id != T::Select) continue;
                const auto it = selects_.find(stack_[i].handle);
                if (it != selects_.end() && !it->second.selectedcontent)
                    it->second.selectedcontent = e.handle;
                return;
            }
            return;
        }
        default:
            return;
    }
}

// Runs before `e` leaves the stack.
void TreeBuilder::select_element_popped(const OpenElement& e) {
    if (e.name.ns != Namespace::Html) return;
    switch (e.name.id) {
        case T::Select:
            if (const auto it = selects_.find(e.handle); it != selects_.end()) {
                if (it->second.selected) selected_options_.erase(*it->second.selected);
                selects_.erase(it);
            }
            return;
        case T::Optgroup:
            disabled_optgroups_.erase(e.handle);
            return;
        case T::Option: {
            const auto owner = selected_options_.find(e.handle);
            if (owner == selected_options_.end()) return;
            const SelectState& s = selects_.at(owner->second);
            if (!s.multiple && s.selectedcontent)
                sink_.replace_children_with_clones(*s.selectedcontent, e.handle);
            return;
        }
        default:
            return;
    }
}

}  // namespace fm::html

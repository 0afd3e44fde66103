// The insertion modes of the WHATWG tree construction, one handler each, in
// the standard's order and words.
#include <algorithm>
#include <array>

#include "base/text.h"
#include "html/foreign_names.h"
#include "html/tree_builder.h"

namespace fm::html {

namespace detail {
bool is_special_for_li(const QualName& n);
bool is_scope_boundary_default(const QualName& n);
}  // namespace detail

namespace {

using detail::is_scope_boundary_default;
using detail::is_special_for_li;

using T = TagId;
using M = InsertionMode;

constexpr bool is_ws(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::size_t leading_ws(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && is_ws(s[n])) ++n;
    return n;
}

bool all_ws(std::string_view s) {
    return leading_ws(s) == s.size();
}

bool is_start(const Token& t) {
    return t.kind == TokenKind::Tag && t.tag->kind == TagKind::Start;
}
bool is_end(const Token& t) {
    return t.kind == TokenKind::Tag && t.tag->kind == TagKind::End;
}
bool start_of(const Token& t, std::initializer_list<TagId> ids) {
    return is_start(t) && std::find(ids.begin(), ids.end(), t.tag->id) != ids.end();
}
bool end_of(const Token& t, std::initializer_list<TagId> ids) {
    return is_end(t) && std::find(ids.begin(), ids.end(), t.tag->id) != ids.end();
}
bool is_chars(const Token& t) {
    return t.kind == TokenKind::Characters || t.kind == TokenKind::NullCharacter;
}
bool is_heading(TagId id) {
    return id == T::H1 || id == T::H2 || id == T::H3 || id == T::H4 || id == T::H5 || id == T::H6;
}

using text::iequals;
using text::istarts_with;

constexpr std::string_view kQuirksPublicPrefixes[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};

}  // namespace

QuirksMode doctype_quirks(const Doctype& d) {
    if (d.force_quirks || d.name != "html") return QuirksMode::Quirks;
    const std::string_view pub = d.public_id ? std::string_view(*d.public_id) : std::string_view();
    const std::string_view sys = d.system_id ? std::string_view(*d.system_id) : std::string_view();
    if (d.public_id) {
        if (iequals(pub, "-//W3O//DTD W3 HTML Strict 3.0//EN//") ||
            iequals(pub, "-/W3C/DTD HTML 4.0 Transitional/EN") || iequals(pub, "HTML"))
            return QuirksMode::Quirks;
        for (auto p : kQuirksPublicPrefixes)
            if (istarts_with(pub, p)) return QuirksMode::Quirks;
        if (!d.system_id && (istarts_with(pub, "-//W3C//DTD HTML 4.01 Frameset//") ||
                             istarts_with(pub, "-//W3C//DTD HTML 4.01 Transitional//")))
            return QuirksMode::Quirks;
    }
    if (d.system_id && iequals(sys, "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd"))
        return QuirksMode::Quirks;
    if (d.public_id) {
        if (istarts_with(pub, "-//W3C//DTD XHTML 1.0 Frameset//") ||
            istarts_with(pub, "-//W3C//DTD XHTML 1.0 Transitional//"))
            return QuirksMode::LimitedQuirks;
        if (d.system_id && (istarts_with(pub, "-//W3C//DTD HTML 4.01 Frameset//") ||
                            istarts_with(pub, "-//W3C//DTD HTML 4.01 Transitional//")))
            return QuirksMode::LimitedQuirks;
    }
    return QuirksMode::NoQuirks;
}

namespace {

// A start tag the tree builder makes up ("insert an HTML element for a
// start tag token with the tag name head").
Tag synthetic(TagId id, std::string_view name) {
    Tag t;
    t.kind = TagKind::Start;
    t.id = id;
    t.name = std::string(name);
    return t;
}

}  // namespace

bool breaks_out_of_foreign_content(const Tag& tag) {
    if (tag.kind == TagKind::End) return tag.id == T::Br || tag.id == T::P;
    switch (tag.id) {
        case T::B:
        case T::Big:
        case T::Blockquote:
        case T::Body:
        case T::Br:
        case T::Center:
        case T::Code:
        case T::Dd:
        case T::Div:
        case T::Dl:
        case T::Dt:
        case T::Em:
        case T::Embed:
        case T::H1:
        case T::H2:
        case T::H3:
        case T::H4:
        case T::H5:
        case T::H6:
        case T::Head:
        case T::Hr:
        case T::I:
        case T::Img:
        case T::Li:
        case T::Listing:
        case T::Menu:
        case T::Meta:
        case T::Nobr:
        case T::Ol:
        case T::P:
        case T::Pre:
        case T::Ruby:
        case T::S:
        case T::Small:
        case T::Span:
        case T::Strong:
        case T::Strike:
        case T::Sub:
        case T::Sup:
        case T::Table:
        case T::Tt:
        case T::U:
        case T::Ul:
        case T::Var:
            return true;
        case T::Font:
            return tag.find("color") || tag.find("face") || tag.find("size");
        default:
            return false;
    }
}

TreeBuilder::Result TreeBuilder::handle_initial(Token& t) {
    if (t.kind == TokenKind::Characters) {
        t.text.remove_prefix(leading_ws(t.text));
        if (t.text.empty()) return Result::Done;
    }
    if (t.kind == TokenKind::Comment) {
        insert_comment_at(t.text, document_);
        return Result::Done;
    }
    if (t.kind == TokenKind::Doctype) {
        const Doctype& d = *t.doctype;
        if (d.name != "html" || d.public_id ||
            (d.system_id && *d.system_id != "about:legacy-compat"))
            error("bad-doctype");
        sink_.append_doctype_to_document(d.name.value_or(""), d.public_id.value_or(""),
                                         d.system_id.value_or(""));
        if (!options_.iframe_srcdoc) {
            quirks_ = doctype_quirks(d);
            sink_.set_quirks_mode(quirks_);
        }
        mode_ = M::BeforeHtml;
        return Result::Done;
    }
    if (!options_.iframe_srcdoc) {
        error("expected-doctype");
        quirks_ = QuirksMode::Quirks;
        sink_.set_quirks_mode(quirks_);
    }
    mode_ = M::BeforeHtml;
    return Result::Reprocess;
}

TreeBuilder::Result TreeBuilder::handle_before_html(Token& t) {
    if (t.kind == TokenKind::Doctype) {
        error("unexpected-doctype");
        return Result::Done;
    }
    if (t.kind == TokenKind::Comment) {
        insert_comment_at(t.text, document_);
        return Result::Done;
    }
    if (t.kind == TokenKind::Characters) {
        t.text.remove_prefix(leading_ws(t.text));
        if (t.text.empty()) return Result::Done;
    }
    if (start_of(t, {T::Html})) {
        OpenElement e = create_element(*t.tag, Namespace::Html);
        sink_.append(document_, NodeOrText::of_node(e.handle));
        push(std::move(e));
        mode_ = M::BeforeHead;
        return Result::Done;
    }
    if (is_end(t) && !end_of(t, {T::Head, T::Body, T::Html, T::Br})) {
        error("unexpected-end-tag");
        return Result::Done;
    }
    OpenElement e = create_element(QualName{Namespace::Html, T::Html, "html"}, {});
    sink_.append(document_, NodeOrText::of_node(e.handle));
    push(std::move(e));
    mode_ = M::BeforeHead;
    return Result::Reprocess;
}

TreeBuilder::Result TreeBuilder::handle_before_head(Token& t) {
    if (t.kind == TokenKind::Characters) {
        t.text.remove_prefix(leading_ws(t.text));
        if (t.text.empty()) return Result::Done;
    }
    if (t.kind == TokenKind::Comment) {
        insert_comment(t.text);
        return Result::Done;
    }
    if (t.kind == TokenKind::Doctype) {
        error("unexpected-doctype");
        return Result::Done;
    }
    if (start_of(t, {T::Html})) return handle_in_body(t);
    if (start_of(t, {T::Head})) {
        head_ = insert_html_element(*t.tag);
        mode_ = M::InHead;
        return Result::Done;
    }
    if (is_end(t) && !end_of(t, {T::Head, T::Body, T::Html, T::Br})) {
        error("unexpected-end-tag");
        return Result::Done;
    }
    Tag head = synthetic(T::Head, "head");
    head_ = insert_html_element(head);
    mode_ = M::InHead;
    return Result::Reprocess;
}

TreeBuilder::Result TreeBuilder::handle_in_head(Token& t) {
    if (t.kind == TokenKind::Characters) {
        const std::size_t n = leading_ws(t.text);
        insert_characters(t.text.substr(0, n));
        t.text.remove_prefix(n);
        if (t.text.empty()) return Result::Done;
    }
    if (t.kind == TokenKind::Comment) {
        insert_comment(t.text);
        return Result::Done;
    }
    if (t.kind == TokenKind::Doctype) {
        error("unexpected-doctype");
        return Result::Done;
    }
    if (is_start(t)) {
        Tag& tag = *t.tag;
        switch (tag.id) {
            case T::Html:
                return handle_in_body(t);
            case T::Base:
            case T::Basefont:
            case T::Bgsound:
            case T::Link:
            case T::Meta:
                insert_html_element(tag);
                pop();
                return Result::Done;
            case T::Title:
                generic_text_element(tag, SinkAnswer::Rcdata);
                return Result::Done;
            case T::Noframes:
            case T::Style:
                generic_text_element(tag, SinkAnswer::Rawtext);
                return Result::Done;
            case T::Noscript:
                // Scripting is off: noscript content is markup.
                insert_html_element(tag);
                mode_ = M::InHeadNoscript;
                return Result::Done;
            case T::Script:
                generic_text_element(tag, SinkAnswer::ScriptData);
                return Result::Done;
            case T::Template:
                // A template is closed only by its end tag, so make_room cannot
                // shorten a stack of templates: past the limit one is dropped, or
                // nested templates would make every stack walk as long as the input.
                if (stack_.size() >= kMaxOpenElements) {
                    error("unexpected-start-tag");
                    return Result::Done;
                }
                insert_html_element(tag);
                insert_marker();
                frameset_ok_ = false;
                mode_ = M::InTemplate;
                template_modes_.push_back(M::InTemplate);
                return Result::Done;
            case T::Head:
                error("unexpected-start-tag");
                return Result::Done;
            default:
                break;
        }
    } else if (is_end(t)) {
        switch (t.tag->id) {
            case T::Head:
                pop();
                mode_ = M::AfterHead;
                return Result::Done;
            case T::Body:
            case T::Html:
            case T::Br:
                break;
            case T::Template:
                if (!has_template()) {
                    error("unexpected-end-tag");
                    return Result::Done;
                }
                generate_all_implied_end_tags_thoroughly();
                if (!current_is_html(T::Template)) error("unexpected-end-tag");
                pop_until(T::Template);
                clear_formatting_to_last_marker();
                if (!template_modes_.empty()) template_modes_.pop_back();
                reset_insertion_mode();
                return Result::Done;
            default:
                error("unexpected-end-tag");
                return Result::Done;
        }
    }
    pop();
    mode_ = M::AfterHead;
    return Result::Reprocess;
}

TreeBuilder::Result TreeBuilder::handle_in_head_noscript(Token& t) {
    if (t.kind == TokenKind::Doctype) {
        error("unexpected-doctype");
        return Result::Done;
    }
    if (start_of(t, {T::Html})) return handle_in_body(t);
    if (end_of(t, {T::Noscript})) {
        pop();
        mode_ = M::InHead;
        return Result::Done;
    }
    if (t.kind == TokenKind::Characters) {
        const std::size_t n = leading_ws(t.text);
        insert_characters(t.text.substr(0, n));
        t.text.remove_prefix(n);
        if (t.text.empty()) return Result::Done;
    }
    if (t.kind == TokenKind::Comment ||
        start_of(t, {T::Basefont, T::Bgsound, T::Link, T::Meta, T::Noframes, T::Style}))
        return handle_in_head(t);
    if (start_of(t, {T::Head, T::Noscript}) || (is_end(t) && t.tag->id != T::Br)) {
        error("unexpected-tag");
        return Result::Done;
    }
    error("unexpected-token-in-noscript");
    pop();
    mode_ = M::InHead;
    return Result::Reprocess;
}

TreeBuilder::Result TreeBuilder::handle_after_head(Token& t) {
    if (t.kind == TokenKind::Characters) {
        const std::size_t n = leading_ws(t.text);
        insert_characters(t.text.substr(0, n));
        t.text.remove_prefix(n);
        if (t.text.empty()) return Result::Done;
    }
    if (t.kind == TokenKind::Comment) {
        insert_comment(t.text);
        return Result::Done;
    }
    if (t.kind == TokenKind::Doctype) {
        error("unexpected-doctype");
        return Result::Done;
    }
    if (is_start(t)) {
        Tag& tag = *t.tag;
        switch (tag.id) {
            case T::Html:
                return handle_in_body(t);
            case T::Body:
                insert_html_element(tag);
                frameset_ok_ = false;
                mode_ = M::InBody;
                return Result::Done;
            case T::Frameset:
                insert_html_element(tag);
                mode_ = M::InFrameset;
                return Result::Done;
            case T::Base:
            case T::Basefont:
            case T::Bgsound:
            case T::Link:
            case T::Meta:
            case T::Noframes:
            case T::Script:
            case T::Style:
            case T::Template:
            case T::Title: {
                error("unexpected-start-tag-after-head");
                const Handle head = *head_;
                push(OpenElement{head, QualName{Namespace::Html, T::Head, "head"},
                                 Integration::None});
                handle_in_head(t);
                remove_from_stack(head);
                return Result::Done;
            }
            case T::Head:
                error("unexpected-start-tag");
                return Result::Done;
            default:
                break;
        }
    } else if (is_end(t)) {
        switch (t.tag->id) {
            case T::Template:
                return handle_in_head(t);
            case T::Body:
            case T::Html:
            case T::Br:
                break;
            default:
                error("unexpected-end-tag");
                return Result::Done;
        }
    }
    Tag body = synthetic(T::Body, "body");
    insert_html_element(body);
    mode_ = M::InBody;
    return Result::Reprocess;
}

TreeBuilder::Result TreeBuilder::handle_in_body(Token& t) {
    switch (t.kind) {
        case TokenKind::NullCharacter:
            error("unexpected-null-character");
            return Result::Done;
        case TokenKind::Characters:
            reconstruct_formatting();
            insert_characters(t.text);
            if (!all_ws(t.text)) frameset_ok_ = false;
            return Result::Done;
        case TokenKind::Comment:
            insert_comment(t.text);
            return Result::Done;
        case TokenKind::Doctype:
            error("unexpected-doctype");
            return Result::Done;
        case TokenKind::Eof:
            if (!template_modes_.empty()) return handle_in_template(t);
            stopped_ = true;
            return Result::Done;
        case TokenKind::Tag:
            return t.tag->kind == TagKind::Start ? handle_in_body_start_tag(*t.tag)
                                                 : handle_in_body_end_tag(*t.tag);
        case TokenKind::ParseError:
            return Result::Done;
    }
    return Result::Done;
}

TreeBuilder::Result TreeBuilder::handle_in_body_start_tag(Tag& tag) {
    const bool select_context = fragment() && context_->name.is_html(T::Select);
    switch (tag.id) {
        case T::Html:
            error("unexpected-start-tag");
            if (has_template()) return Result::Done;
            sink_.add_attributes_if_missing(stack_[0].handle, tag.attributes);
            return Result::Done;
        case T::Base:
        case T::Basefont:
        case T::Bgsound:
        case T::Link:
        case T::Meta:
        case T::Noframes:
        case T::Script:
        case T::Style:
        case T::Template:
        case T::Title: {
            Token t;
            t.kind = TokenKind::Tag;
            t.tag = &tag;
            return handle_in_head(t);
        }
        case T::Body:
            error("unexpected-start-tag");
            if (stack_.size() == 1 || !stack_[1].name.is_html(T::Body) || has_template())
                return Result::Done;
            frameset_ok_ = false;
            sink_.add_attributes_if_missing(stack_[1].handle, tag.attributes);
            return Result::Done;
        case T::Frameset:
            error("unexpected-start-tag");
            if (stack_.size() == 1 || !stack_[1].name.is_html(T::Body) || !frameset_ok_)
                return Result::Done;
            sink_.remove_from_parent(stack_[1].handle);
            while (stack_.size() > 1) pop();
            insert_html_element(tag);
            mode_ = M::InFrameset;
            return Result::Done;
        case T::Address:
        case T::Article:
        case T::Aside:
        case T::Blockquote:
        case T::Center:
        case T::Details:
        case T::Dialog:
        case T::Dir:
        case T::Div:
        case T::Dl:
        case T::Fieldset:
        case T::Figcaption:
        case T::Figure:
        case T::Footer:
        case T::Header:
        case T::Hgroup:
        case T::Main:
        case T::Menu:
        case T::Nav:
        case T::Ol:
        case T::P:
        case T::Search:
        case T::Section:
        case T::Summary:
        case T::Ul:
            if (in_scope(T::P, Scope::Button)) close_p_element();
            insert_html_element(tag);
            return Result::Done;
        case T::H1:
        case T::H2:
        case T::H3:
        case T::H4:
        case T::H5:
        case T::H6:
            if (in_scope(T::P, Scope::Button)) close_p_element();
            if (!stack_.empty() && current().name.ns == Namespace::Html &&
                is_heading(current().name.id)) {
                error("nested-heading");
                pop();
            }
            insert_html_element(tag);
            return Result::Done;
        case T::Pre:
        case T::Listing:
            if (in_scope(T::P, Scope::Button)) close_p_element();
            insert_html_element(tag);
            ignore_lf_ = true;
            frameset_ok_ = false;
            return Result::Done;
        case T::Form:
            if (form_ && !has_template()) {
                error("unexpected-start-tag");
                return Result::Done;
            }
            if (in_scope(T::P, Scope::Button)) close_p_element();
            {
                const Handle h = insert_html_element(tag);
                if (!has_template()) form_ = h;
            }
            return Result::Done;
        case T::Li:
        case T::Dd:
        case T::Dt: {
            frameset_ok_ = false;
            for (int i = static_cast<int>(stack_.size()) - 1; i >= 0; --i) {
                const QualName& n = stack_[static_cast<std::size_t>(i)].name;
                const bool match =
                    tag.id == T::Li ? n.is_html(T::Li) : (n.is_html(T::Dd) || n.is_html(T::Dt));
                if (match) {
                    const TagId id = n.id;
                    generate_implied_end_tags(id);
                    if (!current_is_html(id)) error("unexpected-start-tag");
                    pop_until(id);
                    break;
                }
                if (is_special_for_li(n)) break;
            }
            if (in_scope(T::P, Scope::Button)) close_p_element();
            insert_html_element(tag);
            return Result::Done;
        }
        case T::Plaintext:
            if (in_scope(T::P, Scope::Button)) close_p_element();
            insert_html_element(tag);
            answer_ = SinkAnswer::Plaintext;
            return Result::Done;
        case T::Button:
            if (in_scope(T::Button, Scope::Default)) {
                error("unexpected-start-tag");
                generate_implied_end_tags();
                pop_until(T::Button);
            }
            reconstruct_formatting();
            insert_html_element(tag);
            frameset_ok_ = false;
            return Result::Done;
        case T::A: {
            for (int i = static_cast<int>(formatting_.size()) - 1; i >= 0; --i) {
                const auto& f = formatting_[static_cast<std::size_t>(i)];
                if (f.marker) break;
                if (f.name.is_html(T::A)) {
                    error("unexpected-start-tag");
                    const Handle a = f.handle;
                    Tag end_a = synthetic(T::A, "a");
                    end_a.kind = TagKind::End;
                    if (!adoption_agency(end_a)) any_other_end_tag(end_a);
                    const int fi = formatting_index(a);
                    if (fi >= 0) formatting_.erase(formatting_.begin() + fi);
                    remove_from_stack(a);
                    break;
                }
            }
            reconstruct_formatting();
            std::vector<Attribute> attrs = tag.attributes;
            Tag copy{tag.kind, tag.name, tag.id, tag.self_closing, std::move(attrs)};
            insert_html_element(tag);
            push_formatting(current(), copy);
            return Result::Done;
        }
        case T::B:
        case T::Big:
        case T::Code:
        case T::Em:
        case T::Font:
        case T::I:
        case T::S:
        case T::Small:
        case T::Strike:
        case T::Strong:
        case T::Tt:
        case T::U:
        case T::Nobr: {
            reconstruct_formatting();
            if (tag.id == T::Nobr && in_scope(T::Nobr, Scope::Default)) {
                error("unexpected-start-tag");
                Tag end_nobr = synthetic(T::Nobr, "nobr");
                end_nobr.kind = TagKind::End;
                if (!adoption_agency(end_nobr)) any_other_end_tag(end_nobr);
                reconstruct_formatting();
            }
            Tag copy{tag.kind, tag.name, tag.id, tag.self_closing, tag.attributes};
            insert_html_element(tag);
            push_formatting(current(), copy);
            return Result::Done;
        }
        case T::Applet:
        case T::Marquee:
        case T::Object:
            reconstruct_formatting();
            insert_html_element(tag);
            insert_marker();
            frameset_ok_ = false;
            return Result::Done;
        case T::Table:
            if (quirks_ != QuirksMode::Quirks && in_scope(T::P, Scope::Button)) close_p_element();
            insert_html_element(tag);
            frameset_ok_ = false;
            mode_ = M::InTable;
            return Result::Done;
        case T::Textarea:
            insert_html_element(tag);
            ignore_lf_ = true;
            answer_ = SinkAnswer::Rcdata;
            original_mode_ = mode_;
            frameset_ok_ = false;
            mode_ = M::Text;
            return Result::Done;
        case T::Input: {
            // Of the form controls only input closes an open select.
            if (select_context) {
                error("unexpected-start-tag");
                return Result::Done;
            }
            if (in_scope(T::Select, Scope::Default)) {
                error("unexpected-start-tag");
                pop_until(T::Select);
            }
            reconstruct_formatting();
            const Attribute* type = tag.find("type");
            const bool hidden = type && iequals(type->value, "hidden");
            insert_html_element(tag);
            pop();
            if (!hidden) frameset_ok_ = false;
            return Result::Done;
        }
        case T::Keygen:
        case T::Area:
        case T::Br:
        case T::Embed:
        case T::Img:
        case T::Wbr:
            reconstruct_formatting();
            insert_html_element(tag);
            pop();
            frameset_ok_ = false;
            return Result::Done;
        case T::Param:
        case T::Source:
        case T::Track:
            insert_html_element(tag);
            pop();
            return Result::Done;
        case T::Hr:
            if (in_scope(T::P, Scope::Button)) close_p_element();
            if (in_scope(T::Select, Scope::Default)) {
                generate_implied_end_tags();
                if (in_scope(T::Option, Scope::Default) || in_scope(T::Optgroup, Scope::Default))
                    error("unexpected-start-tag");
            }
            insert_html_element(tag);
            pop();
            frameset_ok_ = false;
            return Result::Done;
        case T::Image:
            error("image-start-tag");
            tag.name = "img";
            tag.id = T::Img;
            return handle_in_body_start_tag(tag);
        case T::Xmp:
            if (in_scope(T::P, Scope::Button)) close_p_element();
            reconstruct_formatting();
            frameset_ok_ = false;
            generic_text_element(tag, SinkAnswer::Rawtext);
            return Result::Done;
        case T::Iframe:
            frameset_ok_ = false;
            generic_text_element(tag, SinkAnswer::Rawtext);
            return Result::Done;
        case T::Noembed:
            generic_text_element(tag, SinkAnswer::Rawtext);
            return Result::Done;
        case T::Select:
            if (select_context) {
                error("unexpected-start-tag");
                return Result::Done;
            }
            if (in_scope(T::Select, Scope::Default)) {
                error("unexpected-start-tag");
                pop_until(T::Select);
                return Result::Done;
            }
            reconstruct_formatting();
            insert_html_element(tag);
            frameset_ok_ = false;
            return Result::Done;
        case T::Option:
            if (in_scope(T::Select, Scope::Default)) {
                generate_implied_end_tags(T::Optgroup);
                if (in_scope(T::Option, Scope::Default)) error("unexpected-start-tag");
            } else if (current_is_html(T::Option)) {
                pop();
            }
            reconstruct_formatting();
            insert_html_element(tag);
            return Result::Done;
        case T::Optgroup:
            if (in_scope(T::Select, Scope::Default)) {
                generate_implied_end_tags();
                if (in_scope(T::Option, Scope::Default) || in_scope(T::Optgroup, Scope::Default))
                    error("unexpected-start-tag");
            } else if (current_is_html(T::Option)) {
                pop();
            }
            reconstruct_formatting();
            insert_html_element(tag);
            return Result::Done;
        case T::Rb:
        case T::Rtc:
            if (in_scope(T::Ruby, Scope::Default)) {
                generate_implied_end_tags();
                if (!current_is_html(T::Ruby)) error("unexpected-start-tag");
            }
            insert_html_element(tag);
            return Result::Done;
        case T::Rp:
        case T::Rt:
            if (in_scope(T::Ruby, Scope::Default)) {
                generate_implied_end_tags(T::Rtc);
                if (!current_is_html(T::Ruby) && !current_is_html(T::Rtc))
                    error("unexpected-start-tag");
            }
            insert_html_element(tag);
            return Result::Done;
        case T::Math:
        case T::Svg: {
            reconstruct_formatting();
            const Namespace ns = tag.id == T::Math ? Namespace::MathMl : Namespace::Svg;
            if (ns == Namespace::MathMl)
                adjust_mathml_attributes(tag.attributes);
            else
                adjust_svg_attributes(tag.attributes);
            adjust_foreign_attributes(tag.attributes);
            const bool self_closing = tag.self_closing;
            insert_foreign_element(tag, ns);
            if (self_closing) pop();
            return Result::Done;
        }
        case T::Caption:
        case T::Col:
        case T::Colgroup:
        case T::Frame:
        case T::Head:
        case T::Tbody:
        case T::Td:
        case T::Tfoot:
        case T::Th:
        case T::Thead:
        case T::Tr:
            error("unexpected-start-tag");
            return Result::Done;
        default:
            reconstruct_formatting();
            insert_html_element(tag);
            return Result::Done;
    }
}

TreeBuilder::Result TreeBuilder::handle_in_body_end_tag(Tag& tag) {
    switch (tag.id) {
        case T::Template: {
            Token t;
            t.kind = TokenKind::Tag;
            t.tag = &tag;
            return handle_in_head(t);
        }
        case T::Body:
        case T::Html:
            if (!in_scope(T::Body, Scope::Default)) {
                error("unexpected-end-tag");
                return Result::Done;
            }
            mode_ = M::AfterBody;
            return tag.id == T::Html ? Result::Reprocess : Result::Done;
        case T::Address:
        case T::Article:
        case T::Aside:
        case T::Blockquote:
        case T::Button:
        case T::Center:
        case T::Details:
        case T::Dialog:
        case T::Dir:
        case T::Div:
        case T::Dl:
        case T::Fieldset:
        case T::Figcaption:
        case T::Figure:
        case T::Footer:
        case T::Header:
        case T::Hgroup:
        case T::Listing:
        case T::Main:
        case T::Menu:
        case T::Nav:
        case T::Ol:
        case T::Pre:
        case T::Search:
        case T::Section:
        case T::Summary:
        case T::Ul:
            if (!in_scope(tag.id, Scope::Default)) {
                error("unexpected-end-tag");
                return Result::Done;
            }
            generate_implied_end_tags();
            if (!current_is_html(tag.id)) error("end-tag-too-early");
            pop_until(tag.id);
            return Result::Done;
        case T::Form:
            if (!has_template()) {
                const std::optional<Handle> node = form_;
                form_.reset();
                bool in_scope_node = false;
                if (node) {
                    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
                        if (it->handle == *node) {
                            in_scope_node = true;
                            break;
                        }
                        if (is_scope_boundary_default(it->name)) break;
                    }
                }
                if (!in_scope_node) {
                    error("unexpected-end-tag");
                    return Result::Done;
                }
                generate_implied_end_tags();
                if (current().handle != *node) error("end-tag-too-early");
                remove_from_stack(*node);
                sink_.pop(*node);
            } else {
                if (!in_scope(T::Form, Scope::Default)) {
                    error("unexpected-end-tag");
                    return Result::Done;
                }
                generate_implied_end_tags();
                if (!current_is_html(T::Form)) error("end-tag-too-early");
                pop_until(T::Form);
            }
            return Result::Done;
        case T::P:
            if (!in_scope(T::P, Scope::Button)) {
                error("unexpected-end-tag");
                Tag p = synthetic(T::P, "p");
                insert_html_element(p);
            }
            close_p_element();
            return Result::Done;
        case T::Li:
            if (!in_scope(T::Li, Scope::ListItem)) {
                error("unexpected-end-tag");
                return Result::Done;
            }
            generate_implied_end_tags(T::Li);
            if (!current_is_html(T::Li)) error("end-tag-too-early");
            pop_until(T::Li);
            return Result::Done;
        case T::Dd:
        case T::Dt:
            if (!in_scope(tag.id, Scope::Default)) {
                error("unexpected-end-tag");
                return Result::Done;
            }
            generate_implied_end_tags(tag.id);
            if (!current_is_html(tag.id)) error("end-tag-too-early");
            pop_until(tag.id);
            return Result::Done;
        case T::H1:
        case T::H2:
        case T::H3:
        case T::H4:
        case T::H5:
        case T::H6:
            if (!in_scope_any(is_heading, Scope::Default)) {
                error("unexpected-end-tag");
                return Result::Done;
            }
            generate_implied_end_tags();
            if (!current_is_html(tag.id)) error("end-tag-too-early");
            pop_until_any(is_heading);
            return Result::Done;
        case T::A:
        case T::B:
        case T::Big:
        case T::Code:
        case T::Em:
        case T::Font:
        case T::I:
        case T::Nobr:
        case T::S:
        case T::Small:
        case T::Strike:
        case T::Strong:
        case T::Tt:
        case T::U:
            if (!adoption_agency(tag)) any_other_end_tag(tag);
            return Result::Done;
        case T::Applet:
        case T::Marquee:
        case T::Object:
            if (!in_scope(tag.id, Scope::Default)) {
                error("unexpected-end-tag");
                return Result::Done;
            }
            generate_implied_end_tags();
            if (!current_is_html(tag.id)) error("end-tag-too-early");
            pop_until(tag.id);
            clear_formatting_to_last_marker();
            return Result::Done;
        case T::Br: {
            error("unexpected-end-tag");
            Tag br = synthetic(T::Br, "br");
            return handle_in_body_start_tag(br);
        }
        default:
            any_other_end_tag(tag);
            return Result::Done;
    }
}

TreeBuilder::Result TreeBuilder::handle_text(Token& t) {
    if (t.kind == TokenKind::Characters || t.kind == TokenKind::NullCharacter) {
        insert_characters(t.text);
        return Result::Done;
    }
    if (t.kind == TokenKind::Eof) {
        error("eof-in-text");
        pop();
        mode_ = original_mode_;
        return Result::Reprocess;
    }
    if (is_end(t)) {
        pop();
        mode_ = original_mode_;
    }
    return Result::Done;
}

TreeBuilder::Result TreeBuilder::anything_else_in_table(Token& t) {
    error("unexpected-token-in-table");
    foster_parenting_ = true;
    const Result r = handle_in_body(t);
    foster_parenting_ = false;
    return r;
}

TreeBuilder::Result TreeBuilder::handle_in_table(Token& t) {
    if (is_chars(t) && !stack_.empty() && current().name.ns == Namespace::Html) {
        const TagId c = current().name.id;
        if (c == T::Table || c == T::Tbody || c == T::Template || c == T::Tfoot || c == T::Thead ||
            c == T::Tr) {
            pending_table_text_.clear();
            pending_table_text_dirty_ = false;
            original_mode_ = mode_;
            mode_ = M::InTableText;
            return Result::Reprocess;
        }
    }
    if (t.kind == TokenKind::Comment) {
        insert_comment(t.text);
        return Result::Done;
    }
    if (t.kind == TokenKind::Doctype) {
        error("unexpected-doctype");
        return Result::Done;
    }
    if (t.kind == TokenKind::Eof) return handle_in_body(t);
    if (is_start(t)) {
        Tag& tag = *t.tag;
        switch (tag.id) {
            case T::Caption:
                clear_stack_back_to({T::Table, T::Template, T::Html});
                insert_marker();
                insert_html_element(tag);
                mode_ = M::InCaption;
                return Result::Done;
            case T::Colgroup:
                clear_stack_back_to({T::Table, T::Template, T::Html});
                insert_html_element(tag);
                mode_ = M::InColumnGroup;
                return Result::Done;
            case T::Col: {
                clear_stack_back_to({T::Table, T::Template, T::Html});
                Tag cg = synthetic(T::Colgroup, "colgroup");
                insert_html_element(cg);
                mode_ = M::InColumnGroup;
                return Result::Reprocess;
            }
            case T::Tbody:
            case T::Tfoot:
            case T::Thead:
                clear_stack_back_to({T::Table, T::Template, T::Html});
                insert_html_element(tag);
                mode_ = M::InTableBody;
                return Result::Done;
            case T::Td:
            case T::Th:
            case T::Tr: {
                clear_stack_back_to({T::Table, T::Template, T::Html});
                Tag tb = synthetic(T::Tbody, "tbody");
                insert_html_element(tb);
                mode_ = M::InTableBody;
                return Result::Reprocess;
            }
            case T::Table:
                error("unexpected-start-tag");
                if (!in_scope(T::Table, Scope::Table)) return Result::Done;
                pop_until(T::Table);
                reset_insertion_mode();
                return Result::Reprocess;
            case T::Style:
            case T::Script:
            case T::Template:
                return handle_in_head(t);
            case T::Input: {
                const Attribute* type = tag.find("type");
                if (!type || !iequals(type->value, "hidden")) break;
                error("unexpected-hidden-input-in-table");
                insert_html_element(tag);
                pop();
                return Result::Done;
            }
            case T::Form:
                error("unexpected-form-in-table");
                if (has_template() || form_) return Result::Done;
                form_ = insert_html_element(tag);
                pop();
                return Result::Done;
            default:
                break;
        }
    } else if (is_end(t)) {
        switch (t.tag->id) {
            case T::Table:
                if (!in_scope(T::Table, Scope::Table)) {
                    error("unexpected-end-tag");
                    return Result::Done;
                }
                pop_until(T::Table);
                reset_insertion_mode();
                return Result::Done;
            case T::Body:
            case T::Caption:
            case T::Col:
            case T::Colgroup:
            case T::Html:
            case T::Tbody:
            case T::Td:
            case T::Tfoot:
            case T::Th:
            case T::Thead:
            case T::Tr:
                error("unexpected-end-tag");
                return Result::Done;
            case T::Template:
                return handle_in_head(t);
            default:
                break;
        }
    }
    return anything_else_in_table(t);
}

TreeBuilder::Result TreeBuilder::handle_in_table_text(Token& t) {
    if (t.kind == TokenKind::NullCharacter) {
        error("unexpected-null-character");
        return Result::Done;
    }
    if (t.kind == TokenKind::Characters) {
        pending_table_text_.append(t.text);
        if (!pending_table_text_dirty_ && !all_ws(t.text)) pending_table_text_dirty_ = true;
        return Result::Done;
    }
    if (pending_table_text_dirty_) {
        error("unexpected-character-in-table");
        foster_parenting_ = true;
        reconstruct_formatting();
        insert_characters(pending_table_text_);
        frameset_ok_ = false;
        foster_parenting_ = false;
    } else {
        insert_characters(pending_table_text_);
    }
    pending_table_text_.clear();
    pending_table_text_dirty_ = false;
    mode_ = original_mode_;
    return Result::Reprocess;
}

TreeBuilder::Result TreeBuilder::handle_in_caption(Token& t) {
    const bool end_caption = end_of(t, {T::Caption});
    if (end_caption ||
        start_of(t, {T::Caption, T::Col, T::Colgroup, T::Tbody, T::Td, T::Tfoot, T::Th, T::Thead,
                     T::Tr}) ||
        end_of(t, {T::Table})) {
        if (!in_scope(T::Caption, Scope::Table)) {
            error("unexpected-tag-in-caption");
            return Result::Done;
        }
        generate_implied_end_tags();
        if (!current_is_html(T::Caption)) error("end-tag-too-early");
        pop_until(T::Caption);
        clear_formatting_to_last_marker();
        mode_ = M::InTable;
        return end_caption ? Result::Done : Result::Reprocess;
    }
    if (end_of(t, {T::Body, T::Col, T::Colgroup, T::Html, T::Tbody, T::Td, T::Tfoot, T::Th,
                   T::Thead, T::Tr})) {
        error("unexpected-end-tag");
        return Result::Done;
    }
    return handle_in_body(t);
}

TreeBuilder::Result TreeBuilder::handle_in_column_group(Token& t) {
    if (t.kind == TokenKind::Characters) {
        const std::size_t n = leading_ws(t.text);
        insert_characters(t.text.substr(0, n));
        t.text.remove_prefix(n);
        if (t.text.empty()) return Result::Done;
        if (!current_is_html(T::Colgroup)) {
            // One character at a time, as the standard's tokens come: each
            // other character is ignored, each white space inserted, so the
            // tree does not depend on how the input was cut into runs.
            error("unexpected-token-in-column-group");
            std::string ws;
            for (const char c : t.text)
                if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') ws.push_back(c);
            insert_characters(ws);
            return Result::Done;
        }
    }
    if (t.kind == TokenKind::Comment) {
        insert_comment(t.text);
        return Result::Done;
    }
    if (t.kind == TokenKind::Doctype) {
        error("unexpected-doctype");
        return Result::Done;
    }
    if (start_of(t, {T::Html})) return handle_in_body(t);
    if (start_of(t, {T::Col})) {
        insert_html_element(*t.tag);
        pop();
        return Result::Done;
    }
    if (end_of(t, {T::Colgroup})) {
        if (!current_is_html(T::Colgroup)) {
            error("unexpected-end-tag");
            return Result::Done;
        }
        pop();
        mode_ = M::InTable;
        return Result::Done;
    }
    if (end_of(t, {T::Col})) {
        error("unexpected-end-tag");
        return Result::Done;
    }
    if (start_of(t, {T::Template}) || end_of(t, {T::Template})) return handle_in_head(t);
    if (t.kind == TokenKind::Eof) return handle_in_body(t);
    if (!current_is_html(T::Colgroup)) {
        error("unexpected-token-in-column-group");
        return Result::Done;
    }
    pop();
    mode_ = M::InTable;
    return Result::Reprocess;
}

TreeBuilder::Result TreeBuilder::handle_in_table_body(Token& t) {
    if (start_of(t, {T::Tr})) {
        clear_stack_back_to({T::Tbody, T::Tfoot, T::Thead, T::Template, T::Html});
        insert_html_element(*t.tag);
        mode_ = M::InRow;
        return Result::Done;
    }
    if (start_of(t, {T::Th, T::Td})) {
        error("unexpected-cell-in-table-body");
        clear_stack_back_to({T::Tbody, T::Tfoot, T::Thead, T::Template, T::Html});
        Tag tr = synthetic(T::Tr, "tr");
        insert_html_element(tr);
        mode_ = M::InRow;
        return Result::Reprocess;
    }
    if (end_of(t, {T::Tbody, T::Tfoot, T::Thead})) {
        if (!in_scope(t.tag->id, Scope::Table)) {
            error("unexpected-end-tag");
            return Result::Done;
        }
        clear_stack_back_to({T::Tbody, T::Tfoot, T::Thead, T::Template, T::Html});
        pop();
        mode_ = M::InTable;
        return Result::Done;
    }
    if (start_of(t, {T::Caption, T::Col, T::Colgroup, T::Tbody, T::Tfoot, T::Thead}) ||
        end_of(t, {T::Table})) {
        if (!in_scope(T::Tbody, Scope::Table) && !in_scope(T::Thead, Scope::Table) &&
            !in_scope(T::Tfoot, Scope::Table)) {
            error("unexpected-tag");
            return Result::Done;
        }
        clear_stack_back_to({T::Tbody, T::Tfoot, T::Thead, T::Template, T::Html});
        pop();
        mode_ = M::InTable;
        return Result::Reprocess;
    }
    if (end_of(t, {T::Body, T::Caption, T::Col, T::Colgroup, T::Html, T::Td, T::Th, T::Tr})) {
        error("unexpected-end-tag");
        return Result::Done;
    }
    return handle_in_table(t);
}

TreeBuilder::Result TreeBuilder::handle_in_row(Token& t) {
    if (start_of(t, {T::Th, T::Td})) {
        clear_stack_back_to({T::Tr, T::Template, T::Html});
        insert_html_element(*t.tag);
        mode_ = M::InCell;
        insert_marker();
        return Result::Done;
    }
    const bool end_tr = end_of(t, {T::Tr});
    if (end_tr ||
        start_of(t, {T::Caption, T::Col, T::Colgroup, T::Tbody, T::Tfoot, T::Thead, T::Tr}) ||
        end_of(t, {T::Table})) {
        if (!in_scope(T::Tr, Scope::Table)) {
            error("unexpected-tag");
            return Result::Done;
        }
        clear_stack_back_to({T::Tr, T::Template, T::Html});
        pop();
        mode_ = M::InTableBody;
        return end_tr ? Result::Done : Result::Reprocess;
    }
    if (end_of(t, {T::Tbody, T::Tfoot, T::Thead})) {
        if (!in_scope(t.tag->id, Scope::Table)) {
            error("unexpected-end-tag");
            return Result::Done;
        }
        if (!in_scope(T::Tr, Scope::Table)) return Result::Done;
        clear_stack_back_to({T::Tr, T::Template, T::Html});
        pop();
        mode_ = M::InTableBody;
        return Result::Reprocess;
    }
    if (end_of(t, {T::Body, T::Caption, T::Col, T::Colgroup, T::Html, T::Td, T::Th})) {
        error("unexpected-end-tag");
        return Result::Done;
    }
    return handle_in_table(t);
}

void TreeBuilder::close_the_cell() {
    generate_implied_end_tags();
    if (!current_is_html(T::Td) && !current_is_html(T::Th)) error("end-tag-too-early");
    pop_until_any([](TagId id) { return id == T::Td || id == T::Th; });
    clear_formatting_to_last_marker();
    mode_ = M::InRow;
}

TreeBuilder::Result TreeBuilder::handle_in_cell(Token& t) {
    if (end_of(t, {T::Td, T::Th})) {
        const TagId id = t.tag->id;
        if (!in_scope(id, Scope::Table)) {
            error("unexpected-end-tag");
            return Result::Done;
        }
        generate_implied_end_tags();
        if (!current_is_html(id)) error("end-tag-too-early");
        pop_until(id);
        clear_formatting_to_last_marker();
        mode_ = M::InRow;
        return Result::Done;
    }
    if (start_of(t, {T::Caption, T::Col, T::Colgroup, T::Tbody, T::Td, T::Tfoot, T::Th, T::Thead,
                     T::Tr})) {
        if (!in_scope(T::Td, Scope::Table) && !in_scope(T::Th, Scope::Table)) {
            error("unexpected-start-tag");
            return Result::Done;
        }
        close_the_cell();
        return Result::Reprocess;
    }
    if (end_of(t, {T::Body, T::Caption, T::Col, T::Colgroup, T::Html})) {
        error("unexpected-end-tag");
        return Result::Done;
    }
    if (end_of(t, {T::Table, T::Tbody, T::Tfoot, T::Thead, T::Tr})) {
        if (!in_scope(t.tag->id, Scope::Table)) {
            error("unexpected-end-tag");
            return Result::Done;
        }
        close_the_cell();
        return Result::Reprocess;
    }
    return handle_in_body(t);
}

TreeBuilder::Result TreeBuilder::handle_in_template(Token& t) {
    if (is_chars(t) || t.kind == TokenKind::Comment || t.kind == TokenKind::Doctype)
        return handle_in_body(t);
    if (start_of(t, {T::Base, T::Basefont, T::Bgsound, T::Link, T::Meta, T::Noframes, T::Script,
                     T::Style, T::Template, T::Title}) ||
        end_of(t, {T::Template}))
        return handle_in_head(t);
    auto switch_to = [&](M m) {
        if (!template_modes_.empty()) template_modes_.pop_back();
        template_modes_.push_back(m);
        mode_ = m;
        return Result::Reprocess;
    };
    if (start_of(t, {T::Caption, T::Colgroup, T::Tbody, T::Tfoot, T::Thead}))
        return switch_to(M::InTable);
    if (start_of(t, {T::Col})) return switch_to(M::InColumnGroup);
    if (start_of(t, {T::Tr})) return switch_to(M::InTableBody);
    if (start_of(t, {T::Td, T::Th})) return switch_to(M::InRow);
    if (is_start(t)) return switch_to(M::InBody);
    if (is_end(t)) {
        error("unexpected-end-tag");
        return Result::Done;
    }
    if (t.kind == TokenKind::Eof) {
        if (!has_template()) {
            stopped_ = true;
            return Result::Done;
        }
        error("eof-in-template");
        pop_until(T::Template);
        clear_formatting_to_last_marker();
        if (!template_modes_.empty()) template_modes_.pop_back();
        reset_insertion_mode();
        return Result::Reprocess;
    }
    return Result::Done;
}

TreeBuilder::Result TreeBuilder::handle_after_body(Token& t) {
    if (t.kind == TokenKind::Characters) {
        const std::size_t n = leading_ws(t.text);
        if (n == t.text.size()) return handle_in_body(t);
        if (n > 0) {
            Token ws = t;
            ws.text = t.text.substr(0, n);
            handle_in_body(ws);
            t.text.remove_prefix(n);
        }
    }
    if (t.kind == TokenKind::Comment) {
        insert_comment_at(t.text, stack_[0].handle);
        return Result::Done;
    }
    if (t.kind == TokenKind::Doctype) {
        error("unexpected-doctype");
        return Result::Done;
    }
    if (start_of(t, {T::Html})) return handle_in_body(t);
    if (end_of(t, {T::Html})) {
        if (fragment()) {
            error("unexpected-end-tag");
            return Result::Done;
        }
        mode_ = M::AfterAfterBody;
        return Result::Done;
    }
    if (t.kind == TokenKind::Eof) {
        stopped_ = true;
        return Result::Done;
    }
    error("unexpected-token-after-body");
    mode_ = M::InBody;
    return Result::Reprocess;
}

TreeBuilder::Result TreeBuilder::handle_in_frameset(Token& t) {
    if (t.kind == TokenKind::Characters) {
        std::string ws;
        for (char c : t.text)
            if (is_ws(c)) ws.push_back(c);
        if (ws.size() != t.text.size()) error("unexpected-character-in-frameset");
        insert_characters(ws);
        return Result::Done;
    }
    if (t.kind == TokenKind::Comment) {
        insert_comment(t.text);
        return Result::Done;
    }
    if (start_of(t, {T::Html})) return handle_in_body(t);
    if (start_of(t, {T::Frameset})) {
        insert_html_element(*t.tag);
        return Result::Done;
    }
    if (end_of(t, {T::Frameset})) {
        if (stack_.size() == 1 && current_is_html(T::Html)) {
            error("unexpected-end-tag");
            return Result::Done;
        }
        pop();
        if (!fragment() && !current_is_html(T::Frameset)) mode_ = M::AfterFrameset;
        return Result::Done;
    }
    if (start_of(t, {T::Frame})) {
        insert_html_element(*t.tag);
        pop();
        return Result::Done;
    }
    if (start_of(t, {T::Noframes})) return handle_in_head(t);
    if (t.kind == TokenKind::Eof) {
        stopped_ = true;
        return Result::Done;
    }
    error("unexpected-token-in-frameset");
    return Result::Done;
}

TreeBuilder::Result TreeBuilder::handle_after_frameset(Token& t) {
    if (t.kind == TokenKind::Characters) {
        std::string ws;
        for (char c : t.text)
            if (is_ws(c)) ws.push_back(c);
        insert_characters(ws);
        return Result::Done;
    }
    if (t.kind == TokenKind::Comment) {
        insert_comment(t.text);
        return Result::Done;
    }
    if (start_of(t, {T::Html})) return handle_in_body(t);
    if (end_of(t, {T::Html})) {
        mode_ = M::AfterAfterFrameset;
        return Result::Done;
    }
    if (start_of(t, {T::Noframes})) return handle_in_head(t);
    if (t.kind == TokenKind::Eof) stopped_ = true;
    return Result::Done;
}

TreeBuilder::Result TreeBuilder::handle_after_after_body(Token& t) {
    if (t.kind == TokenKind::Comment) {
        insert_comment_at(t.text, document_);
        return Result::Done;
    }
    if (t.kind == TokenKind::Characters) {
        const std::size_t n = leading_ws(t.text);
        if (n == t.text.size()) return handle_in_body(t);
        if (n > 0) {
            Token ws = t;
            ws.text = t.text.substr(0, n);
            handle_in_body(ws);
            t.text.remove_prefix(n);
        }
    }
    if (t.kind == TokenKind::Doctype || start_of(t, {T::Html})) return handle_in_body(t);
    if (t.kind == TokenKind::Eof) {
        stopped_ = true;
        return Result::Done;
    }
    error("unexpected-token-after-after-body");
    mode_ = M::InBody;
    return Result::Reprocess;
}

TreeBuilder::Result TreeBuilder::handle_after_after_frameset(Token& t) {
    if (t.kind == TokenKind::Comment) {
        insert_comment_at(t.text, document_);
        return Result::Done;
    }
    if (t.kind == TokenKind::Characters) {
        std::string ws;
        for (char c : t.text)
            if (is_ws(c)) ws.push_back(c);
        if (!ws.empty()) {
            Token w = t;
            w.text = ws;
            handle_in_body(w);
        }
        return Result::Done;
    }
    if (t.kind == TokenKind::Doctype || start_of(t, {T::Html})) return handle_in_body(t);
    if (t.kind == TokenKind::Eof) {
        stopped_ = true;
        return Result::Done;
    }
    if (start_of(t, {T::Noframes})) return handle_in_head(t);
    return Result::Done;
}

TreeBuilder::Result TreeBuilder::handle_foreign_content(Token& t) {
    switch (t.kind) {
        case TokenKind::NullCharacter:
            error("unexpected-null-character");
            insert_characters("\xEF\xBF\xBD");
            return Result::Done;
        case TokenKind::Characters:
            insert_characters(t.text);
            if (!all_ws(t.text)) frameset_ok_ = false;
            return Result::Done;
        case TokenKind::Comment:
            insert_comment(t.text);
            return Result::Done;
        case TokenKind::Doctype:
            error("unexpected-doctype");
            return Result::Done;
        default:
            break;
    }
    if (t.kind != TokenKind::Tag) return Result::Done;
    Tag& tag = *t.tag;
    if (breaks_out_of_foreign_content(tag)) {
        error("unexpected-html-element-in-foreign-content");
        while (!stack_.empty()) {
            const OpenElement& c = current();
            if (c.integration != Integration::None || c.name.ns == Namespace::Html) break;
            pop();
        }
        return handle_mode(mode_, t);
    }
    if (tag.kind == TagKind::Start) {
        const OpenElement* acn = adjusted_current();
        const Namespace ns = acn->name.ns;
        if (ns == Namespace::MathMl) adjust_mathml_attributes(tag.attributes);
        if (ns == Namespace::Svg) adjust_svg_attributes(tag.attributes);
        adjust_foreign_attributes(tag.attributes);
        const bool self_closing = tag.self_closing;
        insert_foreign_element(tag, ns);
        if (self_closing) pop();
        return Result::Done;
    }
    // Any other end tag.
    int i = static_cast<int>(stack_.size()) - 1;
    auto lower_equals = [&](const QualName& n) {
        if (n.local.size() != tag.name.size()) return false;
        for (std::size_t k = 0; k < n.local.size(); ++k)
            if (text::ascii_lower(n.local[k]) != tag.name[k]) return false;
        return true;
    };
    if (!lower_equals(stack_[static_cast<std::size_t>(i)].name)) error("unexpected-end-tag");
    while (i > 0) {
        const OpenElement& node = stack_[static_cast<std::size_t>(i)];
        if (lower_equals(node.name)) {
            while (static_cast<int>(stack_.size()) > i) pop();
            return Result::Done;
        }
        --i;
        if (stack_[static_cast<std::size_t>(i)].name.ns == Namespace::Html)
            return handle_mode(mode_, t);
    }
    return Result::Done;
}

}  // namespace fm::html

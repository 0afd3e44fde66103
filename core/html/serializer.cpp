#include "html/serializer.h"

#include <algorithm>
#include <utility>

namespace fm::html {

namespace {

bool serializes_as_void(const QualName& n) {
    if (n.ns != Namespace::Html) return false;
    switch (n.id) {
        case TagId::Area:
        case TagId::Base:
        case TagId::Basefont:
        case TagId::Bgsound:
        case TagId::Br:
        case TagId::Col:
        case TagId::Embed:
        case TagId::Frame:
        case TagId::Hr:
        case TagId::Img:
        case TagId::Input:
        case TagId::Keygen:
        case TagId::Link:
        case TagId::Meta:
        case TagId::Param:
        case TagId::Source:
        case TagId::Track:
        case TagId::Wbr:
            return true;
        default:
            return false;
    }
}

bool raw_text_parent(const Dom& dom, std::uint32_t parent) {
    if (parent == kNoNode) return false;
    const Node& p = dom.node(parent);
    if (p.kind != NodeKind::Element || p.name.ns != Namespace::Html) return false;
    switch (p.name.id) {
        case TagId::Style:
        case TagId::Script:
        case TagId::Xmp:
        case TagId::Iframe:
        case TagId::Noembed:
        case TagId::Noframes:
        case TagId::Plaintext:
            return true;
        default:
            return false;  // noscript too: we parse with scripting off
    }
}

void append_attribute_name(std::string& out, const Attribute& a) {
    switch (a.ns) {
        case Namespace::None:
            out += a.name;
            break;
        case Namespace::Xml:
            out += "xml:";
            out += a.name;
            break;
        case Namespace::Xmlns:
            if (a.name != "xmlns") out += "xmlns:";
            out += a.name;
            break;
        case Namespace::XLink:
            out += "xlink:";
            out += a.name;
            break;
        default:
            if (!a.prefix.empty()) {
                out += a.prefix;
                out += ':';
            }
            out += a.name;
    }
}

void write_start_tag(std::string& out, const Node& n) {
    out += '<';
    out += n.name.local;
    for (const auto& a : n.attributes) {
        out += ' ';
        append_attribute_name(out, a);
        out += "=\"";
        escape_string(out, a.value, true);
        out += '"';
    }
    out += '>';
}

// Walks with an explicit stack: a Dom may be as deep as its builder made it.
void serialize_into(std::string& out, const Dom& dom, std::uint32_t root) {
    struct Frame {
        std::uint32_t container;  // whose children are written
        std::uint32_t child;      // next child to write
        std::uint32_t element;    // element to close afterwards, or kNoNode
    };
    std::vector<Frame> stack{{root, dom.node(root).first_child, kNoNode}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.child == kNoNode) {
            if (f.element != kNoNode) {
                out += "</";
                out += dom.node(f.element).name.local;
                out += '>';
            }
            stack.pop_back();
            continue;
        }
        const std::uint32_t c = f.child;
        const std::uint32_t container = f.container;
        f.child = dom.node(c).next;
        const Node& n = dom.node(c);
        switch (n.kind) {
            case NodeKind::Element: {
                write_start_tag(out, n);
                if (serializes_as_void(n.name)) break;
                const std::uint32_t inner =
                    n.template_contents != kNoNode ? n.template_contents : c;
                stack.push_back({inner, dom.node(inner).first_child, c});
                break;
            }
            case NodeKind::Text:
                if (raw_text_parent(dom, container))
                    out += n.data;
                else
                    escape_string(out, n.data, false);
                break;
            case NodeKind::Comment:
                out += "<!--";
                out += n.data;
                out += "-->";
                break;
            case NodeKind::Doctype:
                out += "<!DOCTYPE ";
                out += n.data;
                out += '>';
                break;
            case NodeKind::Document:
            case NodeKind::DocumentFragment:
                stack.push_back({c, n.first_child, kNoNode});
                break;
        }
    }
}

void indent(std::string& out, int depth) {
    out += "| ";
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void dump_element(std::string& out, const Node& n, int depth) {
    indent(out, depth);
    out += '<';
    if (n.name.ns == Namespace::Svg) out += "svg ";
    if (n.name.ns == Namespace::MathMl) out += "math ";
    out += n.name.local;
    out += ">\n";
    std::vector<std::pair<std::string, const std::string*>> attrs;
    for (const auto& a : n.attributes) {
        std::string name;
        if (a.ns != Namespace::None) {
            name = a.prefix.empty() ? std::string(a.name == "xmlns" ? "xmlns" : "") : a.prefix;
            name += ' ';
        }
        name += a.name;
        attrs.emplace_back(std::move(name), &a.value);
    }
    std::sort(attrs.begin(), attrs.end());
    for (const auto& [name, value] : attrs) {
        indent(out, depth + 1);
        out += name;
        out += "=\"";
        out += *value;
        out += "\"\n";
    }
}

void dump(std::string& out, const Dom& dom, std::uint32_t root) {
    struct Frame {
        std::uint32_t child;
        int depth;
    };
    std::vector<Frame> stack{{dom.node(root).first_child, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.child == kNoNode) {
            stack.pop_back();
            continue;
        }
        const std::uint32_t c = f.child;
        const int depth = f.depth;
        f.child = dom.node(c).next;
        const Node& n = dom.node(c);
        switch (n.kind) {
            case NodeKind::Element:
                dump_element(out, n, depth);
                // Children come after the template contents: push them first.
                stack.push_back({n.first_child, depth + 1});
                if (n.template_contents != kNoNode) {
                    indent(out, depth + 1);
                    out += "content\n";
                    stack.push_back({dom.node(n.template_contents).first_child, depth + 2});
                }
                break;
            case NodeKind::Text:
                indent(out, depth);
                out += '"';
                out += n.data;
                out += "\"\n";
                break;
            case NodeKind::Comment:
                indent(out, depth);
                out += "<!-- ";
                out += n.data;
                out += " -->\n";
                break;
            case NodeKind::Doctype:
                indent(out, depth);
                out += "<!DOCTYPE ";
                out += n.data;
                if (!n.public_id.empty() || !n.system_id.empty()) {
                    out += " \"";
                    out += n.public_id;
                    out += "\" \"";
                    out += n.system_id;
                    out += '"';
                }
                out += ">\n";
                break;
            default:
                break;
        }
    }
}

}  // namespace

void escape_string(std::string& out, std::string_view text, bool attribute_mode) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::string_view rep;
        if (c == '&') {
            rep = "&amp;";
        } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            rep = "&nbsp;";
        } else if (c == '"' && attribute_mode) {
            rep = "&quot;";
        } else if (c == '<') {
            rep = "&lt;";
        } else if (c == '>') {
            rep = "&gt;";
        } else {
            continue;
        }
        out.append(text.substr(run, i - run));
        out.append(rep);
        if (rep == "&nbsp;") ++i;
        run = i + 1;
    }
    out.append(text.substr(run));
}

std::string serialize_children(const Dom& dom, std::uint32_t node) {
    std::string out;
    const Node& n = dom.node(node);
    serialize_into(out, dom, n.template_contents != kNoNode ? n.template_contents : node);
    return out;
}

std::string html5lib_tree(const Dom& dom, std::uint32_t node) {
    std::string out;
    dump(out, dom, node);
    return out;
}

}  // namespace fm::html

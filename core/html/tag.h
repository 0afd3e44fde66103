// Names of the HTML parser: namespaces, the interned set of tag names the
// tree builder and the serializer test against, and qualified names.
//
// Values only; the name table is immutable and shared by every thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fm::html {

enum class Namespace : std::uint8_t { None, Html, Svg, MathMl, XLink, Xml, Xmlns };

// Namespace URI as the DOM reports it ("" for None).
std::string_view namespace_url(Namespace ns);

// Every tag name the tree builder, the foreign-content rules or the serializer
// compare against. Tag names outside this set are Unknown and compared by text.
enum class TagId : std::uint16_t {
    Unknown,
    A,
    Address,
    AnnotationXml,
    Applet,
    Area,
    Article,
    Aside,
    B,
    Base,
    Basefont,
    Bgsound,
    Big,
    Blockquote,
    Body,
    Br,
    Button,
    Caption,
    Center,
    Code,
    Col,
    Colgroup,
    Datalist,
    Dd,
    Desc,
    Details,
    Dialog,
    Dir,
    Div,
    Dl,
    Dt,
    Em,
    Embed,
    Fieldset,
    Figcaption,
    Figure,
    Font,
    Footer,
    ForeignObject,
    Form,
    Frame,
    Frameset,
    H1,
    H2,
    H3,
    H4,
    H5,
    H6,
    Head,
    Header,
    Hgroup,
    Hr,
    Html,
    I,
    Iframe,
    Image,
    Img,
    Input,
    Keygen,
    Li,
    Link,
    Listing,
    Main,
    Malignmark,
    Marquee,
    Math,
    Menu,
    Meta,
    Mglyph,
    Mi,
    Mn,
    Mo,
    Ms,
    Mtext,
    Nav,
    Nobr,
    Noembed,
    Noframes,
    Noscript,
    Object,
    Ol,
    Optgroup,
    Option,
    P,
    Param,
    Plaintext,
    Pre,
    Rb,
    Rp,
    Rt,
    Rtc,
    Ruby,
    S,
    Script,
    Search,
    Section,
    Select,
    Selectedcontent,
    Small,
    Source,
    Span,
    Strike,
    Strong,
    Style,
    Sub,
    Summary,
    Sup,
    Svg,
    Table,
    Tbody,
    Td,
    Template,
    Textarea,
    Tfoot,
    Th,
    Thead,
    Title,
    Tr,
    Track,
    Tt,
    U,
    Ul,
    Var,
    Wbr,
    Xmp,
};

// Looks a lower-cased tag name up; Unknown when it is not in the set.
TagId tag_id(std::string_view lower_name);

// The name of an element: namespace, local name (as the tree keeps it, so
// "foreignObject" for SVG) and its interned id (from the lower-cased name).
struct QualName {
    Namespace ns = Namespace::Html;
    TagId id = TagId::Unknown;
    std::string local;

    bool is(Namespace n, TagId t) const { return ns == n && id == t; }
    bool is_html(TagId t) const { return ns == Namespace::Html && id == t; }
};

}  // namespace fm::html

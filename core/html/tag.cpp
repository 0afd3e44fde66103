#include "html/tag.h"

#include <algorithm>
#include <array>
#include <utility>

namespace fm::html {

namespace {

using Entry = std::pair<std::string_view, TagId>;

// Sorted by name for binary search.
constexpr auto kTags = std::to_array<Entry>({
    {"a", TagId::A},
    {"address", TagId::Address},
    {"annotation-xml", TagId::AnnotationXml},
    {"applet", TagId::Applet},
    {"area", TagId::Area},
    {"article", TagId::Article},
    {"aside", TagId::Aside},
    {"b", TagId::B},
    {"base", TagId::Base},
    {"basefont", TagId::Basefont},
    {"bgsound", TagId::Bgsound},
    {"big", TagId::Big},
    {"blockquote", TagId::Blockquote},
    {"body", TagId::Body},
    {"br", TagId::Br},
    {"button", TagId::Button},
    {"caption", TagId::Caption},
    {"center", TagId::Center},
    {"code", TagId::Code},
    {"col", TagId::Col},
    {"colgroup", TagId::Colgroup},
    {"datalist", TagId::Datalist},
    {"dd", TagId::Dd},
    {"desc", TagId::Desc},
    {"details", TagId::Details},
    {"dialog", TagId::Dialog},
    {"dir", TagId::Dir},
    {"div", TagId::Div},
    {"dl", TagId::Dl},
    {"dt", TagId::Dt},
    {"em", TagId::Em},
    {"embed", TagId::Embed},
    {"fieldset", TagId::Fieldset},
    {"figcaption", TagId::Figcaption},
    {"figure", TagId::Figure},
    {"font", TagId::Font},
    {"footer", TagId::Footer},
    {"foreignobject", TagId::ForeignObject},
    {"form", TagId::Form},
    {"frame", TagId::Frame},
    {"frameset", TagId::Frameset},
    {"h1", TagId::H1},
    {"h2", TagId::H2},
    {"h3", TagId::H3},
    {"h4", TagId::H4},
    {"h5", TagId::H5},
    {"h6", TagId::H6},
    {"head", TagId::Head},
    {"header", TagId::Header},
    {"hgroup", TagId::Hgroup},
    {"hr", TagId::Hr},
    {"html", TagId::Html},
    {"i", TagId::I},
    {"iframe", TagId::Iframe},
    {"image", TagId::Image},
    {"img", TagId::Img},
    {"input", TagId::Input},
    {"keygen", TagId::Keygen},
    {"li", TagId::Li},
    {"link", TagId::Link},
    {"listing", TagId::Listing},
    {"main", TagId::Main},
    {"malignmark", TagId::Malignmark},
    {"marquee", TagId::Marquee},
    {"math", TagId::Math},
    {"menu", TagId::Menu},
    {"meta", TagId::Meta},
    {"mglyph", TagId::Mglyph},
    {"mi", TagId::Mi},
    {"mn", TagId::Mn},
    {"mo", TagId::Mo},
    {"ms", TagId::Ms},
    {"mtext", TagId::Mtext},
    {"nav", TagId::Nav},
    {"nobr", TagId::Nobr},
    {"noembed", TagId::Noembed},
    {"noframes", TagId::Noframes},
    {"noscript", TagId::Noscript},
    {"object", TagId::Object},
    {"ol", TagId::Ol},
    {"optgroup", TagId::Optgroup},
    {"option", TagId::Option},
    {"p", TagId::P},
    {"param", TagId::Param},
    {"plaintext", TagId::Plaintext},
    {"pre", TagId::Pre},
    {"rb", TagId::Rb},
    {"rp", TagId::Rp},
    {"rt", TagId::Rt},
    {"rtc", TagId::Rtc},
    {"ruby", TagId::Ruby},
    {"s", TagId::S},
    {"script", TagId::Script},
    {"search", TagId::Search},
    {"section", TagId::Section},
    {"select", TagId::Select},
    {"selectedcontent", TagId::Selectedcontent},
    {"small", TagId::Small},
    {"source", TagId::Source},
    {"span", TagId::Span},
    {"strike", TagId::Strike},
    {"strong", TagId::Strong},
    {"style", TagId::Style},
    {"sub", TagId::Sub},
    {"summary", TagId::Summary},
    {"sup", TagId::Sup},
    {"svg", TagId::Svg},
    {"table", TagId::Table},
    {"tbody", TagId::Tbody},
    {"td", TagId::Td},
    {"template", TagId::Template},
    {"textarea", TagId::Textarea},
    {"tfoot", TagId::Tfoot},
    {"th", TagId::Th},
    {"thead", TagId::Thead},
    {"title", TagId::Title},
    {"tr", TagId::Tr},
    {"track", TagId::Track},
    {"tt", TagId::Tt},
    {"u", TagId::U},
    {"ul", TagId::Ul},
    {"var", TagId::Var},
    {"wbr", TagId::Wbr},
    {"xmp", TagId::Xmp},
});

static_assert(std::ranges::is_sorted(kTags, {}, &Entry::first));

constexpr std::size_t kLongestTag = std::ranges::max(kTags, {}, [](const Entry& e) {
                                        return e.first.size();
                                    }).first.size();

}  // namespace

std::string_view namespace_url(Namespace ns) {
    switch (ns) {
        case Namespace::None:
            return "";
        case Namespace::Html:
            return "http://www.w3.org/1999/xhtml";
        case Namespace::Svg:
            return "http://www.w3.org/2000/svg";
        case Namespace::MathMl:
            return "http://www.w3.org/1998/Math/MathML";
        case Namespace::XLink:
            return "http://www.w3.org/1999/xlink";
        case Namespace::Xml:
            return "http://www.w3.org/XML/1998/namespace";
        case Namespace::Xmlns:
            return "http://www.w3.org/2000/xmlns/";
    }
    return "";
}

TagId tag_id(std::string_view lower_name) {
    if (lower_name.empty() || lower_name.size() > kLongestTag) return TagId::Unknown;
    auto it = std::ranges::lower_bound(kTags, lower_name, {}, &Entry::first);
    if (it != kTags.end() && it->first == lower_name) return it->second;
    return TagId::Unknown;
}

}  // namespace fm::html

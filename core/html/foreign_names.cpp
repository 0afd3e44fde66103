#include "html/foreign_names.h"

#include <algorithm>
#include <array>
#include <utility>

namespace fm::html {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

constexpr auto kSvgTags = std::to_array<Pair>({
    {"altglyph", "altGlyph"},
    {"altglyphdef", "altGlyphDef"},
    {"altglyphitem", "altGlyphItem"},
    {"animatecolor", "animateColor"},
    {"animatemotion", "animateMotion"},
    {"animatetransform", "animateTransform"},
    {"clippath", "clipPath"},
    {"feblend", "feBlend"},
    {"fecolormatrix", "feColorMatrix"},
    {"fecomponenttransfer", "feComponentTransfer"},
    {"fecomposite", "feComposite"},
    {"feconvolvematrix", "feConvolveMatrix"},
    {"fediffuselighting", "feDiffuseLighting"},
    {"fedisplacementmap", "feDisplacementMap"},
    {"fedistantlight", "feDistantLight"},
    {"fedropshadow", "feDropShadow"},
    {"feflood", "feFlood"},
    {"fefunca", "feFuncA"},
    {"fefuncb", "feFuncB"},
    {"fefuncg", "feFuncG"},
    {"fefuncr", "feFuncR"},
    {"fegaussianblur", "feGaussianBlur"},
    {"feimage", "feImage"},
    {"femerge", "feMerge"},
    {"femergenode", "feMergeNode"},
    {"femorphology", "feMorphology"},
    {"feoffset", "feOffset"},
    {"fepointlight", "fePointLight"},
    {"fespecularlighting", "feSpecularLighting"},
    {"fespotlight", "feSpotLight"},
    {"fetile", "feTile"},
    {"feturbulence", "feTurbulence"},
    {"foreignobject", "foreignObject"},
    {"glyphref", "glyphRef"},
    {"lineargradient", "linearGradient"},
    {"radialgradient", "radialGradient"},
    {"textpath", "textPath"},
});

constexpr auto kSvgAttributes = std::to_array<Pair>({
    {"attributename", "attributeName"},
    {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"},
    {"baseprofile", "baseProfile"},
    {"calcmode", "calcMode"},
    {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"},
    {"edgemode", "edgeMode"},
    {"filterunits", "filterUnits"},
    {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"},
    {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"},
    {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"},
    {"keysplines", "keySplines"},
    {"keytimes", "keyTimes"},
    {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"},
    {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"},
    {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"},
    {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"},
    {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"},
    {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"},
    {"primitiveunits", "primitiveUnits"},
    {"refx", "refX"},
    {"refy", "refY"},
    {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"},
    {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"},
    {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"},
    {"targetx", "targetX"},
    {"targety", "targetY"},
    {"textlength", "textLength"},
    {"viewbox", "viewBox"},
    {"viewtarget", "viewTarget"},
    {"xchannelselector", "xChannelSelector"},
    {"ychannelselector", "yChannelSelector"},
    {"zoomandpan", "zoomAndPan"},
});

static_assert(std::ranges::is_sorted(kSvgTags, {}, &Pair::first));
static_assert(std::ranges::is_sorted(kSvgAttributes, {}, &Pair::first));

template <std::size_t N>
const Pair* find(const std::array<Pair, N>& table, std::string_view key) {
    auto it = std::ranges::lower_bound(table, key, {}, &Pair::first);
    return it != table.end() && it->first == key ? &*it : nullptr;
}

struct ForeignAttribute {
    std::string_view name;
    std::string_view prefix;
    std::string_view local;
    Namespace ns;
};

constexpr ForeignAttribute kForeignAttributes[] = {
    {"xlink:actuate", "xlink", "actuate", Namespace::XLink},
    {"xlink:arcrole", "xlink", "arcrole", Namespace::XLink},
    {"xlink:href", "xlink", "href", Namespace::XLink},
    {"xlink:role", "xlink", "role", Namespace::XLink},
    {"xlink:show", "xlink", "show", Namespace::XLink},
    {"xlink:title", "xlink", "title", Namespace::XLink},
    {"xlink:type", "xlink", "type", Namespace::XLink},
    {"xml:lang", "xml", "lang", Namespace::Xml},
    {"xml:space", "xml", "space", Namespace::Xml},
    {"xmlns", "", "xmlns", Namespace::Xmlns},
    {"xmlns:xlink", "xmlns", "xlink", Namespace::Xmlns},
};

}  // namespace

std::string_view adjust_svg_tag_name(std::string_view lower) {
    const Pair* p = find(kSvgTags, lower);
    return p ? p->second : lower;
}

void adjust_svg_attributes(std::vector<Attribute>& attrs) {
    for (auto& a : attrs)
        if (const Pair* p = find(kSvgAttributes, a.name)) a.name = p->second;
}

void adjust_mathml_attributes(std::vector<Attribute>& attrs) {
    for (auto& a : attrs)
        if (a.name == "definitionurl") a.name = "definitionURL";
}

void adjust_foreign_attributes(std::vector<Attribute>& attrs) {
    for (auto& a : attrs) {
        if (a.name.size() < 5 || a.name[0] != 'x') continue;
        for (const auto& f : kForeignAttributes) {
            if (a.name == f.name) {
                a.prefix = f.prefix;
                a.name = f.local;
                a.ns = f.ns;
                break;
            }
        }
    }
}

}  // namespace fm::html

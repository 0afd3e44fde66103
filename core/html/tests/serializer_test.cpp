#include "html/serializer.h"

#include <gtest/gtest.h>

#include "html/parser.h"

namespace fm::html {
namespace {

std::string round_trip(std::string_view context, std::string_view html) {
    const Dom dom = parse_fragment(context, html);
    return serialize_children(dom, fragment_root(dom));
}

TEST(Serializer, FragmentSerialisation) {
    struct Row {
        std::string_view context, input, output;
    };
    const Row rows[] = {
        {"div", "", ""},
        {"div", "<p class=a>x</p>", "<p class=\"a\">x</p>"},
        {"div",
         "a &amp; b &lt; c &gt; d\xC2\xA0"
         "e",
         "a &amp; b &lt; c &gt; d&nbsp;e"},
        {"div", "<a title='\"x\" & <y>\xC2\xA0'>t</a>",
         "<a title=\"&quot;x&quot; &amp; &lt;y&gt;&nbsp;\">t</a>"},
        {"div", "<br><img src=x><input><hr><wbr>", "<br><img src=\"x\"><input><hr><wbr>"},
        {"div", "<style>a > b & c</style><script>if (a < b) {}</script>",
         "<style>a > b & c</style><script>if (a < b) {}</script>"},
        {"div", "<noscript><b>&amp;</b></noscript>", "<noscript><b>&amp;</b></noscript>"},
        {"div", "<textarea>&lt;b&gt;</textarea>", "<textarea>&lt;b&gt;</textarea>"},
        {"div", "<!--c--><p>x<!--d-->", "<!--c--><p>x<!--d--></p>"},
        {"div", "<template><td>x</td></template>", "<template><td>x</td></template>"},
        {"div", "<svg viewbox='0 0 1 1' xlink:href=u><foreignobject><p>x</p></foreignobject></svg>",
         "<svg viewBox=\"0 0 1 1\" xlink:href=\"u\"><foreignObject><p>x</p></foreignObject></svg>"},
        {"div", "<math definitionurl=a xmlns:xlink=b><mi>x</mi></math>",
         "<math definitionURL=\"a\" xmlns:xlink=\"b\"><mi>x</mi></math>"},
        {"div", "<table><td>x</table>", "<table><tbody><tr><td>x</td></tr></tbody></table>"},
        {"div", "<pre>\n\nx</pre>", "<pre>\nx</pre>"},
        {"svg svg", "<p>", "<p></p>"},
    };
    for (const auto& r : rows) EXPECT_EQ(round_trip(r.context, r.input), r.output) << r.input;
}

TEST(Serializer, DocumentWithDoctype) {
    const Dom dom = parse_document("<!DOCTYPE html><title>t</title><p>x");
    EXPECT_EQ(serialize_children(dom, dom.root()),
              "<!DOCTYPE html><html><head><title>t</title></head><body><p>x</p></body></html>");
}

TEST(Serializer, DeepTreesDoNotExhaustTheStack) {
    std::string html;
    for (int i = 0; i < 50000; ++i) html += "<span>";
    const Dom dom = parse_document(html);
    const std::string out = serialize_children(dom, dom.root());
    EXPECT_TRUE(out.ends_with("</body></html>"));
}

}  // namespace
}  // namespace fm::html

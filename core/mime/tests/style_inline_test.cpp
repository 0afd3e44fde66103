#include "mime/style_inline.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mime/stylesheet.h"

namespace fm::mime::stylesheet {
namespace {

StyleIndex index_of(std::string_view sheet, bool keep = true) {
    StyleIndex index;
    index.keep_rules = keep;
    parse_rule_list(index, sheet);
    return index;
}

// ---- Ordering ----

TEST(MatchOrder, ClassNames) {
    std::vector<std::string_view> names = {"b", "a", "b"};
    sort_class_names(names);
    EXPECT_EQ(names, (std::vector<std::string_view>{"a", "b"}));
    names = {"a", "B", "ab", "\xC3\xA9", "z"};
    sort_class_names(names);
    EXPECT_EQ(names, (std::vector<std::string_view>{"B", "a", "ab", "z", "\xC3\xA9"}));
}

TEST(MatchOrder, ReductionAndCascade) {
    std::vector<StyleMatch> m = {{1, 5, 3}, {1, 2, 1}, {1u << 20, 0, 0}};
    order_matches(m);
    EXPECT_EQ(m, (std::vector<StyleMatch>{{1, 2, 1}, {1, 5, 3}, {1u << 20, 0, 0}}));
    // One rule keeps its most specific selector, the later one on a tie.
    m = {{1, 0, 0}, {1024, 1, 0}, {1024, 3, 2}, {1024, 2, 2}};
    order_matches(m);
    EXPECT_EQ(m, (std::vector<StyleMatch>{{1024, 1, 0}, {1024, 3, 2}}));
    m = {{7, 1, 1}};
    order_matches(m);
    EXPECT_EQ(m, (std::vector<StyleMatch>{{7, 1, 1}}));
}

// ---- Matching ----

// An element chain from tag names and classes, "div.a.b" style, root first.
struct Chain {
    explicit Chain(std::initializer_list<std::string_view> specs) {
        for (const auto spec : specs) {
            auto& e = storage.emplace_back();
            const std::size_t dot = spec.find('.');
            e.tag = spec.substr(0, dot);
            if (dot != std::string_view::npos) {
                std::string_view rest = spec.substr(dot + 1);
                while (!rest.empty()) {
                    const std::size_t d = rest.find('.');
                    e.classes.push_back(rest.substr(0, d));
                    rest = d == std::string_view::npos ? std::string_view{} : rest.substr(d + 1);
                }
            }
            e.order = e.classes;
            sort_class_names(e.classes);
        }
        for (const auto& e : storage) views.push_back({e.tag, std::nullopt, e.classes, {}});
    }
    struct Element {
        std::string_view tag;
        std::vector<std::string_view> classes, order;
    };
    std::deque<Element> storage;
    std::vector<ElementView> views;
};

std::vector<StyleMatch> matches_of(const StyleIndex& index, const Chain& chain) {
    std::vector<StyleMatch> m;
    std::uint64_t budget = 0;
    EXPECT_FALSE(matching_rules(index, chain.views, chain.storage.back().order, m, budget));
    return m;
}

TEST(Matching, AncestorsAndOrder) {
    const auto child = index_of("div > p{color:red}");
    const auto descendant = index_of("div p{color:red}");
    const Chain through_span({"div", "span", "p"});
    EXPECT_TRUE(matches_of(child, through_span).empty());
    EXPECT_EQ(matches_of(descendant, through_span).size(), 1u);

    // h1 and .title in one rule: the class selector's match survives.
    const auto title = index_of("h1, .title{color:red}");
    const auto m = matches_of(title, Chain({"h1.title"}));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].selector_index, 1u);
    // Two equally specific selectors of one rule: the later one survives.
    const auto two = index_of(".a .x, .b .x{color:red}");
    const auto m2 = matches_of(two, Chain({"div.a", "div.b", "p.x"}));
    ASSERT_EQ(m2.size(), 1u);
    EXPECT_EQ(m2[0].selector_index, 1u);
    EXPECT_TRUE(matches_of(two, Chain({"p.y"})).empty());

    // One rule found through two buckets is listed once, more specific first kept.
    const auto both = index_of("#i, .c{color:red}");
    std::uint64_t budget = 0;
    std::vector<StyleMatch> out;
    const std::string_view cls[] = {"c"};
    const ElementView element{"p", "i", cls, {}};
    EXPECT_FALSE(matching_rules(both, std::span(&element, 1), cls, out, budget));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].specificity, 1u << 20);
}

TEST(Matching, Backtracking) {
    // a b c: the nearer b has no a above it; the farther one does.
    auto selector = parse_selector_list("a b c")->at(0);
    const Chain chain({"a", "b", "x", "b", "c"});
    // Chain positions: a(0) b(1) x(2) b(3) c(4); the nearer b is at 3 and has a above.
    std::uint64_t budget = 0;
    EXPECT_EQ(match_ancestors(selector, 2, chain.views, 4, budget), CompoundResult::Match);
    // b above a: only the upper b has no a above; with the mark, no retry.
    const Chain upside({"b", "a", "b", "c"});
    const Chain nothing({"x", "b", "y", "b", "c"});
    budget = 0;
    EXPECT_EQ(match_ancestors(selector, 2, nothing.views, 4, budget), CompoundResult::NoMatch);
    // a > b c: b is not on a pure descendant chain, so farther b's are tried.
    auto mixed = parse_selector_list("a > b c")->at(0);
    EXPECT_FALSE(mixed[1].descendant_chain);
    const Chain retry({"a", "b", "x", "b", "c"});
    budget = 0;
    EXPECT_EQ(match_ancestors(mixed, 2, retry.views, 4, budget), CompoundResult::Match);
    mixed[1].descendant_chain = true;  // the mark stops after the nearest b
    budget = 0;
    EXPECT_EQ(match_ancestors(mixed, 2, retry.views, 4, budget), CompoundResult::NoMatch);
    (void)upside;

    // Index 0 matches without a step; the limit is checked at each step.
    budget = 0;
    EXPECT_EQ(match_ancestors(selector, 0, chain.views, 4, budget), CompoundResult::Match);
    EXPECT_EQ(budget, 0u);
    budget = kStyleWorkBudget;
    EXPECT_EQ(match_ancestors(selector, 2, chain.views, 4, budget),
              CompoundResult::BudgetExhausted);
}

TEST(Matching, NameSummariesChangeNeitherResultNorCost) {
    // The early rejections by name bits and ancestor summaries must give
    // the answers of the full tests and charge the same work.
    Chain summarised({"html", "body", "table.body", "tr", "td.wrap", "table.button.small", "tr",
                      "td", "a.x", "span"});
    std::vector<ElementAttribute> attrs = {{"href", "x"}, {"title", "t"}};
    summarised.views[8].attributes = attrs;
    for (std::size_t k = 0; k < summarised.views.size(); ++k)
        summarise_last_element(std::span(summarised.views).first(k + 1));
    std::vector<ElementView> unsummarised = summarised.views;
    for (auto& v : unsummarised) {
        v.name_bits = 0;
        v.ancestors_summarised = false;
    }
    for (const std::string_view text :
         {"table.button td", "table.button table td", ".missing td", "table.body .nope span",
          "body td", "td.wrap a span", "a[title] span", "a[href] > span", "table.small tr td",
          "#id td", "div td", "html body table td a span", "table.body > tr span", "* span"}) {
        const auto list = parse_selector_list(text);
        ASSERT_TRUE(list) << text;
        const Selector& selector = list->at(0);
        for (std::size_t p = 0; p < summarised.views.size(); ++p) {
            std::uint64_t subject = 0;
            if (compound_matches(selector.back(), unsummarised[p], subject) !=
                CompoundResult::Match)
                continue;
            // From nothing spent, and from close to the limit.
            for (const std::uint64_t start : {std::uint64_t{0}, kStyleWorkBudget - 6}) {
                std::uint64_t with = start, without = start;
                const auto a =
                    match_ancestors(selector, selector.size() - 1, summarised.views, p, with);
                const auto b =
                    match_ancestors(selector, selector.size() - 1, unsummarised, p, without);
                EXPECT_EQ(a, b) << text << " at " << p;
                if (a != CompoundResult::BudgetExhausted) {
                    EXPECT_EQ(with, without) << text << " at " << p;
                }
            }
        }
    }
}

TEST(Matching, CollectDeclarations) {
    const auto index = index_of("p{color:red;margin:0;color:blue!important} .x{padding:0}");
    std::vector<StyleMatch> m = {{1, 0, 0}, {1024, 1, 1}};
    const Declaration own_normal[] = {{"color", "green"}};
    const Declaration own_important[] = {{"margin", "1px"}};
    std::uint64_t budget = 0;
    const auto list = collect_declarations(index, m, own_normal, own_important, budget);
    ASSERT_TRUE(list);
    EXPECT_EQ(join_declarations(*list),
              "color:red;margin:0;padding:0;color:green;color:blue;margin:1px");
    EXPECT_EQ(budget, 4u);
    budget = kStyleWorkBudget - 1;
    EXPECT_FALSE(collect_declarations(index, m, {}, {}, budget));
}

// ---- Tags ----

TEST(Tags, ParseAttributes) {
    const std::string_view text = " a=1 B = \"x y\" c d='q' /e=f g= h";
    const auto attrs = parse_tag_attributes(text);
    ASSERT_EQ(attrs.size(), 6u);
    EXPECT_EQ(attrs[0].name, "a");
    EXPECT_EQ(attrs[0].value, "1");
    EXPECT_EQ(attrs[1].name, "B");
    EXPECT_EQ(attrs[1].value, "x y");
    EXPECT_EQ(text.substr(attrs[1].start, attrs[1].end - attrs[1].start), "B = \"x y\"");
    EXPECT_EQ(attrs[2].name, "c");
    EXPECT_FALSE(attrs[2].value);
    EXPECT_EQ(attrs[3].value, "q");
    EXPECT_EQ(attrs[4].name, "e");
    EXPECT_EQ(attrs[5].name, "g");
    EXPECT_EQ(attrs[5].value, "h");
    EXPECT_EQ(parse_tag_attributes(" x=\"unclosed").at(0).value, "unclosed");
    EXPECT_EQ(parse_tag_attributes(" = =x").size(), 1u);
    EXPECT_TRUE(parse_tag_attributes(" / ").empty());
}

TEST(Tags, StyleAttribute) {
    struct Case {
        std::string_view style, out;
    };
    const Case cases[] = {
        {"", ""},
        {"color:red", " style=\"color:red\""},
        {"font-family:\"a&b\"\xC2\xA0<x>'",
         " style=\"font-family:&quot;a&amp;b&quot;&nbsp;&lt;x&gt;'\""},
        // Per scalar value: a quote followed by a combining mark is still a quote.
        {"\"\xCC\x81", " style=\"&quot;\xCC\x81\""},
    };
    for (const auto& c : cases) {
        std::string out;
        write_style_attribute(out, c.style);
        EXPECT_EQ(out, c.out) << c.style;
    }
}

// ---- The pass ----

std::string inline_with(std::string_view html, std::string_view sheet) {
    const auto index = index_of(sheet);
    const auto r = inline_styles(html, &index);
    return r ? r->html : "(none)";
}

std::string inline_without(std::string_view html) {
    return inline_styles(html, nullptr)->html;
}

TEST(InlineStyles, WithoutIndex) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"<p>plain <b>text</b></p>", "<p>plain <b>text</b></p>"},
        {"<div id=\"a\" class=\"x gmail_quote\">q</div>", "<div class=\"gmail_quote\">q</div>"},
        {"<p class=\"x\">a</p>", "<p>a</p>"},
        {"<span class=\"gmail_quote\">a</span>", "<span>a</span>"},
        {"<DIV class=\"gmail_quote\">a</DIV>", "<DIV>a</DIV>"},
        {"<blockquote class=\"gmail_quote\" type=cite>",
         "<blockquote class=\"gmail_quote\" type=cite>"},
        {"<div class=\"\">", "<div>"},
        {"<div class>", "<div class>"},
        {"<pre class=' moz-signature '>", "<pre class=' moz-signature '>"},
        {"a<style>p{color:red}</style>b<STYLE media=print>x</STYLE>c", "abc"},
        {"<p title=\"a>b\" id=x>", "<p title=\"a>b\">"},
        {"<p id=x", "<p id=x"},
    };
    for (const auto& c : cases) EXPECT_EQ(inline_without(c.in), c.out) << c.in;
}

TEST(InlineStyles, Cascade) {
    struct Case {
        std::string_view sheet, html, out;
    };
    const Case cases[] = {
        {"p{color:red}", "<p style=\"margin:0\">", "<p style=\"color:red;margin:0\">"},
        {"p{color:red !important}", "<p style=\"color:blue\">", "<p style=\"color:red\">"},
        {"p{color:red !important}", "<p style=\"color:blue !important\">",
         "<p style=\"color:blue\">"},
        {"p{color:red} .x{color:blue}", "<p class=x>", "<p style=\"color:blue\">"},
        {".x{color:blue} p{color:red;margin:0}", "<p class=x>",
         "<p style=\"margin:0;color:blue\">"},
        {".x{display:none}", "<div><span class=\"x\">a</span><i class=x>b</i></div>",
         "<div><span style=\"display:none\">a</span><i style=\"display:none\">b</i></div>"},
        {".x{display:none !important}", "<p class=x style=\"display:block\">",
         "<p style=\"display:none\">"},
        {"p{position:fixed}", "<p style=\"color:red\">", "<p style=\"color:red\">"},
        {"p{color:red}", "<p style=\"position:fixed\">", "<p style=\"color:red\">"},
        {"p{margin:0}", "<p style=\"width:expression(1)\">", "<p style=\"margin:0\">"},
        {"td{color:red}", "<td style='a:b' title=\"&quot;\">",
         "<td style=\"color:red\" title=\"&quot;\">"},
        {"p{font-family:\"a&b\"}", "<p>", "<p style=\"font-family:&quot;a&amp;b&quot;\">"},
        {"p{color:red}", "<p style=\"font-family:&quot;x&quot;\">",
         "<p style=\"color:red;font-family:&quot;x&quot;\">"},
        {"div > p{color:red}", "<div><img><p>", "<div><img><p style=\"color:red\">"},
        {"div > p{color:red}", "<div></span><p>", "<div></span><p style=\"color:red\">"},
        {"div > p{color:red}", "<div><b></div><p>", "<div><b></div><p>"},
        {"[data-x=\"1\"]{color:red}", "<p DATA-X=1>", "<p DATA-X=1 style=\"color:red\">"},
        {"p{color:red}", "<P>", "<P>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inline_with(c.html, c.sheet), c.out) << c.sheet << " | " << c.html;
}

TEST(InlineStyles, KeptNamesAndBodyStyle) {
    EXPECT_EQ(inline_with("<ul class=\"menu x menu\"><li id=top class=gmail_quote>",
                          ".menu:hover{color:red} #top:hover{color:blue}"),
              "<ul class=\"fm-c-menu\"><li class=\"fm-i-top\">");
    EXPECT_EQ(inline_with("<div id=top class=\"gmail_quote\">", "#top:hover{color:blue}"),
              "<div class=\"gmail_quote fm-i-top\">");

    const auto index = index_of("html{color:red;margin:0} body{color:blue} p{color:green}");
    const auto r = inline_styles("<p>x</p>", &index);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body_style, "margin:0;color:blue");
    EXPECT_EQ(r->html, "<p style=\"color:green\">x</p>");
    EXPECT_EQ(inline_styles("<p>", nullptr)->body_style, "");
}

TEST(InlineStyles, Limits) {
    // A universal rule with 16 KiB of declarations over many elements: growth.
    std::string decls = "font-family:f";
    for (int i = 0; decls.size() < 16 * 1024; ++i) decls += ",f" + std::to_string(i);
    std::string many;
    for (int i = 0; i < 50000; ++i) many += "<b>";
    const auto heavy = index_of("*{" + decls + "}");
    EXPECT_FALSE(inline_styles(many, &heavy));

    // Deep descendant selectors over deep markup stay cheap: the nearest
    // match of a pure descendant chain is the only one tried.
    std::string sheet;
    for (int i = 0; i < 4096; ++i) sheet += "div div div div div div div p{color:red}";
    std::string deep;
    for (int i = 0; i < 500; ++i) deep += "<div>";
    deep += "<p>x";
    const auto costly = index_of(sheet);
    EXPECT_FALSE(costly.overflow);
    const auto deep_result = inline_styles(deep, &costly);
    ASSERT_TRUE(deep_result);
    EXPECT_NE(deep_result->html.find("<p style=\"color:red\">"), std::string::npos);

    // Attribute tests cost tests × attributes each: the budget runs out.
    std::string many_attrs = "<p";
    for (int i = 0; i < 1000; ++i) many_attrs += " a" + std::to_string(i) + "=x";
    many_attrs += ">";
    std::string attribute_rules;
    for (int i = 0; i < 2000; ++i) attribute_rules += "[a][b][c][d][e][f][g]{color:red}";
    const auto exhausting = index_of(attribute_rules);
    EXPECT_FALSE(inline_styles(many_attrs, &exhausting));

    // A body style over 16 KiB fails.
    const auto big_body = index_of("body{" + decls + "}");
    EXPECT_FALSE(inline_styles("<p>", &big_body));

    // Attribute tests against 1,000 attributes, 10,000 class names: bounded.
    std::string attrs = "<p";
    for (int i = 0; i < 1000; ++i) attrs += " a" + std::to_string(i) + "=x";
    attrs += ">";
    const auto attribute_sheet = index_of("[b][c][d][e]{color:red}");
    const auto r = inline_styles(attrs + attrs, &attribute_sheet);
    ASSERT_TRUE(r);
    // Stray end tags over a deep stack: each is answered without a search.
    std::string stray;
    for (int i = 0; i < 50000; ++i) stray += "<div>";
    for (int i = 0; i < 50000; ++i) stray += "</span>";
    stray += "<p>";
    const auto p_sheet = index_of("div p{color:red}");
    const auto rs = inline_styles(stray, &p_sheet);
    ASSERT_TRUE(rs);
    EXPECT_NE(rs->html.find("<p style=\"color:red\">"), std::string::npos);

    std::string classes = "<p class=\"";
    for (int i = 0; i < 10000; ++i) classes += "c" + std::to_string(i) + " ";
    classes += "\">";
    const auto class_sheet = index_of(".c9999{color:red}");
    const auto rc = inline_styles(classes, &class_sheet);
    ASSERT_TRUE(rc);
    EXPECT_EQ(rc->html, "<p style=\"color:red\">");
}

TEST(ApplyDocumentStyles, Gathering) {
    const auto styled = [](std::string_view html) { return apply_document_styles(html, true); };
    EXPECT_EQ(styled("<style>p{color:red}</style><p>").html, "<p style=\"color:red\">");
    EXPECT_EQ(styled("<style media=\"print\">p{color:red}</style><p>").html, "<p>");
    EXPECT_EQ(styled("<style media=\"\">p{color:red}</style><p>").html, "<p style=\"color:red\">");
    EXPECT_EQ(styled("<style MEDIA=\"print\">p{color:red}</style><p>").html,
              "<p style=\"color:red\">");
    EXPECT_EQ(
        styled("<style media=\"screen;}\">p{color:red}</style><style>b{color:blue}</style><p><b>")
            .html,
        "<p><b style=\"color:blue\">");
    EXPECT_EQ(
        styled("<style media=\"" + std::string(600, ' ') + "screen\">p{color:red}</style><p>").html,
        "<p style=\"color:red\">");  // trimmed first
    EXPECT_EQ(
        styled("<style media=\"screen" + std::string(600, ' ') + "x\">p{color:red}</style><p>")
            .html,
        "<p>");
    // The wrapped element is read through the @media path: its text normalised.
    EXPECT_EQ(styled("<style media=\"screen and (max-width: 600px)\">p:hover{color:red}</style><p>")
                  .kept_css,
              "@media screen and (max-width:600px){body.fm-mail p:hover{color:red;}}");
    const auto dark = styled(
        "<style>@media (prefers-color-scheme: dark){body{color:#fff}} "
        "@media (prefers-color-scheme: light){a{color:red}}</style><p>");
    EXPECT_EQ(dark.kept_css,
              "html.fm-dark body.fm-mail{color:#fff!important;}html:not(.fm-dark) body.fm-mail "
              "a{color:red;}");
    EXPECT_TRUE(dark.has_dark_rules);
    EXPECT_FALSE(
        styled("<style>@media (prefers-color-scheme: light){a{color:red}}</style>").has_dark_rules);
    // Without keeping, conditional blocks are dropped.
    EXPECT_EQ(apply_document_styles("<style>a:hover{color:red}</style><a class=x>", false).kept_css,
              "");
    // A document without style, class and id is unchanged.
    const std::string plain = "<table><tr><td align=center>x &amp; y</td></tr></table><br/>";
    EXPECT_EQ(styled(plain).html, plain);
}

TEST(ApplyDocumentStyles, LargeSheets) {
    // Two 200 KB sheets of data: URLs fit once the url() contents go.
    const std::string data(200'000, 'A');
    const std::string html = "<style>p{background:url(data:image/png;base64," + data +
                             ");color:red}</style><style>b{background-image:url(\"data:" + data +
                             "\");color:blue}</style><p><b>";
    const auto r = apply_document_styles(html, true);
    EXPECT_EQ(r.html, "<p style=\"color:red\"><b style=\"color:blue\">");
    const std::string text(140'000, 'a');
    const auto too_big = apply_document_styles(
        "<style>p{color:red}/*" + text + "*/</style><style>/*" + text + "*/</style><p class=x>",
        true);
    EXPECT_EQ(too_big.html, "<p>");

    EXPECT_EQ(remove_url_contents("a{b:url( 'x)y' ) URL(z) url(\"q\"w) nourl(u) url(open"),
              "a{b:url() URL() url() nourl() url(");
    EXPECT_EQ(remove_url_contents("none"), "none");

    // A budget-exhausting sheet falls back to a run without index.
    std::string sheet;
    for (int i = 0; i < 2000; ++i) sheet += "[a][b][c][d][e][f][g]{color:red}";
    std::string deep = "<style>" + sheet + "</style><p class=x";
    for (int i = 0; i < 1000; ++i) deep += " a" + std::to_string(i) + "=x";
    deep += ">";
    const auto fallback = apply_document_styles(deep, true);
    EXPECT_EQ(fallback.html.find("<style"), std::string::npos);
    EXPECT_EQ(fallback.html.find("class"), std::string::npos);
    EXPECT_EQ(fallback.kept_css, "");
}

}  // namespace
}  // namespace fm::mime::stylesheet

namespace fm::mime::stylesheet {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The built foundation-emails templates with their <link> to the framework's
// sheet replaced by the sheet itself in a <style> element.
TEST(ApplyDocumentStyles, FoundationTemplates) {
    const std::string dir = FM_FOUNDATION_EMAILS;
    const std::string css = read_file(dir + "/dist/foundation-emails.css");
    if (css.empty()) GTEST_SKIP() << "foundation-emails is installed by scripts/setup";
    std::size_t templates = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/.templates")) {
        if (entry.path().extension() != ".html") continue;
        ++templates;
        std::string html = read_file(entry.path().string());
        const std::size_t link = html.find("<link rel=\"stylesheet\"");
        ASSERT_NE(link, std::string::npos) << entry.path();
        html.replace(link, html.find('>', link) + 1 - link, "<style>" + css + "</style>");
        const InlineResult r = apply_document_styles(html, true);
        const std::string name = entry.path().filename().string();
        std::string without_comments = r.html;  // the templates say "<!-- <style> -->"
        for (std::size_t c = without_comments.find("<!--"); c != std::string::npos;
             c = without_comments.find("<!--", c))
            without_comments.erase(c, without_comments.find("-->", c) + 3 - c);
        EXPECT_EQ(without_comments.find("<style"), std::string::npos) << name;
        EXPECT_EQ(r.html.find(" id="), std::string::npos) << name;
        // Inlined, not the run without index: the framework's table rules land.
        EXPECT_NE(r.html.find("<table style=\"border-spacing:0;border-collapse:collapse;"),
                  std::string::npos)
            << name;
        EXPECT_NE(r.kept_css.find("body.fm-mail a:hover{"), std::string::npos) << name;
        EXPECT_FALSE(r.has_dark_rules) << name;
        EXPECT_LT(r.html.size(), 4 * html.size()) << name;
    }
    EXPECT_EQ(templates, 11u);
}

}  // namespace
}  // namespace fm::mime::stylesheet

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "html/buffer_queue.h"
#include "html/tokenizer.h"
#include "mime/compose.h"
#include "mime/html.h"
#include "mime/parser.h"
#include "mime/tests/html_gate_inputs.h"
#include "url/host.h"

namespace fm::mime::html {
namespace {

using gate_inputs::repeat;

TEST(NormalizeReference, TrimsDecodesAndLowers) {
    struct Case {
        std::string_view in, want;
    };
    constexpr Case cases[] = {
        {" Logo%40X ", "logo@x"},   {"\u00A0a\u3000", "a"},    {"%zz%4", "%zz%4"},
        {"%C3%A9T\u00C9", "\u00E9t\u00C9"}, {"%FF", "\uFFFD"}, {"", ""},
        {"  ", ""},                 {"<A>", "<a>"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_reference(c.in), c.want) << c.in;
}

TEST(ScanStartTag, ReadsTagsAndTheirSource) {
    struct Case {
        std::string_view text;
        std::uint8_t kind;
        std::string_view name;
        bool closing;
        std::optional<std::string_view> src;
    };
    const Case cases[] = {
        {"<IMG SRC=\" CID:Logo%40x \">", 1, "IMG", false, " CID:Logo%40x "},
        {"<img src=a src=b>", 1, "img", false, "a"},
        {"<img data-x='>' src = 'q r' >", 1, "img", false, "q r"},
        {"<img src=\"\xFF\" src=ok>", 1, "img", false, "ok"},  // invalid UTF-8: a later src counts
        {"<img/src=x>", 1, "img", false, "x"},
        {"<img", 2, "", false, std::nullopt},
        {"<img src='x>", 2, "", false, std::nullopt},
        {"</img>", 0, "img", true, std::nullopt},
        {"<imgs src=x>", 0, "imgs", false, "x"},
        {"< img>", 2, "", false, std::nullopt},
        {"<1>", 2, "", false, std::nullopt},
        {"<a =x>", 0, "a", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const StartTagScan s = scan_start_tag(c.text, 0);
        EXPECT_EQ(s.kind, c.kind) << c.text;
        if (s.kind == StartTagScan::kNoTag) continue;
        EXPECT_EQ(s.name, c.name) << c.text;
        EXPECT_EQ(s.closing, c.closing) << c.text;
        EXPECT_EQ(s.src, c.src) << c.text;
        EXPECT_EQ(s.end, c.text.size()) << c.text;
        if (s.src) {
            EXPECT_EQ(c.text.substr(s.src_start, s.src->size()), *s.src) << c.text;
        }
    }
    // A bound ends the text early.
    EXPECT_EQ(scan_start_tag("<b>", 0, 2).kind, StartTagScan::kNoTag);
    EXPECT_EQ(scan_start_tag("x<b>", 1, 4).end, 4u);
}

TEST(FindStartTag, LooksAtTheStartOfADocument) {
    struct Case {
        std::string text;
        std::optional<std::size_t> at;
    };
    const std::string pad(65530, 'a');
    const Case cases[] = {
        {"<BODY>", 0},
        {"x<body/>", 1},
        {"<body\n class=x>", 0},
        {"<bodyx><body >", 7},
        {"<body", std::nullopt},  // no byte follows
        {std::string(65536, 'a') + "<body>", std::nullopt},
        {pad + "<body>", 65530},  // begins inside, ends after the limit
        {pad + "\u00E9\u00E9\u00E9<body>", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_start_tag(c.text, "<body"), c.at) << c.text.size();
    EXPECT_EQ(find_start_tag("<?xml?><!DOCTYPE html>", "<!doctype"), 7u);
}

TEST(InlineCidImages, RewritesKnownImages) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "0123456789";
    const std::string b64 = compose::base64_encode(png);
    const InlinePart parts[] = {
        {"logo@x", "image/png", png},
        {"LOGO@x", "image/png", "other"},  // same key: the first part keeps it
        {" ", "image/png", png},           // empty key: skipped
        {"doc", "application/pdf", "%PDF-1.4"},
        {"gif", "application/octet-stream", "GIF89a...."},
    };
    struct Case {
        std::string_view html;
        std::string want;  // empty: unchanged
    };
    const Case cases[] = {
        {"<IMG SRC=\" CID:Logo%40x \">", "<IMG SRC=\"data:image/png;base64," + b64 + "\">"},
        {"<img src='cid:logo&#64;x'><img src=cid:LOGO@X>",
         "<img src='cid:logo&#64;x'><img src=data:image/png;base64," + b64 + ">"},
        {"<p>a</p><img alt=x src=\"&#99;id:logo@x\">", ""},  // only the five entities decode
        {"<img src=\"cid&#58;logo@x\">", ""},
        {"<img src=\"cid:a\">", ""},
        {"<a href=\"cid:logo@x\">x</a>", ""},
        {"<img src=\"cid:doc\">", ""},  // no image type
        {"<img src=\"cid:gif\">", "<img src=\"data:image/gif;base64," + compose::base64_encode("GIF89a....") + "\">"},
        {"<img src=\"cid:\">", ""},
        {"<img src=\"cid:logo@x\"", ""},  // no ">"
        {"<!-- <img src=\"cid:logo@x\"> -->", "<!-- <img src=\"data:image/png;base64," + b64 + "\"> -->"},
    };
    for (const auto& c : cases) {
        const MaybeRewritten r = inline_cid_images(c.html, parts);
        if (c.want.empty()) {
            EXPECT_FALSE(r.changed()) << c.html;
            EXPECT_EQ(r.view().data(), c.html.data()) << c.html;  // the input itself
        } else {
            EXPECT_EQ(r.view(), c.want) << c.html;
        }
    }
    EXPECT_FALSE(inline_cid_images("<img src=\"cid:logo@x\">", {}).changed());
    EXPECT_FALSE(inline_cid_images("cid", parts).changed());
}

TEST(InlineCidImages, KeepsToTheBudget) {
    const std::string big = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(10 << 20, 'x');
    const InlinePart parts[] = {{"big", "image/png", big}};
    const MaybeRewritten r = inline_cid_images("<img src=cid:big><img src=cid:big>", parts);
    ASSERT_TRUE(r.changed());
    EXPECT_TRUE(r.view().starts_with("<img src=data:image/png;base64,"));
    EXPECT_TRUE(r.view().ends_with("><img src=cid:big>"));  // a second 10 MiB would pass 16 MiB

    std::string many;
    for (int i = 0; i < 1000; ++i) many += "<img src=\"cid:p" + std::to_string(i) + "\">";
    std::vector<std::string> ids;
    for (int i = 0; i < 1000; ++i) ids.push_back("P" + std::to_string(i));
    std::vector<InlinePart> small;
    for (const auto& id : ids) small.push_back({id, "image/gif", "GIF89a"});
    const MaybeRewritten m = inline_cid_images(many, small);
    EXPECT_EQ(m.view().find("cid:"), std::string_view::npos);
}

TEST(InlineCidImages, TagsThatNeverEndAreReadOnce) {
    const std::string gif = "GIF89a....";
    const InlinePart parts[] = {{"y", "image/gif", gif}};
    const std::string image = "<img src=cid:y>";
    const std::string data = "data:image/gif;base64," + compose::base64_encode(gif);
    // What a scan from every "<" finds, without anything remembered between
    // scans: the images the rewrite must change.
    const auto expected = [&](const std::string& html) {
        std::string out;
        std::size_t copied = 0;
        for (std::size_t p = 0; p < html.size();) {
            const std::size_t at = html.find('<', p);
            if (at == std::string::npos) break;
            const StartTagScan tag = scan_start_tag(html, at);
            if (tag.kind == StartTagScan::kNoTag) {
                p = at + 1;
                continue;
            }
            p = tag.end;
            if (tag.kind != StartTagScan::kImgStartTag || tag.src != "cid:y") continue;
            out += html.substr(copied, tag.src_start - copied) + data;
            copied = tag.src_start + tag.src->size();
        }
        return out + html.substr(copied);
    };
    const std::string units[] = {"<a b", "<a ", "<a<", "<a b='", "<a b=\"x\" c", "<a b=' c='"};
    for (const auto& unit : units) {
        // Small: the same result as scanning afresh from every "<".
        std::string run;
        while (run.size() < 4096) run += unit;
        const std::string html = image + run + " <a b='x " + image + run;
        EXPECT_EQ(inline_cid_images(html, parts).view(), expected(html)) << unit;
        // Large: scanning afresh would take hours here.
        while (run.size() < (1u << 20)) run += unit;
        const MaybeRewritten r = inline_cid_images(image + run, parts);
        EXPECT_TRUE(r.view().starts_with("<img src=" + data + ">")) << unit;
    }
    std::string names = "<a";
    for (int i = 0; i < 100000; ++i) names += "<a";
    const std::string tail = names + std::string(1 << 20, ' ');
    EXPECT_EQ(inline_cid_images(image + tail, parts).view(), "<img src=" + data + ">" + tail);
}

TEST(InlineCidImages, RealMessages) {
    const std::filesystem::path dir = std::filesystem::path(FM_MIME_CORPUS).parent_path() / "cid_corpus";
    struct Expect {
        const char* file;
        std::vector<std::string> keys;
        std::size_t data_images;
        bool missing_kept;
    };
    const Expect expects[] = {
        {"related_encoded_ids.eml", {"logo@shop.example", "banner.2026@shop.example", "missing@shop.example"}, 2, true},
        {"alternative_nested_related.eml", {"foto-1"}, 1, false},
    };
    for (const auto& e : expects) {
        const std::string raw = gate_inputs::read_file(dir / e.file);
        const auto msg = parse(raw);
        ASSERT_TRUE(msg) << e.file;
        ASSERT_EQ(msg->html_body().size(), 1u) << e.file;
        const std::string html = msg->decoded_text(msg->parts()[msg->html_body()[0]]);
        EXPECT_EQ(cid_references(html), e.keys) << e.file;
        std::vector<std::string> data;
        std::vector<InlinePart> parts;
        for (const auto& part : msg->parts()) {
            if (!part.content_id) continue;
            data.push_back(msg->decoded_bytes(part));
        }
        std::size_t k = 0;
        for (const auto& part : msg->parts()) {
            if (!part.content_id) continue;
            parts.push_back({text::trim_angle_brackets(*part.content_id), part.media_type, data[k++]});
        }
        const MaybeRewritten r = inline_cid_images(html, parts);
        std::size_t images = 0;
        for (std::size_t p = 0; (p = r.view().find("data:image/", p)) != std::string_view::npos; ++p) ++images;
        EXPECT_EQ(images, e.data_images) << e.file;
        EXPECT_EQ(r.view().find("cid:missing@shop.example") != std::string_view::npos, e.missing_kept) << e.file;
        if (e.missing_kept) {  // a link to a part is not an image
            EXPECT_NE(r.view().find("href=\"cid:logo@shop.example\""), std::string_view::npos);
        }
    }
}

TEST(DecodeEntities, DecodesOneLevelOfFiveEntities) {
    struct Case {
        std::string_view in, want;
    };
    constexpr Case cases[] = {
        {"a &amp;amp; b", "a &amp; b"},
        {"&quot;&lt;&gt;&nbsp;&amp;", "\"<>\u00A0&"},
        {"&copy; &#65; &AMP;", "&copy; &#65; &AMP;"},
        {"a long text without any reference at all", "a long text without any reference at all"},
        {"&amp;lt;", "&lt;"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_entities(c.in).view(), c.want) << c.in;
    const std::string_view plain = "no references here, long enough";
    EXPECT_EQ(decode_entities(plain).view().data(), plain.data());
    EXPECT_FALSE(decode_entities("short").changed());
}

TEST(ExtractBodyStyle, ReadsTheBodyTag) {
    struct Case {
        std::string html;
        std::string_view style_text;
        std::optional<std::string> want;
    };
    const std::string pad(65536 - 10, 'x');
    const Case cases[] = {
        {"<body bgcolor=\"#fff\" text=\"#333\" style=\"margin:0\">", "",
         "background-color:#fff;color:#333;margin:0"},
        {"<body style=\"display:none;height:100%\">", "", std::nullopt},
        {"<html><body>", "", std::nullopt},
        {"<p>no body</p>", "color:red", "color:red"},
        {"<body style=\"color:blue\">", "color:red", "color:red;color:blue"},
        {"<script>\"<body style='color:red'>\"</script><body style=\"color:blue\">", "", "color:blue"},
        {"<!-- <body style='color:red'> --><body style=\"color:blue\">", "", "color:blue"},
        // In SVG a style element is no raw text, and body breaks out of it.
        {"<svg><style><body style='color:red'></style></svg>", "", "color:red"},
        // The real body starts exactly at the window's end: it is not taken.
        {"<!--<body>-->" + std::string(65536 - 13, 'x') + "<body style=\"color:red\">", "", std::nullopt},
        {"<body style=\"color:green\"><body style=\"color:red\">", "", "color:green"},
        {pad + "<body style=\"color:red\">", "", "color:red"},  // straddles the window
        {std::string(65536, 'x') + "<body style=\"color:red\">", "", std::nullopt},
        {pad + "<p>" + std::string(10000, 'y') + "<body style=\"color:red\">", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_body_style(c.html, c.style_text), c.want) << c.html.substr(0, 60);
}

TEST(DocumentMode, FollowsTheDoctype) {
    struct Case {
        std::string_view html;
        std::uint8_t mode;
    };
    constexpr Case cases[] = {
        {"<p>x", kQuirks},
        {"<html><!DOCTYPE html>", kQuirks},
        {"<?xml version=\"1.0\"?><!-- x --><!DOCTYPE html>", kNoQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", kQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"x\">", kLimitedQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">",
         kLimitedQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">",
         kNoQuirks},
        {"<!DOCTYPE HTML>", kNoQuirks},
        {"<!doctype html", kQuirks},  // the token ends in the name: force-quirks
        {"<!DOCTYPE>", kQuirks},
        {"<!DOCTYPE svg>", kQuirks},
        {"\xEF\xBB\xBF<!DOCTYPE html>", kNoQuirks},
        {"<!DOCTYPE html PUBLIC \"-//W3O//DTD W3 HTML 3.0//EN//\">", kQuirks},
    };
    for (const auto& c : cases) EXPECT_EQ(document_mode(c.html), c.mode) << c.html;
}

TEST(DocumentMode, FoundationTemplatesAreNoQuirks) {
    for (const auto& in : gate_inputs::real_html(FM_MIME_CORPUS, FM_FOUNDATION_EMAILS)) {
        if (!in.name.ends_with(".html")) continue;
        EXPECT_EQ(document_mode(in.html), kNoQuirks) << in.name;
        EXPECT_EQ(extract_body_style(in.html, ""), std::nullopt) << in.name;
    }
}

TEST(LinkRecord, DescribesTargets) {
    struct Case {
        std::string_view in;
        std::string_view target, scheme;
        std::optional<std::string_view> host, mail_domain;
    };
    constexpr Case cases[] = {
        {"  https://Example.TEST/a  ", "https://Example.TEST/a", "https", "example.test", std::nullopt},
        {"MAILTO:a%40b@Example.TEST?subject=hi", "MAILTO:a%40b@Example.TEST?subject=hi", "mailto",
         std::nullopt, "example.test"},
        {"mailto:a%40b@Example.TEST?subject=x", "mailto:a%40b@Example.TEST?subject=x", "mailto",
         std::nullopt, "example.test"},
        {"mailto:x@one.test,y@two.test", "mailto:x@one.test,y@two.test", "mailto", std::nullopt, "one.test"},
        {"mailto:jane", "mailto:jane", "mailto", std::nullopt, std::nullopt},
        {"mailto:a@>", "mailto:a@>", "mailto", std::nullopt, std::nullopt},
        {"mailto:<a@B.test>", "mailto:<a@B.test>", "mailto", std::nullopt, "b.test"},
        {"www.example.test", "www.example.test", "", std::nullopt, std::nullopt},
        {"javascript:alert(1)", "javascript:alert(1)", "javascript", std::nullopt, std::nullopt},
        {"http://xn--mnchen-3ya.test/", "http://xn--mnchen-3ya.test/", "http", "xn--mnchen-3ya.test", std::nullopt},
        {"http://münchen.test/", "http://münchen.test/", "http", "xn--mnchen-3ya.test", std::nullopt},
        {"http://[::1]/", "http://[::1]/", "http", "[::1]", std::nullopt},
        {"Weird: text", "Weird: text", "weird", std::nullopt, std::nullopt},
        {"http://a b/", "http://a b/", "http", std::nullopt, std::nullopt},  // no parse: the candidate
        {":x", ":x", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const LinkRecord r = link_record(c.in);
        EXPECT_EQ(r.target, c.target) << c.in;
        EXPECT_EQ(r.scheme, c.scheme) << c.in;
        EXPECT_EQ(r.host, c.host) << c.in;
        EXPECT_EQ(r.mail_domain, c.mail_domain) << c.in;
        EXPECT_EQ(r.text, "") << c.in;
    }
}

// The URL module's oracle rows (whatwg-url, with ICU 72's answers where
// they differ): link records take scheme and host from the parser, and the
// remote test tells the host kinds apart.
TEST(LinkRecord, AgreesWithTheUrlOracle) {
    const std::filesystem::path oracle =
        std::filesystem::path(FM_MIME_CORPUS) / "../../../url/tests/oracle/url_oracle.json";
    const auto doc = nlohmann::json::parse(gate_inputs::read_file(oracle));
    std::size_t checked = 0, kinds = 0;
    for (const auto& row : doc["cases"]) {
        if (row.contains("base")) continue;
        const auto& c = row.contains("icu72") ? row["icu72"] : row;
        if (c.contains("failure") || c["scheme"] == "mailto") continue;
        const std::string input = row["input"];
        if (text::trim(input) != input) continue;
        const LinkRecord r = link_record(input);
        EXPECT_EQ(r.scheme, c["scheme"].get<std::string>()) << input;
        if (c["host"].is_null()) {
            EXPECT_FALSE(r.host) << input;
        } else {
            EXPECT_EQ(r.host, text::ascii_lower(c["host"].get<std::string>())) << input;
        }
        ++checked;
        const std::string scheme = c["scheme"];
        if ((scheme != "http" && scheme != "https") || c["username"] != "" || c["password"] != "")
            continue;
        const std::string kind = c["host_kind"];
        const std::string host = c["host"];
        if (kind == "ipv4") {
            EXPECT_EQ(is_remote_http_url(input), is_public_ipv4(url::ipv4_parse(host)->value)) << input;
            ++kinds;
        } else if (kind == "ipv6") {
            const auto v6 = url::ipv6_parse(std::string_view(host).substr(1, host.size() - 2));
            EXPECT_EQ(is_remote_http_url(input), is_public_ipv6(v6->bytes())) << input;
            ++kinds;
        }
    }
    EXPECT_GT(checked, 200u);
    EXPECT_GT(kinds, 30u);
}

TEST(RemoteHttpUrl, TellsPublicHostsApart) {
    struct Case {
        std::string_view url;
        bool remote;
    };
    constexpr Case cases[] = {
        {"http://intranet/x", false},           {"https://intranet/x", true},
        {"https://printer.local/", false},      {"http://LOCALHOST./", false},
        {"http://a.localhost/", false},         {"http://x.home.arpa/", false},
        {"http://corp.internal/", false},       {"http://box.localdomain/", false},
        {"http://user@host.test/", false},      {"http://:pw@host.test/", false},
        {"http://10.1.2.3/", false},            {"http://192.0.0.9/", false},
        {"http://224.0.0.1/", false},           {"http://1.2.3.4/", true},
        {"ftp://example.com/", false},          {"javascript:alert(1)", false},
        {"http://0x7f.1/", false},              {"http://2130706433/", false},
        {"http://%31%32%37.0.0.1/", false},     {"http://4294967295/", false},
        {"http://100.64.0.1/", false},          {"http://100.128.0.1/", true},
        {"http://172.31.255.255/", false},      {"http://172.32.0.0/", true},
        {"http://198.19.0.1/", false},          {"http://198.20.0.1/", true},
        {"http://[::ffff:10.0.0.1]/", false},   {"http://[::ffff:1.2.3.4]/", true},
        {"http://[2002:0a00:0001::]/", false},  {"http://[2002:0102:0304::]/", true},
        {"http://[2001:0:0102:0304::fefd:fcfb]/", true},  // Teredo, client 1.2.3.4
        {"http://[2001:0:0a00:0001::fefd:fcfb]/", false}, // Teredo server 10.0.0.1
        {"http://[2001:0:0102:0304::f5ff:fffe]/", false}, // Teredo client 10.0.0.1
        {"http://[::1]/", false},               {"http://[2400::1]/", true},
        {"http://[2001:DB8::1]/", false},       {"http://münchen.test/", true},
        {"https://[fe80::1]/", false},          {"http://example.com./", true},
        {"not a url", false},                   {"https://./", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_remote_http_url(c.url), c.remote) << c.url;
}

TEST(PublicIpv6, FollowsTheSpecialBlocks) {
    auto v6 = [](std::initializer_list<std::uint16_t> seg) {
        std::array<std::uint8_t, 16> b{};
        std::size_t i = 0;
        for (const auto s : seg) {
            b[i++] = static_cast<std::uint8_t>(s >> 8);
            b[i++] = static_cast<std::uint8_t>(s);
        }
        return b;
    };
    struct Case {
        std::array<std::uint8_t, 16> address;
        bool is_public;
        const char* label;
    };
    const Case cases[] = {
        {v6({0x2400, 0, 0, 0, 0, 0, 0, 1}), true, "2400::1"},
        {v6({0, 0, 0, 0, 0, 0, 0, 1}), false, "::1"},
        {v6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), false, "fe80::1"},
        {v6({0xfc00, 0, 0, 0, 0, 0, 0, 1}), false, "fc00::1"},
        {v6({0xff02, 0, 0, 0, 0, 0, 0, 1}), false, "ff02::1"},
        {v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), false, "2001:db8::1"},
        {v6({0x3fff, 0, 0, 0, 0, 0, 0, 1}), false, "3fff::1"},
        {v6({0x3fff, 0x1000, 0, 0, 0, 0, 0, 1}), true, "3fff:1000::1"},
        {v6({0, 0, 0, 0, 0, 0xffff, 0x0a00, 1}), false, "::ffff:10.0.0.1"},
        {v6({0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}), true, "::ffff:1.2.3.4"},
        {v6({0, 0, 0, 0, 0xffff, 0, 0x0102, 0x0304}), true, "::ffff:0:1.2.3.4"},
        {v6({0x2002, 0x0a00, 0x0001, 0, 0, 0, 0, 0}), false, "2002:a00:1::"},
        {v6({0x64, 0xff9b, 0, 0, 0, 0, 0x0102, 0x0304}), true, "64:ff9b::1.2.3.4"},
        {v6({0x64, 0xff9b, 1, 0, 0, 0, 0x0102, 0x0304}), false, "64:ff9b:1::1.2.3.4"},
        {v6({0x2001, 2, 0, 0, 0, 0, 0, 1}), false, "2001:2::1"},
        {v6({0x2001, 0x20, 0, 0, 0, 0, 0, 1}), false, "2001:20::1"},
        {v6({0x2001, 0x30, 0, 0, 0, 0, 0, 1}), true, "2001:30::1"},
    };
    for (const auto& c : cases) EXPECT_EQ(is_public_ipv6(c.address), c.is_public) << c.label;
}

TEST(AttributeWriting, EscapesPerScalar) {
    struct Case {
        std::string_view value, want;
    };
    constexpr Case cases[] = {
        {"a\"b&c<d", "a&quot;b&amp;c<d"},
        {"\u00A0", "&nbsp;"},
        {"\"\u0301", "&quot;\u0301"},  // a combining mark does not shield the quote
        {"&\u0301", "&amp;\u0301"},
        {"\u00C2\u00A0\u00E9", "\u00C2&nbsp;\u00E9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string out;
        escape_attribute_value(out, c.value);
        EXPECT_EQ(out, c.want) << c.value;
    }
    std::string out = "<a";
    write_attribute(out, "title", "x");
    EXPECT_EQ(out, "<a title=\"x\"");
}

TEST(PrefixScan, KnowsCleanTokenBoundaries) {
    struct Case {
        std::string_view html;
        std::size_t cut;
        bool follows;
    };
    constexpr Case cases[] = {
        {"<div>", 5, true},
        {"<div class=\"a", 13, false},
        {"<!-- x", 6, false},
        {"", 0, true},
        {"text", 4, true},
        {"<body><p>", 6, true},
        {"<script>x", 9, false},  // inside script data "<p>" is text
        {"<div", 4, false},
    };
    for (const auto& c : cases) EXPECT_EQ(start_tag_follows(c.html, c.cut), c.follows) << c.html;
}

TEST(CidReferences, ListsEachKeyOnce) {
    EXPECT_TRUE(cid_references("<img src=\"x.png\">").empty());
    EXPECT_EQ(cid_references("<img src=\"cid:LOGO@x\"><IMG SRC=\" CID:logo%40x\"><img src=\"cid:b\">"),
              (std::vector<std::string>{"logo@x", "b"}));
    EXPECT_TRUE(cid_references("<img src=\"cid:\"><img src=\"ci\"><a href=\"cid:x\">").empty());
    EXPECT_EQ(cid_references("<img alt=a src=cid:a src=cid:b>"), std::vector<std::string>{"a"});
}

// Runs the body tag sink over `html` until the end or its first pause.
BodyTagSink run_body_sink(std::string_view html, bool capture) {
    BodyTagSink sink;
    sink.capture = capture;
    fm::html::Tokenizer tokenizer(sink);
    fm::html::BufferQueue queue;
    queue.push_back(html);
    tokenizer.end(queue);
    return sink;
}

TEST(BodyTagSink, FindsTheBodyTagAsAParserWould) {
    struct Case {
        std::string_view html;
        std::optional<std::string_view> body_class;  // of the body tag found
    };
    constexpr Case cases[] = {
        {"<script><body class=a></script><body class=b>", "b"},
        {"<!-- <body class=a> --><body class=b>", "b"},
        {"<svg><style><body class=a></style>", "a"},  // body breaks out of SVG
        {"<svg><style></style><title><style><body class=a></style></title>", std::nullopt},
        {"<svg><desc><style><body class=a></style></desc></svg><body class=b>", "b"},
        {"<textarea><body class=a></textarea>", std::nullopt},
        {"<math><mi><style><body class=a>", std::nullopt},
        {"<p>no body", std::nullopt},
    };
    for (const auto& c : cases) {
        const BodyTagSink s = run_body_sink(c.html, false);
        if (!c.body_class) {
            EXPECT_FALSE(s.body_tag) << c.html;
            continue;
        }
        ASSERT_TRUE(s.body_tag) << c.html;
        const auto* cls = s.body_tag->find("class");
        ASSERT_NE(cls, nullptr) << c.html;
        EXPECT_EQ(cls->value, *c.body_class) << c.html;
    }
}

TEST(BodyTagSink, TracksForeignContent) {
    struct Case {
        std::string_view html;
        std::vector<std::string> stack;
    };
    const Case cases[] = {
        {"<svg><g><rect>", {"svg", "g", "rect"}},
        {"<svg><g><p>", {}},               // p ends the SVG content
        {"<svg><font>", {"svg", "font"}},  // a plain font stays in SVG
        {"<svg><font size=2>", {}},
        {"<svg><g/><circle>", {"svg", "circle"}},
        {"<svg><g><rect></g>", {"svg"}},
        {"<svg><foreignObject><div>", {"svg", "foreignobject"}},
        {"<math><annotation-xml><svg>", {"math", "annotation-xml", "svg"}},
        {"<math><annotation-xml encoding='TEXT/HTML'><p>", {"math", "annotation-xml"}},
        {"<svg><g></br>", {}},
    };
    for (const auto& c : cases) {
        const BodyTagSink s = run_body_sink(c.html, false);
        std::vector<std::string> names;
        for (const auto& e : s.foreign) names.push_back(e.name);
        EXPECT_EQ(names, c.stack) << c.html;
    }
}

TEST(BodyTagSink, CaptureTakesOnlyALeadingStartTag) {
    const BodyTagSink a = run_body_sink("<p class=x>text", true);
    ASSERT_TRUE(a.first_tag);
    EXPECT_EQ(a.first_tag->name, "p");
    EXPECT_FALSE(run_body_sink("text<p>", true).first_tag);
    EXPECT_FALSE(run_body_sink("</p><b>", true).first_tag);
}

TEST(ForeignEntry, ClassifiesIntegrationPoints) {
    auto tag = [](std::string name, std::string encoding = {}) {
        fm::html::Tag t;
        t.name = std::move(name);
        if (!encoding.empty()) t.attributes.push_back({"encoding", encoding, {}, {}});
        return t;
    };
    EXPECT_EQ(foreign_entry(tag("desc"), false), Integration::Html);
    EXPECT_EQ(foreign_entry(tag("foreignobject"), false), Integration::Html);
    EXPECT_EQ(foreign_entry(tag("mi"), false), Integration::Plain);
    EXPECT_EQ(foreign_entry(tag("mtext"), true), Integration::MathMlText);
    EXPECT_EQ(foreign_entry(tag("annotation-xml", "Application/XHTML+XML"), true), Integration::Html);
    EXPECT_EQ(foreign_entry(tag("annotation-xml", "text/plain"), true), Integration::Annotation);
    EXPECT_EQ(foreign_entry(tag("title"), true), Integration::Plain);
}

}  // namespace
}  // namespace fm::mime::html

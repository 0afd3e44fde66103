// Inputs for the HTML gate's tests and benchmark: real-shaped HTML (the HTML
// bodies of the MIME corpus, the foundation-emails templates and their style
// sheet) and the hostile inputs, generated here so they are reproducible.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mime/parser.h"

namespace fm::mime::gate_inputs {

struct NamedHtml {
    std::string name;
    std::string html;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The HTML bodies of the corpus messages, the 11 built templates of
// foundation-emails 2.5.1 and its style sheet inside a style element.
inline std::vector<NamedHtml> real_html(const std::filesystem::path& corpus,
                                        const std::filesystem::path& foundation) {
    std::vector<NamedHtml> out;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(corpus))
        if (e.path().extension() == ".eml") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        const std::string raw = read_file(f);
        const auto msg = parse(raw);
        if (!msg) continue;
        for (const std::uint32_t i : msg->html_body())
            out.push_back({f.filename().string(), msg->decoded_text(msg->parts()[i])});
    }
    std::vector<std::filesystem::path> templates;
    for (const auto& e : std::filesystem::directory_iterator(foundation / ".templates"))
        if (e.path().extension() == ".html") templates.push_back(e.path());
    std::sort(templates.begin(), templates.end());
    for (const auto& t : templates) out.push_back({t.filename().string(), read_file(t)});
    out.push_back({"foundation-emails.css",
                   "<style>" + read_file(foundation / "dist" / "foundation-emails.css") + "</style>"});
    return out;
}

enum class Expect : std::uint8_t { Tree, Fallback };

struct HostileHtml {
    std::string name;
    std::string html;
    Expect expect;
};

inline constexpr std::size_t kHostileBytes = 2 * 1024 * 1024;

// Repeats `unit` to about `bytes` bytes.
inline std::string fill(std::string_view unit, std::size_t bytes = kHostileBytes - 64) {
    return repeat(unit, bytes / unit.size());
}

inline std::vector<HostileHtml> hostile_html() {
    std::vector<HostileHtml> out;
    out.push_back({"nested div", repeat("<div>", 100000), Expect::Fallback});
    out.push_back({"unclosed b", repeat("<b>", 100000), Expect::Fallback});
    out.push_back({"unclosed font", repeat("<font>", 100000), Expect::Fallback});
    // Each <a> closes the one before through the adoption agency: flat.
    out.push_back({"unclosed a", repeat("<a>", 100000), Expect::Tree});
    out.push_back({"a b a runs", fill("<a><b>"), Expect::Fallback});
    // The adoption agency moves one paragraph per run: linear, and let through.
    out.push_back({"b p /b runs", fill("<b><p></b>"), Expect::Tree});
    std::string clones;
    for (int i = 0; i < 600; ++i) clones += "<p><b id=" + std::to_string(i) + ">x</p>";
    out.push_back({"reconstructed b", clones, Expect::Fallback});
    // 200 b with attributes abort in the nesting check; as a whole input the
    // gate needs a large or tag-heavy document to run it.
    out.push_back({"200 b with attributes", repeat("<b x=1 y=2>", 200) + std::string(4096, ' '),
                   Expect::Fallback});
    out.push_back({"200 b", repeat("<b>", 200) + std::string(4096, ' '), Expect::Tree});
    out.push_back({"foster-parented text", "<table>" + repeat("x<br>", 100000), Expect::Fallback});
    std::string attrs = "<p";
    for (int i = 0; i < 1001; ++i) attrs += " a" + std::to_string(i) + "=1";
    out.push_back({"1001 attributes", attrs + ">x</p>", Expect::Fallback});
    out.push_back({"4 nested svg styles",
                   "<svg>" + repeat("<style>", 4) + "x" + repeat("</style>", 4) + "</svg>",
                   Expect::Tree});
    out.push_back({"5 nested svg styles",
                   "<svg>" + repeat("<style>", 5) + "x" + repeat("</style>", 5) + "</svg>",
                   Expect::Fallback});
    out.push_back({"CDATA end inside a tag", "<svg><![CDATA[ x > <b c=']]>'>" + fill("<p>a</p>", 65536),
                   Expect::Fallback});
    out.push_back({"unterminated comment", "<p>a</p><!--" + fill("<p>b</p>"), Expect::Tree});
    out.push_back({"unterminated quote", "<p title='" + fill("<p>b</p>"), Expect::Tree});
    out.push_back({"unterminated raw text", "<p>a</p><textarea>" + fill("<p>b</p>"), Expect::Tree});
    out.push_back({"plaintext", "<p>a</p><plaintext>" + fill("<p><b>x</b></p>"), Expect::Tree});
    out.push_back({"NUL characters", fill(std::string_view("a\0<p>\0</p>", 10)), Expect::Tree});
    out.push_back({"many flat paragraphs", fill("<p>text &amp; more</p>"), Expect::Tree});
    return out;
}

}  // namespace fm::mime::gate_inputs

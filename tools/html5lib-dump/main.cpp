// Reads HTML on stdin, parses it as a document (or, with --fragment CONTEXT,
// as a fragment in that context: "div", "svg path", "math mi") with scripting
// off, and prints the tree in the html5lib tree-construction test format.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "html/parser.h"
#include "html/serializer.h"

namespace {

constexpr std::string_view kUsage = "usage: html5lib-dump [--fragment CONTEXT] < input.html\n";

}  // namespace

int main(int argc, char** argv) {
    std::string context;
    bool fragment = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--fragment" && i + 1 < argc) {
            fragment = true;
            context = argv[++i];
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (fragment) {
        const fm::html::Dom dom = fm::html::parse_fragment(context, input);
        std::cout << fm::html::html5lib_tree(dom, fm::html::fragment_root(dom));
    } else {
        const fm::html::Dom dom = fm::html::parse_document(input);
        std::cout << fm::html::html5lib_tree(dom, dom.root());
    }
    return 0;
}

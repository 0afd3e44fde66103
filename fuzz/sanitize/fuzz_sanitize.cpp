// Cleans arbitrary bytes with the message HTML cleaner, in the variant the
// first byte picks, and checks the output as the message view will parse
// it: only allowed elements and attributes, every href and src one the
// filter keeps, no comment, a rel on every link.
//
// Cleaning the output again gives the same text for real mail (the tests
// check the foundation-emails templates and the message corpus), but not for
// every input: the second parse reads some output differently, always within
// the lists. The cases fuzzing found (with FM_FUZZ_IDEMPOTENT=1):
// - a leading U+FEFF of the output, and one newline right after a pre start
//   tag, are dropped by every parse (the fragment serializer writes no
//   protective newline); the check below allows for both;
// - an element that the parser nests inside one of its own kind, or inside an
//   element it would otherwise close, only behind an element the cleaner
//   unwraps: a in a behind marquee ("<a><marquee><a>x"), p in p or li in li
//   behind button ("<p><button><p>x"), a heading in a heading behind button,
//   dd, dt and formatting elements likewise. Without the unwrapped element
//   between, the second parse closes the outer one first (and the adoption
//   agency clones an a or a formatting element with its already cleaned
//   attributes), so the text changes while every element and attribute
//   stays on the lists.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mime/sanitizer.h"
#include "mime/tests/sanitized_output.h"

namespace {

// The output as a second parse reads it back: a leading U+FEFF and one
// newline right after a pre start tag are dropped.
std::string as_read_again(std::string_view html) {
    if (html.starts_with("\xEF\xBB\xBF")) html.remove_prefix(3);
    std::string out;
    std::size_t i = 0;
    while (i < html.size()) {
        const std::size_t tag = html.find("<pre", i);
        if (tag == std::string_view::npos) break;
        std::size_t end = html.find('>', tag);
        if (end == std::string_view::npos) break;
        ++end;
        out.append(html.substr(i, end - i));
        i = end;
        if (i < html.size() && html[i] == '\n') ++i;
    }
    out.append(html.substr(i));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool message_mode = data[0] & 1;
    const bool style_sheets = data[0] & 2;
    const std::string_view html(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto& sanitizer = fm::mime::html::sanitizer(message_mode, style_sheets);
    const std::string out = sanitizer.clean_fragment(html);
    if (const auto fault = fm::mime::testing::sanitized_output_fault(sanitizer, out)) {
        std::fprintf(stderr, "fault: %s\noutput: %s\n", fault->c_str(), out.c_str());
        std::abort();
    }
    // FM_FUZZ_IDEMPOTENT=1 also stops at output that a second cleaning
    // changes, to look for further cases of the list above.
    static const bool idempotent = std::getenv("FM_FUZZ_IDEMPOTENT") != nullptr;
    if (idempotent) {
        const std::string again = sanitizer.clean_fragment(out);
        if (again != out && again != as_read_again(out)) {
            std::fprintf(stderr, "changed by a second cleaning:\n%s\n%s\n", out.c_str(),
                         again.c_str());
            std::abort();
        }
    }
    return 0;
}

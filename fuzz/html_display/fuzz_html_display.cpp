// The whole conversion on arbitrary markup, made valid UTF-8 first as
// message text is, through both entry points: the display document must pass
// the safety checks of core/mime/tests/display_output.h (the cleaner's
// elements plus span, listed attributes plus the writer's own, safe links,
// nothing loading from the network with remote loading off, a scoped kept
// sheet without "<"), and every cid: span must cover "cid:" + its id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "base/utf8.h"
#include "mime/display.h"
#include "mime/tests/display_output.h"

namespace {

// Invalid bytes become U+FFFD.
std::string valid_utf8(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t c = data[i];
        std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                   : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool ok = n != 0 && i + n <= size;
        for (std::size_t k = 1; ok && k < n; ++k) ok = (data[i + k] & 0xC0) == 0x80;
        if (ok && n == 3) ok = !(c == 0xE0 && data[i + 1] < 0xA0) && !(c == 0xED && data[i + 1] > 0x9F);
        if (ok && n == 4) ok = !(c == 0xF0 && data[i + 1] < 0x90) && !(c == 0xF4 && data[i + 1] > 0x8F);
        if (!ok) {
            fm::text::append_utf8(out, 0xFFFD);
            ++i;
            continue;
        }
        out.append(reinterpret_cast<const char*>(data + i), n);
        i += n;
    }
    return out;
}

void check(const fm::mime::scan::HtmlConversion& r, bool message_mode, bool load_remote) {
    if (const auto fault = fm::mime::testing::display_output_fault(r, message_mode, load_remote)) {
        std::fprintf(stderr, "fault: %s\n", fault->c_str());
        std::abort();
    }
    for (const auto& c : r.cid_refs)
        if (c.end > r.html.size() || c.start > c.end || r.html.compare(c.start, c.end - c.start, "cid:" + c.text) != 0)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string html = valid_utf8(data, size);
    check(fm::mime::scan::convert_html_for_display(html, 0, 1), false, false);
    check(fm::mime::scan::convert_html_for_message(html, 0, 1), true, false);
    return 0;
}

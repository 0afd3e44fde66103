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

#include "mime/display.h"
#include "mime/tests/display_output.h"

#include "../valid_utf8.h"

namespace {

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
    const std::string html = fm::fuzz::valid_utf8(data, size);
    check(fm::mime::scan::convert_html_for_display(html, 0, 1), false, false);
    check(fm::mime::scan::convert_html_for_message(html, 0, 1), true, false);
    return 0;
}

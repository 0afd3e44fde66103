// The HTML gate on arbitrary markup, made valid UTF-8 first as message text
// is: the pre-scan, the nesting check and the text fallback must finish on
// any input, and the fallback text must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "encoding/encoding.h"
#include "mime/depth.h"
#include "mime/scan.h"

#include "../valid_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string html = fm::fuzz::valid_utf8(data, size);
    const auto pre = fm::mime::scan::prescan(html);
    (void)pre;
    (void)fm::mime::depth::check_html(html);
    (void)fm::mime::scan::gate_html(html);
    const std::string text = fm::mime::scan::render_fallback_text(html);
    if (!fm::encoding::is_valid_utf8(text)) std::abort();
    return 0;
}

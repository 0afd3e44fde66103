// The HTML gate on arbitrary markup, made valid UTF-8 first as message text
// is: the pre-scan, the nesting check and the text fallback must finish on
// any input, and the fallback text must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/utf8.h"
#include "encoding/encoding.h"
#include "mime/depth.h"
#include "mime/scan.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string html = valid_utf8(data, size);
    const auto pre = fm::mime::scan::prescan(html);
    (void)pre;
    (void)fm::mime::depth::check_html(html);
    (void)fm::mime::scan::gate_html(html);
    const std::string text = fm::mime::scan::render_fallback_text(html);
    if (!fm::encoding::is_valid_utf8(text)) std::abort();
    return 0;
}

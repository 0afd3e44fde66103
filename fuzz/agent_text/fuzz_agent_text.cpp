// Hostile mail text through every routine that prepares text for agents:
// strip, reveal, reveal in place, the injection scan and link rendering.
// Besides not crashing, stripped and revealed text must hold no character
// that is still hidden in its context.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/utf8.h>

#include "ffi/agent/injection.h"
#include "ffi/agent/links.h"
#include "ffi/agent/sanitize.h"

namespace sanitize = fm::ffi::agent::sanitize;
namespace links = fm::ffi::agent::links;

namespace {

std::vector<char32_t> decode(std::string_view text) {
    std::vector<char32_t> out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(text.size());
    while (i < n) {
        // A window of at most 4 bytes, as the library decodes.
        const std::int32_t window = std::min<std::int32_t>(4, n - i);
        std::int32_t j = 0;
        UChar32 c;
        U8_NEXT(s + i, j, window, c);
        i += j;
        out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    char buffer[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), n, 4, static_cast<UChar32>(c), error);
    if (error) std::abort();  // only decoded scalar values come here
    out.append(buffer, static_cast<std::size_t>(n));
}

// Strip written the plain way, over the decoded list with hidden_at: the
// library's one-pass walk must agree with it.
sanitize::Stripped reference_strip(std::string_view text) {
    const std::vector<char32_t> chars = decode(text);
    bool special = false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        special |= sanitize::is_line_break(chars[i]) || sanitize::hidden_at(chars, i);
    }
    if (!special) return {std::string(text), 0};
    sanitize::Stripped out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        if (sanitize::is_line_break(c)) {
            out.text += '\n';
            out.removed += sanitize::is_hidden_char(c) ? 1 : 0;
        } else if (sanitize::hidden_at(chars, i)) {
            ++out.removed;
        } else {
            append_utf8(out.text, c);
        }
    }
    return out;
}

void expect_nothing_hidden(std::string_view text) {
    const std::vector<char32_t> chars = decode(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (sanitize::hidden_at(chars, i)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const sanitize::Stripped stripped = sanitize::strip_hidden_chars(input);
    expect_nothing_hidden(stripped.text);
    const sanitize::Stripped reference = sanitize::Stripped(reference_strip(input));
    if (reference.text != stripped.text || reference.removed != stripped.removed) std::abort();
    // Only an ill-formed byte can grow: into U+FFFD, three bytes.
    if (stripped.text.size() > 3 * input.size()) std::abort();

    const sanitize::Revealed revealed = sanitize::reveal_hidden_chars(input);
    expect_nothing_hidden(revealed.text);
    if (!revealed.found && revealed.text != input) std::abort();

    std::string in_place(input);
    const bool changed = sanitize::reveal_in_place(in_place);
    if (changed == (in_place == input)) std::abort();
    expect_nothing_hidden(in_place);

    (void)fm::ffi::agent::injection::scan_text(stripped.text);
    (void)fm::ffi::agent::injection::scan_text(input);

    static const fm::url::Url base = *fm::url::parse("https://example.com/dir/page?q");
    for (const fm::url::Url* b : {static_cast<const fm::url::Url*>(nullptr), &base}) {
        for (const auto mark : {links::MarkRelative::No, links::MarkRelative::Yes}) {
            (void)links::render_link(input, b, mark);
        }
    }
    return 0;
}

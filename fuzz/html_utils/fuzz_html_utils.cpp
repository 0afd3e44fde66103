// The shared HTML utilities on arbitrary bytes: cid: images inlined from a
// few fixed parts, the body style, the document mode, cid references, a clean
// cut test, and link records and the remote test for each line of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mime/html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fm::mime::html;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    static const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    const InlinePart parts[] = {{"a", "image/png", png}, {"logo@x", "image/gif", "GIF89a"},
                                {"%41", "application/octet-stream", png}};
    const MaybeRewritten r = inline_cid_images(in, parts);
    if (!r.changed() && r.view().data() != in.data()) std::abort();
    (void)extract_body_style(in, "color:red");
    (void)document_mode(in);
    (void)cid_references(in);
    std::size_t cut = size / 2;
    while (cut > 0 && (static_cast<unsigned char>(in[cut]) & 0xC0) == 0x80) --cut;
    (void)start_tag_follows(in, cut);
    std::size_t lines = 0;
    for (std::size_t p = 0; p <= size && lines < 64; ++lines) {
        const std::size_t nl = in.find('\n', p);
        const std::string_view line = in.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p);
        const LinkRecord record = link_record(line);
        if (record.target.size() > line.size()) std::abort();
        (void)is_remote_http_url(line);
        if (nl == std::string_view::npos) break;
        p = nl + 1;
    }
    return 0;
}

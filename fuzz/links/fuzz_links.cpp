// Agent link rendering over hostile link targets and link texts, with and
// without a base: nothing may crash, and a mailto rendering always carries
// both of its address lists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ffi/agent/links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace links = fm::ffi::agent::links;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    static const fm::url::Url base = *fm::url::parse("https://example.com/dir/page?q");
    for (const fm::url::Url* b : {static_cast<const fm::url::Url*>(nullptr), &base}) {
        const links::RenderedLink link = links::render_link(input, b, links::MarkRelative::Yes);
        if (link.mailto_addresses.has_value() != link.mailto_query_addresses.has_value())
            std::abort();
        if (link.mailto_addresses && link.host) std::abort();
        (void)links::parse_web_url(input, b);
    }
    (void)links::link_text_host(input);
    (void)links::address_list(input);
    (void)links::normalize_host(input);
    return 0;
}

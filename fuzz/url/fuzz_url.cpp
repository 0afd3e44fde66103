// Parses the input alone and against a few bases, and checks that every
// serialization parses again to itself: a URL we show or store must read
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

void check_stable(const fm::url::Url& url) {
    const std::string href = url.href();
    auto again = fm::url::parse(href);
    if (!again || again->href() != href || !(*again == url)) std::abort();
    (void)url.host_text();
    (void)url.serialize(fm::url::Url::ExcludeFragment::Yes);
}

const fm::url::Url& base_at(std::size_t i) {
    static const fm::url::Url bases[] = {
        *fm::url::parse("https://user:pw@example.com:8443/a/b/c?q#f"),
        *fm::url::parse("file:///C:/dir/file"),
        *fm::url::parse("foo://host/a/b"),
        *fm::url::parse("mailto:someone"),
        *fm::url::parse("web+demo:/.//p/q"),
    };
    return bases[i % std::size(bases)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto url = fm::url::parse(input)) check_stable(*url);
    const fm::url::Url& base = base_at(size == 0 ? 0 : data[0]);
    if (auto url = fm::url::parse(input, &base)) check_stable(*url);
    if (auto host = fm::url::host_parse(input, fm::url::IsOpaque::No)) {
        (void)fm::url::serialize_host(*host);
    }
    return 0;
}

// Decodes hostile bytes with every decoder: the first input byte picks the
// encoding and a split point. Checks that the output is valid UTF-8 within
// the documented bound, that feeding the input in two pieces changes
// nothing, and that the UTF-8 validator agrees with the UTF-8 decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "encoding/encoding.h"

using fm::encoding::Encoding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto encoding = static_cast<Encoding>(data[0] % fm::encoding::kEncodingCount);
    const std::size_t split_seed = data[1];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    const std::string whole = fm::encoding::decode(encoding, bytes);
    if (!fm::encoding::is_valid_utf8(whole)) std::abort();
    if (whole.size() > 3 * bytes.size() + 3) std::abort();

    const std::size_t split = bytes.empty() ? 0 : split_seed % (bytes.size() + 1);
    fm::encoding::Decoder decoder(encoding);
    std::string pieces;
    decoder.decode(bytes.substr(0, split), pieces, false);
    decoder.decode(bytes.substr(split), pieces, true);
    if (pieces != whole) std::abort();

    if (fm::encoding::is_valid_utf8(bytes) !=
        (fm::encoding::decode(Encoding::Utf8, bytes) == bytes))
        std::abort();
    (void)fm::encoding::decode_with_bom_sniff(encoding, bytes);
    (void)fm::encoding::encoding_for_label(bytes);
    return 0;
}

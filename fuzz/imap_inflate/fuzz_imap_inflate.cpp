// Hostile bytes after COMPRESS=DEFLATE: whatever a server sends, inflating it
// into the input buffer ends in data or a coded error, never a crash or an
// unbounded buffer. The first byte picks the size of the reads the bytes
// arrive in.
#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <span>

#include "imap/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t step = std::size_t(data[0]) * 64 + 1;
    asio::io_context io;
    fm::imap::transport::Transport t(fm::imap::transport::Stream(fm::imap::transport::Tcp(io)),
                                     fm::imap::transport::kDefaultFrameCap);
    if (!t.start_compression()) return 0;
    std::span<const char> rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!rest.empty()) {
        std::size_t n = std::min(step, rest.size());
        if (!t.inflate_into_buffer(rest.first(n))) break;
        rest = rest.subspan(n);
    }
    return 0;
}

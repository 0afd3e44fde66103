// Hostile bytes after COMPRESS=DEFLATE: whatever a server sends, inflating it
// into the input buffer ends in data or a coded error, never a crash. The
// first byte picks the size of the reads the bytes arrive in. After every
// read the buffer is drained and compacted as the response reader does, so
// it stays bounded however much comes in, and two oracles hold:
// - one read adds at most 1032 bytes per compressed byte (the DEFLATE limit:
//   258 bytes for a 2-bit match), counting the few bytes of bits the
//   inflater may still hold from the read before;
// - the drained bytes are exactly what zlib alone inflates from the same
//   reads, and both stop at the same read.
#include <asio/io_context.hpp>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "imap/transport.h"
#include "imap/transport_internal.h"

namespace {

namespace tr = fm::imap::transport;

constexpr std::size_t kMaxRatio = 1032;
// zlib keeps at most a 64-bit word of unread bits between calls.
constexpr std::size_t kHeldBytes = 8;

// Plain zlib over the same reads: true while the stream is good, with the
// output of this read appended to `out`.
class Reference {
  public:
    Reference() {
        std::memset(&z_, 0, sizeof z_);
        if (inflateInit2(&z_, -15) != Z_OK) std::abort();
    }
    ~Reference() { inflateEnd(&z_); }

    bool feed(std::span<const char> in, std::string& out) {
        if (ended_) return true;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        char chunk[65536];
        while (true) {
            z_.next_out = reinterpret_cast<Bytef*>(chunk);
            z_.avail_out = sizeof chunk;
            const int rc = inflate(&z_, Z_SYNC_FLUSH);
            out.append(chunk, sizeof chunk - z_.avail_out);
            if (rc == Z_STREAM_END) {
                ended_ = true;
                return true;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
            if (z_.avail_in == 0 && z_.avail_out != 0) return true;
            if (rc == Z_BUF_ERROR) return false;
        }
    }

  private:
    z_stream z_;
    bool ended_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t step = std::size_t(data[0]) * 64 + 1;
    static asio::io_context io;
    tr::Io t(tr::Stream(tr::Tcp(io)), tr::kDefaultFrameCap);
    t.inflater = std::make_unique<tr::Inflater>();
    if (!t.inflater->ok()) return 0;
    Reference reference;

    std::span<const char> rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!rest.empty()) {
        const std::size_t n = std::min(step, rest.size());
        const std::size_t before = t.length;
        const bool ok = t.inflate_into_buffer(rest.first(n)).has_value();
        const std::size_t produced = t.length - before;
        if (produced > kMaxRatio * (n + kHeldBytes)) std::abort();
        if (t.length > t.buffer.size()) std::abort();

        std::string expected;
        const bool reference_ok = reference.feed(rest.first(n), expected);
        if (ok != reference_ok) std::abort();
        if (ok && std::string_view(t.buffer.data() + t.consumed, t.length - t.consumed) != expected)
            std::abort();
        if (!ok) break;

        // Drained as the response reader consumes whole responses.
        t.consumed = t.length;
        t.compact();
        if (t.length != 0 || t.consumed != 0) std::abort();
        rest = rest.subspan(n);
    }
    return 0;
}

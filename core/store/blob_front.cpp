#include "store/blob_front.h"

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "store/sqlite.h"

namespace fm::store::blob {
namespace {

struct DctxDeleter {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Where the compressed bytes come from: memory, or a range of a pack file.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to `out.size()` bytes; 0 at the end of the input.
    virtual Expected<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
    Expected<std::size_t> read(std::span<std::uint8_t> out) override {
        const std::size_t n = std::min(out.size(), rest_.size());
        std::memcpy(out.data(), rest_.data(), n);
        rest_ = rest_.subspan(n);
        return n;
    }

  private:
    std::span<const std::uint8_t> rest_;
};

class PackRangeSource final : public ByteSource {
  public:
    PackRangeSource(const PackHandle& pack, std::uint64_t offset, std::uint64_t end)
        : fd_(pack.fd()), pos_(offset), end_(std::max(offset, end)) {}
    Expected<std::size_t> read(std::span<std::uint8_t> out) override {
        const std::uint64_t left = end_ - pos_;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left));
        if (want == 0) return std::size_t{0};
        while (true) {
            const ssize_t n = ::pread(fd_, out.data(), want, static_cast<off_t>(pos_));
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(io_error(std::strerror(errno)));
            }
            pos_ += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
    }

  private:
    int fd_;
    std::uint64_t pos_;
    std::uint64_t end_;
};

constexpr std::size_t kInputChunk = 16'384;

// A streaming zstd decoder over a source: read() gives decompressed bytes,
// 0 once the frame has ended, and fails when the input ends inside it.
class FrameReader {
  public:
    explicit FrameReader(ByteSource& source) : source_(source) {}

    Expected<void> init() {
        // One decoder context per thread, reset for each frame: creating one
        // costs more than decoding a header block (it is larger than the
        // allocator's mmap threshold, so each one is a fresh mapping).
        thread_local std::unique_ptr<ZSTD_DCtx, DctxDeleter> t_dctx(ZSTD_createDCtx());
        dctx_ = t_dctx.get();
        if (dctx_ == nullptr) return fail(io_error("Allocation error : not enough memory"));
        std::size_t rc = ZSTD_DCtx_reset(dctx_, ZSTD_reset_session_and_parameters);
        // The frame's own window may not make us reserve more than this.
        if (!ZSTD_isError(rc)) rc = ZSTD_DCtx_setParameter(dctx_, ZSTD_d_windowLogMax, 27);
        if (ZSTD_isError(rc)) return fail(io_error(ZSTD_getErrorName(rc)));
        // Input is read 16 KiB at a time: a header block usually sits in the
        // first few kilobytes of the frame, so a larger read would mostly
        // fetch bytes that are never decoded.
        input_ = std::make_unique_for_overwrite<std::uint8_t[]>(kInputChunk);
        return {};
    }

    Expected<std::size_t> read(std::span<std::uint8_t> out) {
        if (out.empty()) return std::size_t{0};
        while (!frame_done_) {
            if (in_pos_ == in_len_ && !input_done_) {
                auto n = source_.read(std::span(input_.get(), kInputChunk));
                if (!n) return fail(std::move(n.error()));
                in_len_ = *n;
                in_pos_ = 0;
                input_done_ = *n == 0;
            }
            ZSTD_inBuffer ib{input_.get(), in_len_, in_pos_};
            ZSTD_outBuffer ob{out.data(), out.size(), 0};
            const std::size_t rc = ZSTD_decompressStream(dctx_, &ob, &ib);
            if (ZSTD_isError(rc)) return fail(io_error(ZSTD_getErrorName(rc)));
            const bool consumed = ib.pos != in_pos_;
            in_pos_ = ib.pos;
            if (rc == 0) frame_done_ = true;
            if (ob.pos > 0) return ob.pos;
            if (input_done_ && !consumed && !frame_done_) return fail(io_error("incomplete frame"));
        }
        return std::size_t{0};
    }

  private:
    ByteSource& source_;
    ZSTD_DCtx* dctx_ = nullptr;  // the thread's context
    std::unique_ptr<std::uint8_t[]> input_;
    std::size_t in_pos_ = 0;
    std::size_t in_len_ = 0;
    bool input_done_ = false;
    bool frame_done_ = false;
};

Expected<HeaderBlock> header_block(ByteSource& source) {
    FrameReader reader(source);
    if (auto r = reader.init(); !r) return fail(std::move(r.error()));
    std::vector<std::uint8_t> out;
    out.reserve(kFrontReadChunk);
    std::vector<std::uint8_t> chunk(kFrontReadChunk, 0);
    std::size_t old = 0;
    std::size_t found = 0;
    while (true) {
        auto n = reader.read(chunk);
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) return HeaderBlock(std::move(out));
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
        const std::size_t now = old + *n;
        if (old <= 3) {
            if (out[0] == '\n') {
                found = 1;
                break;
            }
            if (out.size() >= 2 && out[0] == '\r' && out[1] == '\n') {
                found = 2;
                break;
            }
        }
        // Start three bytes back so that an empty line split across two
        // reads is still found.
        for (std::size_t i = old >= 3 ? old - 3 : 0; i + 1 < now && found == 0; ++i) {
            if (out[i] != '\n') continue;
            if (out[i + 1] == '\n') {
                found = i + 2;
            } else if (i + 2 < now && out[i + 1] == '\r' && out[i + 2] == '\n') {
                found = i + 3;
            }
        }
        if (found != 0) break;
        if (now > kHeaderBlockLimit) return HeaderBlock();
        old = now;
    }
    const std::size_t length = std::min(found, out.size());
    if (length > kHeaderBlockLimit) return HeaderBlock();
    out.resize(length);
    return HeaderBlock(std::move(out));
}

Expected<std::vector<std::uint8_t>> prefix_up_to(ByteSource& source, std::size_t limit) {
    FrameReader reader(source);
    if (auto r = reader.init(); !r) return fail(std::move(r.error()));
    // Reserving the limit once keeps the peak at the limit instead of a
    // regrown copy of it; past 16 MiB (never the view-source limit) the
    // buffer grows as bytes arrive, so a huge limit costs nothing up front.
    std::vector<std::uint8_t> out;
    out.reserve(std::min<std::size_t>(limit, std::size_t{16} << 20));
    std::size_t filled = 0;
    while (filled < limit) {
        const std::size_t step = std::min<std::size_t>(limit - filled, 262'144);
        if (filled + step > out.capacity()) out.reserve(std::max(out.capacity() * 2, filled + step));
        out.resize(filled + step);
        auto n = reader.read(std::span(out).subspan(filled));
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) break;
        filled += *n;
        out.resize(filled);
    }
    out.resize(filled);
    return out;
}

}  // namespace

Expected<std::vector<std::uint8_t>> prefix_up_to_from_pack(const PackHandle& pack,
                                                           std::uint64_t offset, std::uint64_t end,
                                                           std::size_t limit) {
    PackRangeSource source(pack, offset, end);
    return prefix_up_to(source, limit);
}

Expected<std::vector<std::uint8_t>> prefix_up_to_from_bytes(std::span<const std::uint8_t> compressed,
                                                            std::size_t limit) {
    MemorySource source(compressed);
    return prefix_up_to(source, limit);
}

Expected<HeaderBlock> header_block_from_pack(const PackHandle& pack, std::uint64_t offset,
                                             std::uint64_t end) {
    PackRangeSource source(pack, offset, end);
    return header_block(source);
}

Expected<HeaderBlock> header_block_from_bytes(std::span<const std::uint8_t> compressed) {
    MemorySource source(compressed);
    return header_block(source);
}

Expected<std::vector<std::uint8_t>> decompress_prefix(std::span<const std::uint8_t> compressed,
                                                      std::size_t length) {
    MemorySource source(compressed);
    FrameReader reader(source);
    if (auto r = reader.init(); !r) return fail(std::move(r.error()));
    std::vector<std::uint8_t> out(length);
    std::size_t filled = 0;
    while (filled < length) {
        auto n = reader.read(std::span(out).subspan(filled));
        if (!n) return fail(std::move(n.error()));
        if (*n == 0) return fail(io_error("failed to fill whole buffer"));
        filled += *n;
    }
    return out;
}

}  // namespace fm::store::blob

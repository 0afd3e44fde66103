// Helpers of the blob tests: storing raw bytes through a writer job, reading
// them back on a pooled reader, referencing blobs, and incompressible bytes
// whose zstd frame has a chosen size.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "store/blob.h"
#include "store/pack_reader.h"
#include "store/store.h"
#include "store/tests/store_fixture.h"

namespace fm::store::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Incompressible bytes whose zstd frame is exactly `frame_size` bytes long.
inline Bytes bytes_with_frame_size(std::size_t frame_size, std::uint32_t seed) {
    std::size_t raw = frame_size;
    for (int i = 0; i < 8; ++i) {
        auto b = random_bytes(raw, seed);
        const auto frame = hash_and_compress(b)->compressed.size();
        if (frame == frame_size) return b;
        raw = raw + frame_size - frame;
    }
    ADD_FAILURE() << "no raw size gives a frame of " << frame_size;
    return {};
}

inline Expected<std::int64_t> put_blob(const Store& store, std::span<const std::uint8_t> raw,
                                       std::int64_t created_at = unix_now()) {
    auto prepared = hash_and_compress(raw);
    if (!prepared) return fail(std::move(prepared.error()));
    return wait_reply_blocking(submit_job<std::int64_t>(
        store, Durability::normal(), false,
        [p = std::move(*prepared), created_at](WriteCtx& ctx,
                                               std::uint64_t) -> Expected<JobStep<std::int64_t>> {
            auto id = write_blob(ctx, p, created_at);
            if (!id) return std::unexpected(std::move(id.error()));
            return JobStep<std::int64_t>::done(*id);
        }));
}

inline Expected<std::optional<Bytes>> get_blob(const Store& store, std::int64_t id) {
    auto reader = read::acquire_reader(store);
    if (!reader) return fail(std::move(reader.error()));
    return read_blob(store.pack_reader(), reader->conn(), id);
}

// Makes `blob` referenced through an attachment text row.
inline void reference_blob(const Store& store, std::int64_t attachment, std::int64_t blob) {
    auto r = exec_job(store,
                      "INSERT INTO attachment_text (attachment_id, blob_id, bytes, pages) "
                      "VALUES (" +
                          std::to_string(attachment) + ", " + std::to_string(blob) + ", 0, 0)");
    ASSERT_TRUE(r.has_value()) << r.error().message();
}

inline Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fm::store::testing

// Throughput of the content hash and the chunk cipher on 1 MiB buffers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "crypto/aead.h"
#include "crypto/blake3.h"

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i % 251);
    return data;
}

void BM_Blake3Hash(benchmark::State& state) {
    const auto data = pattern(kBufferSize);
    for (auto _ : state) {
        auto digest = fm::crypto::blake3_hash(std::span<const std::uint8_t>(data));
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_Blake3Hash);

void BM_Blake3Keyed(benchmark::State& state) {
    const auto data = pattern(kBufferSize);
    fm::crypto::Key32 key{};
    for (auto _ : state) {
        auto h = fm::crypto::Blake3::keyed(key);
        h.update(data);
        auto digest = h.finalize();
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBufferSize);
}
BENCHMARK(BM_Blake3Keyed);

void aead_seal(benchmark::State& state, fm::crypto::AeadAlgorithm algorithm) {
    const auto data = pattern(kBufferSize);
    std::vector<std::uint8_t> key(32, 7), nonce(12, 1), out(kBufferSize + 16);
    auto aead = fm::crypto::Aead::create(algorithm, key);
    if (!aead) {
        state.SkipWithError("aead setup failed");
        return;
    }
    for (auto _ : state) {
        auto n = aead->seal_into(nonce, data, {}, out);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBufferSize);
}

void aead_open(benchmark::State& state, fm::crypto::AeadAlgorithm algorithm) {
    const auto data = pattern(kBufferSize);
    std::vector<std::uint8_t> key(32, 7), nonce(12, 1), plain(kBufferSize);
    auto aead = fm::crypto::Aead::create(algorithm, key);
    if (!aead) {
        state.SkipWithError("aead setup failed");
        return;
    }
    auto sealed = aead->seal(nonce, data);
    if (!sealed) {
        state.SkipWithError("seal failed");
        return;
    }
    for (auto _ : state) {
        auto n = aead->open_into(nonce, *sealed, {}, plain);
        if (!n) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBufferSize);
}

void BM_Aes256GcmSeal(benchmark::State& s) {
    aead_seal(s, fm::crypto::AeadAlgorithm::Aes256Gcm);
}
void BM_Aes256GcmOpen(benchmark::State& s) {
    aead_open(s, fm::crypto::AeadAlgorithm::Aes256Gcm);
}
void BM_ChaCha20Poly1305Seal(benchmark::State& s) {
    aead_seal(s, fm::crypto::AeadAlgorithm::ChaCha20Poly1305);
}
BENCHMARK(BM_Aes256GcmSeal);
BENCHMARK(BM_Aes256GcmOpen);
BENCHMARK(BM_ChaCha20Poly1305Seal);

}  // namespace

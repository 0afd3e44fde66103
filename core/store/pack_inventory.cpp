#include "store/pack_inventory.h"

#include <algorithm>

namespace fm::store {

std::vector<cleanup::PackUsage> pack_usage_list(std::span<const PackFileSize> sizes,
                                                const PackLiveBytes& live) {
    std::vector<cleanup::PackUsage> out;
    out.reserve(sizes.size());
    for (const PackFileSize& f : sizes) {
        auto it = live.find({f.sealed, static_cast<std::int64_t>(f.pack)});
        out.push_back({f.size, it == live.end() ? 0 : it->second, f.pack, f.sealed});
    }
    std::sort(out.begin(), out.end(), [](const cleanup::PackUsage& a, const cleanup::PackUsage& b) {
        return std::pair(a.sealed, a.pack) < std::pair(b.sealed, b.pack);
    });
    return out;
}

Expected<std::vector<PreparedBlob>> prepare_payload_blobs(
    std::span<const std::vector<std::uint8_t>> payloads) {
    std::vector<PreparedBlob> out;
    out.reserve(payloads.size());
    for (const auto& payload : payloads) {
        auto prepared = hash_and_compress(payload);
        if (!prepared) return fail(std::move(prepared.error()));
        out.push_back(std::move(*prepared));
    }
    return out;
}

}  // namespace fm::store

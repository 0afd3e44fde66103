#include "store/pack_lease.h"

namespace fm::store {

void PackLeaseRegistry::acquire(std::uint8_t enc, std::uint32_t pack) {
    std::lock_guard lock(mutex_);
    ++counts_[key(enc, pack)];
}

void PackLeaseRegistry::release(std::uint8_t enc, std::uint32_t pack) {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(key(enc, pack));
    if (it == counts_.end()) return;
    if (--it->second == 0) counts_.erase(it);
}

bool PackLeaseRegistry::leased(std::uint8_t enc, std::uint32_t pack) const {
    std::lock_guard lock(mutex_);
    return counts_.contains(key(enc, pack));
}

std::size_t PackLeaseRegistry::count(std::uint8_t enc, std::uint32_t pack) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(key(enc, pack));
    return it == counts_.end() ? 0 : it->second;
}

PackLease::PackLease(std::shared_ptr<PackLeaseRegistry> registry, std::filesystem::path directory,
                     std::uint64_t offset, std::uint64_t length, std::uint32_t pack,
                     std::uint8_t enc)
    : registry_(std::move(registry)),
      directory_(std::move(directory)),
      offset_(offset),
      length_(length),
      pack_(pack),
      enc_(enc) {
    if (registry_) registry_->acquire(enc_, pack_);
}

}  // namespace fm::store

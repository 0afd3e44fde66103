// Pack leases: marks that keep a pack file in use while their holder works
// with it (compaction copying into a reserved range). The registry counts
// leases per pack, keyed by (encryption byte, pack number); a pack with an
// entry is never removed.
//
// The registry is shared by the pack writer (writer thread) and the lease
// holders (any store thread); it is changed only under its mutex. A lease is
// move-only and releases its count when destroyed, on every path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace fm::store {

class PackLeaseRegistry {
  public:
    // Adds one to the pack's count, creating its entry.
    void acquire(std::uint8_t enc, std::uint32_t pack);
    // Takes one from the pack's count, removing the entry at zero. A missing
    // entry is left alone.
    void release(std::uint8_t enc, std::uint32_t pack);
    bool leased(std::uint8_t enc, std::uint32_t pack) const;
    std::size_t count(std::uint8_t enc, std::uint32_t pack) const;

  private:
    static std::uint64_t key(std::uint8_t enc, std::uint32_t pack) {
        return (std::uint64_t{enc} << 32) | pack;
    }
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::size_t> counts_;  // guarded by mutex_
};

// A reserved range of a pack, held until the rows that point into it are
// switched (or the work is abandoned).
class PackLease {
  public:
    // Registers the lease with `registry`.
    PackLease(std::shared_ptr<PackLeaseRegistry> registry, std::filesystem::path directory,
              std::uint64_t offset, std::uint64_t length, std::uint32_t pack, std::uint8_t enc);
    ~PackLease() { release(); }
    PackLease(PackLease&& other) noexcept
        : registry_(std::move(other.registry_)),
          directory_(std::move(other.directory_)),
          offset_(other.offset_),
          length_(other.length_),
          pack_(other.pack_),
          enc_(other.enc_) {}
    PackLease& operator=(PackLease&& other) noexcept {
        if (this != &other) {
            release();
            registry_ = std::move(other.registry_);
            directory_ = std::move(other.directory_);
            offset_ = other.offset_;
            length_ = other.length_;
            pack_ = other.pack_;
            enc_ = other.enc_;
        }
        return *this;
    }
    PackLease(const PackLease&) = delete;
    PackLease& operator=(const PackLease&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    std::uint64_t offset() const { return offset_; }
    std::uint64_t length() const { return length_; }
    std::uint32_t pack() const { return pack_; }
    std::uint8_t enc() const { return enc_; }
    bool sealed() const { return enc_ != 0; }

    // Gives the count back now; later calls do nothing.
    void release() {
        if (auto r = std::exchange(registry_, nullptr)) r->release(enc_, pack_);
    }

  private:
    std::shared_ptr<PackLeaseRegistry> registry_;  // null once released or moved from
    std::filesystem::path directory_;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
    std::uint32_t pack_ = 0;
    std::uint8_t enc_ = 0;
};

}  // namespace fm::store

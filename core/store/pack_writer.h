// The writer's handle on the pack directory "packs": where blobs too large
// for the database go. Owned by the writer thread (no locks): the open pack of
// each kind (plain "N.pack", sealed "N.spack") with its end offset, the marks
// of what must reach the disk before the next commit, and the regions that
// compaction leased. Record layout and naming: store/pack_file.h.
//
// Files are private to the user: the directory is 0700 and new packs 0600,
// since they hold mail.
//
// Durability: appends only write; sync_written(), called by the writer before
// every COMMIT, fsyncs each pack written since and then the directory when a
// pack file was created, so a committed blob_pack row never points at bytes
// that are not on disk.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <utility>

#include "base/error.h"
#include "store/pack_file.h"
#include "store/pack_lease.h"

namespace fm::store {

// Where an appended record's stored bytes lie.
struct PackLocation {
    std::uint32_t pack = 0;
    std::uint64_t offset = 0;  // record start + 40
};


class PackWriter {
  public:
    // Creates the directory when missing and makes it private (0700). Code 5
    // "io: ..." on failure.
    static Expected<PackWriter> open(std::filesystem::path directory);

    PackWriter(PackWriter&& other) noexcept;
    PackWriter& operator=(PackWriter&& other) noexcept;
    PackWriter(const PackWriter&) = delete;
    PackWriter& operator=(const PackWriter&) = delete;
    ~PackWriter();

    const std::filesystem::path& directory() const { return directory_; }

    // The data key slot, read for sealing and for sealed record headers.
    void set_key_source(DataKeySource source) { key_source_ = std::move(source); }
    std::shared_ptr<const DataKey> data_key() const {
        return key_source_ ? key_source_() : nullptr;
    }

    // Syncs the pack files written since the last call, and the directory
    // when a pack file was created in it. Code 5 "io: ..." on failure.
    Expected<void> sync_written();

    // Marks set by the blob code as it writes.
    void note_written() { written_ = true; }
    void note_pack_created() { created_ = true; }

    // Appends one record (header and stored bytes in one write) to the
    // current pack of the kind, moving on to the next number first when the
    // record would carry a non-empty pack past 256 MiB. After a failed write
    // the next append starts at the file's real end.
    Expected<PackLocation> append(bool sealed, const fm::crypto::Digest32& hash,
                                  std::span<const std::uint8_t> stored);

    // Afterwards the writer no longer appends to `pack`: when it is the
    // current pack of the kind, it is synced and the writer moves on to
    // max(highest listed, pack) + 1.
    Expected<void> leave_pack(bool sealed, std::uint32_t pack);

    // Moves off `compacted`, rotates when `needed` bytes would carry a
    // non-empty pack past 256 MiB, extends the current pack by `needed`
    // zero bytes for compaction to fill and leases that range. Later appends
    // land behind it.
    Expected<PackLease> reserve_region(bool sealed, std::uint64_t needed, std::uint32_t compacted);
    // The registry of the store's pack leases; shared with the lease holders.
    const std::shared_ptr<PackLeaseRegistry>& leases() const { return leases_; }
    bool leased(bool sealed, std::uint32_t pack) const {
        return leases_->leased(sealed ? 1 : 0, pack);
    }

    // Closes the current pack of the kind when it is `pack` (before the pack
    // file is deleted); the next append opens the newest remaining pack.
    void close_if_current(bool sealed, std::uint32_t pack);

  private:
    struct OpenPack {
        int fd = -1;
        std::uint32_t number = 0;
        std::uint64_t size = 0;
        bool dirty = false;
    };

    explicit PackWriter(std::filesystem::path directory) : directory_(std::move(directory)) {}
    void close_all();
    // The open pack of the kind, opening the newest one (or 0) when none is.
    Expected<OpenPack*> current(bool sealed);
    Expected<void> open_number(bool sealed, std::uint32_t number);
    // Moves on when a record of `record_length` does not fit.
    Expected<void> rotate_if_full(bool sealed, std::uint64_t record_length);

    std::filesystem::path directory_;
    DataKeySource key_source_;
    std::array<OpenPack, 2> packs_{};  // [0] plain, [1] sealed
    std::shared_ptr<PackLeaseRegistry> leases_ = std::make_shared<PackLeaseRegistry>();
    bool written_ = false;
    bool created_ = true;  // the directory may be new at open
};

// fsync of a directory, so that entries created in it survive a crash.
Expected<void> sync_directory(const std::filesystem::path& directory);

}  // namespace fm::store

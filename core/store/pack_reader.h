// Reading blobs: the verified full read (stored bytes -> opened -> bounded
// decompression -> BLAKE3 check), the header-only read of stored messages,
// and the cache of open read-only pack file handles.
//
// One PackReader per open store, shared by every thread. The handle cache is
// its only mutable state (one mutex, held across the open of a missing file
// so concurrent misses open it once). Pack bytes are read with pread on the
// shared handles; the file position is never used. A pack file deleted by
// compaction stays readable through a cached handle until it is forgotten; a
// reader that finds the file gone re-reads the row (it now names the new
// place) and tries once more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "crypto/blake3.h"
#include "store/pack_file.h"
#include "store/sqlite.h"

namespace fm::store {


// An open read-only pack file; closed when the last reference goes.
class PackHandle {
  public:
    explicit PackHandle(int fd) : fd_(fd) {}
    ~PackHandle();
    PackHandle(const PackHandle&) = delete;
    PackHandle& operator=(const PackHandle&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

struct StoredBlob {
    enum class Kind : std::uint8_t { Inline, PackRange };
    Kind kind = Kind::Inline;
    std::uint32_t pack = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    fm::crypto::Digest32 hash{};
    std::uint64_t raw_len = 0;
    bool sealed = false;
    std::vector<std::uint8_t> bytes;
};

class PackReader {
  public:
    PackReader(std::filesystem::path directory, DataKeySource keys)
        : directory_(std::move(directory)), keys_(std::move(keys)) {}

    const std::filesystem::path& directory() const { return directory_; }
    std::shared_ptr<const DataKey> data_key() const { return keys_ ? keys_() : nullptr; }

    // Code 5 "io: ..."; `not_found`, when given, tells whether the file is
    // missing (the retry rule of readers depends on it).
    Expected<std::shared_ptr<PackHandle>> open_pack_file(bool sealed, std::uint32_t pack,
                                                         bool* not_found = nullptr);
    void forget_pack_file(bool sealed, std::uint32_t pack);
    bool pack_handle_cached(bool sealed, std::uint32_t pack) const;
    // True while some read holds the pack's handle (beyond the cache itself).
    bool pack_in_use(bool sealed, std::uint32_t pack) const;

    // Exactly `length` bytes at `offset`; a range past the end of the file
    // is code 5 before anything is allocated.
    Expected<std::vector<std::uint8_t>> read_pack_range(bool sealed, std::uint32_t pack,
                                                        std::uint64_t offset, std::uint64_t length,
                                                        bool* not_found = nullptr);

  private:
    std::filesystem::path directory_;
    DataKeySource keys_;
    mutable std::mutex mutex_;
    std::map<std::pair<bool, std::uint32_t>, std::shared_ptr<PackHandle>> handles_;  // mutex_
};

// The stored form of a blob, none when no row has the id.
Expected<std::optional<StoredBlob>> load_stored_blob(PackReader& reader, Connection& conn,
                                                     std::int64_t id);
// The zstd frame of stored bytes (unsealed ones pass through). Code 1000
// "data key not loaded", or the 1001 errors of the sealed form.
Expected<std::vector<std::uint8_t>> open_sealed_blob(const PackReader& reader,
                                                     const StoredBlob& blob,
                                                     std::vector<std::uint8_t> bytes);
// The raw bytes, checked against the content hash ("blob <id> failed hash
// check", code 1); none when no row has the id.
Expected<std::optional<std::vector<std::uint8_t>>> read_blob(PackReader& reader, Connection& conn,
                                                             std::int64_t id);

struct MessageHead {
    std::vector<std::uint8_t> bytes;  // the header block, closing empty line included
    std::size_t header_length = 0;
};
// The header block of a stored message (store/blob_front.h): streamed from
// the file for a plain packed source, from the opened frame otherwise. None
// when no row has the id or the block passes 256 KiB. Head reads do not
// check the content hash.
Expected<std::optional<MessageHead>> read_message_head(PackReader& reader, Connection& conn,
                                                       std::int64_t id);
Expected<std::optional<std::vector<std::uint8_t>>> read_message_header_bytes(PackReader& reader,
                                                                             Connection& conn,
                                                                             std::int64_t id);

}  // namespace fm::store

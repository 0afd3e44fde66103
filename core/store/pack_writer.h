// The writer's handle on the pack directory "packs": where blobs too large
// for the database go. Owned by the writer thread. This engine only creates
// the directory and asks, before each commit, that what the batch wrote is on
// disk; writing and reading pack records belong to the blob code.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace fm::store {

class PackWriter {
  public:
    // Creates the directory when missing. Code 5 "io: ..." on failure.
    static Expected<PackWriter> open(std::filesystem::path directory);

    const std::filesystem::path& directory() const { return directory_; }

    // Syncs the pack files written since the last call, and the directory
    // when a pack file was created in it. Code 5 "io: ..." on failure.
    Expected<void> sync_written();

    // Marks set by the blob code as it writes.
    void note_written() { written_ = true; }
    void note_pack_created() { created_ = true; }

  private:
    explicit PackWriter(std::filesystem::path directory) : directory_(std::move(directory)) {}

    std::filesystem::path directory_;
    bool written_ = false;
    bool created_ = false;
};

// fsync of a directory, so that entries created in it survive a crash.
Expected<void> sync_directory(const std::filesystem::path& directory);

}  // namespace fm::store

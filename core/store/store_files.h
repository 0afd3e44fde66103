// File operations around the database file "mail.sqlite": telling an
// encrypted file from a plain SQLite one, the temporary database of a
// conversion ("sqlite.convert" and its "-journal") and its removal, and
// emptying the write-ahead log before the file is replaced.
//
// Used by the store open and the conversion, while no other writer uses
// these files. Failures are the store's "io: ..." (code 5) and "sqlite: ..."
// (code 1) errors. A missing file is never an error here.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "store/sqlite.h"

namespace fm::store {

inline constexpr std::string_view kConversionDatabaseName = "sqlite.convert";
// Emptying the log: attempts 20 ms apart, each waiting at most 20 ms for
// readers, then the normal busy timeout again.
inline constexpr int kCheckpointAttempts = 250;
inline constexpr std::chrono::milliseconds kCheckpointWait{20};

// "sqlite.convert" in the store directory.
std::filesystem::path conversion_database_path(const std::filesystem::path& store_directory);

// `path` with `suffix` appended to its last component ("x.db" + "-wal").
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Deletes the file; one that does not exist is success.
Expected<void> remove_file_if_exists(const std::filesystem::path& path);

// Removes the conversion's journal, then its database, from the store
// directory. The first failure is returned and the other file left alone.
Expected<void> remove_conversion_leftovers(const std::filesystem::path& store_directory);

// True when the file exists, holds at least 16 bytes and does not begin with
// the plain SQLite header: the database file is encrypted. A missing or
// shorter file is false.
Expected<bool> lacks_plain_sqlite_header(const std::filesystem::path& path);

// Opens `path` (a file or a directory) for reading, flushes its data and
// metadata to the device (retried when interrupted) and closes it. A missing
// path is an error here.
Expected<void> fsync_path(const std::filesystem::path& path);

// Runs "PRAGMA wal_checkpoint(TRUNCATE)" until the log is empty: up to 250
// attempts 20 ms apart, each with a 20 ms busy timeout; `stop` is read
// between attempts only ("store writer stopped"); after the last attempt
// fails with "a reader kept the WAL from being emptied". The busy timeout is
// 5 s again on every path.
Expected<void> checkpoint_until_empty(Connection& conn, const std::atomic<bool>& stop);

}  // namespace fm::store

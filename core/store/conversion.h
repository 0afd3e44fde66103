// Converting "mail.sqlite" between plaintext and encrypted form, or from one
// database key to another: SQLCipher's export copies the whole database into
// "sqlite.convert" beside it under the target key, which is then renamed over the
// original. Runs as one raw task on the writer thread, so no write happens
// meanwhile; readers keep using the old file until the swap.
//
// Crash safety comes from the order of the file operations: the WAL is
// emptied before the export, the target is fsynced before the rename, the
// rename is atomic and the directory is fsynced after it. A crash before the
// rename leaves the old file complete (the leftovers are removed at the next
// open); a crash after it leaves the new file complete.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"
#include "store/database_key.h"
#include "store/store.h"

namespace fm::store {

// Points of the job at which an observer is told what comes next (tests kill
// the process there to prove each crash point safe).
enum class ConversionStep : std::uint8_t {
    WalEmptied,
    Exported,
    TargetSynced,
    WriterReleased,
    Renamed,
    SideFilesRemoved,
    DirectorySynced,
    WriterReopened,
};
using ConversionObserver = std::function<void(ConversionStep)>;

// Blocking: converts to `target` (none = plaintext) and answers when the job
// has run. Code 4 "store writer stopped" when the writer has gone or the stop
// flag interrupted it. Afterwards the store's database key slot tells the
// true state of the file, whatever the result.
Expected<void> switch_database_key(const Store& store, std::shared_ptr<const DatabaseKey> target,
                                   ConversionObserver observer = {});

}  // namespace fm::store

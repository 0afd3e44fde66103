#include "ffi/probe_store.h"

#include <filesystem>

#include "ffi/call.h"
#include "store/protection_file.h"
#include "store/sealed_form.h"
#include "store/store_files.h"

namespace fm::ffi {
namespace {

constexpr std::string_view kDatabaseName = "mail.sqlite";

CoreError no_protection_record() {
    return CoreError(ErrorCode::DataUnreadable,
                     "an encrypted database without its protection record");
}

Expected<std::optional<FfiDatabaseLock>> probe(const std::filesystem::path& dir) {
    auto encrypted = store::lacks_plain_sqlite_header(dir / kDatabaseName);
    if (!encrypted) return fail(std::move(encrypted.error()));
    if (!*encrypted) return std::optional<FfiDatabaseLock>{};

    auto record = store::read_protection_file(dir);
    if (!record) return fail(std::move(record.error()));
    if (!*record) return fail(no_protection_record());

    const auto key_id = store::protection_key_id(**record);
    if (!key_id) return fail(no_protection_record());

    FfiDatabaseLock lock;
    lock.key_id = store::crypto::key_id_hex(*key_id);
    lock.has_recovery = store::protection_recovery_bytes(**record).has_value();
    return std::optional<FfiDatabaseLock>(std::move(lock));
}

}  // namespace

Result<std::optional<FfiDatabaseLock>> probe_store(std::string data_dir) {
    return call_sync<std::optional<FfiDatabaseLock>>(
        [&] { return probe(std::filesystem::path(data_dir)); });
}

}  // namespace fm::ffi

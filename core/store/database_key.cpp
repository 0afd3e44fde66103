#include "store/database_key.h"

// sqlite3_key is declared only for codec builds.
#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <openssl/crypto.h>
#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <system_error>

#include "crypto/blake3.h"

namespace fm::store {

DataKey::~DataKey() {
    OPENSSL_cleanse(secret_.data(), secret_.size());
}

DatabaseKey::~DatabaseKey() {
    OPENSSL_cleanse(text_.data(), text_.size());
}

std::shared_ptr<const DatabaseKey> derive_database_key(const DataKey& data_key) {
    auto derived = crypto::blake3_derive_key(kDatabaseKeyContext, data_key.secret());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(DatabaseKey::kTextSize);
    text += "x'";
    for (std::uint8_t b : derived) {
        text += kHex[b >> 4];
        text += kHex[b & 0x0f];
    }
    text += '\'';
    OPENSSL_cleanse(derived.data(), derived.size());
    return std::make_shared<const DatabaseKey>(std::move(text), data_key.key_id());
}

Expected<void> apply_database_key(Connection& conn, std::string_view key_text) {
    if (key_text.size() > static_cast<std::size_t>(INT_MAX)) {
        return fail(CoreError::internal("key length"));
    }
    const int rc = sqlite3_key(conn.raw(), key_text.data(), static_cast<int>(key_text.size()));
    if (rc != SQLITE_OK) {
        return fail(CoreError::internal("sqlite3_key failed (" + std::to_string(rc) + ")"));
    }
    auto stmt = conn.prepare("SELECT count(*) FROM sqlite_master");
    Expected<bool> row = stmt ? stmt->step() : Expected<bool>(fail(stmt.error()));
    if (!row) {
        if ((conn.error_code() & 0xff) == SQLITE_NOTADB) {
            return fail(CoreError(ErrorCode::DataUnreadable,
                                  "the database key does not open the database"));
        }
        return fail(std::move(row.error()));
    }
    return {};
}

}  // namespace fm::store

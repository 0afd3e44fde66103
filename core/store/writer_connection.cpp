#include "store/writer_connection.h"

#include "store/migrations.h"
#include "store/writer.h"

namespace fm::store {
namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

Expected<Connection> configure_writer(const std::filesystem::path& db_path,
                                      const DatabaseKey* key) {
    auto opened = Connection::open(db_path.string(), OpenFlags::kReadWrite | OpenFlags::kCreate |
                                                         OpenFlags::kUri | OpenFlags::kNoMutex);
    if (!opened) return fail(std::move(opened.error()));
    Connection conn = std::move(*opened);
    if (key != nullptr) {
        if (auto r = apply_database_key(conn, key->text()); !r) return fail(std::move(r.error()));
    }
    if (auto r = conn.busy_timeout(5000); !r) return fail(std::move(r.error()));
    if (auto r = conn.exec("PRAGMA auto_vacuum = INCREMENTAL;"); !r)
        return fail(std::move(r.error()));
    {
        auto stmt = conn.prepare("PRAGMA journal_mode = WAL");
        if (!stmt) return fail(std::move(stmt.error()));
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        const std::string mode = *row ? stmt->text(0) : std::string();
        if (!equals_ascii_nocase(mode, "wal")) {
            return fail(CoreError::internal("journal_mode " + mode));
        }
    }
    if (auto r = conn.exec(
            "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = OFF; PRAGMA temp_store = MEMORY; "
            "PRAGMA cache_size = -65536; PRAGMA mmap_size = 1073741824; "
            "PRAGMA wal_autocheckpoint = 4000; PRAGMA checkpoint_fullfsync = ON; "
            "PRAGMA secure_delete = ON;");
        !r) {
        return fail(std::move(r.error()));
    }
    conn.set_cache_capacity(kWriterStatementCache);
    return conn;
}

Expected<Connection> prepare_writer(const std::filesystem::path& db_path, const DatabaseKey* key) {
    auto conn = configure_writer(db_path, key);
    if (!conn) return conn;
    if (auto r = run_migrations(*conn); !r) return fail(std::move(r.error()));
    if (auto r = conn->exec(
            "PRAGMA synchronous = FULL; UPDATE pending_op SET state = 0 WHERE state != 0;");
        !r) {
        return fail(std::move(r.error()));
    }
    {
        auto stmt = conn->prepare(
            "UPDATE draft SET outbox_state = 3, error_code = ?1 "
            "WHERE outbox_state = 2 AND submitted_blob IS NULL");
        if (!stmt) return fail(std::move(stmt.error()));
        stmt->bind(1, kSendInterruptedCode);
        if (auto r = stmt->run(); !r) return fail(std::move(r.error()));
    }
    if (auto r = conn->exec("PRAGMA synchronous = NORMAL;"); !r) return fail(std::move(r.error()));
    return conn;
}

}  // namespace fm::store

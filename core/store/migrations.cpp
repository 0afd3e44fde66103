#include "store/migrations.h"

#include <sqlite3.h>

#include <string>

#include "store/text_fold.h"

namespace fm::store {
namespace {

// Trash folder names we recognise in the languages our users write, compared
// with the trimmed, lower-cased path component.
constexpr std::string_view kTrashNames[] = {
    "bin",
    "trash",
    "deleted",
    "cestino",
    "lixeira",
    "papelera",
    "gelöscht",
    "corbeille",
    "papierkorb",
    "gelöschte",
    "prullenbak",
    "papperskorg",
    "deleted items",
    "deleted messages",
    "gelöschte objekte",
    "gelöschte elemente",
    "éléments supprimés",
};

void sql_fm_lower(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int n = sqlite3_value_bytes(argv[0]);
    std::string out = unicode_lower(std::string_view(p != nullptr ? p : "", n));
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// One transaction that rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(Connection& conn) : conn_(conn) {}
    ~Transaction() {
        if (open_) (void)conn_.exec("ROLLBACK");
    }
    Expected<void> begin() {
        auto r = conn_.exec("BEGIN DEFERRED");
        if (r) open_ = true;
        return r;
    }
    Expected<void> commit() {
        auto r = conn_.exec("COMMIT");
        if (r) open_ = false;
        return r;
    }

  private:
    Connection& conn_;
    bool open_ = false;
};

#define FM_TRY(expr)                                                       \
    do {                                                                   \
        auto fm_try_result = (expr);                                       \
        if (!fm_try_result) return fail(std::move(fm_try_result.error())); \
    } while (0)

// Step 26: sender names and subjects stored with their RFC 2047 words still
// encoded get decoded, and their messages re-indexed.
Expected<void> decode_stored_header_words(Connection& conn) {
    struct Row {
        std::int64_t id;
        std::string name, subject;
    };
    std::vector<Row> rows;
    {
        auto q = conn.prepare(
            "SELECT id, from_name, subject FROM message "
            "WHERE instr(from_name, '=?') > 0 OR instr(subject, '=?') > 0");
        if (!q) return fail(std::move(q.error()));
        while (true) {
            auto r = q->step();
            if (!r) return fail(std::move(r.error()));
            if (!*r) break;
            rows.push_back({q->int64(0), q->text(1), q->text(2)});
        }
    }
    auto upd = conn.prepare(
        "UPDATE message SET from_name = ?2, subject = ?3, index_state = 0, "
        "index_gen = index_gen + 1 WHERE id = ?1");
    if (!upd) return fail(std::move(upd.error()));
    for (const Row& row : rows) {
        std::string name = decode_header_words(row.name);
        std::string subject = decode_header_words(row.subject);
        if (name == row.name && subject == row.subject) continue;
        upd->reset();
        upd->bind(1, row.id).bind(2, name).bind(3, subject);
        FM_TRY(upd->run());
    }

    struct AddrRow {
        std::int64_t rowid;
        std::string name;
        std::int64_t message_id;
    };
    std::vector<AddrRow> addrs;
    {
        auto q =
            conn.prepare("SELECT rowid, name, message_id FROM address WHERE instr(name, '=?') > 0");
        if (!q) return fail(std::move(q.error()));
        while (true) {
            auto r = q->step();
            if (!r) return fail(std::move(r.error()));
            if (!*r) break;
            addrs.push_back({q->int64(0), q->text(1), q->int64(2)});
        }
    }
    auto set_name = conn.prepare("UPDATE address SET name = ?2 WHERE rowid = ?1");
    if (!set_name) return fail(std::move(set_name.error()));
    auto reindex =
        conn.prepare("UPDATE message SET index_state = 0, index_gen = index_gen + 1 WHERE id = ?1");
    if (!reindex) return fail(std::move(reindex.error()));
    for (const AddrRow& row : addrs) {
        std::string name = decode_header_words(row.name);
        if (name == row.name) continue;
        set_name->reset();
        set_name->bind(1, row.rowid).bind(2, name);
        FM_TRY(set_name->run());
        reindex->reset();
        reindex->bind(1, row.message_id);
        FM_TRY(reindex->run());
    }
    return {};
}

// Step 28: the lower-cased sender address, the key of sender lookups.
Expected<void> fill_lowercase_senders(Connection& conn) {
    FM_TRY(
        conn.exec("DROP INDEX IF EXISTS message_from;"
                  "UPDATE message SET from_lc = lower(trim(from_addr)) "
                  "WHERE from_addr != '' AND from_lc != lower(trim(from_addr));"));
    // SQLite folded only ASCII above; redo the non-ASCII addresses with ICU.
    std::vector<std::pair<std::int64_t, std::string>> rows;
    {
        auto q = conn.prepare(
            "SELECT id, from_addr FROM message WHERE length(CAST(from_addr AS BLOB)) != "
            "length(from_addr)");
        if (!q) return fail(std::move(q.error()));
        while (true) {
            auto r = q->step();
            if (!r) return fail(std::move(r.error()));
            if (!*r) break;
            rows.emplace_back(q->int64(0), q->text(1));
        }
    }
    auto upd = conn.prepare("UPDATE message SET from_lc = ?2 WHERE id = ?1");
    if (!upd) return fail(std::move(upd.error()));
    for (const auto& [id, addr] : rows) {
        upd->reset();
        upd->bind(1, id).bind(2, unicode_lower(unicode_trim(addr)));
        FM_TRY(upd->run());
    }
    return conn.exec(
        "CREATE INDEX IF NOT EXISTS message_from_lc ON message(from_lc) WHERE from_lc != ''");
}

// Step 37: folders named as a trash folder in one of our languages count as
// trash even where the server never announced the role.
Expected<void> mark_trash_by_name(Connection& conn) {
    struct Row {
        std::int64_t id;
        std::string path, delimiter;
    };
    std::vector<Row> rows;
    {
        auto q = conn.prepare("SELECT id, path, delimiter FROM mailbox");
        if (!q) return fail(std::move(q.error()));
        while (true) {
            auto r = q->step();
            if (!r) return fail(std::move(r.error()));
            if (!*r) break;
            rows.push_back({q->int64(0), q->text(1), q->is_null(2) ? std::string() : q->text(2)});
        }
    }
    auto ins = conn.prepare("INSERT OR IGNORE INTO mailbox_trash_seen(mailbox_id) VALUES (?1)");
    if (!ins) return fail(std::move(ins.error()));
    for (const Row& row : rows) {
        bool trash = false;
        for (const std::string& part : mailbox_path_components(row.path, row.delimiter)) {
            for (std::string_view name : kTrashNames) trash = trash || part == name;
        }
        if (!trash) continue;
        ins->reset();
        ins->bind(1, row.id);
        FM_TRY(ins->run());
    }
    return {};
}

Expected<void> run_code_work(Connection& conn, std::uint32_t step) {
    switch (step) {
        case 26:
            return decode_stored_header_words(conn);
        case 28:
            return fill_lowercase_senders(conn);
        case 37:
            return mark_trash_by_name(conn);
        default:
            return {};
    }
}

Expected<void> apply_step(Connection& conn, const MigrationStep& step) {
    Transaction tx(conn);
    FM_TRY(tx.begin());
    FM_TRY(add_column_if_missing(conn, step.columns));
    if (!step.script.empty()) FM_TRY(conn.exec(step.script));
    FM_TRY(run_code_work(conn, step.version));
    FM_TRY(conn.exec("PRAGMA user_version = " + std::to_string(step.version)));
    return tx.commit();
}

// A database from a release that stored sender domains before it recorded
// arrival times lacks the columns and indexes the later steps expect.
Expected<void> repair_sender_domains(Connection& conn) {
    auto has_domain = column_exists(conn, "message", "sender_domain");
    if (!has_domain) return fail(std::move(has_domain.error()));
    auto has_received = column_exists(conn, "message", "received");
    if (!has_received) return fail(std::move(has_received.error()));
    if (!*has_domain || *has_received) return {};

    Transaction tx(conn);
    FM_TRY(tx.begin());
    static constexpr ColumnAddition kLogoColumns[] = {
        {"sender_logo", "failures", "INTEGER NOT NULL DEFAULT 0"},
        {"sender_logo", "retry_at", "INTEGER NOT NULL DEFAULT 0"},
    };
    FM_TRY(add_column_if_missing(conn, kLogoColumns));
    auto had_from_domain = column_exists(conn, "message", "sender_from_domain");
    if (!had_from_domain) return fail(std::move(had_from_domain.error()));
    static constexpr ColumnAddition kMessageColumns[] = {
        {"message", "sender_vouched", "INTEGER NOT NULL DEFAULT 0"},
        {"message", "sender_domain", "TEXT NOT NULL DEFAULT ''"},
        {"message", "sender_from_domain", "TEXT NOT NULL DEFAULT ''"},
        {"message", "received", "INTEGER NOT NULL DEFAULT 0"},
    };
    FM_TRY(add_column_if_missing(conn, kMessageColumns));
    FM_TRY(
        conn.exec("DROP INDEX IF EXISTS message_sender_domain;"
                  "DROP INDEX IF EXISTS message_sender_domain_date;"
                  "UPDATE message SET received = date WHERE sender_domain != '';"
                  "CREATE INDEX IF NOT EXISTS message_sender_domain_received "
                  "ON message(sender_domain, received) WHERE sender_domain != '';"));
    if (!*had_from_domain) {
        FM_TRY(conn.exec(
            "UPDATE message SET sender_from_domain = sender_domain WHERE sender_domain != '';"
            "CREATE INDEX IF NOT EXISTS message_sender_from_domain "
            "ON message(sender_from_domain) WHERE sender_from_domain != '';"));
    }
    return tx.commit();
}

Expected<void> run_steps(Connection& conn, std::uint32_t target) {
    auto version = conn.query_int("PRAGMA user_version");
    if (!version) return fail(std::move(version.error()));
    const auto current = static_cast<std::uint32_t>(*version);
    if (current > kSchemaVersion) {
        return fail(CoreError::internal("database schema " + std::to_string(current) +
                                        " is newer than supported " +
                                        std::to_string(kSchemaVersion)));
    }
    for (const MigrationStep& step : migration_steps()) {
        if (step.version <= current || step.version > target) continue;
        FM_TRY(apply_step(conn, step));
    }
    return {};
}

}  // namespace

Expected<void> register_store_functions(Connection& conn) {
    const int rc =
        sqlite3_create_function_v2(conn.raw(), "fm_lower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, sql_fm_lower, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(sqlite_error(conn.error_text()));
    return {};
}

Expected<bool> column_exists(Connection& conn, std::string_view table, std::string_view column) {
    auto q = conn.cached("SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2)");
    if (!q) return fail(std::move(q.error()));
    (*q)->bind(1, table).bind(2, column);
    auto r = (*q)->step();
    if (!r) return fail(std::move(r.error()));
    return *r && (*q)->int64(0) != 0;
}

Expected<void> add_column_if_missing(Connection& conn, std::span<const ColumnAddition> columns) {
    for (const ColumnAddition& c : columns) {
        auto exists = column_exists(conn, c.table, c.column);
        if (!exists) return fail(std::move(exists.error()));
        if (*exists) continue;
        // The texts come from our own step table, never from outside.
        std::string sql = "ALTER TABLE ";
        sql.append(c.table)
            .append(" ADD COLUMN ")
            .append(c.column)
            .append(" ")
            .append(c.declaration);
        FM_TRY(conn.exec(sql));
    }
    return {};
}

Expected<void> ensure_spam_recheck_pending(Connection& conn) {
    auto q = conn.query_int(
        "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = "
        "'spam_recheck_pending')");
    if (!q) return fail(std::move(q.error()));
    if (*q != 0) return {};
    Transaction tx(conn);
    FM_TRY(tx.begin());
    FM_TRY(conn.exec(migration_steps()[44].script));
    return tx.commit();
}

Expected<void> run_migrations(Connection& conn) {
    FM_TRY(register_store_functions(conn));
    FM_TRY(run_steps(conn, kSchemaVersion));
    FM_TRY(repair_sender_domains(conn));
    return ensure_spam_recheck_pending(conn);
}

Expected<void> run_migrations_to(Connection& conn, std::uint32_t target) {
    FM_TRY(register_store_functions(conn));
    return run_steps(conn, target);
}

}  // namespace fm::store

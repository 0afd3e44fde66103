// A store with two accounts and mailboxes of every role, and one-line writer
// jobs over it, for the tests of the mail operations.
#pragma once

#include <functional>
#include <string>

#include <sqlite3.h>

#include "store/ops/insert_message.h"
#include "store/tests/store_fixture.h"

namespace fm::store::testing {

// Mailbox ids of the seeded store: account 1 has inbox 1, sent 2, drafts 3,
// trash 4, junk 5, archive 6, a plain folder 7 and 'all' 8; account 2 has
// inbox 11 and a plain folder 12.
inline constexpr std::int64_t kInbox = 1, kSent = 2, kDrafts = 3, kTrash = 4, kJunk = 5,
                              kArchive = 6, kFolder = 7, kAll = 8, kOtherInbox = 11,
                              kOtherFolder = 12;

// Every counter rule recomputed independently; empty when all hold.
inline std::string counter_mismatches(const Store& store) {
    const char* checks[][2] = {
        {"mailbox_count",
         "SELECT count(*) FROM message m WHERE mailbox_count != (SELECT count(*) FROM "
         "message_mailbox WHERE message_id = m.id)"},
        {"hidden",
         "SELECT count(*) FROM message_mailbox mm JOIN message m ON m.id = mm.message_id WHERE "
         "mm.hidden != (mm.state = 1 OR (m.flags & 8) != 0 OR m.snoozed_until IS NOT NULL)"},
        {"mailbox totals",
         "SELECT count(*) FROM mailbox b WHERE total_count != (SELECT count(*) FROM "
         "message_mailbox WHERE mailbox_id = b.id AND hidden = 0) OR unread_count != (SELECT "
         "count(*) FROM message_mailbox mm JOIN message m ON m.id = mm.message_id WHERE "
         "mm.mailbox_id = b.id AND mm.hidden = 0 AND (m.flags & 1) = 0)"},
        {"thread_mailbox rows",
         "SELECT (SELECT count(*) FROM thread_mailbox) + (SELECT count(*) FROM (SELECT m.thread_id, "
         "mm.mailbox_id FROM message_mailbox mm JOIN message m ON m.id = mm.message_id WHERE "
         "mm.hidden = 0 GROUP BY 1, 2)) - 2 * (SELECT count(*) FROM thread_mailbox tm JOIN (SELECT "
         "m.thread_id AS t, mm.mailbox_id AS b, count(*) AS n, sum((m.flags & 1) = 0) AS u, "
         "max(mm.date) AS d FROM message_mailbox mm JOIN message m ON m.id = mm.message_id WHERE "
         "mm.hidden = 0 GROUP BY 1, 2) x ON x.t = tm.thread_id AND x.b = tm.mailbox_id WHERE "
         "tm.message_count = x.n AND tm.unread_count = x.u AND tm.last_date = x.d)"},
        {"thread counts",
         "SELECT count(*) FROM thread t WHERE message_count != (SELECT count(*) FROM message WHERE "
         "thread_id = t.id AND mailbox_count > 0 AND (flags & 8) = 0) OR last_date != (SELECT "
         "COALESCE(max(date), 0) FROM message WHERE thread_id = t.id AND mailbox_count > 0 AND "
         "(flags & 8) = 0)"},
    };
    std::string out;
    for (const auto& c : checks) {
        const std::int64_t n = read_int(store, c[1]);
        if (n != 0) out += std::string(c[0]) + ": " + std::to_string(n) + "; ";
    }
    return out;
}

class ApplyTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        store_.emplace(open_store());
        ASSERT_TRUE(exec_job(*store_, R"sql(
INSERT INTO account (id, kind, display_name, address, created_at) VALUES
  (1, 0, 'Me', 'me@example.com', 0), (2, 0, 'Other', 'other@example.org', 0);
INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES
  (1, 1, 'INBOX', '/', 'inbox'), (2, 1, 'Sent', '/', 'sent'), (3, 1, 'Drafts', '/', 'drafts'),
  (4, 1, 'Trash', '/', 'trash'), (5, 1, 'Junk', '/', 'junk'), (6, 1, 'Archive', '/', 'archive'),
  (7, 1, 'Projects', '/', NULL), (8, 1, '[Gmail]/All Mail', '/', 'all'),
  (11, 2, 'INBOX', '/', 'inbox'), (12, 2, 'Lists', '/', NULL);
)sql"));
        // Rows written with plain SQL: the writer's cache learns them here
        // (folder listings keep it in step through upsert_mailbox).
        ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));
    }
    void TearDown() override {
        store_.reset();
        StoreTest::TearDown();
    }

    // Runs `body` in one writer job with the lookup cache loaded fresh; the
    // job fails (and rolls back) when `body` fails.
    template <typename T>
    Expected<T> job(std::function<Expected<T>(WriteCtx&)> body) {
        return wait_reply_blocking(submit_job<T>(
            *store_, Durability::normal(), false,
            [body = std::move(body)](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<T>> {
                auto caches = load_writer_caches(ctx.conn);
                if (!caches) return std::unexpected(caches.error());
                ctx.caches = std::move(*caches);
                auto r = body(ctx);
                if (!r) return std::unexpected(std::move(r.error()));
                if (auto f = apply_count_deltas(ctx); !f) return std::unexpected(f.error());
                return JobStep<T>::done(std::move(*r));
            }));
    }
    Expected<std::monostate> run(std::function<Expected<void>(WriteCtx&)> body) {
        return job<std::monostate>([body = std::move(body)](WriteCtx& ctx) -> Expected<std::monostate> {
            if (auto r = body(ctx); !r) return std::unexpected(std::move(r.error()));
            return std::monostate{};
        });
    }

    std::int64_t value(const std::string& sql) { return read_int(*store_, sql); }

    std::optional<Store> store_;
};

inline FetchedHeader header(std::string message_id, std::string subject, std::int64_t date) {
    FetchedHeader h;
    if (!message_id.empty()) h.message_id = std::move(message_id);
    h.subject = std::move(subject);
    h.date = date;
    h.from = MessageAddress{"Ana", "ana@example.net"};
    return h;
}

// Virtual machine instructions SQLite runs for `body` on the writer
// connection: a count of work that does not depend on machine load.
inline std::uint64_t vm_steps(WriteCtx& ctx, const std::function<Expected<void>()>& body,
                              bool& ok) {
    std::uint64_t steps = 0;
    sqlite3_progress_handler(
        ctx.conn.raw(), 1,
        [](void* p) {
            ++*static_cast<std::uint64_t*>(p);
            return 0;
        },
        &steps);
    ok = body().has_value();
    sqlite3_progress_handler(ctx.conn.raw(), 0, nullptr, nullptr);
    return steps;
}

}  // namespace fm::store::testing

// CoreHost.start() until onReady over a store of 100,000 messages: the
// cold-start budget to the first list is 300 ms, of which the core's start
// may take a median under 200 ms.
//
// The store's headers use "signals" as a name, which Qt's headers define as a
// macro: they come first.
#include "ffi/core.h"
#include "store/store.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <optional>
#include <stdexcept>

#include "corehost/CoreHost.h"
#include "support/temp_dir.h"

namespace {

using namespace fm;
using namespace fm::ui;

constexpr std::int64_t kMessages = 100'000;

template <typename T>
T must(Expected<T> r) {
    if (!r) throw std::runtime_error(r.error().message());
    return std::move(*r);
}

void exec(const store::Store& s, std::string sql) {
    (void)must(store::wait_reply_blocking(store::submit_job<std::monostate>(
        s, store::Durability::normal(), false,
        [sql = std::move(sql)](store::WriteCtx& ctx, std::uint64_t) -> Expected<store::JobStep<std::monostate>> {
            if (auto r = ctx.conn.exec(sql); !r) return fail(std::move(r.error()));
            return store::JobStep<std::monostate>::done({});
        })));
}

// One account, one inbox of kMessages in conversations of about five.
struct FilledStore {
    fm::testing::TempDir dir;

    FilledStore() {
        auto s = must(store::Store::open(dir.path(), nullptr));
        exec(s, R"sql(
INSERT INTO account (id, kind, display_name, address, created_at) VALUES (1, 0, 'a', 'a@x.org', 0);
INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES (1, 1, 'INBOX', '/', 'inbox');
WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < )sql" +
                std::to_string(kMessages) + R"sql()
INSERT INTO message (id, account_id, thread_id, date, flags, from_name, from_addr, from_lc, subject, snippet)
SELECT i, 1, (i - 1) / 5 + 1, 1600000000 + i * 60, CASE WHEN i % 3 = 0 THEN 0 ELSE 1 END,
       'User ' || (i % 50), 'u' || (i % 50) || '@x.org', 'u' || (i % 50) || '@x.org', 'Subject ' || i, 'snippet'
FROM c;
INSERT INTO message_mailbox (mailbox_id, message_id, date, hidden) SELECT 1, id, date, 0 FROM message;
INSERT INTO thread_mailbox (thread_id, mailbox_id, last_date, message_count, unread_count)
  SELECT thread_id, 1, MAX(date), COUNT(*), SUM(flags & 1 = 0) FROM message GROUP BY thread_id;
)sql");
    }
};

void BM_StartUntilReady(benchmark::State& state) {
    static FilledStore filled;
    const QString directory = QString::fromStdString(filled.dir.path().string());
    auto keys = std::make_shared<EmptyDataKeyStore>();
    auto credentials = std::make_shared<UnavailableCredentials>();
    for (auto _ : state) {
        CoreHost host(keys, directory, credentials);
        QEventLoop loop;
        bool ready = false;
        host.onReady = [&](std::shared_ptr<ffi::Core>) {
            ready = true;
            loop.quit();
        };
        host.onFailed = [&] { loop.quit(); };
        host.onLocked = [&](DatabaseLock) { loop.quit(); };
        host.start();
        loop.exec();
        if (!ready) {
            state.SkipWithError("the core did not start");
            break;
        }
        state.PauseTiming();
        host.shutdown(false);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartUntilReady)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

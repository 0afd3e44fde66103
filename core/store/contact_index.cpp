#include "store/contact_index.h"

#include "store/reader_pool.h"
#include "store/row_read.h"
#include "store/store.h"

namespace fm::store {
namespace {

// Clears the rebuilding flag however the rebuild ends.
class RebuildFlagGuard {
  public:
    explicit RebuildFlagGuard(ContactCache& cache) : cache_(cache) {}
    ~RebuildFlagGuard() { cache_.end_rebuild(); }
    RebuildFlagGuard(const RebuildFlagGuard&) = delete;
    RebuildFlagGuard& operator=(const RebuildFlagGuard&) = delete;

  private:
    ContactCache& cache_;
};

Expected<ContactEntry> contact_row(const Statement& stmt) {
    ContactEntry e;
    auto addr = row::text(stmt, 0);
    if (!addr) return fail(std::move(addr.error()));
    auto name = row::text(stmt, 1);
    if (!name) return fail(std::move(name.error()));
    auto sent = row::integer(stmt, 2);
    if (!sent) return fail(std::move(sent.error()));
    auto received = row::integer(stmt, 3);
    if (!received) return fail(std::move(received.error()));
    auto last = row::integer(stmt, 4);
    if (!last) return fail(std::move(last.error()));
    return ContactEntry{std::move(*addr), std::move(*name), *sent, *received, *last};
}

}  // namespace

std::pair<std::shared_ptr<const ContactIndex>, ContactVersions> ContactCache::current() const {
    std::lock_guard lock(mutex_);
    return {index_, versions_};
}

void ContactCache::publish(std::shared_ptr<const ContactIndex> index, ContactVersions versions) {
    std::shared_ptr<const ContactIndex> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(index_, std::move(index));
        versions_ = versions;
    }
    // The previous index goes with its last user, outside the lock.
}

Expected<ContactIndex> build_contact_index(Connection& conn, std::int64_t limit) {
    auto stmt = conn.cached(
        "SELECT addr, name, sent_count, received_count, last_contact FROM contact_stat "
        "ORDER BY sent_count * 3 + received_count DESC LIMIT ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    (*stmt)->bind(1, limit);
    auto entries = row::collect_rows(**stmt, contact_row);
    if (!entries) return fail(std::move(entries.error()));
    return ContactIndex{std::move(*entries)};
}

void rebuild_contacts(ReaderPool& readers, ContactCache& cache, std::int64_t limit,
                      ContactVersions versions) {
    RebuildFlagGuard flag(cache);
    auto reader = readers.acquire();
    if (!reader) return;
    auto index = build_contact_index(reader->conn(), limit);
    if (!index) return;
    cache.publish(std::make_shared<const ContactIndex>(std::move(*index)), versions);
    // The reader goes back to the pool before the flag is cleared.
}

bool start_contact_rebuild(const Store& store, std::int64_t limit, ContactVersions versions) {
    auto cache = store.contact_cache();
    if (cache->current().second == versions) return false;
    if (!cache->begin_rebuild()) return false;
    auto readers = store.reader_pool();
    const bool started = store.background_worker().start(
        std::string(kContactsThreadName),
        [readers, cache, limit, versions](const std::atomic<bool>&) {
            rebuild_contacts(*readers, *cache, limit, versions);
        });
    if (!started) cache->end_rebuild();
    return started;
}

}  // namespace fm::store

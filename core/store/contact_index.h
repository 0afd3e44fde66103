// The contact index behind recipient suggestions, and its rebuild on the
// store's background thread "veravode-contacts".
//
// ContactCache is shared (the store owns it, readers and the rebuild thread
// use it): the current index with the two input versions it was built from,
// swapped under one lock, and a rebuilding flag that lets at most one
// rebuild run at a time. A rebuild never holds a Store: only the reader pool
// and the cache, so the store's shut-down, which joins the thread, can never
// run on the thread it joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/sqlite.h"

namespace fm::store {

class Store;
class ReaderPool;

inline constexpr std::string_view kContactsThreadName = "veravode-contacts";

struct ContactEntry {
    std::string addr;
    std::string name;
    std::int64_t sent_count = 0;
    std::int64_t received_count = 0;
    std::int64_t last_contact = 0;
};

// Contacts ranked by three times the sent count plus the received count,
// highest first.
struct ContactIndex {
    std::vector<ContactEntry> entries;
};

// The versions of the two inputs an index was built from.
using ContactVersions = std::pair<std::uint64_t, std::uint64_t>;

class ContactCache {
  public:
    // The current index (empty before the first rebuild) and its versions.
    std::pair<std::shared_ptr<const ContactIndex>, ContactVersions> current() const;
    void publish(std::shared_ptr<const ContactIndex> index, ContactVersions versions);

    // Sets the rebuilding flag; true when it was clear (the caller may start).
    bool begin_rebuild() { return !rebuilding_.exchange(true); }
    void end_rebuild() { rebuilding_.store(false); }
    bool rebuilding() const { return rebuilding_.load(); }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const ContactIndex> index_ = std::make_shared<ContactIndex>();  // mutex_
    ContactVersions versions_{0, 0};                                                // mutex_
    std::atomic<bool> rebuilding_{false};
};

// The index's main query on `conn`, at most `limit` contacts.
Expected<ContactIndex> build_contact_index(Connection& conn, std::int64_t limit);

// The rebuild itself: takes a pooled reader, builds, publishes with
// `versions`; every failure leaves the previous index. Clears the rebuilding
// flag on every path, after any publish.
void rebuild_contacts(ReaderPool& readers, ContactCache& cache, std::int64_t limit,
                      ContactVersions versions);

// Starts a rebuild on the store's background worker when the cache's
// versions differ from `versions` and no rebuild runs. True when one started.
bool start_contact_rebuild(const Store& store, std::int64_t limit, ContactVersions versions);

}  // namespace fm::store

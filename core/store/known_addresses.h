// Addresses the store knows as the user's contacts, held in memory:
//
//  - KnownAddressCache: the VIP addresses and the system address book's
//    addresses as stored, loaded once and kept until a commit changes
//    either table. Its version rule keeps it from caching a stale load: the
//    writer empties it and advances its version after every commit that
//    raised the contacts flag, and a load that began under an older version
//    is handed to its caller but not kept.
//  - ContactCardHolder: the contact cards the app handed over last, with a
//    version that counts each replacement. They live only in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/sqlite.h"

namespace fm::store {

// Both sets exactly as stored (addresses are stored folded).
struct ContactSets {
    std::unordered_set<std::string> vip;       // "SELECT addr FROM vip"
    std::unordered_set<std::string> contacts;  // "SELECT addr FROM contact_address"
};

class KnownAddressCache {
  public:
    // The cached sets, or both sets loaded on `conn` (kept only when no reset
    // came between the start of the load and its end). Any read failure,
    // also a value that is not text, is the SQLite error.
    Expected<std::shared_ptr<const ContactSets>> sets(Connection& conn);
    // Empties the cache and advances its version.
    void reset();
    std::uint64_t version() const;

  private:
    mutable std::shared_mutex mutex_;
    std::shared_ptr<const ContactSets> sets_;  // guarded by mutex_
    std::uint64_t version_ = 0;                // guarded by mutex_
};

// The VIP and address-book sets through the store's cache (the sender sets
// the reads of VIPs and known correspondents use).
inline Expected<std::shared_ptr<const ContactSets>> contact_sets(KnownAddressCache& cache, Connection& conn) {
    return cache.sets(conn);
}

// One card of the system address book.
struct ContactCard {
    std::string name;
    std::vector<std::string> addresses;
    friend bool operator==(const ContactCard&, const ContactCard&) = default;
};

class ContactCardHolder {
  public:
    using Cards = std::vector<ContactCard>;
    // The held cards (never null) and their version, 0 before the first
    // hand-over.
    std::pair<std::shared_ptr<const Cards>, std::uint64_t> current() const;
    // Replaces the cards as given and counts one more version.
    void replace(Cards cards);

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Cards> cards_ = std::make_shared<const Cards>();  // guarded by mutex_
    std::uint64_t version_ = 0;                                             // guarded by mutex_
};

}  // namespace fm::store

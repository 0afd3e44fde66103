#include "store/known_addresses.h"

#include "store/views/saved_views.h"

namespace fm::store {

Expected<std::shared_ptr<const ContactSets>> KnownAddressCache::sets(Connection& conn) {
    std::uint64_t noted = 0;
    {
        std::shared_lock lock(mutex_);
        if (sets_) return sets_;
        noted = version_;
    }
    // Loaded without the lock, so a slow load never holds up other readers.
    auto vip = query_string_set(conn, "SELECT addr FROM vip");
    if (!vip) return fail(std::move(vip.error()));
    auto contacts = query_string_set(conn, "SELECT addr FROM contact_address");
    if (!contacts) return fail(std::move(contacts.error()));
    auto loaded = std::make_shared<const ContactSets>(ContactSets{std::move(*vip), std::move(*contacts)});
    std::unique_lock lock(mutex_);
    if (version_ == noted) sets_ = loaded;
    return loaded;
}

void KnownAddressCache::reset() {
    std::unique_lock lock(mutex_);
    sets_.reset();
    ++version_;
}

std::uint64_t KnownAddressCache::version() const {
    std::shared_lock lock(mutex_);
    return version_;
}

std::pair<std::shared_ptr<const ContactCardHolder::Cards>, std::uint64_t> ContactCardHolder::current() const {
    std::lock_guard lock(mutex_);
    return {cards_, version_};
}

void ContactCardHolder::replace(Cards cards) {
    auto next = std::make_shared<const Cards>(std::move(cards));
    std::lock_guard lock(mutex_);
    cards_ = std::move(next);
    ++version_;
}

}  // namespace fm::store

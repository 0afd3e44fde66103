#include "store/id_set.h"

#include <algorithm>

namespace fm::store {

IdSet id_set_from_ascending(const std::vector<std::int64_t>& ids) {
    IdSet set;
    // Runs of ids that share their upper 32 bits go into one 32-bit bitmap
    // in one call; message ids almost always fit in the first run.
    std::vector<std::uint32_t> low;
    std::size_t i = 0;
    while (i < ids.size()) {
        const std::uint64_t high = id_key(ids[i]) >> 32;
        low.clear();
        std::size_t j = i;
        while (j < ids.size() && (id_key(ids[j]) >> 32) == high) {
            low.push_back(static_cast<std::uint32_t>(id_key(ids[j])));
            ++j;
        }
        if (high == 0) {
            Roaring part(low.size(), low.data());
            set |= IdSet(part);
        } else {
            for (std::size_t k = i; k < j; ++k) set.add(id_key(ids[k]));
        }
        i = j;
    }
    return set;
}

IdSet id_set_from_ids(std::vector<std::int64_t> ids) {
    // Unsigned order, so that runs of equal upper bits stay together.
    std::sort(ids.begin(), ids.end(),
              [](std::int64_t a, std::int64_t b) { return id_key(a) < id_key(b); });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return id_set_from_ascending(ids);
}

void set_id_membership(SharedIdSet& set, std::int64_t id, bool member) {
    const std::uint64_t key = id_key(id);
    if (!set) {
        if (!member) return;
        auto fresh = std::make_shared<IdSet>();
        fresh->add(key);
        set = std::move(fresh);
        return;
    }
    if (set->contains(key) == member) return;
    std::shared_ptr<IdSet> target;
    if (set.use_count() == 1) {
        // Only this handle refers to the set, and the caller guards the
        // handle, so nobody can start sharing it meanwhile. Every set is
        // created mutable (make_shared<IdSet>), so the cast is sound.
        target = std::const_pointer_cast<IdSet>(set);
    } else {
        target = std::make_shared<IdSet>(*set);
    }
    if (member) {
        target->add(key);
    } else {
        target->remove(key);
    }
    set = std::move(target);
}

}  // namespace fm::store

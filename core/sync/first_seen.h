// Which sender domains of a fetched batch the store has never seen. Passes of
// several accounts run at once; a shared set of domains being looked up makes
// sure one domain is reported as new by one pass only.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "store/store.h"
#include "sync/fetch_map.h"

namespace fm::sync::ops {

// One per core: the domains some pass has claimed.
struct FirstSeenRegistry {
    std::mutex mutex;
    std::unordered_set<std::string> claimed;
};

// One per account pass. Releases what it holds when it goes.
class FirstSeenClaim {
  public:
    explicit FirstSeenClaim(std::shared_ptr<FirstSeenRegistry> registry)
        : registry_(std::move(registry)) {}
    FirstSeenClaim(const FirstSeenClaim&) = delete;
    FirstSeenClaim& operator=(const FirstSeenClaim&) = delete;
    ~FirstSeenClaim() { release(); }

    // With `keep` the domains count as answered by this claim from now on
    // (never reported by it again); then the claim is released.
    void finish(std::span<const std::string> domains, bool keep);
    // Gives the claimed domains back to the shared set.
    void release();

    const std::vector<std::string>& held() const { return held_; }

  private:
    friend Expected<std::unordered_set<std::string>> lookup_first_seen(
        FirstSeenClaim& claim, const store::Store& store,
        std::span<const IncomingMessage> rows);
    std::shared_ptr<FirstSeenRegistry> registry_;
    std::vector<std::string> held_;
    std::unordered_set<std::string> answered_;
};

// The registrable sender domains of `rows` that have no domain_seen row,
// leaving out those another pass holds. The domains looked up stay claimed
// until the claim's next lookup, finish or release.
Expected<std::unordered_set<std::string>> lookup_first_seen(FirstSeenClaim& claim,
                                                           const store::Store& store,
                                                           std::span<const IncomingMessage> rows);

}  // namespace fm::sync::ops

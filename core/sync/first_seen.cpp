#include "sync/first_seen.h"

#include "base/text.h"
#include "safety/domain.h"
#include "store/sync_reads.h"

namespace fm::sync::ops {

void FirstSeenClaim::finish(std::span<const std::string> domains, bool keep) {
    if (keep) answered_.insert(domains.begin(), domains.end());
    release();
}

void FirstSeenClaim::release() {
    if (held_.empty() || !registry_) return;
    std::lock_guard lock(registry_->mutex);
    for (const auto& d : held_) registry_->claimed.erase(d);
    held_.clear();
}

Expected<std::unordered_set<std::string>> lookup_first_seen(FirstSeenClaim& claim,
                                                           const store::Store& store,
                                                           std::span<const IncomingMessage> rows) {
    claim.release();
    std::vector<std::string> collected;
    std::unordered_set<std::string> collected_set;
    for (const auto& row : rows) {
        if (!row.from) continue;
        std::string_view addr = text::trim(row.from->addr);
        std::size_t at = addr.rfind('@');
        if (at == std::string_view::npos) continue;
        auto domain = safety::domain::registrable_domain(addr.substr(at + 1));
        if (!domain || domain->empty()) continue;
        if (claim.answered_.contains(*domain) || collected_set.contains(*domain)) continue;
        collected_set.insert(*domain);
        collected.push_back(std::move(*domain));
    }
    std::unordered_set<std::string> fresh;
    if (collected.empty() || !claim.registry_) return fresh;
    std::lock_guard lock(claim.registry_->mutex);
    for (auto& d : collected) {
        if (claim.registry_->claimed.insert(d).second) claim.held_.push_back(d);
    }
    if (claim.held_.empty()) return fresh;
    auto seen = store::read::domains_seen(store, claim.held_);
    if (!seen) return std::unexpected(std::move(seen.error()));
    for (std::size_t i = 0; i < claim.held_.size(); ++i) {
        if (!(*seen)[i]) fresh.insert(claim.held_[i]);
    }
    return fresh;
}

}  // namespace fm::sync::ops

#include "Shared/SearchValues.h"

#include <QHashFunctions>

#include <unordered_set>

#include "Shared/SyncValues.h"
#include "platform/Localized.h"

namespace fm::ui {

namespace {

std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

std::int64_t loaded(std::span<const SearchHit> hits, std::span<const SearchHit> otherHits) {
    return static_cast<std::int64_t>(hits.size() + otherHits.size());
}

}  // namespace

bool SearchRequest::isEmpty() const {
    if (!filters.empty()) return false;
    for (const QChar c : text) {
        if (c != u' ' && c != u'\t') return false;
    }
    return true;
}

ServerHits ServerHits::fromCore(const ffi::FfiServerHits& hits) {
    return {hits.total, hits.message_ids, hits.complete, hits.timed_out, hits.truncated,
            static_cast<std::int64_t>(hits.fetched), static_cast<std::int64_t>(hits.to_fetch)};
}

QString searchResultsText(bool inConversation, const QLocale& locale, std::span<const SearchHit> hits,
                          std::span<const SearchHit> otherHits, std::int64_t total) {
    const std::int64_t n = loaded(hits, otherHits);
    if (n < total) {
        const QString number = locale.toString(static_cast<qlonglong>(n)) + "+";
        return inConversation ? localizedFormat("conversation.search.results.capped %@", {number})
                              : localizedFormat("search.results.capped %@", {number});
    }
    const QVariant count = QVariant::fromValue<qint64>(total);
    return inConversation ? localizedFormat("conversation.search.results %lld", {count})
                          : localizedFormat("search.results %lld", {count});
}

QString searchCountText(const QLocale& locale, std::span<const SearchHit> hits, std::span<const SearchHit> otherHits,
                        std::int64_t total) {
    const std::int64_t n = loaded(hits, otherHits);
    if (n < total) return locale.toString(static_cast<qlonglong>(n)) + "+";
    return locale.toString(static_cast<qlonglong>(total));
}

std::vector<std::int64_t> serverOnlyIDs(std::span<const std::int64_t> serverIDs, std::span<const SearchHit> hits,
                                        std::span<const SearchHit> otherHits, std::int64_t total) {
    if (loaded(hits, otherHits) < total) return {serverIDs.begin(), serverIDs.end()};
    std::unordered_set<std::int64_t> local;
    local.reserve(hits.size() + otherHits.size());
    for (const auto& h : hits) local.insert(h.messageID);
    for (const auto& h : otherHits) local.insert(h.messageID);
    std::vector<std::int64_t> out;
    for (const std::int64_t id : serverIDs) {
        if (!local.contains(id)) out.push_back(id);
    }
    return out;
}

}  // namespace fm::ui

std::size_t std::hash<fm::ui::SearchFilter>::operator()(const fm::ui::SearchFilter& f) const noexcept {
    using F = fm::ui::SearchFilter;
    std::size_t seed = f.value.index();
    std::visit(
        [&seed](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, F::From> || std::is_same_v<T, F::To> || std::is_same_v<T, F::Subject>) {
                seed = fm::ui::combine(seed, qHash(v.text));
            } else if constexpr (std::is_same_v<T, F::File>) {
                seed = fm::ui::combine(seed, qHash(v.kind));
            } else if constexpr (std::is_same_v<T, F::Account> || std::is_same_v<T, F::Mailbox>) {
                seed = fm::ui::combine(seed, std::hash<std::int64_t>{}(v.id));
            } else if constexpr (std::is_same_v<T, F::After> || std::is_same_v<T, F::Before>) {
                seed = fm::ui::combine(seed, std::hash<std::int64_t>{}(v.seconds));
            }
        },
        f.value);
    return seed;
}

std::size_t std::hash<fm::ui::SearchRequest>::operator()(const fm::ui::SearchRequest& r) const noexcept {
    std::size_t seed = qHash(r.text);
    for (const auto& f : r.filters) seed = fm::ui::combine(seed, std::hash<fm::ui::SearchFilter>{}(f));
    seed = fm::ui::combine(seed, r.includeTrashAndJunk ? 1 : 2);
    return fm::ui::combine(seed, r.localOnly ? 3 : 4);
}

std::size_t std::hash<fm::ui::SearchHit>::operator()(const fm::ui::SearchHit& h) const noexcept {
    return fm::ui::combine(std::hash<std::int64_t>{}(h.messageID), h.matched.rawValue);
}

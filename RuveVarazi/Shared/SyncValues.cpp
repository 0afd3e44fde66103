#include "Shared/SyncValues.h"

#include <limits>

#include "platform/Localized.h"

namespace fm::ui {

std::int64_t clampedSigned(std::uint64_t value) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > kMax ? kMax : value);
}

SyncPhase SyncPhase::fromCore(const ffi::FfiSyncPhase& phase) {
    using P = ffi::FfiSyncPhase;
    return std::visit(
        [](const auto& p) -> SyncPhase {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, P::Folders>) return folders();
            else if constexpr (std::is_same_v<T, P::Checking>) return checking();
            else if constexpr (std::is_same_v<T, P::Headers>) return progress(clampedSigned(p.done), clampedSigned(p.total));
            else if constexpr (std::is_same_v<T, P::Changes>) return changes();
            else return contents();
        },
        phase.phase);
}

QString SyncPhase::localizedText() const {
    return std::visit(
        [](const auto& p) -> QString {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, Folders>) return localized("sync.folders");
            else if constexpr (std::is_same_v<T, Checking>) return localized("sync.checking");
            else if constexpr (std::is_same_v<T, Progress>) {
                return localizedFormat("sync.progress %lld %lld",
                                       {QVariant::fromValue<qint64>(p.done), QVariant::fromValue<qint64>(p.total)});
            } else if constexpr (std::is_same_v<T, Changes>) return localized("sync.changes");
            else return localized("sync.contents");
        },
        value);
}

ListChange ListChange::fromRowDiffs(std::uint64_t version, std::span<const ffi::FfiRowDiff> diffs) {
    std::vector<std::int64_t> indices;
    indices.reserve(diffs.size());
    for (const auto& d : diffs) {
        const auto* update = std::get_if<ffi::FfiRowDiff::Update>(&d.change);
        if (!update) return reload(version);
        indices.push_back(clampedSigned(update->index));
    }
    return update(version, std::move(indices));
}

}  // namespace fm::ui

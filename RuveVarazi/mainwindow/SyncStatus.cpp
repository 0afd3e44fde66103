#include "mainwindow/SyncStatus.h"

#include <QStringList>

#include "kit/AnimationPreferences.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"

namespace fm::ui {

namespace {

template <typename Case>
bool any(const SyncStateMap& states) {
    for (const auto& [id, state] : states) {
        if (std::holds_alternative<Case>(state.value)) return true;
    }
    return false;
}

template <typename Case>
bool any(const std::vector<SyncState>& states) {
    for (const auto& state : states) {
        if (std::holds_alternative<Case>(state.value)) return true;
    }
    return false;
}

// folders < checking < changes < contents; progress never reaches here.
int phaseRank(const SyncPhase& phase) {
    if (std::holds_alternative<SyncPhase::Folders>(phase.value)) return 0;
    if (std::holds_alternative<SyncPhase::Checking>(phase.value)) return 1;
    if (std::holds_alternative<SyncPhase::Changes>(phase.value)) return 2;
    return 3;
}

}  // namespace

QString companionRawValue(CompanionState state) {
    switch (state) {
        case CompanionState::idle: return "idle";
        case CompanionState::fetching: return "fetching";
        case CompanionState::sending: return "sending";
        case CompanionState::offline: return "offline";
        case CompanionState::error: return "error";
    }
    return "idle";
}

QString accountName(const StatusAccount& account) {
    if (account.displayName.isEmpty()) return account.address;
    if (account.isLocal) return localized("sidebar.on_my_mac");
    return account.displayName;
}

std::map<std::int64_t, QString> accountNames(const std::vector<StatusAccount>& accounts) {
    std::map<std::int64_t, QString> names;
    for (const auto& account : accounts) names.emplace(account.id, accountName(account));
    return names;
}

QString offlineStatusText(const UserDefaults& defaults) {
    const bool master = AnimationPreferences::storedMasterSwitch(defaults);
    const bool companion = AnimationPreferences::storedValue(AnimationFeature::companion, defaults);
    return localized(master && companion ? "companion.offline" : "sync.offline");
}

std::optional<QString> combinedSyncText(const SyncStateMap& states) {
    std::vector<const SyncPhase*> phases;
    for (const auto& [id, state] : states) {
        if (const auto* syncing = std::get_if<SyncState::Syncing>(&state.value)) phases.push_back(&syncing->phase);
    }
    if (phases.empty()) return std::nullopt;
    bool anyProgress = false;
    std::int64_t done = 0;
    std::int64_t total = 0;
    for (const SyncPhase* phase : phases) {
        if (const auto* p = std::get_if<SyncPhase::Progress>(&phase->value)) {
            anyProgress = true;
            done += p->done;
            total += p->total;
        }
    }
    if (anyProgress) return SyncPhase::progress(done, total).localizedText();
    const SyncPhase* best = phases.front();
    for (const SyncPhase* phase : phases) {
        if (phaseRank(*phase) > phaseRank(*best)) best = phase;
    }
    return best->localizedText();
}

SidebarStatusKind statusKind(const SyncStateMap& states) {
    if (any<SyncState::Error>(states)) return SidebarStatusKind::failed;
    if (any<SyncState::Syncing>(states) || any<SyncState::Connecting>(states)) return SidebarStatusKind::working;
    if (any<SyncState::Offline>(states)) return SidebarStatusKind::offline;
    return SidebarStatusKind::idle;
}

CompanionState companionState(const std::vector<SyncState>& states, bool isSending) {
    if (any<SyncState::Error>(states)) return CompanionState::error;
    if (isSending) return CompanionState::sending;
    if (any<SyncState::Syncing>(states) || any<SyncState::Connecting>(states)) return CompanionState::fetching;
    if (any<SyncState::Offline>(states)) return CompanionState::offline;
    return CompanionState::idle;
}

std::optional<QString> syncLine(const SyncStateMap& states, const std::map<std::int64_t, QString>& names,
                                const UserDefaults& defaults, const QDateTime& now) {
    for (const auto& [id, state] : states) {
        const auto* error = std::get_if<SyncState::Error>(&state.value);
        if (!error) continue;
        QStringList parts;
        if (auto it = names.find(id); it != names.end() && !it->second.isEmpty()) parts << it->second;
        if (!error->message.isEmpty()) parts << error->message;
        return parts.join(QStringLiteral(" \u00B7 "));
    }
    if (any<SyncState::Syncing>(states)) {
        if (auto text = combinedSyncText(states)) return text;
        return localized("sync.checking");
    }
    if (any<SyncState::Connecting>(states)) return localized("sync.connecting");
    if (any<SyncState::Offline>(states)) return offlineStatusText(defaults);
    std::optional<TimePoint> earliest;
    for (const auto& [id, state] : states) {
        if (const auto* idle = std::get_if<SyncState::Idle>(&state.value)) {
            if (!earliest || idle->lastSync < *earliest) earliest = idle->lastSync;
        }
    }
    if (!earliest) return std::nullopt;
    const QDateTime when = QDateTime::fromSecsSinceEpoch(earliest->time_since_epoch().count());
    return localizedFormat("sync.idle %@", {Localized::relativeDate(when, now)});
}

SyncSummary summarize(const SyncStateMap& states, const std::map<std::int64_t, QString>& names,
                      const UserDefaults& defaults, const QDateTime& now) {
    SyncSummary summary;
    summary.line = syncLine(states, names, defaults, now);
    summary.kind = statusKind(states);
    summary.failed = any<SyncState::Error>(states);
    summary.states.reserve(states.size());
    for (const auto& [id, state] : states) summary.states.push_back(state);
    return summary;
}

StatusLine chooseStatusLine(const std::optional<QString>& importStatus, bool isSending, const SyncSummary& sync,
                            bool hasShownStates) {
    if (importStatus) return {importStatus, false, SidebarStatusKind::working, false};
    if (isSending && !sync.failed && sync.line) {
        return {localized("sync.sending"), false, SidebarStatusKind::working, false};
    }
    return {sync.line, sync.failed, sync.kind, hasShownStates};
}

}  // namespace fm::ui

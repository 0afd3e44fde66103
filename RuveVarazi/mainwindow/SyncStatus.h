// What the foot of the sidebar says about the accounts' synchronisation: the
// status line, its dot and the mascot's state, worked out from the newest
// per-account sync states, the accounts' names, the animation switches and
// the time now. Pure functions; the main window's status controller feeds
// them and hands the results to the sidebar.
//
// Any thread (the texts come from the read-only string tables).
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Shared/SyncValues.h"

namespace fm::ui {

class UserDefaults;

// The sidebar's status dot, in this order.
enum class SidebarStatusKind { idle, working, offline, failed };

// The mascot's states, in this order.
enum class CompanionState { idle, fetching, sending, offline, error };
// "idle", "fetching", "sending", "offline", "error".
QString companionRawValue(CompanionState state);

using SyncStateMap = std::map<std::int64_t, SyncState>;

// The part of a sidebar account the status line and the offline banner name.
struct StatusAccount {
    std::int64_t id = 0;
    QString displayName;
    QString address;
    bool isLocal = false;
    bool enabled = true;
};

// The address when the display name is empty; "sidebar.on_my_mac" for the
// local store; else the display name.
QString accountName(const StatusAccount& account);
std::map<std::int64_t, QString> accountNames(const std::vector<StatusAccount>& accounts);

// "companion.offline" when the animation master switch and the companion
// switch are both on, else "sync.offline".
QString offlineStatusText(const UserDefaults& defaults);

// The text while accounts sync: the summed progress when any account is
// downloading, else the most advanced phase; none when nobody syncs.
std::optional<QString> combinedSyncText(const SyncStateMap& states);
SidebarStatusKind statusKind(const SyncStateMap& states);
CompanionState companionState(const std::vector<SyncState>& states, bool isSending);

// The line for a map, first rule that applies: a failing account ("<name> ·
// <message>"), syncing, connecting, offline, then "sync.idle %@" with the
// earliest last sync relative to `now`.
std::optional<QString> syncLine(const SyncStateMap& states, const std::map<std::int64_t, QString>& names,
                                const UserDefaults& defaults, const QDateTime& now);

// Everything one map of states gives.
struct SyncSummary {
    std::optional<QString> line;
    SidebarStatusKind kind = SidebarStatusKind::idle;
    bool failed = false;
    std::vector<SyncState> states;
};
SyncSummary summarize(const SyncStateMap& states, const std::map<std::int64_t, QString>& names,
                      const UserDefaults& defaults, const QDateTime& now);

// What the status area shows at the moment, chosen among the import text, the
// sending text and the sync line.
struct StatusLine {
    std::optional<QString> text;
    bool isError = false;
    SidebarStatusKind kind = SidebarStatusKind::idle;
    // The status button opens the per-account popover.
    bool offersDetails = false;
    friend bool operator==(const StatusLine&, const StatusLine&) = default;
};
StatusLine chooseStatusLine(const std::optional<QString>& importStatus, bool isSending, const SyncSummary& sync,
                            bool hasShownStates);

}  // namespace fm::ui

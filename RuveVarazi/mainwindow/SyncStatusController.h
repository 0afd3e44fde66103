// The main window's side of the sync status: it keeps the newest per-account
// states, works out the status line, dot and mascot state for the sidebar's
// foot, keeps the offline banner over the list in step, and turns the core's
// background errors into toasts on the list. Three loops over the core
// host's streams feed it: sync states, background errors and sidebar changes.
//
// Main thread.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Shared/MailModel.h"
#include "corehost/CoreEvents.h"
#include "mainwindow/OfflineBanner.h"
#include "mainwindow/SyncStatus.h"
#include "platform/NotificationCenter.h"

namespace fm::ui {

class ListColumn;
class SidebarColumn;
class UserDefaults;

class SyncStatusController final : public QObject {
    Q_OBJECT

  public:
    SyncStatusController(SidebarColumn* sidebar, ListColumn* list, UserDefaults& defaults,
                         NotificationCenter& center = NotificationCenter::shared(), QObject* parent = nullptr);
    ~SyncStatusController() override;

    // ---- inputs ----
    // The sidebar snapshot's accounts (none until the first snapshot).
    void setAccounts(std::optional<std::vector<StatusAccount>> accounts);
    const std::optional<std::vector<StatusAccount>>& accounts() const { return accounts_; }
    void setCurrentKey(ViewKey key) { currentKey_ = key; }
    void setMailboxLookup(OfflineNotice::MailboxLookup lookup) { mailboxLookup_ = std::move(lookup); }
    // The import's progress text; while set it takes the line.
    void setImportStatus(std::optional<QString> text);
    // Whether a send is running (until the send tracker exists: never).
    void setSendingProbe(std::function<bool()> probe) { isSending_ = std::move(probe); }
    // Wall-clock time for the "updated … ago" line.
    void setNow(std::function<QDateTime()> now) { now_ = std::move(now); }
    // Run by the sidebar loop: first once, then for every sidebar change.
    void setSidebarReload(std::function<void()> reload) { reloadSidebar_ = std::move(reload); }
    // Run by the status button (the per-account popover comes later).
    void setDetailsAction(std::function<void(QWidget*)> action) { details_ = std::move(action); }

    // A new sidebar snapshot's accounts: stored; on the first snapshot the
    // states received before it are applied again (their names need the
    // accounts); then the offline banner follows.
    void snapshotArrived(std::vector<StatusAccount> accounts);

    // ---- the rules ----
    void applySyncStates(const SyncStateMap& states);
    void refreshSidebarStatus();
    void updateOfflineBanner();

    // ---- the three loops ----
    void startEventLoops(CoreEvents& events);
    void stopEventLoops();

    // ---- state ----
    const std::optional<QString>& syncStatus() const { return syncStatus_; }
    bool syncFailed() const { return syncFailed_; }
    SidebarStatusKind syncKind() const { return syncKind_; }
    const std::vector<SyncState>& syncStates() const { return syncStates_; }
    const SyncStateMap& lastSyncStates() const { return lastSyncStates_; }
    bool receivedSyncStates() const { return receivedSyncStates_; }
    const SyncStateMap& shownSyncStates() const { return shownSyncStates_; }
    const std::map<std::int64_t, TimePoint>& lastSyncDates() const { return lastSyncDates_; }
    OfflineBannerHost& offlineHost() { return offlineHost_; }

  private:
    std::map<std::int64_t, QString> names() const;

    QPointer<SidebarColumn> sidebar_;
    QPointer<ListColumn> list_;
    UserDefaults& defaults_;
    NotificationCenter& center_;
    std::optional<std::vector<StatusAccount>> accounts_;
    ViewKey currentKey_ = ViewKey::unifiedInbox();
    OfflineNotice::MailboxLookup mailboxLookup_;
    std::optional<QString> importStatus_;
    std::function<bool()> isSending_;
    std::function<QDateTime()> now_;
    std::function<void()> reloadSidebar_;
    std::function<void(QWidget*)> details_;

    std::optional<QString> syncStatus_;
    bool syncFailed_ = false;
    SidebarStatusKind syncKind_ = SidebarStatusKind::idle;
    std::vector<SyncState> syncStates_;
    SyncStateMap lastSyncStates_;
    bool receivedSyncStates_ = false;
    SyncStateMap shownSyncStates_;
    std::map<std::int64_t, TimePoint> lastSyncDates_;
    OfflineBannerHost offlineHost_;

    std::optional<EventStream<SyncStates>> statusStream_;
    std::optional<EventStream<ffi::FfiError>> failureStream_;
    std::optional<EventStream<EventSignal>> sidebarStream_;
    std::vector<NotificationCenter::ObservationId> observations_;
};

}  // namespace fm::ui

#include "mainwindow/SyncStatusController.h"

#include "corehost/ErrorText.h"
#include "kit/ActionToast.h"
#include "kit/AnimationPreferences.h"
#include "mainwindow/Columns.h"
#include "platform/Localized.h"

namespace fm::ui {

namespace {
constexpr const char* kSendActivityDidChange = "SendActivity.didChange";
constexpr double kToastSeconds = 5.0;
}  // namespace

SyncStatusController::SyncStatusController(SidebarColumn* sidebar, ListColumn* list, UserDefaults& defaults,
                                           NotificationCenter& center, QObject* parent)
    : QObject(parent), sidebar_(sidebar), list_(list), defaults_(defaults), center_(center) {
    now_ = [] { return QDateTime::currentDateTime(); };
    observations_.push_back(center_.addObserver(AnimationPreferences::kDidChange, this,
                                                [this](const Notification&) { applySyncStates(lastSyncStates_); }));
    observations_.push_back(
        center_.addObserver(kSendActivityDidChange, this, [this](const Notification&) { refreshSidebarStatus(); }));
    if (list) offlineHost_.install(list, list->header());
}

SyncStatusController::~SyncStatusController() {
    stopEventLoops();
    for (auto id : observations_) center_.removeObserver(id);
}

void SyncStatusController::setAccounts(std::optional<std::vector<StatusAccount>> accounts) {
    accounts_ = std::move(accounts);
}

void SyncStatusController::snapshotArrived(std::vector<StatusAccount> accounts) {
    const bool first = !accounts_.has_value();
    accounts_ = std::move(accounts);
    if (first && receivedSyncStates_) applySyncStates(lastSyncStates_);
    updateOfflineBanner();
}

void SyncStatusController::setImportStatus(std::optional<QString> text) {
    importStatus_ = std::move(text);
    refreshSidebarStatus();
}

std::map<std::int64_t, QString> SyncStatusController::names() const {
    return accounts_ ? accountNames(*accounts_) : std::map<std::int64_t, QString>{};
}

void SyncStatusController::applySyncStates(const SyncStateMap& states) {
    lastSyncStates_ = states;
    receivedSyncStates_ = true;
    const SyncSummary summary = summarize(states, names(), defaults_, now_());
    syncStatus_ = summary.line;
    syncKind_ = summary.kind;
    syncFailed_ = summary.failed;
    syncStates_ = summary.states;
    shownSyncStates_ = states;
    for (const auto& [id, state] : states) {
        if (const auto* idle = std::get_if<SyncState::Idle>(&state.value)) lastSyncDates_[id] = idle->lastSync;
    }
    refreshSidebarStatus();
    updateOfflineBanner();
}

void SyncStatusController::refreshSidebarStatus() {
    SidebarColumn* sidebar = sidebar_.data();
    if (!sidebar) return;
    const bool sending = isSending_ && isSending_();
    sidebar->setCompanionState(companionState(syncStates_, sending));
    SyncSummary sync;
    sync.line = syncStatus_;
    sync.failed = syncFailed_;
    sync.kind = syncKind_;
    const StatusLine line = chooseStatusLine(importStatus_, sending, sync, !shownSyncStates_.empty());
    SidebarColumn::StatusAction action;
    if (line.offersDetails && details_) {
        QPointer<SyncStatusController> self(this);
        action = [self](QWidget* anchor) {
            if (self && self->details_) self->details_(anchor);
        };
    }
    sidebar->setStatus(line.text, line.isError, line.kind, std::move(action));
    sidebar->updateCompanion();
}

void SyncStatusController::updateOfflineBanner() {
    const std::vector<StatusAccount> accounts = accounts_.value_or(std::vector<StatusAccount>{});
    const auto scope = OfflineNotice::scope(currentKey_, accounts, mailboxLookup_);
    std::vector<std::int64_t> order;
    order.reserve(accounts.size());
    for (const auto& a : accounts) order.push_back(a.id);
    offlineHost_.show(OfflineNotice::make(shownSyncStates_, scope, names(), order));
}

void SyncStatusController::startEventLoops(CoreEvents& events) {
    stopEventLoops();
    QPointer<SyncStatusController> self(this);
    statusStream_ = events.syncStateUpdates();
    statusStream_->onReady(this, [self] {
        if (!self || !self->statusStream_) return;
        for (auto& map : self->statusStream_->drain()) {
            if (!self) return;
            self->applySyncStates(map);
        }
    });
    failureStream_ = events.backgroundErrors();
    failureStream_->onReady(this, [self] {
        if (!self || !self->failureStream_) return;
        for (auto& error : self->failureStream_->drain()) {
            if (!self || !self->list_) return;
            if (ActionToast* toast = self->list_->toast()) {
                toast->show(localizedFormat("action.failed %@", {userMessage(error)}), {}, false, kToastSeconds);
            }
        }
    });
    if (reloadSidebar_) reloadSidebar_();
    sidebarStream_ = events.sidebarChanges();
    sidebarStream_->onReady(this, [self] {
        if (!self || !self->sidebarStream_) return;
        const auto signals_ = self->sidebarStream_->drain();
        for (std::size_t i = 0; i < signals_.size(); ++i) {
            if (!self || !self->reloadSidebar_) return;
            self->reloadSidebar_();
        }
    });
}

void SyncStatusController::stopEventLoops() {
    statusStream_.reset();
    failureStream_.reset();
    sidebarStream_.reset();
}

}  // namespace fm::ui

#include "mainwindow/MailFetch.h"

#include <QPointer>

#include <array>
#include <chrono>

#include "platform/ErrorLogText.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace fm::ui {

namespace {

const Log& syncLog() {
    static const Log log("sync");
    return log;
}

struct IntervalRow {
    FetchInterval interval;
    const char* stored;
    CoreFetchInterval core;
};

constexpr std::array<IntervalRow, 7> kIntervals = {{
    {FetchInterval::automatic, "automatic", {CoreFetchInterval::Kind::automatic, 0}},
    {FetchInterval::minute1, "1m", {CoreFetchInterval::Kind::every, 60}},
    {FetchInterval::minutes5, "5m", {CoreFetchInterval::Kind::every, 300}},
    {FetchInterval::minutes15, "15m", {CoreFetchInterval::Kind::every, 900}},
    {FetchInterval::minutes30, "30m", {CoreFetchInterval::Kind::every, 1800}},
    {FetchInterval::minutes60, "60m", {CoreFetchInterval::Kind::every, 3600}},
    {FetchInterval::manual, "manual", {CoreFetchInterval::Kind::manual, 0}},
}};

MailFetch* gShared = nullptr;

}  // namespace

FetchInterval fetchIntervalFromString(const std::optional<QString>& stored) {
    if (!stored) return FetchInterval::automatic;
    for (const auto& row : kIntervals) {
        if (*stored == QLatin1String(row.stored)) return row.interval;
    }
    return FetchInterval::automatic;
}

QString fetchIntervalString(FetchInterval interval) {
    for (const auto& row : kIntervals) {
        if (row.interval == interval) return QString::fromLatin1(row.stored);
    }
    return "automatic";
}

CoreFetchInterval coreFetchInterval(FetchInterval interval) {
    for (const auto& row : kIntervals) {
        if (row.interval == interval) return row.core;
    }
    return {};
}

MailFetch::MailFetch(UserDefaults& defaults, NotificationCenter& center, Clock& clock, QObject* parent)
    : QObject(parent), defaults_(defaults), center_(center), clock_(clock) {}

MailFetch::~MailFetch() {
    wait_.cancel();
    if (observer_) center_.removeObserver(*observer_);
    if (MailFetchSource::shared() == this) MailFetchSource::setShared(nullptr);
    if (gShared == this) gShared = nullptr;
}

MailFetch& MailFetch::shared() {
    if (!gShared) {
        gShared = new MailFetch(UserDefaults::standard());
        MailFetchSource::setShared(gShared);
    }
    return *gShared;
}

void MailFetch::start(std::shared_ptr<FetchCore> core) {
    core_ = std::move(core);
    apply();
    if (observer_) center_.removeObserver(*observer_);
    observer_ = center_.addObserver(kPreferencesDidChange, this, [this](const Notification&) { apply(); });
}

void MailFetch::apply() {
    const FetchInterval wanted = fetchIntervalFromString(defaults_.string(kPreferenceKey));
    if (applied_ && *applied_ == wanted) return;
    if (!core_) return;
    // Set first: a failed hand-over is not repeated until the value changes.
    applied_ = wanted;
    auto result = core_->setFetchInterval(coreFetchInterval(wanted));
    if (!result) {
        const ErrorLogParts parts = errorLogParts(result.error());
        syncLog().error("setting the fetch interval failed: %{public}s %{private}s", parts.publicPart,
                        parts.privatePart);
    }
}

void MailFetch::setFetching(bool fetching) {
    isFetching_ = fetching;
    center_.post(MailFetchSource::kStateChanged, {}, this);
}

void MailFetch::fetchAll() {
    if (isFetching_) return;
    setFetching(true);
    std::shared_ptr<FetchCore> core = core_;
    QPointer<MailFetch> self(this);
    if (core) {
        core->fetchAll([self](std::expected<void, ffi::FfiError> result) {
            if (!result) {
                const ErrorLogParts parts = errorLogParts(result.error());
                syncLog().info("fetch all: %{public}s %{private}s", parts.publicPart, parts.privatePart);
            }
            if (self) self->setFetching(false);
        });
        return;
    }
    // The core is not running yet: show the fetching state for a second.
    wait_ = clock_.singleShot(std::chrono::seconds(1), this, [this] { setFetching(false); });
}

}  // namespace fm::ui

// The app's one controller of mail fetching: it keeps the core's automatic
// fetch interval in step with the preference "general.fetchInterval" and runs
// the user's "fetch all mail now", at most one at a time, posting
// "MailFetch.stateChanged" whenever `isFetching` changes.
//
// The core calls go through `FetchCore`, one seam in front of the core object
// (tests count the calls there).
//
// Main thread.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "Shared/FetchButton.h"
#include "ffi/ffi_error.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"

namespace fm::ffi {
class Core;
}

namespace fm::ui {

class UserDefaults;

// The preference's seven values, stored as "automatic", "1m", "5m", "15m",
// "30m", "60m", "manual".
enum class FetchInterval { automatic, minute1, minutes5, minutes15, minutes30, minutes60, manual };
// Anything but the seven strings (a missing key too) is automatic.
FetchInterval fetchIntervalFromString(const std::optional<QString>& stored);
QString fetchIntervalString(FetchInterval interval);

// The interval as the core takes it: automatic, every so many seconds, or
// manual only.
struct CoreFetchInterval {
    enum class Kind { automatic, every, manual };
    Kind kind = Kind::automatic;
    std::uint32_t seconds = 0;
    friend bool operator==(const CoreFetchInterval&, const CoreFetchInterval&) = default;
};
CoreFetchInterval coreFetchInterval(FetchInterval interval);

// The two core operations fetching needs.
class FetchCore {
  public:
    using Done = std::function<void(std::expected<void, ffi::FfiError>)>;
    virtual ~FetchCore() = default;
    virtual std::expected<void, ffi::FfiError> setFetchInterval(const CoreFetchInterval& interval) = 0;
    // Fetches every account; `done` runs once on the main thread.
    virtual void fetchAll(Done done) = 0;

    // The core object's own calls; fetch_all's answer is posted to the main
    // thread. The core keeps the interval without failing.
    static std::shared_ptr<FetchCore> forCore(std::shared_ptr<ffi::Core> core);
};

class MailFetch final : public QObject, public MailFetchSource {
    Q_OBJECT

  public:
    static constexpr const char* kPreferenceKey = "general.fetchInterval";
    static constexpr const char* kPreferencesDidChange = "GeneralPreferences.didChange";

    explicit MailFetch(UserDefaults& defaults, NotificationCenter& center = NotificationCenter::shared(),
                       Clock& clock = Clock::shared(), QObject* parent = nullptr);
    ~MailFetch() override;

    // The app's instance (created on first use with the standard defaults);
    // also registered as the fetch source the views follow.
    static MailFetch& shared();

    void start(std::shared_ptr<FetchCore> core);
    void apply();
    void fetchAll() override;
    bool isFetching() const override { return isFetching_; }
    const std::optional<FetchInterval>& applied() const { return applied_; }
    bool hasCore() const { return core_ != nullptr; }

  private:
    void setFetching(bool fetching);

    UserDefaults& defaults_;
    NotificationCenter& center_;
    Clock& clock_;
    bool isFetching_ = false;
    std::shared_ptr<FetchCore> core_;
    std::optional<NotificationCenter::ObservationId> observer_;
    std::optional<FetchInterval> applied_;
    Clock::Timer wait_;
};

}  // namespace fm::ui

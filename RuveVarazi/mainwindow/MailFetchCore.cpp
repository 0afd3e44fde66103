// The core object's header comes before any Qt header: its store headers use
// names Qt defines as macros.
#include "ffi/core.h"

#include <QCoreApplication>
#include <QPointer>

#include "mainwindow/MailFetch.h"

namespace fm::ui {

namespace {

class CoreObjectFetch final : public FetchCore {
  public:
    explicit CoreObjectFetch(std::shared_ptr<ffi::Core> core) : core_(std::move(core)) {}
    ~CoreObjectFetch() override { handle_.cancel(); }

    std::expected<void, ffi::FfiError> setFetchInterval(const CoreFetchInterval& interval) override {
        ffi::FfiFetchInterval value;
        switch (interval.kind) {
            case CoreFetchInterval::Kind::automatic: value.interval = ffi::FfiFetchInterval::Automatic{}; break;
            case CoreFetchInterval::Kind::every: value.interval = ffi::FfiFetchInterval::Every{interval.seconds}; break;
            case CoreFetchInterval::Kind::manual: value.interval = ffi::FfiFetchInterval::Manual{}; break;
        }
        if (core_) core_->set_fetch_interval(value);
        return {};
    }

    void fetchAll(Done done) override {
        if (!core_) {
            done({});
            return;
        }
        QPointer<QCoreApplication> app(QCoreApplication::instance());
        handle_ = core_->fetch_all([app, done = std::move(done)](ffi::Result<void> result) mutable {
            if (!app) return;
            QMetaObject::invokeMethod(
                app.data(), [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
                Qt::QueuedConnection);
        });
    }

  private:
    std::shared_ptr<ffi::Core> core_;
    ffi::CallHandle handle_;
};

}  // namespace

std::shared_ptr<FetchCore> FetchCore::forCore(std::shared_ptr<ffi::Core> core) {
    return std::make_shared<CoreObjectFetch>(std::move(core));
}

}  // namespace fm::ui

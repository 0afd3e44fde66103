// The one calling pattern of the core adapters. An operation moves to Qt's
// global thread pool (its arguments are converted there), calls the core,
// hands the core's answer back to the pool for conversion (never converting
// on a core thread or the caller's thread) and delivers the value to the
// context object's thread behind a QPointer. Core errors pass through
// unchanged.
//
// The returned CancelHandle drops the completion: once cancelled, the
// completion is never called, also when the answer is already on its way.
// It cancels the core call's CallHandle once there is one; the work itself
// always runs on.
#pragma once

#include "ffi/call_handle.h"
#include "ffi/ffi_error.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace fm::ui {

template <typename T>
using CoreAnswer = std::expected<T, ffi::FfiError>;

template <typename T>
using CoreDone = std::function<void(CoreAnswer<T>)>;

namespace detail {

struct CallState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    ffi::CallHandle handle;  // guarded by mutex

    void setHandle(ffi::CallHandle h) {
        bool cancelNow = false;
        {
            std::lock_guard lock(mutex);
            handle = h;
            cancelNow = cancelled.load();
        }
        if (cancelNow) h.cancel();
    }
    void cancel() {
        cancelled = true;
        ffi::CallHandle h;
        {
            std::lock_guard lock(mutex);
            h = handle;
        }
        h.cancel();
    }
};

}  // namespace detail

class CancelHandle {
  public:
    CancelHandle() = default;
    explicit CancelHandle(std::shared_ptr<detail::CallState> state) : state_(std::move(state)) {}
    void cancel() {
        if (state_) state_->cancel();
    }
    bool isCancelled() const { return state_ && state_->cancelled.load(); }

  private:
    std::shared_ptr<detail::CallState> state_;
};

// Hands `value` to `done` on `context`'s thread unless cancelled or gone.
template <typename T>
void deliver(const std::shared_ptr<detail::CallState>& state, QPointer<QObject> context,
             std::shared_ptr<CoreDone<T>> done, CoreAnswer<T> value) {
    if (state->cancelled || !context) return;
    QObject* target = context.data();
    QMetaObject::invokeMethod(
        target,
        [state, context, done, value = std::move(value)]() mutable {
            if (state->cancelled || !context) return;
            (*done)(std::move(value));
        },
        Qt::QueuedConnection);
}

// `start(Completion<R>)` runs on the pool and makes the core call, answering
// its CallHandle; `convert(R) -> CoreAnswer<T>` runs on the pool with the
// core's answer.
template <typename T, typename R, typename Start, typename Convert>
CancelHandle callCore(QObject* context, CoreDone<T> done, Start start, Convert convert) {
    auto state = std::make_shared<detail::CallState>();
    auto shared = std::make_shared<CoreDone<T>>(std::move(done));
    QPointer<QObject> ctx(context);
    QThreadPool::globalInstance()->start(
        [state, ctx, shared, start = std::move(start), convert = std::move(convert)]() mutable {
            if (state->cancelled) return;
            auto conv = std::make_shared<Convert>(std::move(convert));
            ffi::CallHandle h = start([state, ctx, shared, conv](ffi::Result<R> answer) mutable {
                if (state->cancelled) return;
                auto boxed = std::make_shared<ffi::Result<R>>(std::move(answer));
                QThreadPool::globalInstance()->start([state, ctx, shared, conv, boxed]() mutable {
                    if (state->cancelled) return;
                    CoreAnswer<T> out = *boxed ? (*conv)(std::move(**boxed))
                                               : CoreAnswer<T>(std::unexpected(std::move(boxed->error())));
                    deliver<T>(state, ctx, shared, std::move(out));
                });
            });
            state->setHandle(h);
        });
    return CancelHandle(state);
}

// Runs `work(Finish)` on the pool, where Finish is a function taking a
// CoreAnswer<T>; for fixed sequences of core calls and for answers made
// without the core.
template <typename T, typename Work>
CancelHandle runOnPool(QObject* context, CoreDone<T> done, Work work) {
    auto state = std::make_shared<detail::CallState>();
    auto shared = std::make_shared<CoreDone<T>>(std::move(done));
    QPointer<QObject> ctx(context);
    QThreadPool::globalInstance()->start([state, ctx, shared, work = std::move(work)]() mutable {
        if (state->cancelled) return;
        work(state, [state, ctx, shared](CoreAnswer<T> out) {
            QThreadPool::globalInstance()->start([state, ctx, shared, out = std::move(out)]() mutable {
                deliver<T>(state, ctx, shared, std::move(out));
            });
        });
    });
    return CancelHandle(state);
}

}  // namespace fm::ui

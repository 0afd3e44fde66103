#include "corehost/CoreListSource.h"

#include "corehost/CoreConversions.h"
#include "Shared/SyncValues.h"
#include "corehost/ErrorText.h"

namespace fm::ui {

namespace {

std::optional<ffi::FfiError> badRange(std::int64_t lower, std::int64_t upper) {
    if (lower >= 0 && upper >= lower) return std::nullopt;
    auto e = errorForCode(ErrorCode::InvalidArgument);
    e.detail = "row range";
    return e;
}

template <typename T>
CancelHandle failNow(QObject* context, CoreDone<T> done, ffi::FfiError error) {
    return runOnPool<T>(context, std::move(done), [error](auto, auto finish) {
        finish(CoreAnswer<T>(std::unexpected(error)));
    });
}

}  // namespace

CoreListSource::CoreListSource(std::shared_ptr<ffi::MessageView> view,
                               std::shared_ptr<CoreEvents> events, std::function<bool()> related)
    : view_(std::move(view)),
      events_(std::move(events)),
      grouped_(view_->is_grouped()),
      unreadOnly_(view_->is_unread_only()),
      related_(std::move(related)) {}

CancelHandle CoreListSource::count(QObject* context, CoreDone<std::int64_t> done) const {
    auto view = view_;
    return callCore<std::int64_t, ffi::FfiWindow>(
        context, std::move(done),
        [view](ffi::Completion<ffi::FfiWindow> c) { return view->window(0, 0, false, std::move(c)); },
        [](ffi::FfiWindow w) { return CoreAnswer<std::int64_t>(clampedSigned(w.total)); });
}

CancelHandle CoreListSource::ids(std::int64_t lower, std::int64_t upper, QObject* context,
                                 CoreDone<std::vector<std::int64_t>> done) const {
    if (auto e = badRange(lower, upper)) return failNow(context, std::move(done), *e);
    auto view = view_;
    return callCore<std::vector<std::int64_t>, ffi::FfiWindow>(
        context, std::move(done),
        [view, lower, upper](ffi::Completion<ffi::FfiWindow> c) {
            return view->window(static_cast<std::uint64_t>(lower),
                                static_cast<std::uint64_t>(upper - lower), false, std::move(c));
        },
        [](ffi::FfiWindow w) {
            std::vector<std::int64_t> out;
            out.reserve(w.rows.size());
            for (const auto& r : w.rows) out.push_back(r.id);
            return CoreAnswer<std::vector<std::int64_t>>(std::move(out));
        });
}

CancelHandle CoreListSource::indexes(std::vector<std::int64_t> messages, QObject* context,
                                     CoreDone<RowIndexes> done) const {
    auto view = view_;
    return callCore<RowIndexes, ffi::FfiIndices>(
        context, std::move(done),
        [view, messages](ffi::Completion<ffi::FfiIndices> c) {
            return view->indexes_of(messages, std::move(c));
        },
        [](ffi::FfiIndices i) {
            RowIndexes out;
            out.generation = i.generation;
            out.positions.reserve(i.positions.size());
            for (const auto& p : i.positions) {
                out.positions.push_back(p ? std::optional<std::int64_t>(clampedSigned(*p)) : std::nullopt);
            }
            return CoreAnswer<RowIndexes>(std::move(out));
        });
}

CancelHandle CoreListSource::rows(std::int64_t lower, std::int64_t upper, QObject* context,
                                  CoreDone<RowWindow> done) const {
    if (auto e = badRange(lower, upper)) return failNow(context, std::move(done), *e);
    auto view = view_;
    const bool grouped = grouped_;
    auto related = related_;
    return callCore<RowWindow, ffi::FfiWindow>(
        context, std::move(done),
        [view, lower, upper, grouped, related](ffi::Completion<ffi::FfiWindow> c) {
            const bool withRelated = grouped && related && related();
            return view->window(static_cast<std::uint64_t>(lower),
                                static_cast<std::uint64_t>(upper - lower), withRelated, std::move(c));
        },
        [](ffi::FfiWindow w) {
            RowWindow out;
            out.generation = w.generation;
            out.rows.reserve(w.rows.size());
            for (const auto& r : w.rows) out.rows.push_back(rowFromCore(r));
            return CoreAnswer<RowWindow>(std::move(out));
        });
}

CancelHandle CoreListSource::positions(std::vector<std::int64_t> dates, QObject* context,
                                       CoreDone<std::vector<std::int64_t>> done) const {
    auto view = view_;
    return callCore<std::vector<std::int64_t>, std::vector<std::uint64_t>>(
        context, std::move(done),
        [view, dates](ffi::Completion<std::vector<std::uint64_t>> c) {
            return view->date_positions(dates, std::move(c));
        },
        [](std::vector<std::uint64_t> p) {
            std::vector<std::int64_t> out;
            out.reserve(p.size());
            for (const auto v : p) out.push_back(clampedSigned(v));
            return CoreAnswer<std::vector<std::int64_t>>(std::move(out));
        });
}

EventStream<ListChange> CoreListSource::changes() const { return events_->listChanges(view_->id()); }

}  // namespace fm::ui

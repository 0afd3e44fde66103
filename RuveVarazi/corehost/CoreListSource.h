// A message list's source over one live core view: counts, windows of rows,
// ids and positions, and the view's change stream. Every read leaves the
// caller's thread, calls the view once and answers on the context's thread.
#pragma once

#include "ffi/message_view.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Shared/MessageValues.h"
#include "corehost/CoreCall.h"
#include "corehost/CoreEvents.h"

namespace fm::ui {

struct RowWindow {
    std::uint64_t generation = 0;
    std::vector<MessageRow> rows;
};

struct RowIndexes {
    std::uint64_t generation = 0;
    std::vector<std::optional<std::int64_t>> positions;  // one per id, in order
};

class CoreListSource {
  public:
    CoreListSource(std::shared_ptr<ffi::MessageView> view, std::shared_ptr<CoreEvents> events,
                   std::function<bool()> related);

    bool isGrouped() const { return grouped_; }
    bool isUnreadOnly() const { return unreadOnly_; }
    const std::shared_ptr<ffi::MessageView>& view() const { return view_; }

    CancelHandle count(QObject* context, CoreDone<std::int64_t> done) const;
    // Rows [lower, upper); a negative lower bound or an upper below the
    // lower is an invalid_argument error.
    CancelHandle ids(std::int64_t lower, std::int64_t upper, QObject* context,
                     CoreDone<std::vector<std::int64_t>> done) const;
    CancelHandle indexes(std::vector<std::int64_t> messages, QObject* context,
                         CoreDone<RowIndexes> done) const;
    CancelHandle rows(std::int64_t lower, std::int64_t upper, QObject* context,
                      CoreDone<RowWindow> done) const;
    CancelHandle positions(std::vector<std::int64_t> dates, QObject* context,
                           CoreDone<std::vector<std::int64_t>> done) const;
    EventStream<ListChange> changes() const;

  private:
    const std::shared_ptr<ffi::MessageView> view_;
    const std::shared_ptr<CoreEvents> events_;
    const bool grouped_;
    const bool unreadOnly_;
    const std::function<bool()> related_;
};

}  // namespace fm::ui

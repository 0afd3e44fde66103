// The store side of the list views as the API sees it: the one conversion of
// the store's row records into FfiRow, the mapping of a view key to the
// store's key, and the MessageViewSource over a view registered in the
// store's live-view registry.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "ffi/message_view.h"
#include "ffi/view_records.h"
#include "store/ops/summary.h"
#include "store/store.h"
#include "store/views/live_rows.h"

namespace fm::ffi {

FfiRow row_from_store(store::SummaryRow row);

// The store's key of a view key. Vip reads like Vips; Role with Other fails
// with invalid_argument "a role view needs a role". Outbox has no store list
// yet: it maps to an explicit-rows key that the registry never fills.
Expected<store::views::ViewKey> store_view_key(const FfiViewKey& key);

// A view registered in the store; closing the source (the last MessageView
// going away) removes it from the registry. Reads run on pooled readers and
// never wait for the writer.
class StoreViewSource final : public MessageViewSource {
  public:
    StoreViewSource(store::Store store, std::uint64_t view_id)
        : store_(std::move(store)), view_id_(view_id) {}
    ~StoreViewSource() override;
    StoreViewSource(const StoreViewSource&) = delete;
    StoreViewSource& operator=(const StoreViewSource&) = delete;

    Expected<std::uint64_t> count() override;
    Expected<std::vector<std::uint64_t>> date_positions(std::vector<std::int64_t> timestamps) override;
    Expected<std::optional<std::uint64_t>> index_of(std::int64_t message_id) override;
    Expected<FfiIndices> indexes_of(std::vector<std::int64_t> messages) override;
    Expected<FfiWindow> window(std::uint64_t start, std::uint64_t count, bool related) override;

  private:
    const store::Store store_;
    const std::uint64_t view_id_;
};

// A MessageView over an opened store view.
std::shared_ptr<MessageView> store_message_view(const store::Store& store,
                                                const std::shared_ptr<Runtimes>& runtimes,
                                                std::uint64_t view_id, bool grouped, bool unread_only);

}  // namespace fm::ffi

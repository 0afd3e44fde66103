// The open store as Core::shutdown sees it: StoreStop over Store's own
// shut-down calls. The background worker of the store is the thread that
// shutdown calls the contacts worker.
#pragma once

#include "ffi/store_stop.h"
#include "store/store.h"

namespace fm::ffi {

class OpenStore final : public StoreStop {
  public:
    explicit OpenStore(store::Store store) : store_(std::move(store)) {}

    const store::Store& store() const { return store_; }

    void raise_closing() override { store_.raise_stop_flag(); }
    void stop_contacts_worker() override { store_.stop_background_worker(); }
    void close_readers() override { store_.close_readers(); }
    void stop_writer() override { store_.send_writer_stop(); }
    void interrupt_readers() override { store_.interrupt_readers(); }
    bool writer_ended() const override { return store_.writer_finished(); }
    bool contacts_worker_ended() const override { return store_.background_worker_finished(); }
    void join_threads() override {
        store_.join_writer();
        store_.join_background_worker();
    }

  private:
    const store::Store store_;
};

}  // namespace fm::ffi

// A CoreObserver that records every call, for tests that wait for events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "ffi/host.h"

namespace fm::ffi::testing {

class RecordingObserver : public CoreObserver {
  public:
    struct Rows {
        std::uint64_t view = 0;
        std::uint64_t generation = 0;
        std::vector<FfiRowDiff> diffs;
    };

    void on_view_rows_changed(std::uint64_t view, std::uint64_t generation, std::vector<FfiRowDiff> diffs) override {
        if (before_rows) before_rows();
        record([&] { rows.push_back({view, generation, std::move(diffs)}); });
    }
    void on_counts_changed() override { record([&] { ++counts; }); }
    void on_mailboxes_changed() override { record([&] { ++mailboxes; }); }
    void on_everything_changed() override { record([&] { ++everything; }); }
    void on_sync_status(std::vector<FfiAccountStatus> s) override { record([&] { statuses.push_back(std::move(s)); }); }
    void on_background_error(ErrorCode code) override { record([&] { errors.push_back(code); }); }
    void on_import_progress(FfiImportProgress) override {}
    void on_search_hits(FfiServerHits) override {}
    void on_outbox_changed() override {}
    void on_sent(std::int64_t, std::int64_t) override {}
    void on_send_failed(std::int64_t, ErrorCode) override {}
    void on_reminders_changed() override {}
    void on_extraction_pending() override {}
    void on_new_mail(std::vector<FfiNewMail> m) override { record([&] { new_mail.push_back(std::move(m)); }); }
    void on_stored_sender_logos(std::vector<std::string>) override {}

    // Waits until `done()` holds (checked under the lock) or `limit` passed.
    bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, done);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Rows> rows;
    int counts = 0;
    int mailboxes = 0;
    int everything = 0;
    std::vector<std::vector<FfiAccountStatus>> statuses;
    std::vector<ErrorCode> errors;
    std::vector<std::vector<FfiNewMail>> new_mail;
    // Runs before a rows call is recorded, outside the lock (a slow host).
    std::function<void()> before_rows;

  private:
    template <typename F>
    void record(F&& f) {
        {
            std::lock_guard lock(mutex);
            f();
        }
        changed.notify_all();
    }
};

}  // namespace fm::ffi::testing

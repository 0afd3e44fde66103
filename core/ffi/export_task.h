// ExportTask: one running export started with Core::start_export. The host
// holds it by std::shared_ptr and may cancel it from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace fm::ffi {

// The state a running export shares with its task; the host touches only the
// cancel flag, which the export job reads without a lock.
struct ExportShared {
    std::atomic<bool> cancelled{false};
};

class ExportTask {
  public:
    explicit ExportTask(std::shared_ptr<ExportShared> shared) : shared_(std::move(shared)) {}

    // Asks the export to stop; any number of times, also after it ended.
    void cancel() const { shared_->cancelled.exchange(true); }

    const std::shared_ptr<ExportShared>& shared() const { return shared_; }

  private:
    const std::shared_ptr<ExportShared> shared_;
};

}  // namespace fm::ffi

// Host objects and helpers shared by the tests of the protection switch, the
// encryption status and the storage cleanup: a host that never has
// credentials, a data-key provider that holds no key, a listener that keeps
// every status it is given, and a synchronous wait for an API completion.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "ffi/core.h"
#include "ffi/host.h"

namespace fm::ffi::testing {

class NoCredentials : public CredentialProvider {
  public:
    HostCancelToken access_token(std::int64_t, Completion<Token> done) override {
        done(Token{});
        return {};
    }
    HostCancelToken oauth_token(std::int64_t, bool, Completion<Token> done) override {
        done(Token{});
        return {};
    }
    HostCancelToken password(std::int64_t, Completion<Secret> done) override {
        done(Secret{});
        return {};
    }
};

class NoDataKey : public DataKeyProvider {
  public:
    HostCancelToken data_key(std::string, Completion<DataKeyLookup> done) override {
        done(DataKeyLookup{DataKeyLookup::NotFound{}});
        return {};
    }
    HostCancelToken store_data_key(std::string, std::vector<std::uint8_t>,
                                   Completion<std::int32_t> done) override {
        done(0);
        return {};
    }
};

// Keeps every value it is called with; waits for one that satisfies a test.
template <typename Status>
class Recorder {
  public:
    void record(Status s) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(s));
        }
        changed_.notify_all();
    }
    bool wait_for(const std::function<bool(const Status&)>& want,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const Status& s : seen_)
                if (want(s)) return true;
            return false;
        });
    }
    std::vector<Status> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Status> seen_;
};

class RecordingListener : public EncryptionListener, public Recorder<FfiEncryptionStatus> {
  public:
    void on_encryption_status(FfiEncryptionStatus status) override { record(std::move(status)); }
};

template <typename T>
Result<T> wait_for(const std::function<CallHandle(Completion<T>)>& call) {
    std::promise<Result<T>> promise;
    auto future = promise.get_future();
    CallHandle handle = call([&promise](Result<T> r) { promise.set_value(std::move(r)); });
    return future.get();
}

}  // namespace fm::ffi::testing

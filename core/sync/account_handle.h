// The per-account object shared by the account's tasks (runner, IDLE loop,
// recheck), the lifecycle code and the core API; the command channel that
// reaches a running account task; and the one-permit asynchronous lock
// around an account's operation push.
//
// Nothing calls into a running account task: producers set a one-byte flag
// and wake the task, queue a body request, or send an AccountCommand and
// wait for its reply. Any thread may use a handle; every member guards
// itself, and no lock is held across a wait.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "base/notify.h"
#include "base/oneshot.h"

namespace fm::sync {

// An asynchronous lock with one permit. A holder keeps a guard; dropping the
// guard gives the permit to the next waiter.
class AsyncLock : public std::enable_shared_from_this<AsyncLock> {
  public:
    class Guard {
      public:
        Guard() = default;
        explicit Guard(std::shared_ptr<AsyncLock> lock) : lock_(std::move(lock)) {}
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                lock_ = std::move(other.lock_);
            }
            return *this;
        }
        ~Guard() { release(); }
        bool owns() const { return lock_ != nullptr; }
        void release();

      private:
        std::shared_ptr<AsyncLock> lock_;
    };

    // Waits for the permit.
    asio::awaitable<Guard> lock();
    // The permit when it is free now.
    std::optional<Guard> try_lock();

  private:
    std::mutex mutex_;
    bool held_ = false;  // guarded by mutex_
    Notify released_;
};

enum class CommandKind : std::uint8_t { SyncNow = 0, PushOperations = 1, PublishState = 2, PullState = 3 };

using CommandReply = OneshotSender<Expected<void>>;

struct AccountCommand {
    CommandKind kind = CommandKind::SyncNow;
    CommandReply reply;
};

namespace detail {
struct CommandQueue;
}

// The sending side: copyable; the channel closes when the last copy goes.
class CommandSender {
  public:
    // False when the receiver is gone (the command and its reply are dropped).
    bool send(AccountCommand command) const;
    bool is_closed() const;

  private:
    friend std::pair<CommandSender, class CommandReceiver> command_channel();
    struct Token;
    std::shared_ptr<detail::CommandQueue> queue_;
    std::shared_ptr<Token> token_;
};

class CommandReceiver {
  public:
    CommandReceiver(CommandReceiver&&) noexcept = default;
    CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
    ~CommandReceiver();
    // The next command; none once every sender is gone and the queue is empty.
    asio::awaitable<std::optional<AccountCommand>> receive();
    std::optional<AccountCommand> try_receive();
    // Whether a command is waiting (without taking it).
    bool has_pending() const;
    bool is_closed() const;

  private:
    friend std::pair<CommandSender, CommandReceiver> command_channel();
    explicit CommandReceiver(std::shared_ptr<detail::CommandQueue> q) : queue_(std::move(q)) {}
    std::shared_ptr<detail::CommandQueue> queue_;
};

std::pair<CommandSender, CommandReceiver> command_channel();

class AccountHandle {
  public:
    // The request flags (one byte each, 0 at creation).
    enum Flag : std::uint8_t {
        kNews = 0,            // the server reported changes, or Fetch All Mail
        kWaiting = 1,         // the main loop is asleep
        kOperationsPending = 2,
        kDraftsPending = 3,
        kSentRefresh = 4,
        kSettingsPublish = 5,
        kStopPush = 6,
        kStop = 7,
        kFlagCount = 8,
    };

    bool flag(Flag f) const { return flags_[f].load() != 0; }
    void set_flag(Flag f) { flags_[f].store(1); }
    void clear_flag(Flag f) { flags_[f].store(0); }
    // Reads and clears in one exchange.
    bool take_flag(Flag f) { return flags_[f].exchange(0) != 0; }
    // Sets the flag, then wakes the account task (one stored wake-up).
    void set_and_wake(Flag f) {
        set_flag(f);
        task_wake.notify_one();
    }

    // Body requests: message ids queued for whichever task of the account
    // holds a connection. False once the queue is closed.
    bool queue_request(std::int64_t message_id);
    std::vector<std::int64_t> take_requests();
    std::size_t request_count() const;
    // Closes the queue and takes what it held.
    std::vector<std::int64_t> close_requests();

    // Pending operations being executed on the server right now.
    void add_in_flight(std::int64_t op_id);
    void remove_in_flight(std::int64_t op_id);
    bool in_flight(std::int64_t op_id) const;
    // Takes the whole set, leaving it empty (a stop requeues them).
    std::vector<std::int64_t> take_in_flight();

    Notify task_wake;
    Notify idle_wake;
    // One push at a time; the core API takes it to stop an account's work.
    const std::shared_ptr<AsyncLock> operation_lock = std::make_shared<AsyncLock>();

  private:
    std::atomic<std::uint8_t> flags_[kFlagCount] = {};
    mutable std::mutex requests_mutex_;
    std::deque<std::int64_t> requests_;  // guarded by requests_mutex_
    bool requests_closed_ = false;       // guarded by requests_mutex_
    mutable std::mutex in_flight_mutex_;
    std::unordered_set<std::int64_t> in_flight_;  // guarded by in_flight_mutex_
};

}  // namespace fm::sync

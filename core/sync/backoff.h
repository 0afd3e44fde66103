// The pause before an account connection is tried again after a failure: an
// exponential back-off with up to 25 % random jitter from a xorshift64*
// generator. The account runner keeps one as its retry schedule and starts
// a fresh count after every successful first pass.
//
// A Backoff belongs to the one task that uses it; nothing here locks.
#pragma once

#include <chrono>
#include <cstdint>

namespace fm::sync {

class Backoff {
  public:
    using Duration = std::chrono::nanoseconds;

    // The doubling stops after this many failures.
    static constexpr std::uint32_t kMaxShift = 20;
    static constexpr std::uint64_t kMultiplier = 0x2545F4914F6CDD1DULL;
    static constexpr double kJitterShare = 0.25;

    // `maximum` below `base` is raised to `base`. A zero seed would keep the
    // generator at zero (no jitter ever), so its lowest bit is forced to 1.
    Backoff(Duration base, Duration maximum, std::uint64_t seed);

    // The next pause: base x 2^min(attempt, 20), capped at the maximum, plus
    // jitter of up to a quarter, never above the maximum. Counts one more
    // failure.
    Duration next_delay();

    Duration base() const { return base_; }
    Duration maximum() const { return maximum_; }
    std::uint32_t attempt() const { return attempt_; }
    std::uint64_t state() const { return state_; }
    // Back to the first pause after a success.
    void reset() { attempt_ = 0; }

  private:
    // One xorshift64* step; the result is in [0, 1).
    double next_unit();

    Duration base_;
    Duration maximum_;
    std::uint64_t state_;
    std::uint32_t attempt_ = 0;
};

// The account runner's name for it.
using RetrySchedule = Backoff;

// The seed of an account's schedule: the wall clock in nanoseconds since 1970
// (0 before 1970) mixed with the account id.
std::uint64_t retry_seed(std::int64_t account_id, std::chrono::system_clock::time_point now);

// The retry time reported with an Error state: now in whole seconds plus the
// wait's whole seconds, one second more when those are 0.
std::int64_t retry_at_unix(std::chrono::system_clock::time_point now, Backoff::Duration wait);

// Seconds since 1970 of `now`, 0 before 1970.
std::int64_t unix_seconds(std::chrono::system_clock::time_point now);

}  // namespace fm::sync

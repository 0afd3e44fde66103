#include "sync/backoff.h"

#include <algorithm>
#include <limits>

namespace fm::sync {

Backoff::Backoff(Duration base, Duration maximum, std::uint64_t seed)
    : base_(std::max(base, Duration::zero())),
      maximum_(std::max(maximum, base_)),
      state_(seed | 1u) {}

double Backoff::next_unit() {
    std::uint64_t x = state_;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    state_ = x;
    const std::uint64_t r = x * kMultiplier;
    return double(r >> 11) * 0x1.0p-53;
}

Backoff::Duration Backoff::next_delay() {
    const double unit = next_unit();
    const std::uint32_t shift = std::min(attempt_, kMaxShift);
    // The product saturates at the longest duration we can hold.
    const auto base = static_cast<unsigned __int128>(base_.count());
    const unsigned __int128 wide = base << shift;
    constexpr auto kLongest = static_cast<unsigned __int128>(std::numeric_limits<Duration::rep>::max());
    Duration pause(static_cast<Duration::rep>(std::min(wide, kLongest)));
    if (attempt_ != std::numeric_limits<std::uint32_t>::max()) ++attempt_;
    pause = std::min(pause, maximum_);
    const double seconds = std::chrono::duration<double>(pause).count();
    const auto jitter = std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(seconds * unit * kJitterShare));
    // pause + jitter cannot overflow: pause is at most the maximum and the
    // jitter a quarter of it, but the maximum may be the longest duration.
    if (jitter > maximum_ - pause) return maximum_;
    return std::min(maximum_, pause + jitter);
}

std::uint64_t retry_seed(std::int64_t account_id, std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    const std::uint64_t nanos =
        since.count() < 0
            ? 0
            : std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    return (nanos ^ (std::uint64_t(account_id) * 0x9E3779B97F4A7C15ULL)) | 1u;
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point now) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
    return secs.count() < 0 ? 0 : secs.count();
}

std::int64_t retry_at_unix(std::chrono::system_clock::time_point now, Backoff::Duration wait) {
    const std::int64_t whole = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    return unix_seconds(now) + whole + (whole == 0 ? 1 : 0);
}

}  // namespace fm::sync

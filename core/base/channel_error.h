// Results of the core's channels (oneshot, broadcast, watch, notify).
//
// A receive answers its value or one of these: the other side is gone
// (Closed), a broadcast receiver fell behind and `lagged_count` values were
// dropped before it read them (Lagged, reported once), nothing is there yet
// for a non-waiting call (Empty), a timed wait ran out (Timeout), or an
// awaited wait was cancelled through its cancellation slot (Cancelled).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace fm {

enum class ChannelErrorKind : std::uint8_t { Closed, Lagged, Empty, Timeout, Cancelled };

class ChannelError {
  public:
    static constexpr ChannelError closed() { return ChannelError(ChannelErrorKind::Closed, 0); }
    static constexpr ChannelError lagged(std::uint64_t count) {
        return ChannelError(ChannelErrorKind::Lagged, count);
    }
    static constexpr ChannelError empty() { return ChannelError(ChannelErrorKind::Empty, 0); }
    static constexpr ChannelError timeout() { return ChannelError(ChannelErrorKind::Timeout, 0); }
    static constexpr ChannelError cancelled() {
        return ChannelError(ChannelErrorKind::Cancelled, 0);
    }

    constexpr ChannelErrorKind kind() const { return kind_; }
    // How many values a lagging receiver missed; 0 for the other kinds.
    constexpr std::uint64_t lagged_count() const { return lagged_count_; }

    friend constexpr bool operator==(const ChannelError&, const ChannelError&) = default;

  private:
    constexpr ChannelError(ChannelErrorKind kind, std::uint64_t count)
        : kind_(kind), lagged_count_(count) {}
    ChannelErrorKind kind_;
    std::uint64_t lagged_count_;
};

template <typename T>
using ChannelResult = std::expected<T, ChannelError>;

constexpr std::string_view channel_error_name(ChannelErrorKind kind) {
    switch (kind) {
        case ChannelErrorKind::Closed:
            return "closed";
        case ChannelErrorKind::Lagged:
            return "lagged";
        case ChannelErrorKind::Empty:
            return "empty";
        case ChannelErrorKind::Timeout:
            return "timeout";
        case ChannelErrorKind::Cancelled:
            return "cancelled";
    }
    return "unknown";
}

}  // namespace fm

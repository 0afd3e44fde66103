#include "sync/backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace fm::sync {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(Backoff, SetUpValuesDoubleFromOneSecondToTheCeiling) {
    // Failure n (1-based) waits between 2^(n-1) s and 1.25 times that, never
    // above 300 s; from the tenth on exactly 300 s.
    struct Row {
        std::uint32_t failure;
        nanoseconds low, high;
    };
    const Row rows[] = {{1, 1s, 1250ms},  {2, 2s, 2500ms},   {3, 4s, 5s},     {4, 8s, 10s},
                        {5, 16s, 20s},    {6, 32s, 40s},     {7, 64s, 80s},   {8, 128s, 160s},
                        {9, 256s, 300s},  {10, 300s, 300s},  {11, 300s, 300s}, {40, 300s, 300s}};
    for (std::uint64_t seed : {1ull, 0x9E3779B97F4A7C15ull, 0xFFFFFFFFFFFFFFFFull, 12345ull}) {
        Backoff b(1s, 300s, seed);
        std::uint32_t n = 0;
        for (const Row& row : rows) {
            nanoseconds d{};
            while (n < row.failure) {
                d = b.next_delay();
                ++n;
            }
            EXPECT_GE(d, row.low) << "failure " << row.failure << " seed " << seed;
            EXPECT_LE(d, row.high) << "failure " << row.failure << " seed " << seed;
        }
    }
}

TEST(Backoff, DoublingStopsGrowingAfterTheTwentyFirstFailure) {
    // A huge ceiling shows where the exponent stops: 2^20 times the base.
    Backoff b(1ms, std::chrono::hours(24 * 365), 7);
    nanoseconds d{};
    for (int i = 0; i < 21; ++i) d = b.next_delay();
    EXPECT_GE(d, std::chrono::milliseconds(1 << 20));
    for (int i = 0; i < 5; ++i) {
        d = b.next_delay();
        EXPECT_GE(d, std::chrono::milliseconds(1 << 20));
        EXPECT_LE(d, std::chrono::milliseconds((1 << 20) + (1 << 18)));
    }
}

TEST(Backoff, CapBelowTheBaseIsRaisedAndOverflowSaturates) {
    Backoff low(10s, 3s, 1);
    EXPECT_EQ(low.maximum(), 10s);
    EXPECT_EQ(low.next_delay(), 10s);
    // A base so large that doubling overflows: the longest duration, capped.
    const nanoseconds longest = nanoseconds::max();
    Backoff huge(longest / 2, longest, 3);
    for (int i = 0; i < 25; ++i) EXPECT_LE(huge.next_delay(), longest);
}

TEST(Backoff, AttemptSaturatesAndResetStartsOver) {
    Backoff b(1s, 300s, 99);
    for (int i = 0; i < 12; ++i) b.next_delay();
    EXPECT_EQ(b.attempt(), 12u);
    b.reset();
    const auto d = b.next_delay();
    EXPECT_GE(d, 1s);
    EXPECT_LE(d, 1250ms);
}

TEST(Backoff, GeneratorIsXorshift64StarAndNeverStuckAtZero) {
    Backoff zero(1s, 300s, 0);
    EXPECT_EQ(zero.state(), 1u);
    // One step from state 1 by hand: 1 ^ 0 = 1; 1 ^ (1 << 25); then ^ >> 27.
    std::uint64_t x = 1;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    zero.next_delay();
    EXPECT_EQ(zero.state(), x);
    // Equal seeds give equal schedules.
    Backoff a(1s, 300s, 4242), b(1s, 300s, 4242);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a.next_delay(), b.next_delay());
}

TEST(Backoff, SeedMixesClockAndAccountWithTheLowBitSet) {
    using std::chrono::system_clock;
    const auto t = system_clock::time_point(nanoseconds(1'700'000'000'123'456'789));
    const std::uint64_t expected = (1'700'000'000'123'456'789ull ^ (5ull * 0x9E3779B97F4A7C15ull)) | 1u;
    EXPECT_EQ(retry_seed(5, t), expected);
    EXPECT_EQ(retry_seed(0, system_clock::time_point(nanoseconds(-5))), 1u);
    EXPECT_NE(retry_seed(1, t), retry_seed(2, t));
}

TEST(Backoff, RetryTimeRoundsDownButNeverToNow) {
    using std::chrono::system_clock;
    const auto now = system_clock::time_point(std::chrono::seconds(1'000'000)) + 600ms;
    struct Row {
        nanoseconds wait;
        std::int64_t at;
    };
    const Row rows[] = {{400ms, 1'000'001}, {3700ms, 1'000'003}, {0ns, 1'000'001},
                        {1s, 1'000'001},    {300s, 1'000'300}};
    for (const Row& r : rows) EXPECT_EQ(retry_at_unix(now, r.wait), r.at) << r.wait.count();
    EXPECT_EQ(unix_seconds(system_clock::time_point(std::chrono::seconds(-3))), 0);
}

}  // namespace
}  // namespace fm::sync

#include "sync/appended_uid.h"

#include <gtest/gtest.h>

namespace fm::sync {
namespace {

TEST(AppendedUid, TrustsOnlyAMatchingReportedUidValidity) {
    struct Case {
        AppendResult reported;
        std::uint32_t expected;
        bool trusted;
        std::uint32_t uid;
    };
    const Case cases[] = {
        {{7, std::nullopt}, 5, false, 7},  // no UIDVALIDITY
        {{7, 6}, 5, false, 7},             // another UIDVALIDITY
        {{std::nullopt, 5}, 5, false, 0},  // no UID
        {{7, 5}, 5, true, 7},
        {{0, 5}, 5, true, 0},              // UID 0 is passed through as reported
        {{4294967295u, 4294967295u}, 4294967295u, true, 4294967295u},
    };
    for (const auto& c : cases) {
        const auto got = appended_uid(c.reported, c.expected);
        EXPECT_EQ(got.trusted, c.trusted);
        if (got.trusted) {
            EXPECT_EQ(got.uid, c.uid);
        }
    }
}

}  // namespace
}  // namespace fm::sync

#include "imap/uid_set.h"

#include <gtest/gtest.h>

namespace fm::imap::uidset {
namespace {

TEST(UidSet, Construction) {
    EXPECT_EQ(to_string(from_uids({5, 3, 4, 4, 10, 1})), "1,3:5,10");
    EXPECT_EQ(to_string(from_uids({4294967294u, 4294967295u})), "4294967294:*");
    EXPECT_EQ(to_string(from_uids({4294967295u, 1})), "1,*");
    EXPECT_EQ(to_string(from_range(9, 4)), "4:9");
    EXPECT_EQ(to_string(from_uid(7)), "7");
    EXPECT_EQ(to_string(all()), "1:*");
    EXPECT_EQ(to_string(UidSet()), "");
    const std::uint32_t slice[] = {2, 1};
    EXPECT_EQ(from_slice(slice), from_range(1, 2));

    UidSet s = from_range(1, 3);
    from_ranges(s, from_range(4, 6));
    EXPECT_EQ(to_string(s), "1:6");
    s = from_range(1, 3);
    from_ranges(s, from_range(5, 6));
    EXPECT_EQ(to_string(s), "1:3,5:6");
    s = from_uids({1, 10, 20});
    from_ranges(s, from_uids({2, 9, 15, 30}));
    EXPECT_EQ(to_string(s), "1:2,9:10,15,20,30");
    s = from_range(5, kMaxUid);
    from_ranges(s, from_range(kMaxUid, kMaxUid));
    EXPECT_EQ(to_string(s), "5:*");
    EXPECT_EQ(to_string(normalize({{7, 9}, {1, 2}, {3, 4}, {8, 12}})), "1:4,7:12");
}

TEST(UidSet, Parse) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> set;
    };
    const Case cases[] = {
        {"1:3,7,9:*", "1:3,7,9:*"},
        {"3,1:2", "1:3"},
        {"9:4", "4:9"},
        {"*:5", "5:*"},
        {"+5", "5"},
        {" 7 ", "7"},
        {"\xc2\xa0"
         "7",
         "7"},
        {"4294967295", "*"},
        {"", std::nullopt},
        {"1,,2", std::nullopt},
        {"1,", std::nullopt},
        {"1:", std::nullopt},
        {"a", std::nullopt},
        {"1:2:3", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"1, 2", std::nullopt},
        {"4294967296", std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = parse(c.text);
        ASSERT_EQ(s.has_value(), c.set.has_value()) << c.text;
        if (s) {
            EXPECT_EQ(to_string(*s), *c.set) << c.text;
        }
    }
}

TEST(UidSet, ContainsAndCount) {
    UidSet s = *parse("1:3,7");
    for (std::uint32_t u : {2u, 7u}) EXPECT_TRUE(contains(s, u)) << u;
    for (std::uint32_t u : {0u, 4u, 8u}) EXPECT_FALSE(contains(s, u)) << u;
    EXPECT_FALSE(contains(UidSet(), 1));
    EXPECT_EQ(count(s), 4u);
    EXPECT_EQ(count(all()), 4294967295u);
}

TEST(UidSet, SplitByLength) {
    auto chunks = split_by_length(*parse("1:9,11,13"), 5);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(to_string(chunks[0]), "1:9");
    EXPECT_EQ(to_string(chunks[1]), "11,13");
    auto wide = split_by_length(*parse("1,100000:200000,3000000"), 4);
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(to_string(wide[1]), "100000:200000");
    EXPECT_TRUE(split_by_length(UidSet(), 10).empty());
    // Every chunk's wire form stays within the limit on a large sparse set.
    std::vector<std::uint32_t> uids;
    for (std::uint32_t u = 1; u < 200000; u += 2) uids.push_back(u);
    for (const auto& c : split_by_length(from_uids(uids), 7000))
        EXPECT_LE(to_string(c).size(), 7000u);
}

TEST(UidSet, CopyUidPairs) {
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(copyuid_pairs(*parse("1:10"), *parse("4:6"), *parse("101:103")),
              (Pairs{{4, 101}, {5, 102}, {6, 103}}));
    EXPECT_EQ(copyuid_pairs(*parse("1:10"), *parse("4,6"), *parse("7:8")), (Pairs{{4, 7}, {6, 8}}));
    EXPECT_TRUE(copyuid_pairs(*parse("1:10"), *parse("4:6"), *parse("101:102")).empty());
    EXPECT_TRUE(copyuid_pairs(*parse("1:10"), *parse("4,11"), *parse("1:2")).empty());
    EXPECT_TRUE(copyuid_pairs(*parse("1:*"), *parse("4"), *parse("1")).empty());
    EXPECT_TRUE(copyuid_pairs(*parse("1:10"), *parse("4:*"), *parse("1:2")).empty());
    EXPECT_TRUE(copyuid_pairs(*parse("1:10"), *parse("4"), *parse("9:*")).empty());
    // A server naming billions of UIDs gets no answer, not a huge allocation.
    EXPECT_TRUE(
        copyuid_pairs(*parse("1:4294967290"), *parse("1:4000000000"), *parse("1:4000000000"))
            .empty());
}

}  // namespace
}  // namespace fm::imap::uidset

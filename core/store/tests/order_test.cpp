#include "store/order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fm::store::order {
namespace {

template <typename T, typename Cmp>
std::vector<T> sorted(std::vector<T> v, Cmp cmp) {
    std::sort(v.begin(), v.end(), [&](const T& a, const T& b) { return cmp(a, b) < 0; });
    return v;
}

// A three-way comparison is a strict weak order when it is irreflexive,
// antisymmetric and transitive in both its "less" and its "equal" answers.
template <typename T, typename Cmp>
void expect_strict_weak(const std::vector<T>& v, Cmp cmp, const char* name) {
    const std::size_t n = std::min<std::size_t>(v.size(), 60);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(cmp(v[i], v[i]) == 0) << name;
        for (std::size_t j = 0; j < n; ++j) {
            const auto ij = cmp(v[i], v[j]);
            ASSERT_TRUE((ij < 0) == (cmp(v[j], v[i]) > 0)) << name;
            for (std::size_t k = 0; k < n; ++k) {
                const auto jk = cmp(v[j], v[k]);
                if (ij < 0 && jk < 0) {
                    ASSERT_TRUE(cmp(v[i], v[k]) < 0) << name;
                }
                if (ij == 0 && jk == 0) {
                    ASSERT_TRUE(cmp(v[i], v[k]) == 0) << name;
                }
            }
        }
    }
}

TEST(Order, StrictWeakOnRandomInputs) {
    std::mt19937_64 rng(7);
    const double doubles[] = {0.0, -0.0, 1.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 2.5, 1e-300};
    const std::int64_t ints[] = {INT64_MIN, -1, 0, 1, INT64_MAX, 5};
    const std::string texts[] = {"", "a", "ab", "A", "b", "\xc3\xa9", "\xff", "ab\x01"};
    const auto pick = [&](const auto& arr) { return arr[rng() % std::size(arr)]; };

    std::vector<ContactCandidate> contacts;
    std::vector<KeyPair> pairs;
    std::vector<TrackerTotal> trackers;
    std::vector<ThreadMember> members;
    std::vector<WeightEntry> weights;
    struct Sibling {
        std::optional<std::int64_t> sort_order;
        std::string path;
        std::int64_t id;
    };
    std::vector<Sibling> siblings;
    struct Tpl {
        std::uint32_t score;
        std::optional<std::int64_t> last_used_at;
        std::uint32_t use_count;
        std::int64_t position;
        std::int64_t id;
    };
    std::vector<Tpl> templates;
    for (int i = 0; i < 60; ++i) {
        contacts.push_back({pick(doubles), pick(ints), rng() % 4 == 0 ? UINT64_MAX : rng() % 5});
        pairs.push_back({pick(ints), pick(ints)});
        trackers.push_back({pick(texts), rng() % 3 == 0 ? UINT64_MAX : rng() % 3});
        ThreadMember m;
        if (rng() % 2) m.in_view_date = pick(ints);
        if (rng() % 2) m.other_date = pick(ints);
        m.message_id = pick(ints);
        members.push_back(m);
        weights.push_back({static_cast<std::uint32_t>(rng()), static_cast<float>(pick(doubles)),
                           static_cast<float>(pick(doubles))});
        siblings.push_back({rng() % 2 ? std::optional<std::int64_t>(pick(ints)) : std::nullopt,
                            pick(texts), pick(ints)});
        templates.push_back({static_cast<std::uint32_t>(rng() % 3),
                             rng() % 2 ? std::optional<std::int64_t>(pick(ints)) : std::nullopt,
                             static_cast<std::uint32_t>(rng() % 3), pick(ints), pick(ints)});
    }
    const ModelParams spam{0.3f, 1.0f, 1.0f, 2.0f};
    expect_strict_weak(contacts, contact_suggestions, "contacts");
    expect_strict_weak(pairs, key_pairs, "pairs");
    expect_strict_weak(trackers, top_trackers, "trackers");
    expect_strict_weak(members, thread_members, "members");
    expect_strict_weak(weights, [&](auto& a, auto& b) { return weight_magnitude(a, b, spam); },
                       "magnitude");
    expect_strict_weak(weights, weight_features, "features");
    expect_strict_weak(siblings, [](auto& a, auto& b) { return sibling_folders(a, b); }, "siblings");
    expect_strict_weak(siblings, [](auto& a, auto& b) { return folder_deletion(a, b); }, "deletion");
    for (bool recent : {false, true})
        expect_strict_weak(templates, [&](auto& a, auto& b) { return template_list(a, b, recent); },
                           "templates");
}

TEST(Order, ContactSuggestions) {
    using C = ContactCandidate;
    const auto out = sorted<C>({{2.5, 10, 0}, {2.5, 20, 1}, {2.5, 20, 0}, {0.0, 0, 3}, {-0.0, 0, 2}},
                               contact_suggestions);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].last_contact, 20);
    EXPECT_EQ(out[0].position, 0u);
    EXPECT_EQ(out[1].position, 1u);
    EXPECT_EQ(out[2].last_contact, 10);
    EXPECT_FALSE(std::signbit(out[3].score));  // +0 before -0
    EXPECT_TRUE(std::signbit(out[4].score));

    std::vector<C> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({static_cast<double>(i % 4), i, static_cast<std::uint64_t>(i)});
    const auto all = sorted(ten, contact_suggestions);
    auto three = ten;
    select_contact_suggestions(three, 3);
    ASSERT_EQ(three.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(three[i].position, all[i].position);
    auto none = ten;
    select_contact_suggestions(none, 0);
    EXPECT_TRUE(none.empty());
    std::vector<C> one{{1, 1, 1}};
    select_contact_suggestions(one, 5);
    EXPECT_EQ(one.size(), 1u);
}

TEST(Order, ListOrderings) {
    EXPECT_EQ(sorted<KeyPair>({{0, 1}, {3, 2}, {-5, 9}, {3, -1}, {0, 1}}, key_pairs),
              (std::vector<KeyPair>{{-5, 9}, {0, 1}, {0, 1}, {3, -1}, {3, 2}}));

    const auto packs = sorted<PackFileEntry>({{4'000'000'000u, 0, 0, 0}, {7, 1, 0, 0}, {7, 0, 0, 0}},
                                             pack_files);
    EXPECT_EQ(packs[0].pack, 7u);
    EXPECT_EQ(packs[0].enc, 0);
    EXPECT_EQ(packs[1].pack, 4'000'000'000u);
    EXPECT_EQ(packs[2].enc, 1);

    struct Page {
        std::uint32_t number;
        std::string text;
    };
    std::vector<Page> pages{{2, "first"}, {1, "one"}, {2, "second"}};
    sort_extracted_pages(pages);
    EXPECT_EQ(pages[0].number, 1u);
    EXPECT_EQ(pages[1].text, "first");
    EXPECT_EQ(pages[2].text, "second");

    struct Invoice {
        std::optional<CalendarDate> issue_date;
        CalendarDate day;
        std::int64_t message_id;
    };
    const auto invoices = sorted<Invoice>(
        {{CalendarDate{2025, 3, 1}, CalendarDate{2025, 3, 20}, 9},
         {std::nullopt, CalendarDate{2025, 3, 5}, 2},
         {std::nullopt, CalendarDate{2025, 3, 1}, 1},
         {std::nullopt, CalendarDate{2025, 2, 28}, 5}},
        [](const Invoice& a, const Invoice& b) { return period_invoices(a, b); });
    EXPECT_EQ(invoices[0].message_id, 5);
    EXPECT_EQ(invoices[1].message_id, 1);
    EXPECT_EQ(invoices[2].message_id, 9);
    EXPECT_EQ(invoices[3].message_id, 2);

    const auto trackers = sorted<TrackerTotal>(
        {{"beta", 7}, {"zeta", 9}, {"alpha", 7}, {"alp", 7}, {"Alpha", 7}}, top_trackers);
    std::vector<std::string> names;
    for (const auto& t : trackers) names.push_back(t.domain);
    EXPECT_EQ(names, (std::vector<std::string>{"zeta", "Alpha", "alp", "alpha", "beta"}));

    struct Rule {
        std::uint32_t position;
        std::int64_t id;
    };
    const auto rules = sorted<Rule>({{1, 2}, {0, 9}, {1, 1}},
                                    [](const Rule& a, const Rule& b) { return rule_evaluation(a, b); });
    EXPECT_EQ(rules[0].id, 9);
    EXPECT_EQ(rules[1].id, 1);

    const auto mm = sorted<MessageMailbox>({{5, 2}, {3, 1}, {4, 2}}, by_mailbox);
    EXPECT_EQ(mm[0].message, 3);
    EXPECT_EQ(mm[1].message, 4);
    EXPECT_EQ(mm[2].message, 5);
}

TEST(Order, TemplateList) {
    struct Tpl {
        std::uint32_t score;
        std::optional<std::int64_t> last_used_at;
        std::uint32_t use_count;
        std::int64_t position;
        std::int64_t id;
    };
    const Tpl used_yesterday{1, 1000, 1, 9, 1};
    const Tpl never_a{1, std::nullopt, 2, 5, 2};
    const Tpl never_b{1, std::nullopt, 2, 5, 3};
    const Tpl never_c{1, std::nullopt, 7, 8, 4};
    const Tpl better{2, std::nullopt, 0, 100, 5};
    const auto ids = [](bool recent, std::vector<Tpl> v) {
        std::sort(v.begin(), v.end(),
                  [&](const Tpl& a, const Tpl& b) { return template_list(a, b, recent) < 0; });
        std::vector<std::int64_t> out;
        for (const auto& t : v) out.push_back(t.id);
        return out;
    };
    EXPECT_EQ(ids(false, {used_yesterday, never_a, never_b, never_c, better}),
              (std::vector<std::int64_t>{5, 2, 3, 4, 1}));
    EXPECT_EQ(ids(true, {never_a, never_b, never_c, used_yesterday, better}),
              (std::vector<std::int64_t>{5, 1, 4, 2, 3}));
}

TEST(Order, FolderAndConversationOrders) {
    struct Folder {
        std::string path;
    };
    std::vector<Folder> subtree{{"Projects"}, {"Projects/2024"}, {"Projects/2024/Q1"}, {"Projects/Old"},
                                {"A/bb"}, {"A/cc"}};
    subtree = sorted(subtree, [](const Folder& a, const Folder& b) { return folder_deletion(a, b); });
    std::vector<std::string> paths;
    for (const auto& f : subtree) paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Projects/2024/Q1", "Projects/2024", "Projects/Old",
                                               "Projects", "A/cc", "A/bb"}));
    // Length in bytes decides: "é" is two.
    EXPECT_TRUE(folder_deletion(Folder{"X\xc3\xa9"}, Folder{"XYZ"}) < 0);  // same length, 0xC3 > 'Y'
    EXPECT_TRUE(folder_deletion(Folder{"X\xc3\xa9"}, Folder{"XYZW"}) > 0);
    EXPECT_TRUE(folder_deletion(Folder{"X\xc3\xa9"}, Folder{"XY"}) < 0);

    struct Sibling {
        std::optional<std::int64_t> sort_order;
        std::string path;
        std::int64_t id;
    };
    const auto sib = sorted<Sibling>({{2, "Zeta", 1}, {std::nullopt, "Gamma", 2}, {0, "Beta", 3},
                                      {std::nullopt, "Alpha", 4}, {-1, "Omega", 5}},
                                     [](const Sibling& a, const Sibling& b) { return sibling_folders(a, b); });
    std::vector<std::string> names;
    for (const auto& s : sib) names.push_back(s.path);
    EXPECT_EQ(names, (std::vector<std::string>{"Omega", "Beta", "Zeta", "Alpha", "Gamma"}));

    ThreadMember a, b, c, d;
    a.in_view_date = 100;
    a.other_date = 500;
    a.message_id = 1;
    b.other_date = 200;
    b.message_id = 2;
    c.message_id = 3;  // key 0
    d.in_view_date = -5;
    d.message_id = 4;
    const auto m = sorted<ThreadMember>({a, c, d, b}, thread_members);
    EXPECT_EQ(m[0].message_id, 2);
    EXPECT_EQ(m[1].message_id, 1);
    EXPECT_EQ(m[2].message_id, 3);
    EXPECT_EQ(m[3].message_id, 4);
    ThreadMember e = c;
    e.message_id = 9;
    EXPECT_TRUE(thread_members(e, c) < 0);
}

TEST(Order, WeightAndQueueOrders) {
    const ModelParams spam{0.3f, 1.0f, 1.0f, 2.0f};
    EXPECT_NEAR(weight_magnitude_of({0, -3.0f, 4.0f}, spam), 2.0f / 12.0f, 1e-5);
    EXPECT_EQ(weight_magnitude_of({0, 0.5f, 4.0f}, spam), 0.0f);
    EXPECT_TRUE(weight_magnitude({0, -3.0f, 4.0f}, {1, 0.5f, 4.0f}, spam) < 0);
    EXPECT_TRUE(weight_magnitude({0, 0.9f, 4.0f}, {1, 0.5f, 4.0f}, spam) < 0);  // larger |z|
    EXPECT_TRUE(weight_magnitude({0, 3.0f, 4.0f}, {1, -3.0f, 4.0f}, spam) == 0);
    const ModelParams broken{0.0f, 1.0f, 0.0f, 0.0f};  // d infinite
    EXPECT_EQ(weight_magnitude_of({0, 3.0f, 4.0f}, broken), 0.0f);

    std::vector<WeightBlock> blocks{{7, {1}}, {3, {}}, {7, {2}}};
    blocks = sorted(blocks, weight_blocks);
    EXPECT_EQ(blocks[0].block, 3u);
    EXPECT_EQ(blocks[1].block, 7u);
    EXPECT_EQ(blocks[2].block, 7u);

    const auto marks = sorted<DomainMark>({{3, "a"}, {7, "b"}, {1, "c"}, {3, "d"}}, domain_marks);
    EXPECT_EQ(marks[0].position, 7u);
    EXPECT_EQ(marks[3].position, 1u);

    EXPECT_EQ(sorted<RowInsert>({{5, 9}, {0, 12}, {2, 3}}, row_inserts),
              (std::vector<RowInsert>{{0, 12}, {2, 3}, {5, 9}}));
    EXPECT_EQ(sorted<std::int64_t>({5, -1, 12}, ids_descending), (std::vector<std::int64_t>{12, 5, -1}));
    EXPECT_TRUE(sorted<std::int64_t>({}, ids_descending).empty());
}

}  // namespace
}  // namespace fm::store::order

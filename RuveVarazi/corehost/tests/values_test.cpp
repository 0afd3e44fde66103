// The sync, list-change and search values, under a QCoreApplication.
#include <gtest/gtest.h>

#include <QLocale>

#include <limits>
#include <unordered_set>

#include "Shared/SearchValues.h"
#include "Shared/SyncValues.h"
#include "corehost/CoreEvents.h"
#include "corehost/ErrorText.h"
#include "platform/Localized.h"
#include "support/ui/qt_printers.h"

namespace fm::ui {
namespace {

using ffi::FfiRowDiff;

class ValuesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Localized::setLanguages({"en-US"});
    }
};

FfiRowDiff ins(std::uint64_t i) { return {FfiRowDiff::Insert{i, 1}}; }
FfiRowDiff rem(std::uint64_t i) { return {FfiRowDiff::Remove{i, 1}}; }
FfiRowDiff upd(std::uint64_t i) { return {FfiRowDiff::Update{i, 1}}; }
FfiRowDiff reset(std::uint64_t n) { return {FfiRowDiff::Reset{n}}; }

TEST_F(ValuesTest, ListChangeFromRowDiffs) {
    constexpr auto kBig = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* what;
        std::vector<FfiRowDiff> diffs;
        std::optional<std::vector<std::int64_t>> update;  // none: reload
    };
    const Case cases[] = {
        {"empty batch", {}, std::vector<std::int64_t>{}},
        {"updates keep order and duplicates", {upd(4), upd(2), upd(4)}, std::vector<std::int64_t>{4, 2, 4}},
        {"one insert among updates", {upd(1), ins(0), upd(2), upd(3), upd(4), upd(5)}, std::nullopt},
        {"a remove", {rem(3)}, std::nullopt},
        {"a reset is no update", {upd(1), reset(10)}, std::nullopt},
        {"positions above the signed range are clamped", {upd(kBig)},
         std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::max()}},
    };
    for (const auto& c : cases) {
        const ListChange change = ListChange::fromRowDiffs(77, c.diffs);
        if (c.update) {
            const auto* u = std::get_if<ListChange::Update>(&change.value);
            ASSERT_NE(u, nullptr) << c.what;
            EXPECT_EQ(u->version, 77u) << c.what;
            EXPECT_EQ(u->indices, *c.update) << c.what;
        } else {
            const auto* r = std::get_if<ListChange::Reload>(&change.value);
            ASSERT_NE(r, nullptr) << c.what;
            EXPECT_EQ(r->version, 77u) << c.what;
        }
    }
}

TEST_F(ValuesTest, SyncPhaseAndStateFromTheCore) {
    using P = ffi::FfiSyncPhase;
    using S = ffi::FfiSyncState;
    constexpr auto kBig = std::numeric_limits<std::uint64_t>::max();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        ffi::FfiSyncState core;
        SyncState want;
    };
    const Case cases[] = {
        {{S::Connecting{}}, SyncState::connecting()},
        {{S::Offline{}}, SyncState::offline()},
        {{S::Syncing{{P::Folders{}}}}, SyncState::syncing(SyncPhase::folders())},
        {{S::Syncing{{P::Checking{}}}}, SyncState::syncing(SyncPhase::checking())},
        {{S::Syncing{{P::Headers{9, 3, 10}}}}, SyncState::syncing(SyncPhase::progress(3, 10))},
        {{S::Syncing{{P::Headers{9, kBig, kBig}}}}, SyncState::syncing(SyncPhase::progress(kMax, kMax))},
        {{S::Syncing{{P::Changes{}}}}, SyncState::syncing(SyncPhase::changes())},
        {{S::Syncing{{P::Contents{}}}}, SyncState::syncing(SyncPhase::contents())},
        {{S::Idle{1700000000}}, SyncState::idle(TimePoint(std::chrono::seconds(1700000000)))},
        {{S::Error{ErrorCode::AuthenticationFailed, 1700000060}},
         SyncState::error(localized("error.authentication_failed"))},
    };
    for (const auto& c : cases) EXPECT_TRUE(syncStateFromCore(c.core) == c.want) << c.core.state.index();
}

TEST_F(ValuesTest, SyncEquality) {
    const auto at = TimePoint(std::chrono::seconds(100));
    EXPECT_EQ(SyncState::idle(at), SyncState::idle(at));
    EXPECT_NE(SyncState::idle(at), SyncState::connecting());
    EXPECT_NE(SyncState::idle(at), SyncState::idle(at + std::chrono::seconds(1)));
    EXPECT_NE(SyncState::error("Offline"), SyncState::error("offline"));
    EXPECT_EQ(SyncState::syncing(SyncPhase::progress(1, 2)), SyncState::syncing(SyncPhase::progress(1, 2)));
    EXPECT_NE(SyncPhase::progress(1, 2), SyncPhase::progress(2, 2));
    EXPECT_NE(SyncPhase::folders(), SyncPhase::checking());
}

TEST_F(ValuesTest, SyncPhaseTexts) {
    EXPECT_EQ(SyncPhase::progress(3, 10).localizedText(),
              localizedFormat("sync.progress %lld %lld", {QVariant::fromValue<qint64>(3), QVariant::fromValue<qint64>(10)}));
    EXPECT_EQ(SyncPhase::progress(3, 10).localizedText(), "Getting messages: 3 of 10");
    EXPECT_EQ(SyncPhase::folders().localizedText(), localized("sync.folders"));
    EXPECT_EQ(SyncPhase::contents().localizedText(), localized("sync.contents"));
}

SearchHit hit(std::int64_t id) { return {id, {SearchFields::subject}}; }

std::vector<SearchHit> hits(std::int64_t n, std::int64_t first = 1000) {
    std::vector<SearchHit> out;
    for (std::int64_t i = 0; i < n; ++i) out.push_back(hit(first + i));
    return out;
}

TEST_F(ValuesTest, SearchRequestEmptiness) {
    struct Case {
        QString text;
        bool filter;
        bool empty;
    };
    const Case cases[] = {
        {"", false, true},        {" \t  ", false, true}, {"\n", false, false},
        {" a ", false, false},    {"", true, false},      {" \t", true, false},
        {"\u00a0", false, false},  // only spaces and tabs are trimmed
    };
    for (const auto& c : cases) {
        SearchRequest r{c.text, {}, false, false};
        if (c.filter) r.filters.push_back({SearchFilter::Unread{}});
        EXPECT_EQ(r.isEmpty(), c.empty) << c.text.toStdString() << " filter " << c.filter;
    }
}

TEST_F(ValuesTest, SearchRequestEqualityAndHash) {
    const SearchRequest a{"x", {{SearchFilter::From{"ann"}}, {SearchFilter::After{5}}}, false, false};
    SearchRequest b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<SearchRequest>{}(a), std::hash<SearchRequest>{}(b));
    b.localOnly = true;
    EXPECT_NE(a, b);
    SearchRequest c = a;
    std::swap(c.filters[0], c.filters[1]);
    EXPECT_NE(a, c);
    SearchRequest d = a;
    d.filters[0] = {SearchFilter::From{"Ann"}};
    EXPECT_NE(a, d);
    // Same payload, different case of the filter.
    EXPECT_NE((SearchFilter{SearchFilter::Account{3}}), (SearchFilter{SearchFilter::Mailbox{3}}));
    EXPECT_NE((SearchFilter{SearchFilter::After{3}}), (SearchFilter{SearchFilter::Before{3}}));
    std::unordered_set<SearchRequest> set{a, b, c, d, a};
    EXPECT_EQ(set.size(), 4u);
    EXPECT_EQ(SearchHit(hit(1)), SearchHit(hit(1)));
    EXPECT_NE(SearchHit(hit(1)), (SearchHit{1, {SearchFields::body}}));
    EXPECT_TRUE((SearchFields{SearchFields::subject | SearchFields::imageText}).contains(SearchFields::imageText));
    EXPECT_NE((AttachmentHit{"2", "a.pdf", std::nullopt, false, true, false}),
              (AttachmentHit{"2", "a.pdf", 0, false, true, false}));
}

TEST_F(ValuesTest, CountTexts) {
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    const auto h200 = hits(200);
    const auto o50 = hits(50, 5000);
    const auto many = hits(1500);
    struct Case {
        bool conversation;
        const QLocale* locale;
        std::span<const SearchHit> h, o;
        std::int64_t total;
        QString want;
        QString count;
    };
    const Case cases[] = {
        {false, &en, h200, o50, 1000, localizedFormat("search.results.capped %@", {"250+"}), "250+"},
        {false, &en, h200, o50, 250, localizedFormat("search.results %lld", {QVariant::fromValue<qint64>(250)}), "250"},
        {false, &en, h200, o50, 100, localizedFormat("search.results %lld", {QVariant::fromValue<qint64>(100)}), "100"},
        {true, &en, h200, o50, 1000, localizedFormat("conversation.search.results.capped %@", {"250+"}), "250+"},
        {true, &en, h200, {}, 200,
         localizedFormat("conversation.search.results %lld", {QVariant::fromValue<qint64>(200)}), "200"},
        {false, &en, many, {}, 2000, localizedFormat("search.results.capped %@", {"1,500+"}), "1,500+"},
        {false, &de, many, {}, 2000, localizedFormat("search.results.capped %@", {"1.500+"}), "1.500+"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(searchResultsText(c.conversation, *c.locale, c.h, c.o, c.total), c.want) << c.want.toStdString();
        EXPECT_EQ(searchCountText(*c.locale, c.h, c.o, c.total), c.count) << c.count.toStdString();
    }
    EXPECT_EQ(searchResultsText(false, en, h200, o50, 1000), "250+ results");
}

TEST_F(ValuesTest, ServerOnlyIDs) {
    const std::vector<std::int64_t> server{7, 3, 9, 7};
    const std::vector<SearchHit> local{hit(3)};
    const std::vector<SearchHit> other{hit(5)};
    EXPECT_EQ(serverOnlyIDs(server, local, other, 2), (std::vector<std::int64_t>{7, 9, 7}));
    EXPECT_EQ(serverOnlyIDs(server, local, other, 3), server);  // incomplete: unchanged
    EXPECT_EQ(serverOnlyIDs({}, local, other, 2), std::vector<std::int64_t>{});
}

TEST_F(ValuesTest, ServerHitsFromTheCore) {
    const ffi::FfiServerHits core{12, {4, 5}, true, false, true, std::numeric_limits<std::uint32_t>::max(), 3};
    const ServerHits h = ServerHits::fromCore(core);
    EXPECT_EQ(h, (ServerHits{12, {4, 5}, true, false, true, 4294967295, 3}));
}

}  // namespace
}  // namespace fm::ui

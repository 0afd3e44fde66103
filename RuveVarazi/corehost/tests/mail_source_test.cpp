// The core mail source and list source against real cores over real stores
// built by the large-store fixture: the sidebar against a tree builder of
// the test's own, windows against the view itself, conversations, errors
// passed through unchanged, the saved-views gate, the action calls and
// cancelled operations.
#include "ffi/core.h"  // these two before Qt's headers, whose keywords clash with the store's
#include "support/large_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "corehost/CoreConversions.h"
#include "corehost/CoreMailSource.h"
#include "corehost/ErrorText.h"
#include "platform/UserDefaults.h"
#include "support/temp_dir.h"
#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

using ffi::FfiViewKey;

class NoCredentials : public ffi::CredentialProvider {
  public:
    ffi::HostCancelToken access_token(std::int64_t, ffi::Completion<ffi::Token>) override { return {}; }
    ffi::HostCancelToken oauth_token(std::int64_t, bool, ffi::Completion<ffi::Token>) override { return {}; }
    ffi::HostCancelToken password(std::int64_t, ffi::Completion<ffi::Secret>) override { return {}; }
};

// Runs one operation and waits on this thread's event loop for its answer.
template <typename T, typename Op>
CoreAnswer<T> await(Op op) {
    QObject context;
    std::optional<CoreAnswer<T>> answer;
    op(&context, [&answer](CoreAnswer<T> a) { answer = std::move(a); });
    EXPECT_TRUE(fm::testing::spin_until([&] { return answer.has_value(); }, 20000));
    if (!answer) return std::unexpected(ffi::FfiError{});
    return std::move(*answer);
}

// Waits for a direct core call.
template <typename T, typename Call>
ffi::Result<T> direct(Call call) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<ffi::Result<T>> out;
    call([&](ffi::Result<T> r) {
        std::lock_guard lock(m);
        out = std::move(r);
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return out.has_value(); });
    return std::move(*out);
}

fm::testing::LargeStoreShape smallShape() {
    fm::testing::LargeStoreShape s;
    s.inbox = 2'000;
    s.folders = 200;
    s.gmail = 400;
    s.local = 50;
    s.drafts = 50;
    s.batch = 500;
    s.gmail_enabled = false;  // a disabled account with folders
    return s;
}

// Ranks of the sidebar order, written out again here.
int rankOf(ffi::FfiMailboxRole r) {
    using R = ffi::FfiMailboxRole;
    switch (r) {
        case R::Inbox: return 0;
        case R::Drafts: return 1;
        case R::Sent: return 2;
        case R::Archive: return 3;
        case R::All: return 4;
        case R::Flagged: return 5;
        case R::Junk: return 6;
        case R::Trash: return 7;
        default: return 9;
    }
}

// The test's own tree builder: quadratic and plain.
std::vector<Mailbox> treeOf(const std::vector<ffi::FfiMailbox>& all, std::int64_t account,
                            std::optional<std::int64_t> parent, const QCollator& collator) {
    std::vector<const ffi::FfiMailbox*> picked;
    for (const auto& m : all) {
        if (parent ? m.parent_id == parent : (!m.parent_id && m.account_id == account)) picked.push_back(&m);
    }
    std::stable_sort(picked.begin(), picked.end(), [&](const auto* a, const auto* b) {
        if (rankOf(a->role) != rankOf(b->role)) return rankOf(a->role) < rankOf(b->role);
        if (a->sort_order.has_value() != b->sort_order.has_value()) return a->sort_order.has_value();
        if (a->sort_order && *a->sort_order != *b->sort_order) return *a->sort_order < *b->sort_order;
        return collator.compare(QString::fromStdString(a->path), QString::fromStdString(b->path)) < 0;
    });
    std::vector<Mailbox> out;
    for (const auto* m : picked) {
        Mailbox node;
        node.id = m->id;
        node.accountId = m->account_id;
        node.path = QString::fromStdString(m->path);
        node.role = roleFromCore(m->role);
        node.unreadCount = m->unread_count;
        node.children = treeOf(all, account, m->id, collator);
        node.name = QString::fromStdString(m->name);
        node.sortOrder = m->sort_order;
        node.totalCount = m->total_count;
        out.push_back(std::move(node));
    }
    return out;
}

class MailSourceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new fm::testing::TempDir();
        layout_ = new fm::testing::LargeStoreLayout();
        {
            auto store = fm::testing::open_large_store(dir_->path(), smallShape(), layout_);
            ASSERT_TRUE(store) << store.error().message();
        }
        auto core = ffi::Core::open({dir_->path().string(), {}}, std::make_shared<NoCredentials>());
        ASSERT_TRUE(core) << core.error().detail;
        core_ = new std::shared_ptr<ffi::Core>(*core);
    }
    static void TearDownTestSuite() {
        if (core_) (*core_)->shutdown();
        delete core_;
        delete layout_;
        delete dir_;
        core_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(core_);
        defaults_ = UserDefaults::memoryOnly();
        auto source = CoreMailSource::create(*core_, defaults_.get());
        ASSERT_TRUE(source);
        source_ = *source;
    }

    std::shared_ptr<CoreListSource> open(const ViewKey& key, bool grouped = false) {
        auto list = await<std::shared_ptr<CoreListSource>>(
            [&](QObject* c, auto done) { source_->openList(key, grouped, false, c, done); });
        EXPECT_TRUE(list) << (list ? "" : list.error().detail);
        return list ? *list : nullptr;
    }

    static ffi::FfiWindow window(const CoreListSource& list, std::uint64_t start, std::uint64_t count,
                                 bool related) {
        auto w = direct<ffi::FfiWindow>(
            [&](auto c) { return list.view()->window(start, count, related, std::move(c)); });
        EXPECT_TRUE(w);
        return w ? *w : ffi::FfiWindow{};
    }

    static inline fm::testing::TempDir* dir_ = nullptr;
    static inline fm::testing::LargeStoreLayout* layout_ = nullptr;
    static inline std::shared_ptr<ffi::Core>* core_ = nullptr;
    std::unique_ptr<UserDefaults> defaults_;
    std::shared_ptr<CoreMailSource> source_;
};

TEST_F(MailSourceTest, SidebarEqualsAnIndependentTreeBuilder) {
    auto model = await<SidebarModel>([&](QObject* c, auto done) { source_->sidebar(c, done); });
    ASSERT_TRUE(model);
    auto raw = direct<ffi::FfiSidebar>([&](auto c) { return (*core_)->sidebar(std::move(c)); });
    ASSERT_TRUE(raw);
    const QCollator collator = folderPathCollator();
    std::map<std::int64_t, std::vector<Mailbox>> expected;
    for (const auto& m : raw->mailboxes) {
        if (!m.parent_id && !expected.contains(m.account_id)) {
            expected[m.account_id] = treeOf(raw->mailboxes, m.account_id, std::nullopt, collator);
        }
    }
    EXPECT_EQ(model->mailboxes, expected);
    // The disabled Gmail account: not listed, its folders kept.
    for (const auto& a : model->accounts) EXPECT_NE(a.id, layout_->gmail_account);
    EXPECT_TRUE(model->mailboxes.contains(layout_->gmail_account));
    EXPECT_NE(model->mailbox(layout_->gmail_all), nullptr);
    EXPECT_EQ(model->inboxUnread, raw->inbox_unread);
    EXPECT_EQ(model->snoozedCount, raw->snoozed_count);
    EXPECT_TRUE(model->savedViews.empty());
}

TEST_F(MailSourceTest, WindowsMatchTheViewRowForRow) {
    auto list = open(ViewKey::mailbox(layout_->inbox));
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->isGrouped());
    auto count = await<std::int64_t>([&](QObject* c, auto done) { list->count(c, done); });
    ASSERT_TRUE(count);
    ASSERT_GT(*count, 100);
    const std::int64_t total = *count;
    const std::vector<std::pair<std::int64_t, std::int64_t>> ranges = {
        {0, 0}, {0, 50}, {total - 10, total}, {total - 5, total + 20}, {total + 10, total + 20}};
    for (const auto& [lower, upper] : ranges) {
        SCOPED_TRACE(std::to_string(lower) + ".." + std::to_string(upper));
        auto rows = await<RowWindow>([&](QObject* c, auto done) { list->rows(lower, upper, c, done); });
        ASSERT_TRUE(rows);
        const auto w = window(*list, lower, upper - lower, false);
        EXPECT_EQ(rows->generation, w.generation);
        ASSERT_EQ(rows->rows.size(), w.rows.size());
        for (std::size_t i = 0; i < w.rows.size(); ++i) EXPECT_EQ(rows->rows[i], rowFromCore(w.rows[i]));
        auto ids = await<std::vector<std::int64_t>>([&](QObject* c, auto done) { list->ids(lower, upper, c, done); });
        ASSERT_TRUE(ids);
        ASSERT_EQ(ids->size(), w.rows.size());
        for (std::size_t i = 0; i < w.rows.size(); ++i) EXPECT_EQ((*ids)[i], w.rows[i].id);
    }
    auto bad = await<RowWindow>([&](QObject* c, auto done) { list->rows(-1, 3, c, done); });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, ErrorCode::InvalidArgument);

    const auto first = window(*list, 0, 1, false).rows.at(0).id;
    const auto last = window(*list, total - 1, 1, false).rows.at(0).id;
    auto idx = await<RowIndexes>([&](QObject* c, auto done) { list->indexes({last, -5, first}, c, done); });
    ASSERT_TRUE(idx);
    EXPECT_EQ(idx->positions,
              (std::vector<std::optional<std::int64_t>>{total - 1, std::nullopt, 0}));
    EXPECT_EQ(idx->generation, window(*list, 0, 0, false).generation);

    auto positions = await<std::vector<std::int64_t>>([&](QObject* c, auto done) {
        list->positions({std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}, c, done);
    });
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->size(), 2u);
}

TEST_F(MailSourceTest, GroupedWindowsReadTheRelatedSettingEachTime) {
    auto list = open(ViewKey::mailbox(layout_->inbox), true);
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->isGrouped());
    struct Case {
        const char* name;
        std::optional<QVariant> stored;
        bool related;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, true},
        {"false", QVariant(false), false},
        {"true", QVariant(true), true},
        {"a string", QVariant(QStringLiteral("false")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) {
            defaults_->set("conversations.related", *c.stored);
        } else {
            defaults_->remove("conversations.related");
        }
        auto rows = await<RowWindow>([&](QObject* ctx, auto done) { list->rows(0, 200, ctx, done); });
        ASSERT_TRUE(rows);
        const auto w = window(*list, 0, 200, c.related);
        ASSERT_EQ(rows->rows.size(), w.rows.size());
        for (std::size_t i = 0; i < w.rows.size(); ++i) EXPECT_EQ(rows->rows[i], rowFromCore(w.rows[i]));
    }
}

TEST_F(MailSourceTest, ConversationRowsAndJunkMembers) {
    auto list = open(ViewKey::mailbox(layout_->inbox), true);
    ASSERT_TRUE(list);
    const auto w = window(*list, 0, 500, false);
    const auto it = std::ranges::find_if(w.rows, [](const ffi::FfiRow& r) { return r.thread_count >= 2; });
    ASSERT_NE(it, w.rows.end());
    const std::int64_t thread = it->thread_id;
    auto rows = await<std::vector<MessageRow>>([&](QObject* c, auto done) {
        source_->conversationRows(thread, ViewKey::mailbox(layout_->inbox), true, c, done);
    });
    ASSERT_TRUE(rows);
    auto raw = direct<std::vector<ffi::FfiRow>>([&](auto c) {
        return (*core_)->thread_messages(thread, FfiViewKey{FfiViewKey::Mailbox{layout_->inbox}}, true,
                                         std::move(c));
    });
    ASSERT_TRUE(raw);
    ASSERT_GE(raw->size(), 2u);
    ASSERT_EQ(rows->size(), raw->size());
    for (std::size_t i = 0; i < raw->size(); ++i) EXPECT_EQ((*rows)[i], rowFromCore((*raw)[i]));

    auto junk = await<std::set<std::int64_t>>([&](QObject* c, auto done) { source_->junkMessages(thread, c, done); });
    ASSERT_TRUE(junk);
    auto rawJunk = direct<std::vector<ffi::FfiRow>>([&](auto c) {
        return (*core_)->thread_messages(thread, FfiViewKey{FfiViewKey::Role{ffi::FfiMailboxRole::Junk}}, false,
                                         std::move(c));
    });
    ASSERT_TRUE(rawJunk);
    std::set<std::int64_t> expected;
    for (const auto& r : *rawJunk) expected.insert(r.id);
    EXPECT_EQ(*junk, expected);
}

TEST_F(MailSourceTest, CoreErrorsPassThroughUnchanged) {
    auto list = await<std::shared_ptr<CoreListSource>>([&](QObject* c, auto done) {
        source_->openList(ViewKey::role(MailboxRole::other), false, false, c, done);
    });
    auto raw = direct<std::shared_ptr<ffi::MessageView>>([&](auto c) {
        return (*core_)->open_view(FfiViewKey{FfiViewKey::Role{ffi::FfiMailboxRole::Other}}, false, false,
                                   std::move(c));
    });
    ASSERT_FALSE(list);
    ASSERT_FALSE(raw);
    EXPECT_EQ(list.error(), raw.error());

    auto source = await<std::optional<RawHeaders>>([&](QObject* c, auto done) { source_->rawSource(-1, c, done); });
    auto rawSource = direct<std::optional<ffi::FfiRawSource>>([&](auto c) { return (*core_)->raw_source(-1, std::move(c)); });
    ASSERT_EQ(source.has_value(), rawSource.has_value());
    if (!source) {
        EXPECT_EQ(source.error(), rawSource.error());
    }

    // A stored message without a stored source answers none.
    const auto first = [&] {
        auto l = open(ViewKey::mailbox(layout_->inbox));
        return window(*l, 0, 1, false).rows.at(0).id;
    }();
    auto none = await<std::optional<RawHeaders>>([&](QObject* c, auto done) { source_->rawSource(first, c, done); });
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

TEST(MailSourceShutdownTest, CallsAfterShutdownAnswerTheCoresError) {
    fm::testing::TempDir dir;
    auto core = ffi::Core::open({dir.path().string(), {}}, std::make_shared<NoCredentials>());
    ASSERT_TRUE(core) << core.error().detail;
    auto source = CoreMailSource::create(*core);
    ASSERT_TRUE(source);
    ASSERT_TRUE((*core)->shutdown());
    auto sidebar = await<SidebarModel>([&](QObject* c, auto done) { (*source)->sidebar(c, done); });
    ASSERT_FALSE(sidebar);
    EXPECT_EQ(sidebar.error().detail, "core shut down");
    auto rows = await<std::vector<MessageRow>>([&](QObject* c, auto done) {
        (*source)->conversationRows(1, ViewKey::unifiedInbox(), false, c, done);
    });
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().detail, "core shut down");
    // A source is not made over a core that has shut down.
    auto late = CoreMailSource::create(*core);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().detail, "core shut down");
}

TEST_F(MailSourceTest, SavedViewsGate) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> loads{0};
    source_->savedViewsLoader = [&]() -> CoreAnswer<std::vector<SavedView>> {
        ++loads;
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        auto e = errorForCode(ErrorCode::Internal);
        e.detail = "load failed";
        return std::unexpected(e);
    };
    auto sidebarSignals = source_->events()->sidebarChanges();
    for (int i = 0; i < 2; ++i) {
        auto views = await<std::vector<SavedView>>([&](QObject* c, auto done) { source_->savedViews(c, done); });
        ASSERT_TRUE(views);
        EXPECT_TRUE(views->empty());
    }
    EXPECT_EQ(source_->viewsLoad(), CoreMailSource::ViewsLoad::loading);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(fm::testing::spin_until([&] { return source_->viewsLoad() == CoreMailSource::ViewsLoad::loaded; }));
    fm::testing::spin_for(50);
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(sidebarSignals.drain().size(), 1u);
    // Loaded: every call asks again; a failure gives an empty list.
    auto views = await<std::vector<SavedView>>([&](QObject* c, auto done) { source_->savedViews(c, done); });
    ASSERT_TRUE(views);
    EXPECT_TRUE(views->empty());
    EXPECT_EQ(loads.load(), 2);
    source_->savedViewsLoader = [] {
        return CoreAnswer<std::vector<SavedView>>(std::vector<SavedView>{{1, "Bills", "invoice", 0, 3}});
    };
    auto sidebar = await<SidebarModel>([&](QObject* c, auto done) { source_->sidebar(c, done); });
    ASSERT_TRUE(sidebar);
    EXPECT_EQ(sidebar->savedViews, (std::vector<SavedView>{{1, "Bills", "invoice", 0, 3}}));
    EXPECT_TRUE(sidebarSignals.drain().empty());
}

// Counting calls in place of the core's action methods.
struct Recorder {
    std::mutex m;
    std::vector<std::int64_t> undone;
    std::vector<FfiViewKey> performedIn;
    std::vector<EmptyPreview::Entry> emptied;
    std::int64_t group = 0;
    std::optional<std::int64_t> failUndo;
};

ActionCalls recordingCalls(std::shared_ptr<Recorder> rec) {
    ActionCalls calls;
    calls.perform = [rec](CoreAction, std::vector<std::int64_t>, FfiViewKey key, ffi::Completion<std::int64_t> c) {
        std::int64_t g;
        {
            std::lock_guard lock(rec->m);
            rec->performedIn.push_back(key);
            g = rec->group;
        }
        c(g);
        return ffi::CallHandle{};
    };
    calls.undo = [rec](std::int64_t group, ffi::Completion<UndoOutcome> c) {
        bool fail;
        {
            std::lock_guard lock(rec->m);
            rec->undone.push_back(group);
            fail = rec->failUndo == group;
        }
        // Answer from another thread, as the core does.
        std::thread([c = std::move(c), group, fail]() mutable {
            if (fail) {
                auto e = errorForCode(ErrorCode::NotFound);
                e.detail = "undo group";
                c(std::unexpected(e));
            } else {
                c(UndoOutcome{static_cast<std::uint64_t>(group)});
            }
        }).detach();
        return ffi::CallHandle{};
    };
    calls.emptyPreview = [](FfiViewKey, ffi::Completion<EmptyPreview> c) {
        c(EmptyPreview{{{1, 2, 7u, 3, 4}, {5, 2, std::nullopt, -1, 0}}, {{1, 2}}});
        return ffi::CallHandle{};
    };
    calls.empty = [rec](FfiViewKey, std::vector<EmptyPreview::Entry> entries, ffi::Completion<std::uint64_t> c) {
        {
            std::lock_guard lock(rec->m);
            rec->emptied = entries;
        }
        c(std::numeric_limits<std::uint64_t>::max());
        return ffi::CallHandle{};
    };
    return calls;
}

TEST_F(MailSourceTest, ActionsThroughTheirCalls) {
    auto rec = std::make_shared<Recorder>();
    auto made = CoreMailSource::create(*core_, defaults_.get(), recordingCalls(rec));
    ASSERT_TRUE(made);
    auto source = *made;

    // Without a view the unified inbox; group 0 gives no token.
    auto none = await<std::optional<UndoToken>>([&](QObject* c, auto done) {
        source->perform({MailAction::Archive{}}, {1, 2}, std::nullopt, c, done);
    });
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    rec->group = 5;
    auto token = await<std::optional<UndoToken>>([&](QObject* c, auto done) {
        source->perform({MailAction::Trash{}}, {1}, ViewKey::review(), c, done);
    });
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, (UndoToken{5, {}}));
    EXPECT_EQ(rec->performedIn,
              (std::vector<FfiViewKey>{FfiViewKey{FfiViewKey::UnifiedInbox{}}, FfiViewKey{FfiViewKey::SpamReview{}}}));
    auto invoice = await<std::optional<UndoToken>>([&](QObject* c, auto done) {
        source->perform({MailAction::Invoice{true}}, {1}, std::nullopt, c, done);
    });
    ASSERT_FALSE(invoice);
    EXPECT_EQ(invoice.error().code, ErrorCode::InvalidArgument);

    // Group 4 with 7 and 9: three calls in order, the third outcome.
    auto outcome = await<UndoOutcome>([&](QObject* c, auto done) { source->undo({4, {7, 9}}, c, done); });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->group, 9u);
    EXPECT_EQ(rec->undone, (std::vector<std::int64_t>{4, 7, 9}));
    // A failure in the second call ends the sequence; the first stays undone.
    rec->undone.clear();
    rec->failUndo = 7;
    auto failed = await<UndoOutcome>([&](QObject* c, auto done) { source->undo({4, {7, 9}}, c, done); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().detail, "undo group");
    EXPECT_EQ(rec->undone, (std::vector<std::int64_t>{4, 7}));

    // The preview's entries go back field for field; the count is clamped.
    auto preview = await<EmptyPreview>([&](QObject* c, auto done) {
        source->emptyPreview(ViewKey::role(MailboxRole::trash), c, done);
    });
    ASSERT_TRUE(preview);
    auto count = await<std::int64_t>([&](QObject* c, auto done) {
        source->empty(ViewKey::role(MailboxRole::trash), preview->entries, c, done);
    });
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(rec->emptied, preview->entries);
}

TEST_F(MailSourceTest, ActionsAnswerNotAvailableUntilTheCoreHasThem) {
    auto perform = await<std::optional<UndoToken>>([&](QObject* c, auto done) {
        source_->perform({MailAction::Archive{}}, {1}, std::nullopt, c, done);
    });
    ASSERT_FALSE(perform);
    EXPECT_EQ(perform.error().detail, "not available yet: Core::perform_action");
    auto undo = await<UndoOutcome>([&](QObject* c, auto done) { source_->undo({4, {}}, c, done); });
    ASSERT_FALSE(undo);
    EXPECT_EQ(undo.error().detail, "not available yet: Core::undo");
    auto preview = await<EmptyPreview>([&](QObject* c, auto done) {
        source_->emptyPreview(ViewKey::role(MailboxRole::junk), c, done);
    });
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().detail, "not available yet: Core::empty_preview");
}

TEST_F(MailSourceTest, CancelledOperationsNeverAnswer) {
    std::atomic<int> answered{0};
    QObject context;
    for (int i = 0; i < 1000; ++i) {
        auto h = source_->vips(&context, [&](auto) { ++answered; });
        // Every other round lets the core answer first, so the value is
        // already on its way to this thread when the cancel comes.
        if (i % 2) QThread::usleep(300);
        h.cancel();
    }
    fm::testing::spin_for(300);
    EXPECT_EQ(answered.load(), 0);
    // A context that goes away drops the answer too.
    auto* gone = new QObject;
    source_->vips(gone, [&](auto) { ++answered; });
    delete gone;
    fm::testing::spin_for(200);
    EXPECT_EQ(answered.load(), 0);
}

}  // namespace
}  // namespace fm::ui

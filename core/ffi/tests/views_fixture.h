// A real core over a store seeded with two accounts, their folders and
// messages written through the store's own writer jobs (so the live views
// see every change), plus helpers that wait for asynchronous answers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ffi/core.h"
#include "ffi/core_services.h"
#include "store/blob.h"
#include "store/ops/body.h"
#include "store/ops/flags.h"
#include "store/ops/insert_message.h"
#include "store/ops/membership.h"
#include "store/tests/apply_fixture.h"
#include "support/temp_dir.h"

namespace fm::ffi::testing {

// Never asked: these tests start no sync task.
class NoCredentials : public CredentialProvider {
  public:
    HostCancelToken access_token(std::int64_t, Completion<Token> done) override {
        done(std::unexpected(FfiError{}));
        return {};
    }
    HostCancelToken oauth_token(std::int64_t, bool, Completion<Token> done) override {
        done(std::unexpected(FfiError{}));
        return {};
    }
    HostCancelToken password(std::int64_t, Completion<Secret> done) override {
        done(std::unexpected(FfiError{}));
        return {};
    }
};

// Waits for a completion-style call and answers its result.
template <typename T, typename Call>
Result<T> await_call(Call&& call) {
    std::promise<Result<T>> p;
    auto f = p.get_future();
    call([&p](Result<T> r) { p.set_value(std::move(r)); });
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within 30 s";
        return std::unexpected(FfiError{});
    }
    return f.get();
}

// Mailbox ids of the seeded store are those of store::testing (inbox 1,
// sent 2, drafts 3, trash 4, junk 5, archive 6, "Projects" 7, all 8; the
// second account's inbox 11 and "Lists" 12).
using namespace fm::store::testing;

inline store::FetchedHeader mail(std::string subject, std::int64_t date, std::string from_addr = "ana@example.net",
                                 std::uint32_t flags = 0) {
    store::FetchedHeader h;
    h.message_id = "<" + subject + "@test>";
    h.subject = std::move(subject);
    h.date = date;
    h.from = store::MessageAddress{"Ana", std::move(from_addr)};
    h.flags = flags;
    return h;
}

template <typename T>
Expected<T> writer_job(const store::Store& store, std::function<Expected<T>(store::WriteCtx&)> body) {
    return store::wait_reply_blocking(store::submit_job<T>(
        store, store::Durability::normal(), false,
        [body = std::move(body)](store::WriteCtx& ctx, std::uint64_t) -> Expected<store::JobStep<T>> {
            auto caches = store::load_writer_caches(ctx.conn);
            if (!caches) return std::unexpected(caches.error());
            ctx.caches = std::move(*caches);
            auto r = body(ctx);
            if (!r) return std::unexpected(std::move(r.error()));
            if (auto f = store::apply_count_deltas(ctx); !f) return std::unexpected(f.error());
            return store::JobStep<T>::done(std::move(*r));
        }));
}

// Stores a message in the given mailboxes of `account`; answers its id.
inline std::int64_t add_message(const store::Store& store, store::FetchedHeader h, std::vector<std::int64_t> boxes,
                                std::int64_t account = 1) {
    auto id = writer_job<std::int64_t>(store, [&](store::WriteCtx& ctx) -> Expected<std::int64_t> {
        auto m = store::ops::insert_message(ctx, account, h);
        if (!m) return std::unexpected(m.error());
        for (std::int64_t b : boxes) {
            if (auto u = store::ops::upsert_membership(ctx, *m, b, std::nullopt, std::nullopt, 0, false); !u)
                return std::unexpected(u.error());
        }
        return m->id;
    });
    EXPECT_TRUE(id) << (id ? "" : id.error().message());
    return id.value_or(0);
}

inline void set_flags(const store::Store& store, std::int64_t id, std::uint32_t flags) {
    auto r = writer_job<std::monostate>(store, [&](store::WriteCtx& ctx) -> Expected<std::monostate> {
        auto meta = store::load_message_meta(ctx.conn, id);
        if (!meta) return std::unexpected(meta.error());
        if (!*meta) return fail(ErrorCode::NotFound, "message");
        if (auto f = store::ops::set_message_flags(ctx, **meta, flags); !f) return std::unexpected(f.error());
        return std::monostate{};
    });
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
}

inline void store_body(const store::Store& store, std::int64_t id, const std::string& raw) {
    auto prepared = store::hash_and_compress(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    ASSERT_TRUE(prepared);
    auto r = writer_job<std::int64_t>(store, [&](store::WriteCtx& ctx) {
        return store::ops::store_message_body(ctx, id, *prepared, store::BodyInfo{});
    });
    ASSERT_TRUE(r) << (r ? "" : r.error().message());
}

class CoreViewsTest : public fm::testing::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        auto core = Core::open({(dir_.path() / "data").string(), {}}, std::make_shared<NoCredentials>());
        ASSERT_TRUE(core) << core.error().detail;
        core_ = *core;
        ASSERT_TRUE(exec_job(store(), R"sql(
INSERT INTO account (id, kind, display_name, address, created_at, in_unified) VALUES
  (1, 0, 'Me', 'me@example.com', 0, 1), (2, 0, 'Other', 'other@example.org', 0, 1);
INSERT INTO mailbox (id, account_id, path, delimiter, role) VALUES
  (1, 1, 'INBOX', '/', 'inbox'), (2, 1, 'Sent', '/', 'sent'), (3, 1, 'Drafts', '/', 'drafts'),
  (4, 1, 'Trash', '/', 'trash'), (5, 1, 'Junk', '/', 'junk'), (6, 1, 'Archive', '/', 'archive'),
  (7, 1, 'Projects', '/', NULL), (8, 1, '[Gmail]/All Mail', '/', 'all'),
  (11, 2, 'INBOX', '/', 'inbox'), (12, 2, 'INBOX/Lists', '/', NULL);
)sql"));
        ASSERT_TRUE(writer_job<std::monostate>(store(), [](store::WriteCtx&) -> Expected<std::monostate> {
            return std::monostate{};
        }));
    }
    void TearDown() override {
        if (core_) {
            EXPECT_TRUE(core_->shutdown());
        }
        core_.reset();
        TempDirTest::TearDown();
    }

    const store::Store& store() const { return *core_->store(); }

    std::shared_ptr<MessageView> open(FfiViewKey key, bool grouped = false, bool unread_only = false) {
        auto view = await_call<std::shared_ptr<MessageView>>(
            [&](auto done) { core_->open_view(std::move(key), grouped, unread_only, std::move(done)); });
        EXPECT_TRUE(view) << (view ? "" : view.error().detail);
        return view ? *view : nullptr;
    }
    FfiWindow window(const MessageView& view, std::uint64_t start, std::uint64_t count) {
        auto w = await_call<FfiWindow>([&](auto done) { view.window(start, count, false, std::move(done)); });
        EXPECT_TRUE(w) << (w ? "" : w.error().detail);
        return w ? *w : FfiWindow{};
    }

    std::shared_ptr<Core> core_;
};

}  // namespace fm::ffi::testing

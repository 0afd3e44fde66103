// The seeded store of the mail operation tests with verbs for the sync
// writer jobs: store a folder's messages under UIDs, and read a message's
// flags and its membership's mod-sequence back.
#pragma once

#include <string>
#include <vector>

#include "store/ops/fetched_batch.h"
#include "store/tests/apply_fixture.h"

namespace fm::store::testing {

class SyncTest : public ApplyTest {
  protected:
    // Stores one message per UID in the folder ("<folder>.<uid>@x", dated
    // by its UID); answers the message ids in UID order.
    std::vector<std::int64_t> stored(std::int64_t folder, const std::vector<std::uint32_t>& uids,
                                     std::uint32_t flags = 0) {
        FetchedBatch b;
        b.folder_id = folder;
        for (const std::uint32_t uid : uids) {
            auto h = header(std::to_string(folder) + "." + std::to_string(uid) + "@x", "Note",
                            1'000'000 + uid);
            h.uid = uid;
            h.flags = flags;
            b.messages.push_back(std::move(h));
        }
        auto r = wait_reply_blocking(ops::store_fetched_batch(*store_, std::move(b)));
        EXPECT_TRUE(r) << r.error().message();
        return r ? r->stored_ids : std::vector<std::int64_t>{};
    }
    std::vector<std::int64_t> stored_range(std::int64_t folder, std::uint32_t first, std::uint32_t last) {
        std::vector<std::uint32_t> uids;
        for (std::uint32_t u = first; u <= last; ++u) uids.push_back(u);
        return stored(folder, uids);
    }
    std::int64_t flags_of(std::int64_t message) {
        return value("SELECT flags FROM message WHERE id = " + std::to_string(message));
    }
    std::int64_t members(std::int64_t folder) {
        return value("SELECT count(*) FROM message_mailbox WHERE mailbox_id = " + std::to_string(folder));
    }
    // The first column of the first row as text ("" for none or NULL).
    std::string text(const std::string& sql) {
        auto reader = read::acquire_reader(*store_);
        if (!reader) return "reader failed";
        auto st = (*reader)->prepare(sql);
        if (!st) return st.error().message();
        auto row = st->step();
        if (!row) return row.error().message();
        return *row && !st->is_null(0) ? st->text(0) : std::string();
    }
    // The folders holding the message, "1,7" in id order.
    std::string folders_of(std::int64_t message) {
        return text("SELECT group_concat(mailbox_id) FROM (SELECT mailbox_id FROM message_mailbox "
                    "WHERE message_id = " + std::to_string(message) + " ORDER BY mailbox_id)");
    }
    // Makes plain SQL changes known to the writer's lookup cache.
    void refresh_cache() {
        ASSERT_TRUE(run([](WriteCtx&) -> Expected<void> { return {}; }));
    }
};

template <typename T>
Expected<T> wait(ReplyReceiver<T> r) {
    return wait_reply_blocking(std::move(r));
}

}  // namespace fm::store::testing

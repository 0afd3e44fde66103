// Shared helpers of the store tests: data keys, a store in a temp directory,
// and one-line job submission.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "store/store.h"
#include "support/temp_dir.h"

namespace fm::store::testing {

inline std::shared_ptr<const DataKey> make_data_key(std::uint8_t fill) {
    std::array<std::uint8_t, DataKey::kSecretSize> secret{};
    secret.fill(fill);
    std::array<std::uint8_t, DataKey::kKeyIdSize> id{};
    id.fill(static_cast<std::uint8_t>(fill ^ 0x5a));
    return std::make_shared<const DataKey>(secret, id);
}

// Runs `sql` in a Normal job and waits for its answer.
inline Expected<std::monostate> exec_job(const Store& store, std::string sql,
                                         Durability d = Durability::normal()) {
    return wait_reply_blocking(submit_job<std::monostate>(
        store, d, false,
        [sql = std::move(sql)](WriteCtx& ctx, std::uint64_t) -> Expected<JobStep<std::monostate>> {
            if (auto r = ctx.conn.exec(sql); !r) return std::unexpected(std::move(r.error()));
            return JobStep<std::monostate>::done({});
        }));
}

inline std::int64_t read_int(const Store& store, const std::string& sql) {
    auto reader = read::acquire_reader(store);
    EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error().message());
    if (!reader) return -1;
    auto v = (*reader)->query_int(sql);
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message());
    return v.value_or(-1);
}

class StoreTest : public fm::testing::TempDirTest {
  protected:
    std::filesystem::path store_dir() const { return dir_.path() / "store"; }
    Store open_store(std::shared_ptr<const DataKey> key = nullptr) {
        auto s = Store::open(store_dir(), std::move(key));
        if (!s) ADD_FAILURE() << "open: " << s.error().message();
        return std::move(*s);
    }
};

}  // namespace fm::store::testing

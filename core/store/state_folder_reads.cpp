#include "store/state_folder_reads.h"

#include "store/read_frame.h"
#include "store/row_read.h"

namespace fm::store::read {

Expected<std::vector<std::string>> state_folder_paths(const Store& store, std::int64_t account_id) {
    return with_reader(store, [&](Connection& c) -> Expected<std::vector<std::string>> {
        auto st = c.cached(
            "SELECT folder_path FROM state_sync_account WHERE account_id = ?1 AND "
            "ownership_verified = 1 AND has_stray_mail = 0 AND folder_path IS NOT NULL");
        if (!st) return std::unexpected(std::move(st.error()));
        (*st)->bind(1, account_id);
        return row::collect_rows(**st, row::text_row);
    });
}

}  // namespace fm::store::read

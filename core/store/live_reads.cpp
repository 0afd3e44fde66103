#include "store/live_reads.h"

namespace fm::store::read {

Expected<FlagSnapshot> flag_snapshot(const Store& store) {
    auto reader = acquire_reader(store);
    if (!reader) return fail(std::move(reader.error()));
    return store.flag_collector().get([&] { return all_message_flags(reader->conn()); });
}

}  // namespace fm::store::read

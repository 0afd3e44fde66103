#include "sync/folder_order.h"

#include <algorithm>
#include <array>

namespace fm::sync::order {

void sort_ranked_folders(std::vector<RankedFolder>& folders) {
    // std::string compares through char_traits<char>, which orders bytes as
    // unsigned values: 0x80 and above sort after ASCII.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const RankedFolder& a, const RankedFolder& b) {
                         if (a.rank != b.rank) return a.rank < b.rank;
                         return a.folder->path < b.folder->path;
                     });
}

std::uint8_t search_rank(std::uint8_t role) {
    // Indexed by the role read as a signed byte plus one: no role (255) first.
    static constexpr std::array<std::uint8_t, 9> kRanks = {3, 0, 2, 4, 6, 5, 1, 3, 3};
    const int index = int(static_cast<std::int8_t>(role)) + 1;
    if (index < 0 || index >= int(kRanks.size())) return kRanks[0];
    return kRanks[std::size_t(index)];
}

void sort_by_search_rank(std::vector<MailboxRecord>& folders) {
    std::stable_sort(folders.begin(), folders.end(),
                     [](const MailboxRecord& a, const MailboxRecord& b) {
                         return search_rank(a.role) < search_rank(b.role);
                     });
}

}  // namespace fm::sync::order

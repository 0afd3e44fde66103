// Style index building on one core: a real newsletter framework's sheet
// (foundation-emails.css) repeated to 256 KiB, about 2,300 rules and 5,200
// selectors, parsed with rules kept; and a 256 KiB sheet of 10,000
// one-declaration rules, which overflows the index at its 4,097th rule and
// is then only tokenized to its end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "mime/style_index.h"

namespace {

using namespace fm::mime::stylesheet;

constexpr std::size_t kSheetSize = 256 * 1024;

std::string foundation_sheet() {
    std::ifstream in(FM_FOUNDATION_CSS, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string one = s.str();
    if (one.empty()) return {};
    std::string out;
    while (out.size() + one.size() <= kSheetSize) out += one;
    return out;
}

void BM_FoundationSheet(benchmark::State& state) {
    const std::string sheet = foundation_sheet();
    if (sheet.empty()) {
        state.SkipWithError("foundation-emails.css not installed (scripts/setup)");
        return;
    }
    std::size_t rules = 0, selectors = 0, kept = 0;
    for (auto _ : state) {
        StyleIndex index;
        index.keep_rules = true;
        parse_rule_list(index, sheet);
        rules = index.rules.size();
        selectors = index.selectors.size();
        kept = index.kept_rules.size();
        benchmark::DoNotOptimize(index);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sheet.size()));
    state.counters["rules"] = static_cast<double>(rules);
    state.counters["selectors"] = static_cast<double>(selectors);
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_FoundationSheet)->Unit(benchmark::kMillisecond);

void BM_OverflowingSheet(benchmark::State& state) {
    std::string sheet;
    for (int i = 0; sheet.size() < kSheetSize; ++i) {
        sheet += ".c" + std::to_string(i) + " td.cell{padding:" + std::to_string(i % 40) + "px}";
    }
    bool overflow = false;
    for (auto _ : state) {
        StyleIndex index;
        index.keep_rules = true;
        parse_rule_list(index, sheet);
        overflow = index.overflow;
        benchmark::DoNotOptimize(index);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sheet.size()));
    state.counters["overflow"] = overflow ? 1 : 0;
}
BENCHMARK(BM_OverflowingSheet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

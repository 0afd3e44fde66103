#include "mime/depth.h"
#include "mime/scan.h"

namespace fm::mime::scan {

bool needs_depth_check(std::size_t bytes, std::uint64_t start_tags, std::uint64_t tags) {
    std::uint64_t product;
    const bool overflow = __builtin_mul_overflow(start_tags, tags, &product);
    return bytes > kUncheckedInputBytes || overflow || product > kUncheckedTagProduct;
}

GateVerdict gate_html(std::string_view html) {
    GateVerdict v;
    v.prescan = prescan(html);
    if (!v.prescan.verdict) {
        v.build_tree = false;
        return v;
    }
    if (!needs_depth_check(html.size(), v.prescan.start_tags, v.prescan.tags)) return v;
    v.depth_checked = true;
    v.build_tree = depth::check_html(html);
    return v;
}

}  // namespace fm::mime::scan

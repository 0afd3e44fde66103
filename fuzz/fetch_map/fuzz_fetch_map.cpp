// Reads the input as a server's FETCH answers and maps every record to the
// store's row and to the header facts beside it. Every text the mapping
// makes must be valid UTF-8, whatever bytes the server sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "encoding/encoding.h"
#include "imap/flags.h"
#include "imap/frame.h"
#include "imap/reader.h"
#include "sync/fetch_map.h"

namespace {

void require_utf8(std::string_view text) {
    if (!fm::encoding::is_valid_utf8(text)) __builtin_trap();
}

void check_params(const fm::imap::wire::Params& params) {
    for (const auto& [name, value] : params) {
        std::string_view base = name;
        if (auto star = base.find('*'); star != std::string_view::npos) base = base.substr(0, star);
        if (auto v = fm::sync::map::param_value(params, base)) require_utf8(*v);
    }
}

void map_record(const fm::imap::wire::FetchRecord& record) {
    using namespace fm::sync::map;
    if (auto m = message_from_fetch(record, std::nullopt)) {
        require_utf8(m->subject);
        if (m->from) require_utf8(m->from->addr), require_utf8(m->from->name);
        for (const auto* list : {&m->to, &m->cc, &m->bcc, &m->reply_to}) {
            for (const auto& a : *list) require_utf8(a.addr), require_utf8(a.name);
        }
        if (m->message_id) require_utf8(*m->message_id);
        if (m->uid != *record.uid) __builtin_trap();
    }
    auto headers = list_and_spam_headers(record);
    if (headers.list_id && (headers.list_id->empty() || !headers.has_list_id)) __builtin_trap();
    for (const auto& v : authentication_results(record)) require_utf8(v);
    if (auto section = fm::imap::wire::first_body_section(record)) {
        for (std::string_view name : {"References", "In-Reply-To", "Subject"}) {
            if (auto v = find_header(*section, name)) require_utf8(*v);
        }
    }
    if (record.body_structure) {
        fm::imap::wire::walk_body_structure(
            *record.body_structure,
            [](std::span<const std::uint32_t>, const fm::imap::wire::BodyStructure& node) {
                if (const auto* part = node.part()) {
                    (void)classify_part(*part);
                    check_params(part->params);
                    if (part->disposition) check_params(part->disposition->params);
                }
            });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace fm::imap;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string buffer(input);
    wire::frame::FrameScan scan{1 << 20, 0};
    std::vector<std::uint32_t> uids;
    while (!buffer.empty()) {
        auto r = wire::frame::find_frame(scan, buffer);
        if (r.kind != wire::frame::FrameResult::Kind::Complete) break;
        auto response = wire::read_response(std::string_view(buffer).substr(0, r.value));
        if (response) {
            if (auto* u = std::get_if<wire::Untagged>(&*response)) {
                if (auto* f = std::get_if<wire::Fetch>(u); f && f->record) {
                    map_record(*f->record);
                    if (f->record->uid) uids.push_back(*f->record->uid);
                }
            }
        }
        buffer.erase(0, r.value);
    }
    // The header texts on their own, straight from the raw bytes.
    (void)fm::sync::map::decode_header_text(input);
    (void)fm::sync::map::parse_header_date(input);
    require_utf8(fm::sync::map::decode_charset("iso-2022-jp", input));
    if (auto id = fm::sync::map::normalize_message_id(input)) require_utf8(*id);

    // uids_not_in against a sorted copy: the result is the difference.
    std::sort(uids.begin(), uids.end());
    std::vector<std::uint32_t> half;
    for (std::size_t i = 0; i < uids.size(); i += 2) half.push_back(uids[i]);
    auto missing = fm::sync::map::uids_not_in(uids, half);
    for (auto u : missing) {
        if (std::binary_search(half.begin(), half.end(), u)) __builtin_trap();
    }
    return 0;
}

// Hostile bytes on the agent socket: the frame decoder fed in pieces whose
// sizes come from the input, each complete body read as a Request and as a
// RawResponse, and the MCP line reader. Nothing may crash, allocate past the
// frame limit, or decode differently after a round trip through our writer;
// the fast JSON reader must build what the SAX reader builds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "agent-protocol/frame.h"
#include "agent-protocol/json_reader_internal.h"

namespace ap = fm::agent_protocol;

namespace {

// What the fast reader accepts, the SAX reader reads to the same value.
void check_fast_reader(std::string_view text) {
    for (const auto mode : {ap::RepeatedKeys::Refuse, ap::RepeatedKeys::KeepLast}) {
        const auto fast = ap::detail::read_well_formed_json(text, mode);
        if (!fast) continue;
        const auto sax = ap::detail::read_json_sax(text, mode);
        if (!sax || ap::Json::to_cbor(*fast) != ap::Json::to_cbor(*sax)) std::abort();
    }
}

void check_body(std::string_view body) {
    check_fast_reader(body);
    if (auto request = ap::decode_record<ap::Request>(body)) {
        auto again = ap::decode_record<ap::Request>(request->to_body());
        if (!again || !(*again == *request)) std::abort();
        (void)ap::Method::parse(request->method);
        (void)ap::HelloParams::from_value(request->params);
        (void)ap::ToolCallParams::from_value(request->params);
    }
    if (auto response = ap::decode_record<ap::RawResponse>(body)) {
        auto again = ap::decode_record<ap::RawResponse>(response->to_body());
        if (!again || !(*again == *response)) std::abort();
        if (response->result) (void)ap::HelloResult::from_value(*response->result);
        (void)std::move(*response).into_result();
    }
    if (auto lax = ap::read_json(body, ap::RepeatedKeys::KeepLast)) {
        if (!ap::read_json(ap::write_json(*lax))) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the largest piece the "socket" hands over at once.
    const std::size_t piece = 1 + data[0] % 17;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    ap::FrameDecoder decoder;
    while (!input.empty()) {
        auto room = decoder.next_buffer();
        if (room.empty()) std::abort();
        const std::size_t n = std::min({room.size(), input.size(), piece});
        std::memcpy(room.data(), input.data(), n);
        input.remove_prefix(n);
        auto done = decoder.commit(n);
        if (!done) {
            if (done.error().kind() != ap::FrameError::Kind::TooLarge) std::abort();
            if (done.error().length() <= ap::kMaxFrameLen) std::abort();
            return 0;
        }
        if (*done) check_body(decoder.take_body());
    }
    // The whole input as one body too, so the fuzzer need not learn the header.
    check_body(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}

// One input line of the MCP client as the bridge's reader treats it: UTF-8
// check, white-space trim, then handle_line with a queue no worker drains.
// Every answer must be one line of JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent-protocol/json_reader.h"
#include "mcp-bridge/bridge_options.h"
#include "mcp-bridge/line_reader.h"
#include "mcp-bridge/mcp_handling.h"

namespace {

using namespace fm::bridge;

bool check_answer(std::string_view bytes) {
    if (bytes.empty() || bytes.back() != '\n') std::abort();
    bytes.remove_suffix(1);
    if (bytes.find('\n') != std::string_view::npos) std::abort();
    auto value = fm::agent_protocol::read_json(bytes);
    if (!value || !value->is_object() || value->at("jsonrpc") != "2.0") std::abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ReplyWriter writer(check_answer);
    static CallQueue queue;
    static CancelledCalls cancelled;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (line.find('\n') != std::string_view::npos || !is_valid_utf8(line)) return 0;
    const std::string_view text = trim_white_space(line);
    if (text.empty()) return 0;
    handle_line(text, writer, queue, cancelled);
    // Drained now and then, so the full queue's answer is reached too.
    static unsigned calls = 0;
    if (++calls % 128 == 0) queue.clear();
    return 0;
}

// The JSON records of the agent socket protocol: what the agent bridge sends
// (Request with HelloParams or ToolCallParams) and what the app's agent server
// answers (RawResponse with a result such as HelloResult or ToolResult, or an
// ErrorBody).
//
// Reading rules for every record: read by key from an object, or by position
// from an array in field order (trailing optional fields may be left out, more
// elements than fields are refused); a missing required key is refused with
// "missing field `{}`", a key given twice with "duplicate field `{}`" (the
// strict reader of json_reader.h reports it while parsing), unknown keys are
// ignored, a value of the wrong type gives "invalid type: {}, expected {}" and
// an integer out of range "invalid value: {}, expected {}". Failures are
// ErrorCode::InvalidArgument with that text as message.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent-protocol/json_reader.h"
#include "base/error.h"

namespace fm::agent_protocol {

// The only protocol version this release speaks, at both ends.
inline constexpr std::uint32_t kProtocolVersion = 1;

// A request's method, compared exactly and case-sensitively.
class Method {
  public:
    enum Value : std::uint8_t { Hello, Ping, ToolsList, ToolsCall, Other };

    constexpr Method(Value value) : value_(value) {}  // NOLINT: implicit by design
    constexpr operator Value() const { return value_; }

    static Method parse(std::string_view text);
    // The wire text; "" for Other.
    std::string_view text() const;

  private:
    Value value_;
};

// One request of the client, the body of one client frame.
struct Request {
    std::uint64_t id = 0;
    std::string method;
    Json params;  // null when absent

    // Takes the value so that a large "params" is moved, not copied.
    static Expected<Request> from_value(Json value);
    // The body as the bridge writes it: keys "id", "method", "params" in this
    // order, "params" always present.
    std::string to_body() const;

    friend bool operator==(const Request&, const Request&) = default;
};

struct HelloParams {
    std::string client;
    std::string bridge_version;
    std::uint32_t protocol = kProtocolVersion;
    std::optional<std::string> requested_tool;  // a null value reads as none

    static Expected<HelloParams> from_value(const Json& value);
    // Keys in ascending order; "requested_tool" left out when there is none.
    Json to_value() const;

    friend bool operator==(const HelloParams&, const HelloParams&) = default;
};

struct HelloResult {
    std::string app_version;
    std::uint32_t protocol = kProtocolVersion;

    static Expected<HelloResult> from_value(const Json& value);
    Json to_value() const;

    friend bool operator==(const HelloResult&, const HelloResult&) = default;
};

struct ToolCallParams {
    std::string name;
    Json arguments;  // null when absent

    static Expected<ToolCallParams> from_value(Json value);
    Json to_value() const;

    friend bool operator==(const ToolCallParams&, const ToolCallParams&) = default;
};

struct ErrorBody {
    std::string code;
    std::string message;

    static Expected<ErrorBody> from_value(const Json& value);
    Json to_value() const;

    friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};

struct ToolContent {
    std::string type;
    std::string text;

    Json to_value() const;

    friend bool operator==(const ToolContent&, const ToolContent&) = default;
};

// The result of "tools/call", in the shape of an MCP tool-call result.
struct ToolResult {
    std::vector<ToolContent> content;
    std::optional<Json> structured_content;
    bool is_error = false;

    // Success: `value` as structured content, its compact text as the one
    // content item.
    static ToolResult json(Json value);
    // Tool error: {"code","message"} as structured content and as text.
    static ToolResult error(std::string_view code, std::string_view message);
    // Tool error from a finished error object (code, message and any detail
    // keys), its text rendered from that final object.
    static ToolResult error_object(Json object);

    // {"content", "isError", "structuredContent" (only when present)}.
    Json to_value() const;

    friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// What a response carries once the client has checked it: the result value
// or the server's error body.
using ResponsePayload = std::variant<Json, ErrorBody>;

// One answer of the server, the body of one server frame.
struct RawResponse {
    std::uint64_t id = 0;
    // A "result" of JSON null reads as none: the server never answers null.
    std::optional<Json> result;
    // A null "error" reads as none.
    std::optional<ErrorBody> error_body;

    static RawResponse success(std::uint64_t id, Json result);
    static RawResponse error(std::uint64_t id, std::string_view code, std::string_view message);

    static Expected<RawResponse> from_value(Json value);
    // The body as the server writes it: "id", then "result" or "error" (whose
    // keys are "code", "message"), compact.
    std::string to_body() const;

    // The client's reading: exactly one of result and error must be present,
    // else "response has neither result nor error" / "response has both
    // result and error" (ErrorCode::InvalidArgument).
    Expected<ResponsePayload> into_result() &&;

    friend bool operator==(const RawResponse&, const RawResponse&) = default;
};

// Reads one frame body (strict reader) as the record T (Request, RawResponse,
// or any record above with from_value).
template <class T>
Expected<T> decode_record(std::string_view body) {
    auto value = read_json(body, RepeatedKeys::Refuse);
    if (!value) return std::unexpected(std::move(value.error()));
    return T::from_value(std::move(*value));
}

}  // namespace fm::agent_protocol

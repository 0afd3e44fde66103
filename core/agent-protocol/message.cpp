#include "agent-protocol/message.h"

#include <limits>
#include <utility>

#include "agent-protocol/record_reader_internal.h"

namespace fm::agent_protocol {

namespace detail {

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer:
            return "integer `" + write_json(value) + "`";
        case Json::value_t::number_float:
            return "floating point `" + write_json(value) + "`";
        case Json::value_t::string:
            return "string " + write_json(value);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

CoreError invalid_type(const Json& value, std::string_view expected) {
    return CoreError::invalid_argument("invalid type: " + describe(value) + ", expected " +
                                       std::string(expected));
}

CoreError invalid_value(const Json& value, std::string_view expected) {
    return CoreError::invalid_argument("invalid value: " + describe(value) + ", expected " +
                                       std::string(expected));
}

Expected<std::uint64_t> read_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u64"));
    return std::unexpected(invalid_type(value, "u64"));
}

Expected<std::uint32_t> read_u32(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
        return std::unexpected(invalid_value(value, "u32"));
    }
    if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u32"));
    return std::unexpected(invalid_type(value, "u32"));
}

Expected<std::string> read_string(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::unexpected(invalid_type(value, "a string"));
}

Expected<std::optional<std::string>> read_optional_string(const Json* value) {
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    auto s = read_string(*value);
    if (!s) return std::unexpected(std::move(s.error()));
    return std::optional<std::string>(std::move(*s));
}

}  // namespace detail

namespace {

using detail::FieldSpec;

// Reads one field or returns its error from the enclosing from_value.
#define FM_TRY_ASSIGN(target, expr)                                       \
    do {                                                                  \
        auto fm_try_ = (expr);                                            \
        if (!fm_try_) return std::unexpected(std::move(fm_try_.error())); \
        target = std::move(*fm_try_);                                     \
    } while (false)

// Moves a field out of a value the caller handed over.
Json take_or_null(const Json* value) {
    return value ? std::move(*const_cast<Json*>(value)) : Json(nullptr);
}

std::string compact_error_object(std::string_view code, std::string_view message) {
    std::string out = "{\"code\":";
    append_json_string(out, code);
    out += ",\"message\":";
    append_json_string(out, message);
    out += '}';
    return out;
}

}  // namespace

Method Method::parse(std::string_view text) {
    if (text == "hello") return Hello;
    if (text == "ping") return Ping;
    if (text == "tools/list") return ToolsList;
    if (text == "tools/call") return ToolsCall;
    return Other;
}

std::string_view Method::text() const {
    switch (value_) {
        case Hello:
            return "hello";
        case Ping:
            return "ping";
        case ToolsList:
            return "tools/list";
        case ToolsCall:
            return "tools/call";
        case Other:
            break;
    }
    return "";
}

Expected<Request> Request::from_value(Json value) {
    static constexpr std::array<FieldSpec, 3> kFields{
        {{"id", true}, {"method", true}, {"params", false}}};
    auto fields = detail::record_fields(value, "Request", kFields);
    if (!fields) return std::unexpected(std::move(fields.error()));
    Request r;
    FM_TRY_ASSIGN(r.id, detail::read_u64(*(*fields)[0]));
    FM_TRY_ASSIGN(r.method, detail::read_string(*(*fields)[1]));
    r.params = take_or_null((*fields)[2]);
    return r;
}

std::string Request::to_body() const {
    std::string out = "{\"id\":" + std::to_string(id) + ",\"method\":";
    append_json_string(out, method);
    out += ",\"params\":";
    out += write_json(params);
    out += '}';
    return out;
}

Expected<HelloParams> HelloParams::from_value(const Json& value) {
    static constexpr std::array<FieldSpec, 4> kFields{{{"client", true},
                                                       {"bridge_version", true},
                                                       {"protocol", true},
                                                       {"requested_tool", false}}};
    auto fields = detail::record_fields(value, "HelloParams", kFields);
    if (!fields) return std::unexpected(std::move(fields.error()));
    HelloParams p;
    FM_TRY_ASSIGN(p.client, detail::read_string(*(*fields)[0]));
    FM_TRY_ASSIGN(p.bridge_version, detail::read_string(*(*fields)[1]));
    FM_TRY_ASSIGN(p.protocol, detail::read_u32(*(*fields)[2]));
    FM_TRY_ASSIGN(p.requested_tool, detail::read_optional_string((*fields)[3]));
    return p;
}

Json HelloParams::to_value() const {
    Json v = Json::object();
    v["client"] = client;
    v["bridge_version"] = bridge_version;
    v["protocol"] = protocol;
    if (requested_tool) v["requested_tool"] = *requested_tool;
    return v;
}

Expected<HelloResult> HelloResult::from_value(const Json& value) {
    static constexpr std::array<FieldSpec, 2> kFields{{{"app_version", true}, {"protocol", true}}};
    auto fields = detail::record_fields(value, "HelloResult", kFields);
    if (!fields) return std::unexpected(std::move(fields.error()));
    HelloResult r;
    FM_TRY_ASSIGN(r.app_version, detail::read_string(*(*fields)[0]));
    FM_TRY_ASSIGN(r.protocol, detail::read_u32(*(*fields)[1]));
    return r;
}

Json HelloResult::to_value() const {
    Json v = Json::object();
    v["app_version"] = app_version;
    v["protocol"] = protocol;
    return v;
}

Expected<ToolCallParams> ToolCallParams::from_value(Json value) {
    static constexpr std::array<FieldSpec, 2> kFields{{{"name", true}, {"arguments", false}}};
    auto fields = detail::record_fields(value, "ToolCallParams", kFields);
    if (!fields) return std::unexpected(std::move(fields.error()));
    ToolCallParams p;
    FM_TRY_ASSIGN(p.name, detail::read_string(*(*fields)[0]));
    p.arguments = take_or_null((*fields)[1]);
    return p;
}

Json ToolCallParams::to_value() const {
    Json v = Json::object();
    v["name"] = name;
    v["arguments"] = arguments;
    return v;
}

Expected<ErrorBody> ErrorBody::from_value(const Json& value) {
    static constexpr std::array<FieldSpec, 2> kFields{{{"code", true}, {"message", true}}};
    auto fields = detail::record_fields(value, "ErrorBody", kFields);
    if (!fields) return std::unexpected(std::move(fields.error()));
    ErrorBody b;
    FM_TRY_ASSIGN(b.code, detail::read_string(*(*fields)[0]));
    FM_TRY_ASSIGN(b.message, detail::read_string(*(*fields)[1]));
    return b;
}

Json ErrorBody::to_value() const {
    Json v = Json::object();
    v["code"] = code;
    v["message"] = message;
    return v;
}

Json ToolContent::to_value() const {
    Json v = Json::object();
    v["type"] = type;
    v["text"] = text;
    return v;
}

ToolResult ToolResult::json(Json value) {
    ToolResult r;
    r.content.push_back({"text", write_json(value)});
    r.structured_content = std::move(value);
    r.is_error = false;
    return r;
}

ToolResult ToolResult::error(std::string_view code, std::string_view message) {
    Json object = Json::object();
    object["code"] = std::string(code);
    object["message"] = std::string(message);
    return error_object(std::move(object));
}

ToolResult ToolResult::error_object(Json object) {
    ToolResult r;
    r.content.push_back({"text", write_json(object)});
    r.structured_content = std::move(object);
    r.is_error = true;
    return r;
}

Json ToolResult::to_value() const {
    Json v = Json::object();
    Json items = Json::array();
    for (const auto& item : content) items.push_back(item.to_value());
    v["content"] = std::move(items);
    if (structured_content) v["structuredContent"] = *structured_content;
    v["isError"] = is_error;
    return v;
}

RawResponse RawResponse::success(std::uint64_t id, Json result) {
    RawResponse r;
    r.id = id;
    r.result = std::move(result);
    return r;
}

RawResponse RawResponse::error(std::uint64_t id, std::string_view code, std::string_view message) {
    RawResponse r;
    r.id = id;
    r.error_body = ErrorBody{std::string(code), std::string(message)};
    return r;
}

Expected<RawResponse> RawResponse::from_value(Json value) {
    static constexpr std::array<FieldSpec, 3> kFields{
        {{"id", true}, {"result", false}, {"error", false}}};
    auto fields = detail::record_fields(value, "RawResponse", kFields);
    if (!fields) return std::unexpected(std::move(fields.error()));
    RawResponse r;
    FM_TRY_ASSIGN(r.id, detail::read_u64(*(*fields)[0]));
    if (const Json* result = (*fields)[1]; result && !result->is_null()) {
        r.result = take_or_null(result);
    }
    if (const Json* error = (*fields)[2]; error && !error->is_null()) {
        FM_TRY_ASSIGN(r.error_body, ErrorBody::from_value(*error));
    }
    return r;
}

std::string RawResponse::to_body() const {
    std::string out;
    out.reserve(128);
    out += "{\"id\":";
    out += std::to_string(id);
    if (result) {
        out += ",\"result\":";
        out += write_json(*result);
    }
    if (error_body) {
        out += ",\"error\":";
        out += compact_error_object(error_body->code, error_body->message);
    }
    out += '}';
    return out;
}

Expected<ResponsePayload> RawResponse::into_result() && {
    if (result && error_body) {
        return std::unexpected(CoreError::invalid_argument("response has both result and error"));
    }
    if (result) return ResponsePayload(std::in_place_index<0>, std::move(*result));
    if (error_body) return ResponsePayload(std::in_place_index<1>, std::move(*error_body));
    return std::unexpected(CoreError::invalid_argument("response has neither result nor error"));
}

#undef FM_TRY_ASSIGN

}  // namespace fm::agent_protocol

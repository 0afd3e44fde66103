#include "agent-protocol/message.h"

#include <gtest/gtest.h>

#include <string>

namespace fm::agent_protocol {
namespace {

Json parse(std::string_view text) {
    auto v = read_json(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
}

TEST(Request, DecodesObjectsAndArrays) {
    struct Case {
        const char* body;
        std::uint64_t id;
        const char* method;
        const char* params;
    };
    const Case cases[] = {
        {R"({"id":7,"method":"ping"})", 7, "ping", "null"},
        {R"({"method":"tools/call","params":{"name":"x"},"id":0,"extra":[1,{"a":2}]})", 0,
         "tools/call", R"({"name":"x"})"},
        {R"({"id":18446744073709551615,"method":"hello","params":null})", 18446744073709551615u,
         "hello", "null"},
        {R"([3,"ping"])", 3, "ping", "null"},
        {R"([4,"tools/list",[1]])", 4, "tools/list", "[1]"},
        {" \n{\"id\":1,\"method\":\"\"}\t", 1, "", "null"},
    };
    for (const auto& c : cases) {
        const auto r = decode_record<Request>(c.body);
        ASSERT_TRUE(r) << c.body << ": " << r.error().message();
        EXPECT_EQ(r->id, c.id) << c.body;
        EXPECT_EQ(r->method, c.method) << c.body;
        EXPECT_EQ(write_json(r->params), c.params) << c.body;
    }
}

TEST(Request, RefusesMalformedBodies) {
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {R"({"id":"7","method":"ping"})", "invalid type: string \"7\", expected u64"},
        {R"({"id":-1,"method":"ping"})", "invalid value: integer `-1`, expected u64"},
        {R"({"id":-0,"method":"ping"})", "invalid type: floating point `-0.0`, expected u64"},
        {R"({"id":1.5,"method":"ping"})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"id":1e2,"method":"ping"})", "invalid type: floating point `100.0`, expected u64"},
        {R"({"id":18446744073709551616,"method":"ping"})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {R"({"id":null,"method":"ping"})", "invalid type: null, expected u64"},
        {R"({"id":1,"id":2,"method":"ping"})", "duplicate field `id`"},
        {R"({"id":1,"method":"ping","params":{"a":1,"a":1}})", "duplicate field `a`"},
        {R"({"method":"ping"})", "missing field `id`"},
        {R"({"id":1})", "missing field `method`"},
        {R"({"id":1,"method":7})", "invalid type: integer `7`, expected a string"},
        {R"([3,"ping",null,4])", "invalid length 4, expected struct Request with 3 elements"},
        {R"([3])", "invalid length 1, expected struct Request with 3 elements"},
        {R"("ping")", "invalid type: string \"ping\", expected struct Request"},
        {"{\"id\":1,\"method\":\"p\xFFg\"}", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto r = decode_record<Request>(c.body);
        ASSERT_FALSE(r) << c.body;
        if (c.error != nullptr) {
            EXPECT_EQ(r.error().message(), c.error) << c.body;
        }
    }
}

TEST(Request, BodyKeepsTheWireOrder) {
    Request r{9, "tools/call", parse(R"({"name":"x","arguments":{"b":1,"a":2}})")};
    EXPECT_EQ(r.to_body(),
              R"({"id":9,"method":"tools/call","params":{"arguments":{"a":2,"b":1},"name":"x"}})");
    EXPECT_EQ(Request({1, "ping", nullptr}).to_body(), R"({"id":1,"method":"ping","params":null})");
    const auto back = decode_record<Request>(r.to_body());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
}

TEST(Method, ParsesExactly) {
    EXPECT_EQ(Method::parse("hello"), Method::Hello);
    EXPECT_EQ(Method::parse("ping"), Method::Ping);
    EXPECT_EQ(Method::parse("tools/list"), Method::ToolsList);
    EXPECT_EQ(Method::parse("tools/call"), Method::ToolsCall);
    for (const char* other : {"Hello", "ping ", "tools/List", "", "tools/call\n"}) {
        EXPECT_EQ(Method::parse(other), Method::Other) << other;
    }
}

TEST(HelloParams, DecodesAndRefuses) {
    const HelloParams with_tool{"Claude", "0.1.0", 1, "search"};
    const HelloParams without_tool{"Claude", "0.1.0", 1, std::nullopt};
    struct Case {
        const char* params;
        std::optional<HelloParams> expected;
        const char* error;
    };
    const Case cases[] = {
        {R"({"client":"Claude","bridge_version":"0.1.0","protocol":1,"requested_tool":"search"})",
         with_tool, nullptr},
        {R"({"client":"Claude","bridge_version":"0.1.0","protocol":1})", without_tool, nullptr},
        {R"({"client":"Claude","bridge_version":"0.1.0","protocol":1,"requested_tool":null})",
         without_tool, nullptr},
        {R"(["Claude","0.1.0",1])", without_tool, nullptr},
        {R"({"client":"Claude","protocol":1})", std::nullopt, "missing field `bridge_version`"},
        {R"({"client":"Claude","bridge_version":"0.1.0","protocol":4294967296})", std::nullopt,
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"client":"Claude","bridge_version":"0.1.0","protocol":4294967295})",
         HelloParams{"Claude", "0.1.0", 4294967295u, std::nullopt}, nullptr},
        {R"({"client":"Claude","bridge_version":"0.1.0","protocol":1,"requested_tool":5})",
         std::nullopt, "invalid type: integer `5`, expected a string"},
        {R"(null)", std::nullopt, "invalid type: null, expected struct HelloParams"},
    };
    for (const auto& c : cases) {
        const auto p = HelloParams::from_value(parse(c.params));
        if (c.expected) {
            ASSERT_TRUE(p) << c.params << ": " << p.error().message();
            EXPECT_EQ(*p, *c.expected) << c.params;
        } else {
            ASSERT_FALSE(p) << c.params;
            EXPECT_EQ(p.error().message(), c.error) << c.params;
        }
    }
    EXPECT_EQ(
        write_json(with_tool.to_value()),
        R"({"bridge_version":"0.1.0","client":"Claude","protocol":1,"requested_tool":"search"})");
    EXPECT_EQ(write_json(without_tool.to_value()),
              R"({"bridge_version":"0.1.0","client":"Claude","protocol":1})");
}

TEST(OtherRecords, DecodeByKeyAndByPosition) {
    EXPECT_EQ(HelloResult::from_value(parse(R"({"protocol":1,"app_version":"0.1.0","x":0})")),
              (HelloResult{"0.1.0", 1}));
    EXPECT_EQ(HelloResult::from_value(parse(R"(["0.1.0",2])")), (HelloResult{"0.1.0", 2}));
    EXPECT_EQ(HelloResult::from_value(parse(R"(["0.1.0"])")).error().message(),
              "invalid length 1, expected struct HelloResult with 2 elements");
    EXPECT_EQ(ErrorBody::from_value(parse(R"(["denied","no"])")), (ErrorBody{"denied", "no"}));
    EXPECT_EQ(ErrorBody::from_value(parse(R"({"code":"x"})")).error().message(),
              "missing field `message`");
    EXPECT_EQ(ToolCallParams::from_value(parse(R"({"name":"t","_meta":{}})")),
              (ToolCallParams{"t", nullptr}));
    EXPECT_EQ(ToolCallParams::from_value(parse(R"(["t",{"a":1}])")),
              (ToolCallParams{"t", parse(R"({"a":1})")}));
    EXPECT_EQ(write_json(HelloResult{"0.1.0", 1}.to_value()),
              R"({"app_version":"0.1.0","protocol":1})");
}

TEST(RawResponse, IntoResult) {
    struct Case {
        const char* body;
        const char* result;  // compact JSON of the result value
        const char* code;    // or the error body's code
        const char* error;   // or the refusal
    };
    const Case cases[] = {
        {R"({"id":1,"result":{}})", "{}", nullptr, nullptr},
        {R"({"id":1,"result":0})", "0", nullptr, nullptr},
        {R"({"id":1,"error":{"code":"locked","message":"m"}})", nullptr, "locked", nullptr},
        {R"({"id":1,"result":{},"error":null})", "{}", nullptr, nullptr},
        {R"([1,null,{"code":"denied","message":"m"}])", nullptr, "denied", nullptr},
        {R"({"id":1})", nullptr, nullptr, "response has neither result nor error"},
        {R"({"id":1,"result":null})", nullptr, nullptr, "response has neither result nor error"},
        {R"({"id":1,"result":null,"error":null})", nullptr, nullptr,
         "response has neither result nor error"},
        {R"({"id":1,"result":1,"error":{"code":"c","message":"m"}})", nullptr, nullptr,
         "response has both result and error"},
    };
    for (const auto& c : cases) {
        auto response = decode_record<RawResponse>(c.body);
        ASSERT_TRUE(response) << c.body << ": " << response.error().message();
        auto payload = std::move(*response).into_result();
        if (c.error != nullptr) {
            ASSERT_FALSE(payload) << c.body;
            EXPECT_EQ(payload.error().message(), c.error) << c.body;
        } else if (c.result != nullptr) {
            ASSERT_TRUE(payload && payload->index() == 0) << c.body;
            EXPECT_EQ(write_json(std::get<0>(*payload)), c.result) << c.body;
        } else {
            ASSERT_TRUE(payload && payload->index() == 1) << c.body;
            EXPECT_EQ(std::get<1>(*payload).code, c.code) << c.body;
        }
    }
    for (const char* bad : {R"({"result":1})", R"({"id":1,"error":{"code":"c"}})",
                            R"({"id":1,"error":"text"})", R"({"id":1,"result":1,"result":2})"}) {
        EXPECT_FALSE(decode_record<RawResponse>(bad)) << bad;
    }
}

TEST(RawResponse, BodyIsWrittenInEnvelopeOrder) {
    EXPECT_EQ(RawResponse::success(5, parse(R"({"z":1,"a":[true]})")).to_body(),
              R"({"id":5,"result":{"a":[true],"z":1}})");
    EXPECT_EQ(RawResponse::error(0, "protocol", "bad \"frame\"\n").to_body(),
              R"({"id":0,"error":{"code":"protocol","message":"bad \"frame\"\n"}})");
    // A stray invalid byte in a message is replaced, never thrown on.
    EXPECT_EQ(RawResponse::error(1, "c", "a\xC3").to_body(),
              "{\"id\":1,\"error\":{\"code\":\"c\",\"message\":\"a\xEF\xBF\xBD\"}}");
    const auto back = decode_record<RawResponse>(RawResponse::error(3, "c", "m").to_body());
    EXPECT_EQ(back, RawResponse::error(3, "c", "m"));
}

TEST(ToolResult, SuccessAndErrorShapes) {
    const Json descending = parse(R"({"z":{"y":1,"b":2},"a":"x"})");
    const Json ok = ToolResult::json(descending).to_value();
    EXPECT_EQ(write_json(ok),
              R"({"content":[{"text":"{\"a\":\"x\",\"z\":{\"b\":2,\"y\":1}}","type":"text"}],)"
              R"("isError":false,"structuredContent":{"a":"x","z":{"b":2,"y":1}}})");
    EXPECT_EQ(ok["content"][0]["text"].get<std::string>(), write_json(ok["structuredContent"]));

    const Json err = ToolResult::error("disabled", "off").to_value();
    EXPECT_EQ(
        write_json(err),
        R"({"content":[{"text":"{\"code\":\"disabled\",\"message\":\"off\"}","type":"text"}],)"
        R"("isError":true,"structuredContent":{"code":"disabled","message":"off"}})");

    ToolResult none;
    none.content.push_back({"text", "t"});
    EXPECT_EQ(write_json(none.to_value()),
              R"({"content":[{"text":"t","type":"text"}],"isError":false})");
}

}  // namespace
}  // namespace fm::agent_protocol

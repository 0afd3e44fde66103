#include "store/op_payload.h"

#include <gtest/gtest.h>

#include <string>

namespace fm::store {
namespace {

using namespace wire_op;

std::string error_of(std::string_view text) {
    auto r = actions::decode_op_payload(text);
    if (r) return "(decoded)";
    EXPECT_EQ(r.error().code(), ErrorCode::Internal);
    return r.error().message();
}

TEST(OpPayload, EveryVariantRoundTripsInTableOrder) {
    struct Case {
        WireOp op;
        std::string_view text;
    };
    const Case cases[] = {
        {Flags{3, {1, -2}, 1, 4}, R"({"op":"Flags","mailbox":3,"messages":[1,-2],"add":1,"remove":4})"},
        {Move{4, 9, {120, 121}}, R"({"op":"Move","from":4,"to":9,"messages":[120,121]})"},
        {Labels{1, {5}, {7, 8}, {}}, R"({"op":"Labels","mailbox":1,"messages":[5],"add":[7,8],"remove":[]})"},
        {Expunge{2, {5}, {}}, R"({"op":"Expunge","mailbox":2,"messages":[5],"copies":[]})"},
        {Append{7, 33, std::nullopt}, R"({"op":"Append","to":7,"message":33,"source":null})"},
        {Append{7, 33, std::pair<std::int64_t, std::int64_t>{1, 2}},
         R"({"op":"Append","to":7,"message":33,"source":[1,2]})"},
        {FetchBody{9, {}}, R"({"op":"FetchBody","message":9,"also":[]})"},
        {CreateMailbox{INT64_MIN}, R"({"op":"CreateMailbox","mailbox":-9223372036854775808})"},
        {RenameMailbox{1, "A\"b\\", "Entwürfe\n\x01"},
         R"({"op":"RenameMailbox","mailbox":1,"from":"A\"b\\","to":"Entwürfe\n\u0001"})"},
        {DeleteMailbox{1, "X/Y"}, R"({"op":"DeleteMailbox","mailbox":1,"path":"X/Y"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(actions::encode_op_payload(c.op), c.text);
        auto back = actions::decode_op_payload(c.text);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, c.op) << c.text;
        EXPECT_EQ(op_kind(*back), static_cast<std::int64_t>(c.op.index()) + 1);
        // Every proper prefix fails; nothing crashes.
        for (std::size_t n = 0; n < c.text.size(); ++n)
            EXPECT_FALSE(actions::decode_op_payload(c.text.substr(0, n))) << c.text.substr(0, n);
    }
    EXPECT_EQ(op_kind(Append{}), 5);
    EXPECT_EQ(op_kind(CreateMailbox{}), 7);
}

TEST(OpPayload, TextsThatAreNotUtf8AreWrittenReadable) {
    // Mailbox names come from servers: bytes that are not UTF-8 are written
    // as U+FFFD, one per maximal ill-formed part, so the record reads back.
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Caf\xe9", "Caf\uFFFD"},                       // a Latin-1 byte
        {"a\xed\xa0\x80" "b", "a\uFFFD\uFFFD\uFFFD" "b"},   // an encoded surrogate
        {"\xf0\x9f\x98", "\uFFFD"},                     // a cut four-byte character
        {"\xc0\xaf/\xff", "\uFFFD\uFFFD/\uFFFD"},       // overlong form, a stray byte
        {"Entw\xc3\xbcrfe", "Entw\xc3\xbcrfe"},           // well formed stays as it is
    };
    for (const auto& c : cases) {
        const std::string text = actions::encode_op_payload(RenameMailbox{1, c.in, "x"});
        auto back = actions::decode_op_payload(text);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(std::get<RenameMailbox>(*back).from, c.out);
        EXPECT_EQ(actions::encode_op_payload(*back), text);
    }
}

TEST(OpPayload, ReadingAcceptsOtherForms) {
    struct Case {
        std::string_view text;
        WireOp op;
    };
    const Case cases[] = {
        {R"({"mailbox":3,"op":"CreateMailbox"})", CreateMailbox{3}},
        {R"({"op":"FetchBody","message":9})", FetchBody{9, {}}},
        {R"({"op":"Expunge","mailbox":2,"messages":[]})", Expunge{2, {}, {}}},
        {R"({"op":"Append","to":7,"message":33})", Append{7, 33, std::nullopt}},
        {R"({"op":"Append","source":null,"to":7,"message":33})", Append{7, 33, std::nullopt}},
        {R"({"op":"CreateMailbox","x":{"deep":[1,{"a":null}]},"mailbox":1})", CreateMailbox{1}},
        {R"(["Move",4,9,[1]])", Move{4, 9, {1}}},
        {R"(["FetchBody",9])", FetchBody{9, {}}},
        {" \n\t{\"op\":\"CreateMailbox\",\"mailbox\":1} \r\n", CreateMailbox{1}},
    };
    for (const auto& c : cases) {
        auto r = actions::decode_op_payload(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().message();
        EXPECT_EQ(*r, c.op) << c.text;
    }
}

TEST(OpPayload, FailuresCarryTheQuotedMessages) {
    const std::string variants =
        "expected one of `Flags`, `Move`, `Labels`, `Expunge`, `Append`, `FetchBody`, "
        "`CreateMailbox`, `RenameMailbox`, `DeleteMailbox`";
    struct Case {
        std::string_view text;
        std::string message;
    };
    const Case cases[] = {
        // First stage: with the position.
        {"{}", "op payload: missing field `op` at line 1 column 2"},
        {"[]", "op payload: missing field `op` at line 1 column 2"},
        {"", "op payload: EOF while parsing a value at line 1 column 0"},
        {"5", "op payload: invalid type: integer `5`, expected internally tagged enum WireOp at line 1 column 1"},
        {R"({"op":"move"})", "op payload: unknown variant `move`, " + variants + " at line 1 column 12"},
        {"{\n  \"op\": \"Nope\"\n}", "op payload: unknown variant `Nope`, " + variants + " at line 2 column 14"},
        {R"({"op":1})", "op payload: invalid type: integer `1`, expected variant identifier at line 1 column 7"},
        {R"({"op":"Move","op":"Move"})", "op payload: duplicate field `op` at line 1 column 18"},
        {R"({"op":"CreateMailbox","mailbox":1}})", "op payload: trailing characters at line 1 column 35"},
        {R"({"op":"CreateMailbox","mailbox":1} {})", "op payload: trailing characters at line 1 column 36"},
        {R"({"op":"CreateMailbox","x":tru,"mailbox":1})", "op payload: expected value at line 1 column 30"},
        {R"({"op":"CreateMailbox","mailbox":1)", "op payload: EOF while parsing an object at line 1 column 33"},
        // Second stage: no position.
        {R"({"op":"Flags","mailbox":1,"messages":[],"add":0})", "op payload: missing field `remove`"},
        {R"({"op":"Flags","mailbox":1,"messages":[],"add":-1,"remove":0})",
         "op payload: invalid value: integer `-1`, expected u32"},
        {R"({"op":"Flags","mailbox":1,"messages":[],"add":4294967296,"remove":0})",
         "op payload: invalid value: integer `4294967296`, expected u32"},
        {R"({"op":"Move","from":1,"to":2,"messages":null})",
         "op payload: invalid type: null, expected a sequence"},
        {R"({"op":"CreateMailbox","mailbox":7.0})",
         "op payload: invalid type: floating point `7.0`, expected i64"},
        {R"({"op":"CreateMailbox","mailbox":9223372036854775808})",
         "op payload: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"op":"CreateMailbox","mailbox":"7"})",
         "op payload: invalid type: string \"7\", expected i64"},
        {R"({"op":"DeleteMailbox","mailbox":1,"path":2})",
         "op payload: invalid type: integer `2`, expected a string"},
        {R"({"op":"CreateMailbox","mailbox":1,"mailbox":2})", "op payload: duplicate field `mailbox`"},
        {R"(["Move",4,9])", "op payload: invalid length 2, expected struct variant WireOp::Move with 3 elements"},
        {R"(["CreateMailbox"])",
         "op payload: invalid length 0, expected struct variant WireOp::CreateMailbox with 1 element"},
        {R"(["Move",4,9,[],5])", "op payload: invalid length 4, expected 3 elements in sequence"},
        {R"({"op":"Append","to":7,"message":33,"source":[1]})",
         "op payload: invalid length 1, expected a tuple of size 2"},
        {R"({"op":"Append","to":7,"message":33,"source":[1,2,3]})", "op payload: trailing characters"},
        {R"({"op":"Append","to":7,"message":33,"source":{}})",
         "op payload: invalid type: map, expected a tuple of size 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(OpPayload, NestingLimit) {
    const auto nested = [](int levels) {
        return R"({"op":"CreateMailbox","mailbox":1,"x":)" + std::string(levels, '[') +
               std::string(levels, ']') + "}";
    };
    EXPECT_TRUE(actions::decode_op_payload(nested(126)));  // 127 levels with the object
    const std::string deep = nested(127);
    EXPECT_EQ(error_of(deep), "op payload: recursion limit exceeded at line 1 column " +
                                  std::to_string(38 + 127));
    EXPECT_FALSE(actions::decode_op_payload(std::string(100000, '[')));
}

}  // namespace
}  // namespace fm::store

// Mutations of valid record texts: members reordered, dropped and repeated,
// and a wrong type in each member. Each gives the same record or a failure
// in one of the record readers' message forms, never anything else.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "store/draft_json.h"
#include "store/op_payload.h"
#include "store/rule_json.h"
#include "store/undo_record.h"

namespace fm::store {
namespace {

using Json = nlohmann::ordered_json;

struct Codec {
    const char* name;
    std::string valid;
    // Decodes and re-encodes; the error message on failure.
    std::function<Expected<std::string>(std::string_view)> decode_encode;
};

template <typename F, typename E>
std::function<Expected<std::string>(std::string_view)> codec(F decode, E encode) {
    return [=](std::string_view text) -> Expected<std::string> {
        auto r = decode(text);
        if (!r) return std::unexpected(r.error());
        return encode(*r);
    };
}

Json reversed(const Json& j) {
    if (j.is_object()) {
        Json out = Json::object();
        std::vector<std::pair<std::string, Json>> items;
        for (auto it = j.begin(); it != j.end(); ++it) items.emplace_back(it.key(), reversed(it.value()));
        for (auto it = items.rbegin(); it != items.rend(); ++it) out[it->first] = it->second;
        return out;
    }
    if (j.is_array()) {
        Json out = Json::array();
        for (const auto& e : j) out.push_back(reversed(e));
        return out;
    }
    return j;
}

bool is_record_message(const std::string& m) {
    for (const char* form : {"missing field `", "duplicate field `", "invalid type: ", "invalid value: ",
                             "invalid length ", "unknown variant `"}) {
        if (m.find(form) != std::string::npos) return true;
    }
    return false;
}

std::vector<Codec> codecs() {
    DraftRestore d;
    d.id = 7;
    d.to = {{"A", "a@b"}};
    d.quote = Quote{"A", "a@b", 1, "h", "t", true, "l", QuoteMode::NoQuirks};
    d.server = DraftServerCopy{1, 2, 3};
    d.server_due = 4;
    d.template_fields = {"x"};
    UndoRecord u;
    u.ops = 1;
    u.local = {effect::Flags{1, 2, 3}};
    u.inverse = {WireAction{{1}, 2, wire_kind::Move{3}}};
    u.spam_replaced = {QueuedTraining{1, 2, 0.5, 3, 4, 5, 6}};
    u.spam_trust.bands = {{1, 2}};
    return {
        {"flags", R"({"op":"Flags","mailbox":3,"messages":[1],"add":1,"remove":4})",
         codec(actions::decode_op_payload, actions::encode_op_payload)},
        {"append", R"({"op":"Append","to":7,"message":33,"source":[1,2]})",
         codec(actions::decode_op_payload, actions::encode_op_payload)},
        {"rename", R"({"op":"RenameMailbox","mailbox":1,"from":"a","to":"b"})",
         codec(actions::decode_op_payload, actions::encode_op_payload)},
        {"undo", encode_undo_record(u), codec(decode_undo_record, encode_undo_record)},
        {"restore", compose_model::encode_restore_point(d),
         codec(drafts::decode_restore_point, compose_model::encode_restore_point)},
        {"quote", serialize_quote(*d.quote),
         codec([](std::string_view t) -> Expected<Quote> {
                   auto q = json::read_quote_text(t);
                   if (!q) return fail(CoreError::internal(q.error().message));
                   return *q;
               },
               serialize_quote)},
    };
}

TEST(RecordMutation, ReorderedDroppedRepeatedAndRetyped) {
    for (const Codec& c : codecs()) {
        SCOPED_TRACE(c.name);
        auto base = c.decode_encode(c.valid);
        ASSERT_TRUE(base) << base.error().message();
        ASSERT_EQ(*base, c.valid);  // written forms are canonical

        const Json j = Json::parse(c.valid);
        EXPECT_EQ(c.decode_encode(reversed(j).dump()).value_or("?"), c.valid);

        for (auto it = j.begin(); it != j.end(); ++it) {
            const std::string key = it.key();
            Json dropped = j;
            dropped.erase(key);
            auto r = c.decode_encode(dropped.dump());
            if (!r) {
                EXPECT_NE(r.error().message().find("missing field `" + key + "`"), std::string::npos)
                    << r.error().message();
            }

            std::string repeated = j.dump();
            repeated.insert(repeated.size() - 1, ",\"" + key + "\":" + it.value().dump());
            auto dup = c.decode_encode(repeated);
            ASSERT_FALSE(dup) << repeated;
            EXPECT_NE(dup.error().message().find("duplicate field `" + key + "`"), std::string::npos)
                << dup.error().message();

            for (const Json& wrong : {Json("text"), Json(1.5), Json::array({Json::object()}),
                                      Json(true), Json(4294967296LL), Json(-1)}) {
                Json retyped = j;
                retyped[key] = wrong;
                auto w = c.decode_encode(retyped.dump());
                if (!w) {
                    EXPECT_TRUE(is_record_message(w.error().message())) << w.error().message();
                }
            }
        }
        EXPECT_FALSE(c.decode_encode(c.valid + ",")) << "trailing text";
    }
}

}  // namespace
}  // namespace fm::store

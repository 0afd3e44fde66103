#include "store/undo_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "store/json/reader.h"

namespace fm::store {
namespace {

std::string error_of(std::string_view text) {
    auto r = decode_undo_record(text);
    if (r) return "(decoded)";
    EXPECT_EQ(r.error().code(), ErrorCode::Internal);
    return r.error().message();
}

template <typename... T>
std::vector<LocalEffect> effects(T... e) {
    return {LocalEffect(e)...};
}
std::vector<WireAction> actions_of(WireAction a) { return {std::move(a)}; }

UndoRecord decoded(std::string_view text) {
    auto r = decode_undo_record(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
    return r ? *r : UndoRecord{};
}

TEST(UndoRecord, WrittenFormsAndRoundTrips) {
    EXPECT_EQ(encode_undo_record({}), R"({"ops":0,"local":[],"inverse":[]})");
    EXPECT_EQ(decoded(R"({"ops":0,"local":[],"inverse":[]})"), UndoRecord{});

    UndoRecord moved;
    moved.local.push_back(effect::Moved{5, 2, 7});
    EXPECT_EQ(encode_undo_record(moved),
              R"({"ops":0,"local":[{"e":"Moved","message":5,"from":2,"to":7}],"inverse":[]})");

    UndoRecord invoice;
    invoice.local.push_back(effect::Invoice{5, std::nullopt, std::nullopt, 9, InvoicePrev{}});
    EXPECT_EQ(encode_undo_record(invoice),
              R"({"ops":0,"local":[{"e":"Invoice","message":5,"state":null,"decided_at":null,)"
              R"("group":9,"prev":{"train":null,"wait":null}}],"inverse":[]})");
    std::get<effect::Invoice>(invoice.local[0]).prev.reset();
    EXPECT_EQ(encode_undo_record(invoice),
              R"({"ops":0,"local":[{"e":"Invoice","message":5,"state":null,"decided_at":null,)"
              R"("group":9}],"inverse":[]})");

    UndoRecord full;
    full.ops = 4294967295u;
    full.local = {effect::Flags{1, 0, 1},
                  effect::Moved{1, 2, 3},
                  effect::Removed{1, 2},
                  effect::Snooze{1, std::nullopt},
                  effect::Snooze{1, -5},
                  effect::Reclaimed{2, 1, 4294967295u},
                  effect::Reclaimed{2, 1, std::nullopt},
                  effect::Copied{INT64_MAX},
                  effect::Invoice{5, 3, 100, 9,
                                  InvoicePrev{PrevTrain{1, 0.1, 4, 5, 6, std::nullopt, 7},
                                              PrevWait{1, 2, std::nullopt, 4, 5}}}};
    full.inverse = {WireAction{{40, 41}, 3, wire_kind::Move{12}},
                    WireAction{{}, std::nullopt, wire_kind::SetFlags{1, 4294967295u}},
                    WireAction{{1}, 2, wire_kind::DeleteForever{}}};
    full.spam_replaced = {QueuedTraining{1, 2, -1.5e300, 3, std::nullopt, 4, 5}};
    full.spam_trust.trusted = {"a@b.example", "\"q\"@x"};
    full.spam_trust.cleared = {88};
    full.spam_trust.revoked = {{"c@d", -1}};
    full.spam_trust.bands = {{88, 255}};
    full.spam_trust.ham_synced = {1};
    full.spam_trust.ham_revoked = {2, 3};
    const std::string text = encode_undo_record(full);
    EXPECT_EQ(decoded(text), full);
    EXPECT_EQ(encode_undo_record(decoded(text)), text);
    for (std::size_t n = 0; n < text.size(); ++n)
        EXPECT_FALSE(decode_undo_record(std::string_view(text).substr(0, n)));
    EXPECT_NE(text.find(R"("kind":{"k":"Move","to":12})"), std::string::npos);
    EXPECT_NE(text.find(R"({"messages":[40,41],"source":3,"kind")"), std::string::npos);
}

TEST(UndoRecord, ReadingTable) {
    UndoRecord one;
    one.ops = 1;
    EXPECT_EQ(decoded(R"({"ops":1})"), one);
    UndoRecord two;
    two.ops = 2;
    EXPECT_EQ(decoded(R"([2,[],[],[],{}])"), two);
    EXPECT_EQ(decoded("[2]"), two);
    EXPECT_EQ(decoded(R"({"ops":2,"x":{"y":[1]}})"), two);

    // The tag may follow the fields.
    EXPECT_EQ(decoded(R"({"ops":0,"local":[{"message":5,"e":"Copied"}]})").local,
              effects(effect::Copied{5}));
    EXPECT_EQ(decoded(R"({"ops":0,"local":[["Removed",5,6]]})").local,
              effects(effect::Removed{5, 6}));
    EXPECT_EQ(decoded(R"({"ops":0,"local":[{"e":"Snooze","message":5}]})").local,
              effects(effect::Snooze{5, std::nullopt}));
    const auto inv = decoded(R"({"ops":0,"local":[{"e":"Invoice","message":5,"group":9}]})");
    EXPECT_FALSE(std::get<effect::Invoice>(inv.local[0]).prev.has_value());
    EXPECT_EQ(decoded(R"({"ops":0,"local":[{"e":"Invoice","message":5,"group":9,"prev":{}}]})").local,
              effects(effect::Invoice{5, std::nullopt, std::nullopt, 9, InvoicePrev{}}));

    // Inverse actions.
    const auto inverse = [&](std::string_view list) {
        return decoded(R"({"ops":0,"inverse":)" + std::string(list) + "}").inverse;
    };
    EXPECT_EQ(inverse(R"([{"kind":{"k":"DeleteForever"},"messages":[1]}])"),
              actions_of(WireAction{{1}, std::nullopt, wire_kind::DeleteForever{}}));
    EXPECT_EQ(inverse(R"([{"messages":[1],"source":null,"kind":{"k":"DeleteForever","x":[{}],"y":2}}])"),
              actions_of(WireAction{{1}, std::nullopt, wire_kind::DeleteForever{}}));
    EXPECT_EQ(inverse(R"([[[1],null,["DeleteForever"]]])"),
              actions_of(WireAction{{1}, std::nullopt, wire_kind::DeleteForever{}}));
    EXPECT_EQ(inverse(R"([[[1],4,{"k":"SetFlags","add":1,"remove":2}]])"),
              actions_of(WireAction{{1}, 4, wire_kind::SetFlags{1, 2}}));
    EXPECT_TRUE(inverse("[]").empty());

    // Spam side effects.
    const auto spam = [&](std::string_view value) {
        return decoded(R"({"ops":0,"spam_trust":)" + std::string(value) + "}").spam_trust;
    };
    SpamUndo cleared;
    cleared.cleared = {88};
    EXPECT_EQ(spam(R"({"cleared":[88],"zz":{"a":[1,{}]}})"), cleared);
    EXPECT_TRUE(spam("{}").empty());
    SpamUndo three;
    three.trusted = {"a"};
    three.cleared = {1};
    three.revoked = {{"b", 2}};
    EXPECT_EQ(spam(R"([["a"],[1],[["b",2]]])"), three);
    UndoRecord with_cleared;
    with_cleared.spam_trust = cleared;
    EXPECT_EQ(encode_undo_record(with_cleared),
              R"({"ops":0,"local":[],"inverse":[],"spam_trust":{"trusted":[],"cleared":[88],)"
              R"("revoked":[],"bands":[],"ham_synced":[],"ham_revoked":[]}})");
    // An empty spam record is left out when written, and reads back empty.
    EXPECT_EQ(encode_undo_record(decoded(R"({"ops":0,"spam_trust":{}})")),
              R"({"ops":0,"local":[],"inverse":[]})");
}

TEST(UndoRecord, FailureTable) {
    const std::string effects =
        "expected one of `Flags`, `Moved`, `Removed`, `Snooze`, `Reclaimed`, `Copied`, `Invoice`";
    const std::string kinds = "expected one of `SetFlags`, `Move`, `DeleteForever`";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"{}", "undo record: missing field `ops` at line 1 column 2"},
        {R"({"local":[]})", "undo record: missing field `ops` at line 1 column 12"},
        {R"({"ops":-1})", "undo record: invalid value: integer `-1`, expected u32 at line 1 column 9"},
        {R"({"ops":4294967296})",
         "undo record: invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
        {R"({"ops":1,"ops":1})", "undo record: duplicate field `ops` at line 1 column 15"},
        {"[]", "undo record: invalid length 0, expected struct UndoRecord with 5 elements at line 1 column 2"},
        {"[1,[],[],[],{},5]", "undo record: trailing characters at line 1 column 16"},
        {"null", "undo record: invalid type: null, expected struct UndoRecord at line 1 column 4"},
        {R"({"ops":0,"local":[{"e":"Deleted","message":5}]})",
         "undo record: unknown variant `Deleted`, " + effects + " at line 1 column 32"},
        {R"({"ops":0,"local":[{"message":5}]})", "undo record: missing field `e` at line 1 column 31"},
        {R"({"ops":0,"local":[{"e":"Copied","e":"Copied","message":5}]})",
         "undo record: duplicate field `e` at line 1 column 36"},
        {R"({"ops":0,"local":[{"e":5}]})",
         "undo record: invalid type: integer `5`, expected variant identifier at line 1 column 24"},
        {R"({"ops":0,"local":[5]})",
         "undo record: invalid type: integer `5`, expected internally tagged enum LocalEffect at line 1 column 19"},
        // Field failures of a tagged effect are placed after the effect.
        {R"({"ops":0,"local":[{"e":"Moved","message":5,"from":2}]})",
         "undo record: missing field `to` at line 1 column 52"},
        {R"({"ops":0,"local":[["Moved",5,2]]})",
         "undo record: invalid length 2, expected struct variant LocalEffect::Moved with 3 elements at line 1 column 31"},
        {R"({"ops":0,"local":[["Copied",5,2]]})",
         "undo record: invalid length 2, expected 1 element in sequence at line 1 column 32"},
        {R"({"ops":0,"spam_replaced":[{"message":1,"label":1,"weight":null,"source":1,"not_before":1,"queued_at":1}]})",
         "undo record: invalid type: null, expected f64 at line 1 column 62"},
        {R"({"ops":0,"spam_replaced":[[1,1,1.0,1,null,1]]})",
         "undo record: invalid length 6, expected struct QueuedTraining with 7 elements at line 1 column 44"},
        // Inverse actions.
        {R"({"ops":0,"inverse":{}})",
         "undo record: invalid type: map, expected a sequence at line 1 column 21"},
        {R"({"ops":0,"inverse":[5]})",
         "undo record: invalid type: integer `5`, expected struct WireAction at line 1 column 21"},
        {R"({"ops":0,"inverse":[[[1],null]]})",
         "undo record: invalid length 2, expected struct WireAction with 3 elements at line 1 column 30"},
        {R"({"ops":0,"inverse":[[[1],null,{"k":"DeleteForever"},1]]})",
         "undo record: trailing characters at line 1 column 53"},
        {R"({"ops":0,"inverse":[{"messages":[1],"source":3.0,"kind":{"k":"DeleteForever"}}]})",
         "undo record: invalid type: floating point `3.0`, expected i64 at line 1 column 48"},
        {R"({"ops":0,"inverse":[{"messages":[1],"source":"3","kind":{"k":"DeleteForever"}}]})",
         "undo record: invalid type: string \"3\", expected i64 at line 1 column 48"},
        {R"({"ops":0,"inverse":[{"kind":{"k":"DeleteForever"}}]})",
         "undo record: missing field `messages` at line 1 column 50"},
        {R"({"ops":0,"inverse":[{"messages":[]}]})",
         "undo record: missing field `kind` at line 1 column 35"},
        {R"({"ops":0,"inverse":[{"messages":[],"kind":{"k":"SetFlags","add":1}}]})",
         "undo record: missing field `remove` at line 1 column 66"},
        {R"({"ops":0,"inverse":[{"messages":[],"kind":{"k":"SetFlags","add":1,"add":1,"remove":0}}]})",
         "undo record: duplicate field `add` at line 1 column 85"},
        {R"({"ops":0,"inverse":[{"messages":[],"kind":{"k":"SetFlags","add":4294967296,"remove":0}}]})",
         "undo record: invalid value: integer `4294967296`, expected u32 at line 1 column 86"},
        {R"({"ops":0,"inverse":[{"messages":[],"kind":{"k":"setflags"}}]})",
         "undo record: unknown variant `setflags`, " + kinds + " at line 1 column 57"},
        {R"({"ops":0,"inverse":[{"messages":[],"kind":["DeleteForever",1]}]})",
         "undo record: invalid length 1, expected 0 elements in sequence at line 1 column 61"},
        {R"({"ops":0,"inverse":[{"messages":[],"kind":["SetFlags",1]}]})",
         "undo record: invalid length 1, expected struct variant WireKind::SetFlags with 2 elements at line 1 column 56"},
        {R"({"ops":0,"inverse":[{"messages":[],"kind":5}]})",
         "undo record: invalid type: integer `5`, expected internally tagged enum WireKind at line 1 column 43"},
        // Spam side effects.
        {R"({"ops":0,"spam_trust":5})",
         "undo record: invalid type: integer `5`, expected struct SpamUndo at line 1 column 23"},
        {R"({"ops":0,"spam_trust":{"bands":[[1,256]]}})",
         "undo record: invalid value: integer `256`, expected u8 at line 1 column 38"},
        {R"({"ops":0,"spam_trust":{"bands":[[1,-1]]}})",
         "undo record: invalid value: integer `-1`, expected u8 at line 1 column 37"},
        {R"({"ops":0,"spam_trust":{"bands":[[1,2.0]]}})",
         "undo record: invalid type: floating point `2.0`, expected u8 at line 1 column 38"},
        {R"({"ops":0,"spam_trust":{"revoked":[[5,"a"]]}})",
         "undo record: invalid type: integer `5`, expected a string at line 1 column 36"},
        {R"({"ops":0,"spam_trust":{"revoked":[["a"]]}})",
         "undo record: invalid length 1, expected a tuple of size 2 at line 1 column 39"},
        {R"({"ops":0,"spam_trust":{"revoked":[["a",1,2]]}})",
         "undo record: trailing characters at line 1 column 42"},
        {R"({"ops":0,"spam_trust":{"trusted":null}})",
         "undo record: invalid type: null, expected a sequence at line 1 column 37"},
        {R"({"ops":0,"spam_trust":{"cleared":[],"cleared":[]}})",
         "undo record: duplicate field `cleared` at line 1 column 46"},
        {R"({"ops":0,"spam_trust":[[],[],[],[],[],[],[]]})",
         "undo record: trailing characters at line 1 column 42"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(UndoRecord, FloatsAreShortestAndNonFiniteIsNull) {
    UndoRecord rec;
    rec.spam_replaced = {QueuedTraining{1, 2, 0.1, 3, std::nullopt, 4, 5}};
    EXPECT_NE(encode_undo_record(rec).find(R"("weight":0.1,)"), std::string::npos);
    rec.spam_replaced[0].weight = 2.0;
    EXPECT_NE(encode_undo_record(rec).find(R"("weight":2,)"), std::string::npos);
    EXPECT_EQ(decoded(encode_undo_record(rec)), rec);  // an integer reads as a float
    rec.spam_replaced[0].weight = std::numeric_limits<double>::quiet_NaN();
    const std::string text = encode_undo_record(rec);
    EXPECT_NE(text.find(R"("weight":null,)"), std::string::npos);
    EXPECT_FALSE(decode_undo_record(text));
}

}  // namespace
}  // namespace fm::store

namespace fm::store {
namespace {

// The record's own keys: defaults, unknown keys, the array form and the
// forms that are no record at all.
TEST(UndoRecord, RecordLevelTable) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> ops;  // none: the read fails
        std::string error_part;
    };
    const Case cases[] = {
        {R"({"ops":0})", 0, ""},
        {" \t\r\n{\"ops\":7} \n", 7, ""},
        {R"({"ops":1,"note":"x"})", 1, ""},
        {R"({"note":{"ops":[1,2]},"ops":4294967295})", 4294967295u, ""},
        {"[3]", 3, ""},
        {"[3,[],[]]", 3, ""},
        {"[]", std::nullopt, "UndoRecord"},
        {R"("ops")", std::nullopt, "invalid type"},
        {"null", std::nullopt, "invalid type"},
        {"5", std::nullopt, "invalid type"},
        {"", std::nullopt, "EOF"},
        {R"({"ops":1} x)", std::nullopt, "trailing characters"},
        {R"({"ops":1.5})", std::nullopt, "undo record: "},
        {R"({"ops":"1"})", std::nullopt, "undo record: "},
        {R"({"ops":2,"ops":2})", std::nullopt, "duplicate field `ops`"},
        {R"({"Ops":2})", std::nullopt, "missing field `ops`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = decode_undo_record(c.text);
        if (c.ops) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(r->ops, *c.ops);
            if (c.text.find("local") == std::string::npos) {
                EXPECT_TRUE(r->local.empty());
                EXPECT_TRUE(r->inverse.empty());
                EXPECT_TRUE(r->spam_replaced.empty());
                EXPECT_TRUE(r->spam_trust.empty());
            }
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code(), ErrorCode::Internal);
            EXPECT_NE(r.error().message().find("undo record: "), std::string::npos);
            EXPECT_NE(r.error().message().find(c.error_part), std::string::npos) << r.error().message();
        }
    }
}

}  // namespace
}  // namespace fm::store

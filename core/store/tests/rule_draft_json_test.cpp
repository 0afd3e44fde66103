#include <gtest/gtest.h>

#include <string>

#include "store/draft_json.h"
#include "store/rule_json.h"

namespace fm::store {
namespace {

TEST(RuleJson, WrittenFormsAndReads) {
    const RuleCondition from{RuleField::From, RuleOp::Contains, "x", 0};
    const RuleCondition size{RuleField::Size, RuleOp::Greater, "", 1000};
    const std::vector<RuleCondition> conditions{from, size};
    const std::string text = rules::encode_conditions(conditions);
    EXPECT_EQ(text, R"([{"f":"from","o":"contains","t":"x"},{"f":"size","o":"greater","n":1000}])");
    EXPECT_EQ(rules::decode_conditions(text).value(), conditions);
    EXPECT_EQ(rules::encode_conditions({}), "[]");

    EXPECT_EQ(rules::decode_conditions(R"([{"o":"is","f":"has_attachment"}])").value(),
              (std::vector<RuleCondition>{{RuleField::HasAttachment, RuleOp::Is, "", 0}}));
    EXPECT_EQ(rules::decode_conditions(R"([["is_invoice","less","a",5]])").value(),
              (std::vector<RuleCondition>{{RuleField::IsInvoice, RuleOp::Less, "a", 5}}));

    const RuleAction move{RuleActionKind::Move, 12, RuleTarget{1, "Archive"}, std::nullopt};
    const RuleAction read{RuleActionKind::MarkRead, std::nullopt, std::nullopt, std::nullopt};
    const RuleAction save{RuleActionKind::SaveAttachments, std::nullopt, std::nullopt, 3};
    const std::vector<RuleAction> actions{move, read, save};
    const std::string atext = rules::encode_actions(actions);
    EXPECT_EQ(atext, R"([{"k":"move","m":12,"t":{"a":1,"p":"Archive"}},{"k":"mark_read"},)"
                     R"({"k":"save_attachments","f":3}])");
    EXPECT_EQ(rules::decode_actions(atext).value(), actions);
    EXPECT_EQ(rules::decode_actions(R"([{"k":"mark_read","m":null,"t":null,"f":null,"zz":[{}]}])").value(),
              std::vector<RuleAction>{read});
    EXPECT_EQ(rule_action_kind_name(RuleActionKind::SkipNotification), "skip_notification");
}

TEST(RuleJson, FailuresAndLenientColumns) {
    struct Case {
        std::string_view text;
        std::string message;
        bool actions;
    };
    const Case cases[] = {
        {R"([{"f":"from","o":"like"}])",
         "unknown variant `like`, expected one of `contains`, `not_contains`, `is`, `starts_with`, "
         "`ends_with`, `domain`, `greater`, `less` at line 1 column 23",
         false},
        {R"([{"f":"from"}])", "missing field `o` at line 1 column 13", false},
        {R"([{"f":"From","o":"is"}])",
         "unknown variant `From`, expected one of `from`, `to`, `cc`, `any_recipient`, `subject`, "
         "`body`, `has_attachment`, `attachment_name`, `attachment_type`, `size`, `account`, "
         "`mailing_list`, `sender_vip`, `sender_contact`, `is_invoice` at line 1 column 12",
         false},
        {R"([{"f":"size","o":"less","n":1.5}])",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 31", false},
        {R"([{"k":"Move"}])",
         "unknown variant `Move`, expected one of `move`, `copy`, `mark_read`, `flag`, "
         "`mark_unread`, `unflag`, `archive`, `trash`, `junk`, `skip_notification`, "
         "`save_attachments` at line 1 column 12",
         true},
        {R"([{"k":"move","t":{"a":1}}])", "missing field `p` at line 1 column 24", true},
        {R"([{"k":"move"}] x)", "trailing characters at line 1 column 16", true},
        {R"({})", "invalid type: map, expected a sequence at line 1 column 2", true},
    };
    for (const auto& c : cases) {
        if (c.actions) {
            auto r = rules::decode_actions(c.text);
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message(), c.message);
            EXPECT_TRUE(rules::actions_from_column(c.text).empty());
        } else {
            auto r = rules::decode_conditions(c.text);
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().message(), c.message);
            EXPECT_TRUE(rules::conditions_from_column(c.text).empty());
        }
    }
}

TEST(DraftJson, RecipientsAndLabels) {
    EXPECT_EQ(drafts::encode_recipients({}), "[]");
    const std::vector<WireAddr> list{{"Ana \"A\"", "ana@example.com"}, {"", "b@x"}};
    const std::string text = drafts::encode_recipients(list);
    EXPECT_EQ(text, R"([{"n":"Ana \"A\"","a":"ana@example.com"},{"n":"","a":"b@x"}])");
    EXPECT_EQ(drafts::decode_recipients(text), list);

    struct Case {
        std::string_view text;
        std::vector<WireAddr> list;
    };
    const Case cases[] = {
        {"[]", {}},
        {R"([{"a":"x@y"}])", {{"", "x@y"}}},
        {R"([{"n":"only name"}])", {}},
        {R"([{"n":"N","a":"x@y","extra":{"k":[1]}}])", {{"N", "x@y"}}},
        {R"([["N","x@y"]])", {{"N", "x@y"}}},
        {R"([["N"]])", {}},
        {R"({"n":"N","a":"x@y"})", {}},
        {"null", {}},
        {R"([{"a":"x@y"}] z)", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(drafts::decode_recipients(c.text), c.list) << c.text;

    EXPECT_EQ(drafts::encode_template_labels({}), std::nullopt);
    const std::vector<std::string> labels{"Name", "Datum"};
    EXPECT_EQ(drafts::encode_template_labels(labels), R"(["Name","Datum"])");
    EXPECT_EQ(drafts::decode_template_labels(R"(["Name","Datum"])"), labels);
    EXPECT_TRUE(drafts::decode_template_labels(std::nullopt).empty());
    EXPECT_TRUE(drafts::decode_template_labels(R"(["a",1])").empty());
}

TEST(DraftJson, Quotes) {
    Quote q{"Ana", "ana@example.com", -5, "<p>hi</p>", "hi", false, std::nullopt, QuoteMode::Quirks};
    const std::string text = serialize_quote(q);
    EXPECT_EQ(text, R"({"from_name":"Ana","from_address":"ana@example.com","date":-5,)"
                    R"("html":"<p>hi</p>","text":"hi","plain":false,"line":null,"mode":"quirks"})");
    EXPECT_EQ(decode_quote(text), q);
    q.mode = QuoteMode::LimitedQuirks;
    q.line = "On Monday";
    EXPECT_EQ(decode_quote(serialize_quote(q)), q);

    const std::string base = R"("from_name":"A","from_address":"a@b","date":1,"html":"","text":"")";
    const auto mode_of = [&](std::string extra) {
        auto r = decode_quote("{" + base + extra + "}");
        return r ? std::optional<QuoteMode>(r->mode) : std::nullopt;
    };
    EXPECT_EQ(mode_of(""), QuoteMode::Quirks);
    EXPECT_EQ(mode_of(R"(,"mode":"no-quirks")"), QuoteMode::NoQuirks);
    EXPECT_EQ(mode_of(R"(,"mode":"standards")"), QuoteMode::Quirks);
    EXPECT_EQ(mode_of(R"(,"mode":2)"), std::nullopt);
    EXPECT_FALSE(decode_quote(R"({"from_name":"A","from_address":"a@b","html":"","text":""})"));
    EXPECT_FALSE(decode_quote(text + "x"));
    EXPECT_TRUE(decode_quote(text + "  \n"));
    EXPECT_TRUE(decode_quote(R"(["A","a@b",1,"",""])"));
    EXPECT_FALSE(decode_quote(R"(["A","a@b"])"));
}

TEST(DraftJson, RestorePoints) {
    DraftRestore d;
    d.id = 7;
    d.account = 1;
    d.identity = 2;
    d.to = {{"Ana", "ana@example.com"}};
    d.subject = "Re: plan";
    d.html = "<p>x</p>";
    d.text = "x";
    d.updated_at = 1700000000;
    const std::string text = compose_model::encode_restore_point(d);
    EXPECT_EQ(text, R"({"id":7,"account":1,"identity":2,"to":[["Ana","ana@example.com"]],"cc":[],)"
                    R"("bcc":[],"subject":"Re: plan","html":"<p>x</p>","text":"x","quote":null,)"
                    R"("updated_at":1700000000,"server":null,"server_dirty":false,"server_due":null,)"
                    R"("template_fields":[]})");
    EXPECT_EQ(drafts::decode_restore_point(text).value(), d);

    d.quote = Quote{"A", "a@b", 1, "h", "t", true, "line", QuoteMode::NoQuirks};
    d.server = DraftServerCopy{4, 4294967295u, std::nullopt};
    d.server_due = -1;
    d.template_fields = {"Name"};
    const std::string full = compose_model::encode_restore_point(d);
    EXPECT_EQ(drafts::decode_restore_point(full).value(), d);
    EXPECT_EQ(compose_model::encode_restore_point(drafts::decode_restore_point(full).value()), full);
    for (std::size_t n = 0; n < full.size(); ++n)
        EXPECT_FALSE(drafts::decode_restore_point(std::string_view(full).substr(0, n)));

    // Without "template_fields" it reads as an empty list.
    const std::string no_labels = text.substr(0, text.find(R"(,"template_fields")")) + "}";
    d = drafts::decode_restore_point(no_labels).value();
    EXPECT_TRUE(d.template_fields.empty());

    struct Case {
        std::string text;
        std::string message;
    };
    const auto with = [&](std::string_view from, std::string_view to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const Case cases[] = {
        {with(R"("to":[["Ana","ana@example.com"]])", R"("to":[{"n":"Ana","a":"ana@example.com"}])"),
         "restore point: invalid type: map, expected a tuple of size 2 at line 1 column 72"},
        {with(R"("server":null)", R"("server":[1,4294967296,null])"),
         "restore point: invalid value: integer `4294967296`, expected u32 at line 1 column 192"},
        {with(R"("server":null)", R"("server":[1])"),
         "restore point: invalid length 1, expected a tuple of size 3 at line 1 column 182"},
        {"{}", "restore point: missing field `id` at line 1 column 2"},
        {"[1,1,1,[],[],[],\"\",\"\",\"\",null,1,null,false]",
         "restore point: invalid length 13, expected struct DraftRestore with 15 elements at line 1 column 43"},
        {text + "!", "restore point: trailing characters at line 1 column " + std::to_string(text.size() + 1)},
    };
    for (const auto& c : cases) {
        auto r = drafts::decode_restore_point(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().code(), ErrorCode::InvalidArgument);
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
    EXPECT_TRUE(drafts::decode_restore_point("[1,1,1,[],[],[],\"\",\"\",\"\",null,1,null,false,null]"));
}

}  // namespace
}  // namespace fm::store

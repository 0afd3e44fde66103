#include "store/rule_json.h"

#include <array>

#include "store/json/record.h"
#include "store/json/writer.h"

namespace fm::store {

namespace {

using json::Field;
using json::Presence;
using json::put;
using json::Reader;
using json::Result;
using json::Shape;

constexpr std::array<std::string_view, 15> kFieldNames = {
    "from",           "to",         "cc",         "any_recipient",   "subject",
    "body",           "has_attachment", "attachment_name", "attachment_type", "size",
    "account",        "mailing_list", "sender_vip", "sender_contact", "is_invoice"};
constexpr std::array<std::string_view, 8> kOpNames = {
    "contains", "not_contains", "is", "starts_with", "ends_with", "domain", "greater", "less"};
constexpr std::array<std::string_view, 11> kKindNames = {
    "move",    "copy",  "mark_read", "flag", "mark_unread",      "unflag",
    "archive", "trash", "junk",      "skip_notification", "save_attachments"};

constexpr Presence R = Presence::Required;
constexpr Presence D = Presence::Default;

constexpr Field kConditionFields[] = {{"f", R}, {"o", R}, {"t", D}, {"n", D}};
constexpr Shape kConditionShape{"struct RuleCondition", "struct RuleCondition with 4 elements",
                                kConditionFields};
constexpr Field kActionFields[] = {{"k", R}, {"m", D}, {"t", D}, {"f", D}};
constexpr Shape kActionShape{"struct RuleAction", "struct RuleAction with 4 elements",
                             kActionFields};
constexpr Field kTargetFields[] = {{"a", R}, {"p", R}};
constexpr Shape kTargetShape{"struct RuleTarget", "struct RuleTarget with 2 elements",
                             kTargetFields};

Result<RuleCondition> read_condition(Reader& r) {
    RuleCondition c;
    auto done = json::read_record(r, kConditionShape, [&](std::size_t i, Reader& e) -> Result<void> {
        switch (i) {
            case 0: {
                auto v = json::read_variant(e, kFieldNames);
                if (!v) return std::unexpected(std::move(v.error()));
                c.field = static_cast<RuleField>(*v);
                return {};
            }
            case 1: {
                auto v = json::read_variant(e, kOpNames);
                if (!v) return std::unexpected(std::move(v.error()));
                c.op = static_cast<RuleOp>(*v);
                return {};
            }
            case 2: return put(e.read_string(), c.text);
            default: return put(e.read_i64(), c.number);
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return c;
}

Result<RuleTarget> read_target(Reader& r) {
    RuleTarget t;
    auto done = json::read_record(r, kTargetShape, [&](std::size_t i, Reader& e) -> Result<void> {
        if (i == 0) return put(e.read_i64(), t.account);
        return put(e.read_string(), t.path);
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return t;
}

Result<RuleAction> read_action(Reader& r) {
    RuleAction a;
    auto done = json::read_record(r, kActionShape, [&](std::size_t i, Reader& e) -> Result<void> {
        switch (i) {
            case 0: {
                auto v = json::read_variant(e, kKindNames);
                if (!v) return std::unexpected(std::move(v.error()));
                a.kind = static_cast<RuleActionKind>(*v);
                return {};
            }
            case 1: return json::put_optional_i64(e, a.mailbox);
            case 2: {
                if (e.take_null()) {
                    a.target.reset();
                    return {};
                }
                auto t = read_target(e);
                if (!t) return std::unexpected(std::move(t.error()));
                a.target = std::move(*t);
                return {};
            }
            default: return json::put_optional_i64(e, a.save_folder);
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return a;
}

template <typename T, typename F>
Result<std::vector<T>> read_all(std::string_view text, F&& read_one) {
    Reader r(text);
    std::vector<T> out;
    auto done = json::read_list(r, [&](Reader& e) -> Result<void> {
        auto v = read_one(e);
        if (!v) return std::unexpected(std::move(v.error()));
        out.push_back(std::move(*v));
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
    return out;
}

}  // namespace

std::string_view rule_field_name(RuleField f) { return kFieldNames[static_cast<std::size_t>(f)]; }
std::string_view rule_op_name(RuleOp o) { return kOpNames[static_cast<std::size_t>(o)]; }
std::string rule_action_kind_name(RuleActionKind k) {
    return std::string(kKindNames[static_cast<std::size_t>(k)]);
}

namespace rules {

std::string encode_conditions(std::span<const RuleCondition> conditions) {
    json::Writer w;
    w.begin_array();
    for (const RuleCondition& c : conditions) {
        w.begin_object();
        w.key("f");
        w.value_str(rule_field_name(c.field));
        w.key("o");
        w.value_str(rule_op_name(c.op));
        if (!c.text.empty()) {
            w.key("t");
            w.value_str(c.text);
        }
        if (c.number != 0) {
            w.key("n");
            w.value_i64(c.number);
        }
        w.end_object();
    }
    w.end_array();
    return w.take();
}

std::string encode_actions(std::span<const RuleAction> actions) {
    json::Writer w;
    w.begin_array();
    for (const RuleAction& a : actions) {
        w.begin_object();
        w.key("k");
        w.value_str(kKindNames[static_cast<std::size_t>(a.kind)]);
        if (a.mailbox) {
            w.key("m");
            w.value_i64(*a.mailbox);
        }
        if (a.target) {
            w.key("t");
            w.begin_object();
            w.key("a");
            w.value_i64(a.target->account);
            w.key("p");
            w.value_str(a.target->path);
            w.end_object();
        }
        if (a.save_folder) {
            w.key("f");
            w.value_i64(*a.save_folder);
        }
        w.end_object();
    }
    w.end_array();
    return w.take();
}

Expected<std::vector<RuleCondition>> decode_conditions(std::string_view text) {
    auto v = read_all<RuleCondition>(text, read_condition);
    if (!v) return fail(CoreError::internal(json::message_with_position(text, v.error())));
    return std::move(*v);
}

Expected<std::vector<RuleAction>> decode_actions(std::string_view text) {
    auto v = read_all<RuleAction>(text, read_action);
    if (!v) return fail(CoreError::internal(json::message_with_position(text, v.error())));
    return std::move(*v);
}

std::vector<RuleCondition> conditions_from_column(std::string_view text) {
    auto v = read_all<RuleCondition>(text, read_condition);
    return v ? std::move(*v) : std::vector<RuleCondition>{};
}

std::vector<RuleAction> actions_from_column(std::string_view text) {
    auto v = read_all<RuleAction>(text, read_action);
    return v ? std::move(*v) : std::vector<RuleAction>{};
}

}  // namespace rules

}  // namespace fm::store

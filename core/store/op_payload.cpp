#include "store/op_payload.h"

#include <array>
#include <type_traits>

#include "store/json/record.h"
#include "store/json/writer.h"

namespace fm::store {

namespace {

using json::Field;
using json::Presence;
using json::put;
using json::Reader;
using json::Result;

constexpr std::array<std::string_view, 9> kTags = {
    "Flags",  "Move",          "Labels",        "Expunge",      "Append",
    "FetchBody", "CreateMailbox", "RenameMailbox", "DeleteMailbox"};

constexpr Presence R = Presence::Required;
constexpr Presence D = Presence::Default;

constexpr Field kFlags[] = {{"mailbox", R}, {"messages", R}, {"add", R}, {"remove", R}};
constexpr Field kMove[] = {{"from", R}, {"to", R}, {"messages", R}};
constexpr Field kLabels[] = {{"mailbox", R}, {"messages", R}, {"add", R}, {"remove", R}};
constexpr Field kExpunge[] = {{"mailbox", R}, {"messages", R}, {"copies", D}};
constexpr Field kAppend[] = {{"to", R}, {"message", R}, {"source", D}};
constexpr Field kFetchBody[] = {{"message", R}, {"also", D}};
constexpr Field kCreate[] = {{"mailbox", R}};
constexpr Field kRename[] = {{"mailbox", R}, {"from", R}, {"to", R}};
constexpr Field kDelete[] = {{"mailbox", R}, {"path", R}};

Result<void> read_source(Reader& r, std::optional<std::pair<std::int64_t, std::int64_t>>& out) {
    if (r.take_null()) {
        out.reset();
        return {};
    }
    std::pair<std::int64_t, std::int64_t> p;
    auto done = json::read_pair(
        r, [&](Reader& e) { return put(e.read_i64(), p.first); },
        [&](Reader& e) { return put(e.read_i64(), p.second); });
    if (!done) return done;
    out = p;
    return {};
}

std::string length_text(std::size_t variant, std::size_t fields) {
    return "struct variant WireOp::" + std::string(kTags[variant]) + " with " +
           std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

template <typename F>
Result<void> read_fields(std::string_view text, const json::Tagged& t,
                         std::span<const Field> fields, F&& read_field) {
    return json::read_kept(text, t, fields, length_text(t.variant, fields.size()),
                           std::forward<F>(read_field));
}

Result<WireOp> read_variant_fields(std::string_view text, const json::Tagged& t) {
    using namespace wire_op;
    switch (t.variant) {
        case 0: {
            Flags v;
            auto r = read_fields(text, t, kFlags, [&](std::size_t i, Reader& e) -> Result<void> {
                switch (i) {
                    case 0: return put(e.read_i64(), v.mailbox);
                    case 1: return put(json::read_i64_list(e), v.messages);
                    case 2: return put(e.read_u32(), v.add);
                    default: return put(e.read_u32(), v.remove);
                }
            });
            if (!r) return std::unexpected(std::move(r.error()));
            return v;
        }
        case 1: {
            Move v;
            auto r = read_fields(text, t, kMove, [&](std::size_t i, Reader& e) -> Result<void> {
                switch (i) {
                    case 0: return put(e.read_i64(), v.from);
                    case 1: return put(e.read_i64(), v.to);
                    default: return put(json::read_i64_list(e), v.messages);
                }
            });
            if (!r) return std::unexpected(std::move(r.error()));
            return v;
        }
        case 2: {
            Labels v;
            auto r = read_fields(text, t, kLabels, [&](std::size_t i, Reader& e) -> Result<void> {
                switch (i) {
                    case 0: return put(e.read_i64(), v.mailbox);
                    case 1: return put(json::read_i64_list(e), v.messages);
                    case 2: return put(json::read_i64_list(e), v.add);
                    default: return put(json::read_i64_list(e), v.remove);
                }
            });
            if (!r) return std::unexpected(std::move(r.error()));
            return v;
        }
        case 3: {
            Expunge v;
            auto r = read_fields(text, t, kExpunge, [&](std::size_t i, Reader& e) -> Result<void> {
                switch (i) {
                    case 0: return put(e.read_i64(), v.mailbox);
                    case 1: return put(json::read_i64_list(e), v.messages);
                    default: return put(json::read_i64_list(e), v.copies);
                }
            });
            if (!r) return std::unexpected(std::move(r.error()));
            return v;
        }
        case 4: {
            Append v;
            auto r = read_fields(text, t, kAppend, [&](std::size_t i, Reader& e) -> Result<void> {
                switch (i) {
                    case 0: return put(e.read_i64(), v.to);
                    case 1: return put(e.read_i64(), v.message);
                    default: return read_source(e, v.source);
                }
            });
            if (!r) return std::unexpected(std::move(r.error()));
            return v;
        }
        case 5: {
            FetchBody v;
            auto r =
                read_fields(text, t, kFetchBody, [&](std::size_t i, Reader& e) -> Result<void> {
                    if (i == 0) return put(e.read_i64(), v.message);
                    return put(json::read_i64_list(e), v.also);
                });
            if (!r) return std::unexpected(std::move(r.error()));
            return v;
        }
        case 6: {
            CreateMailbox v;
            auto r = read_fields(text, t, kCreate, [&](std::size_t, Reader& e) -> Result<void> {
                return put(e.read_i64(), v.mailbox);
            });
            if (!r) return std::unexpected(std::move(r.error()));
            return v;
        }
        case 7: {
            RenameMailbox v;
            auto r = read_fields(text, t, kRename, [&](std::size_t i, Reader& e) -> Result<void> {
                switch (i) {
                    case 0: return put(e.read_i64(), v.mailbox);
                    case 1: return put(e.read_string(), v.from);
                    default: return put(e.read_string(), v.to);
                }
            });
            if (!r) return std::unexpected(std::move(r.error()));
            return v;
        }
        default: {
            DeleteMailbox v;
            auto r = read_fields(text, t, kDelete, [&](std::size_t i, Reader& e) -> Result<void> {
                if (i == 0) return put(e.read_i64(), v.mailbox);
                return put(e.read_string(), v.path);
            });
            if (!r) return std::unexpected(std::move(r.error()));
            return v;
        }
    }
}

void write_ids(json::Writer& w, std::string_view key, const std::vector<std::int64_t>& ids) {
    w.key(key);
    w.begin_array();
    for (const std::int64_t id : ids) w.value_i64(id);
    w.end_array();
}

}  // namespace

std::int64_t op_kind(const WireOp& op) { return static_cast<std::int64_t>(op.index()) + 1; }

std::string_view op_tag(const WireOp& op) { return kTags[op.index()]; }

std::vector<std::int64_t> op_message_ids(const WireOp& op) {
    using namespace wire_op;
    std::vector<std::int64_t> ids;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Flags> || std::is_same_v<T, Move> ||
                          std::is_same_v<T, Labels>) {
                ids = v.messages;
            } else if constexpr (std::is_same_v<T, Expunge>) {
                ids.reserve(v.messages.size() + v.copies.size());
                ids.insert(ids.end(), v.messages.begin(), v.messages.end());
                ids.insert(ids.end(), v.copies.begin(), v.copies.end());
            } else if constexpr (std::is_same_v<T, Append>) {
                ids.reserve(v.source ? 2 : 1);
                ids.push_back(v.message);
                if (v.source) ids.push_back(v.source->second);
            } else if constexpr (std::is_same_v<T, FetchBody>) {
                ids.reserve(v.also.size() + 1);
                ids.insert(ids.end(), v.also.begin(), v.also.end());
                ids.push_back(v.message);
            }
        },
        op);
    return ids;
}

namespace json {

Result<WireOp> read_wire_op(std::string_view text) {
    Reader r(text);
    auto tagged = read_tagged(r, "op", "internally tagged enum WireOp", kTags);
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
    auto op = read_variant_fields(text, *tagged);
    if (!op) return error_unplaced(std::move(op.error().message));  // second stage: no position
    return op;
}

}  // namespace json

namespace actions {

std::string encode_op_payload(const WireOp& op) {
    using namespace wire_op;
    json::Writer w;
    w.begin_object();
    w.key("op");
    w.value_str(op_tag(op));
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Flags>) {
                w.key("mailbox"); w.value_i64(v.mailbox);
                write_ids(w, "messages", v.messages);
                w.key("add"); w.value_u64(v.add);
                w.key("remove"); w.value_u64(v.remove);
            } else if constexpr (std::is_same_v<T, Move>) {
                w.key("from"); w.value_i64(v.from);
                w.key("to"); w.value_i64(v.to);
                write_ids(w, "messages", v.messages);
            } else if constexpr (std::is_same_v<T, Labels>) {
                w.key("mailbox"); w.value_i64(v.mailbox);
                write_ids(w, "messages", v.messages);
                write_ids(w, "add", v.add);
                write_ids(w, "remove", v.remove);
            } else if constexpr (std::is_same_v<T, Expunge>) {
                w.key("mailbox"); w.value_i64(v.mailbox);
                write_ids(w, "messages", v.messages);
                write_ids(w, "copies", v.copies);
            } else if constexpr (std::is_same_v<T, Append>) {
                w.key("to"); w.value_i64(v.to);
                w.key("message"); w.value_i64(v.message);
                w.key("source");
                if (v.source) {
                    w.begin_array();
                    w.value_i64(v.source->first);
                    w.value_i64(v.source->second);
                    w.end_array();
                } else {
                    w.null();
                }
            } else if constexpr (std::is_same_v<T, FetchBody>) {
                w.key("message"); w.value_i64(v.message);
                write_ids(w, "also", v.also);
            } else if constexpr (std::is_same_v<T, CreateMailbox>) {
                w.key("mailbox"); w.value_i64(v.mailbox);
            } else if constexpr (std::is_same_v<T, RenameMailbox>) {
                w.key("mailbox"); w.value_i64(v.mailbox);
                w.key("from"); w.value_str(v.from);
                w.key("to"); w.value_str(v.to);
            } else {
                w.key("mailbox"); w.value_i64(v.mailbox);
                w.key("path"); w.value_str(v.path);
            }
        },
        op);
    w.end_object();
    return w.take();
}

Expected<WireOp> decode_op_payload(std::string_view text) {
    auto op = json::read_wire_op(text);
    if (!op) {
        return fail(CoreError::internal("op payload: " +
                                        json::message_with_position(text, op.error())));
    }
    return std::move(*op);
}

std::vector<std::int64_t> op_copies_of(const WireOp& op, std::int64_t message) {
    using namespace wire_op;
    std::vector<std::int64_t> out;
    if (const auto* e = std::get_if<Expunge>(&op)) {
        if (e->copies.empty() || e->copies.size() != e->messages.size()) return out;
        for (std::size_t i = 0; i < e->messages.size(); ++i) {
            if (e->messages[i] == message) out.push_back(e->copies[i]);
        }
    } else if (const auto* a = std::get_if<Append>(&op)) {
        if (a->source && a->source->second == message) out.push_back(a->message);
    } else if (const auto* f = std::get_if<FetchBody>(&op)) {
        if (f->message == message) out = f->also;
    }
    return out;
}

}  // namespace actions

}  // namespace fm::store

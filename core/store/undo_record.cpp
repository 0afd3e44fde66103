#include "store/undo_record.h"

#include <array>

#include "store/json/record.h"
#include "store/json/writer.h"
#include "store/sqlite.h"

namespace fm::store {

namespace {

using json::Field;
using json::Presence;
using json::put;
using json::put_optional;
using json::Reader;
using json::Result;
using json::Shape;
using json::Writer;

constexpr Presence R = Presence::Required;
constexpr Presence D = Presence::Default;
constexpr Presence OD = Presence::ObjectDefault;

template <typename T>
void write_opt(Writer& w, const std::optional<T>& v) {
    if (!v) {
        w.null();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        w.value_i64(*v);
    } else {
        w.value_u64(*v);
    }
}

void write_ids(Writer& w, const std::vector<std::int64_t>& ids) {
    w.begin_array();
    for (const std::int64_t id : ids) w.value_i64(id);
    w.end_array();
}

// ---- WireAction and WireKind -------------------------------------------

constexpr std::array<std::string_view, 3> kKindTags = {"SetFlags", "Move", "DeleteForever"};
constexpr Field kSetFlagsFields[] = {{"add", R}, {"remove", R}};
constexpr Field kMoveFields[] = {{"to", R}};
constexpr Field kActionFields[] = {{"messages", R}, {"source", OD}, {"kind", R}};
constexpr Shape kActionShape{"struct WireAction", "struct WireAction with 3 elements",
                             kActionFields};

Result<WireKind> read_wire_kind(Reader& r) {
    auto t = json::read_tagged(r, "k", "internally tagged enum WireKind", kKindTags);
    if (!t) return std::unexpected(std::move(t.error()));
    const std::string_view text = r.text();
    const auto placed = [&](json::Error e) {
        e.offset = t->end;
        return std::unexpected(std::move(e));
    };
    switch (t->variant) {
        case 0: {
            wire_kind::SetFlags v;
            auto done = json::read_kept(
                text, *t, kSetFlagsFields, "struct variant WireKind::SetFlags with 2 elements",
                [&](std::size_t i, Reader& e) {
                    return put(e.read_u32(), i == 0 ? v.add : v.remove);
                });
            if (!done) return placed(std::move(done.error()));
            return v;
        }
        case 1: {
            wire_kind::Move v;
            auto done = json::read_kept(text, *t, kMoveFields,
                                        "struct variant WireKind::Move with 1 element",
                                        [&](std::size_t, Reader& e) { return put(e.read_i64(), v.to); });
            if (!done) return placed(std::move(done.error()));
            return v;
        }
        default:
            // Members beside the tag are ignored; array elements are not.
            if (t->array_form && !t->elements.empty()) {
                return placed(json::Error{
                    json::invalid_length(t->elements.size(), json::elements_in_sequence(0)), {}});
            }
            return wire_kind::DeleteForever{};
    }
}

Result<WireAction> read_wire_action(Reader& r) {
    WireAction a;
    auto done = json::read_record(r, kActionShape, [&](std::size_t i, Reader& e) -> Result<void> {
        switch (i) {
            case 0: return put(json::read_i64_list(e), a.messages);
            case 1: return json::put_optional_i64(e, a.source);
            default: return put(read_wire_kind(e), a.kind);
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return a;
}

void write_wire_action(Writer& w, const WireAction& a) {
    w.begin_object();
    w.key("messages");
    write_ids(w, a.messages);
    w.key("source");
    write_opt(w, a.source);
    w.key("kind");
    w.begin_object();
    w.key("k");
    w.value_str(kKindTags[a.kind.index()]);
    if (const auto* f = std::get_if<wire_kind::SetFlags>(&a.kind)) {
        w.key("add");
        w.value_u64(f->add);
        w.key("remove");
        w.value_u64(f->remove);
    } else if (const auto* m = std::get_if<wire_kind::Move>(&a.kind)) {
        w.key("to");
        w.value_i64(m->to);
    }
    w.end_object();
    w.end_object();
}

// ---- SpamUndo --------------------------------------------------------------

constexpr Field kSpamFields[] = {{"trusted", D}, {"cleared", D},    {"revoked", D},
                                 {"bands", D},   {"ham_synced", D}, {"ham_revoked", D}};
constexpr Shape kSpamShape{"struct SpamUndo", "struct SpamUndo with 6 elements", kSpamFields};

Result<SpamUndo> read_spam_undo(Reader& r) {
    SpamUndo s;
    auto done = json::read_record(r, kSpamShape, [&](std::size_t i, Reader& e) -> Result<void> {
        switch (i) {
            case 0: return put(json::read_string_list(e), s.trusted);
            case 1: return put(json::read_i64_list(e), s.cleared);
            case 2:
                return json::read_list(e, [&](Reader& p) -> Result<void> {
                    std::pair<std::string, std::int64_t> v;
                    auto ok = json::read_pair(
                        p, [&](Reader& x) { return put(x.read_string(), v.first); },
                        [&](Reader& x) { return put(x.read_i64(), v.second); });
                    if (!ok) return ok;
                    s.revoked.push_back(std::move(v));
                    return {};
                });
            case 3:
                return json::read_list(e, [&](Reader& p) -> Result<void> {
                    std::pair<std::int64_t, std::uint8_t> v;
                    auto ok = json::read_pair(
                        p, [&](Reader& x) { return put(x.read_i64(), v.first); },
                        [&](Reader& x) { return put(x.read_u8(), v.second); });
                    if (!ok) return ok;
                    s.bands.push_back(v);
                    return {};
                });
            case 4: return put(json::read_i64_list(e), s.ham_synced);
            default: return put(json::read_i64_list(e), s.ham_revoked);
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return s;
}

void write_spam_undo(Writer& w, const SpamUndo& s) {
    w.begin_object();
    w.key("trusted");
    w.begin_array();
    for (const auto& a : s.trusted) w.value_str(a);
    w.end_array();
    w.key("cleared");
    write_ids(w, s.cleared);
    w.key("revoked");
    w.begin_array();
    for (const auto& [addr, at] : s.revoked) {
        w.begin_array();
        w.value_str(addr);
        w.value_i64(at);
        w.end_array();
    }
    w.end_array();
    w.key("bands");
    w.begin_array();
    for (const auto& [id, band] : s.bands) {
        w.begin_array();
        w.value_i64(id);
        w.value_u64(band);
        w.end_array();
    }
    w.end_array();
    w.key("ham_synced");
    write_ids(w, s.ham_synced);
    w.key("ham_revoked");
    write_ids(w, s.ham_revoked);
    w.end_object();
}

// ---- Invoice rows and training rows ---------------------------------------

constexpr Field kPrevTrainFields[] = {{"label", R},      {"weight", R},    {"group", D},
                                      {"not_before", R}, {"queued_at", R}, {"failed_at", D},
                                      {"failure", D}};
constexpr Shape kPrevTrainShape{"struct PrevTrain", "struct PrevTrain with 7 elements",
                                kPrevTrainFields};
constexpr Field kPrevWaitFields[] = {{"new_mail", R},   {"stop_position", D}, {"group", D},
                                     {"not_before", R}, {"created_at", R}};
constexpr Shape kPrevWaitShape{"struct PrevWait", "struct PrevWait with 5 elements",
                               kPrevWaitFields};
constexpr Field kInvoicePrevFields[] = {{"train", D}, {"wait", D}};
constexpr Shape kInvoicePrevShape{"struct InvoicePrev", "struct InvoicePrev with 2 elements",
                                  kInvoicePrevFields};
constexpr Field kQueuedFields[] = {{"message", R},    {"label", R},     {"weight", R},
                                   {"source", R},     {"group", D},     {"not_before", R},
                                   {"queued_at", R}};
constexpr Shape kQueuedShape{"struct QueuedTraining", "struct QueuedTraining with 7 elements",
                             kQueuedFields};

Result<PrevTrain> read_prev_train(Reader& r) {
    PrevTrain p;
    auto done = json::read_record(r, kPrevTrainShape, [&](std::size_t i, Reader& e) -> Result<void> {
        switch (i) {
            case 0: return put(e.read_i64(), p.label);
            case 1: return put(e.read_f64(), p.weight);
            case 2: return json::put_optional_i64(e, p.group);
            case 3: return put(e.read_i64(), p.not_before);
            case 4: return put(e.read_i64(), p.queued_at);
            case 5: return json::put_optional_i64(e, p.failed_at);
            default: return json::put_optional_i64(e, p.failure);
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return p;
}

Result<PrevWait> read_prev_wait(Reader& r) {
    PrevWait p;
    auto done = json::read_record(r, kPrevWaitShape, [&](std::size_t i, Reader& e) -> Result<void> {
        switch (i) {
            case 0: return put(e.read_i64(), p.new_mail);
            case 1: return json::put_optional_i64(e, p.stop_position);
            case 2: return json::put_optional_i64(e, p.group);
            case 3: return put(e.read_i64(), p.not_before);
            default: return put(e.read_i64(), p.created_at);
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return p;
}

Result<InvoicePrev> read_invoice_prev(Reader& r) {
    InvoicePrev p;
    auto done =
        json::read_record(r, kInvoicePrevShape, [&](std::size_t i, Reader& e) -> Result<void> {
            if (i == 0) return put_optional(e, p.train, read_prev_train);
            return put_optional(e, p.wait, read_prev_wait);
        });
    if (!done) return std::unexpected(std::move(done.error()));
    return p;
}

Result<QueuedTraining> read_queued(Reader& r) {
    QueuedTraining q;
    auto done = json::read_record(r, kQueuedShape, [&](std::size_t i, Reader& e) -> Result<void> {
        switch (i) {
            case 0: return put(e.read_i64(), q.message);
            case 1: return put(e.read_i64(), q.label);
            case 2: return put(e.read_f64(), q.weight);
            case 3: return put(e.read_i64(), q.source);
            case 4: return json::put_optional_i64(e, q.group);
            case 5: return put(e.read_i64(), q.not_before);
            default: return put(e.read_i64(), q.queued_at);
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return q;
}

void write_prev_train(Writer& w, const PrevTrain& p) {
    w.begin_object();
    w.key("label");
    w.value_i64(p.label);
    w.key("weight");
    w.value_f64(p.weight);
    w.key("group");
    write_opt(w, p.group);
    w.key("not_before");
    w.value_i64(p.not_before);
    w.key("queued_at");
    w.value_i64(p.queued_at);
    w.key("failed_at");
    write_opt(w, p.failed_at);
    w.key("failure");
    write_opt(w, p.failure);
    w.end_object();
}

void write_prev_wait(Writer& w, const PrevWait& p) {
    w.begin_object();
    w.key("new_mail");
    w.value_i64(p.new_mail);
    w.key("stop_position");
    write_opt(w, p.stop_position);
    w.key("group");
    write_opt(w, p.group);
    w.key("not_before");
    w.value_i64(p.not_before);
    w.key("created_at");
    w.value_i64(p.created_at);
    w.end_object();
}

void write_queued(Writer& w, const QueuedTraining& q) {
    w.begin_object();
    w.key("message");
    w.value_i64(q.message);
    w.key("label");
    w.value_i64(q.label);
    w.key("weight");
    w.value_f64(q.weight);
    w.key("source");
    w.value_i64(q.source);
    w.key("group");
    write_opt(w, q.group);
    w.key("not_before");
    w.value_i64(q.not_before);
    w.key("queued_at");
    w.value_i64(q.queued_at);
    w.end_object();
}

// ---- LocalEffect -------------------------------------------------------------

constexpr std::array<std::string_view, 7> kEffectTags = {
    "Flags", "Moved", "Removed", "Snooze", "Reclaimed", "Copied", "Invoice"};
constexpr Field kFlagsFields[] = {{"message", R}, {"old", R}, {"mask", R}};
constexpr Field kMovedFields[] = {{"message", R}, {"from", R}, {"to", R}};
constexpr Field kRemovedFields[] = {{"message", R}, {"mailbox", R}};
constexpr Field kSnoozeFields[] = {{"message", R}, {"prev", D}};
constexpr Field kReclaimedFields[] = {{"mailbox", R}, {"message", R}, {"uid", D}};
constexpr Field kCopiedFields[] = {{"message", R}};
constexpr Field kInvoiceFields[] = {
    {"message", R}, {"state", D}, {"decided_at", D}, {"group", R}, {"prev", D}};

Result<LocalEffect> read_effect_fields(std::string_view text, const json::Tagged& t) {
    const auto kept = [&](std::span<const Field> fields, std::string_view length, auto&& read) {
        return json::read_kept(text, t, fields, length, read);
    };
    switch (t.variant) {
        case 0: {
            effect::Flags v;
            auto d = kept(kFlagsFields, "struct variant LocalEffect::Flags with 3 elements",
                          [&](std::size_t i, Reader& e) -> Result<void> {
                              if (i == 0) return put(e.read_i64(), v.message);
                              return put(e.read_u32(), i == 1 ? v.old : v.mask);
                          });
            if (!d) return std::unexpected(std::move(d.error()));
            return v;
        }
        case 1: {
            effect::Moved v;
            auto d = kept(kMovedFields, "struct variant LocalEffect::Moved with 3 elements",
                          [&](std::size_t i, Reader& e) {
                              return put(e.read_i64(), i == 0 ? v.message : i == 1 ? v.from : v.to);
                          });
            if (!d) return std::unexpected(std::move(d.error()));
            return v;
        }
        case 2: {
            effect::Removed v;
            auto d = kept(kRemovedFields, "struct variant LocalEffect::Removed with 2 elements",
                          [&](std::size_t i, Reader& e) {
                              return put(e.read_i64(), i == 0 ? v.message : v.mailbox);
                          });
            if (!d) return std::unexpected(std::move(d.error()));
            return v;
        }
        case 3: {
            effect::Snooze v;
            auto d = kept(kSnoozeFields, "struct variant LocalEffect::Snooze with 2 elements",
                          [&](std::size_t i, Reader& e) -> Result<void> {
                              if (i == 0) return put(e.read_i64(), v.message);
                              return json::put_optional_i64(e, v.prev);
                          });
            if (!d) return std::unexpected(std::move(d.error()));
            return v;
        }
        case 4: {
            effect::Reclaimed v;
            auto d = kept(kReclaimedFields, "struct variant LocalEffect::Reclaimed with 3 elements",
                          [&](std::size_t i, Reader& e) -> Result<void> {
                              if (i < 2) return put(e.read_i64(), i == 0 ? v.mailbox : v.message);
                              return put_optional(e, v.uid, [](Reader& x) { return x.read_u32(); });
                          });
            if (!d) return std::unexpected(std::move(d.error()));
            return v;
        }
        case 5: {
            effect::Copied v;
            auto d = kept(kCopiedFields, "struct variant LocalEffect::Copied with 1 element",
                          [&](std::size_t, Reader& e) { return put(e.read_i64(), v.message); });
            if (!d) return std::unexpected(std::move(d.error()));
            return v;
        }
        default: {
            effect::Invoice v;
            auto d = kept(kInvoiceFields, "struct variant LocalEffect::Invoice with 5 elements",
                          [&](std::size_t i, Reader& e) -> Result<void> {
                              switch (i) {
                                  case 0: return put(e.read_i64(), v.message);
                                  case 1:
                                      return put_optional(e, v.state,
                                                          [](Reader& x) { return x.read_u8(); });
                                  case 2: return json::put_optional_i64(e, v.decided_at);
                                  case 3: return put(e.read_i64(), v.group);
                                  default: return put_optional(e, v.prev, read_invoice_prev);
                              }
                          });
            if (!d) return std::unexpected(std::move(d.error()));
            return v;
        }
    }
}

Result<LocalEffect> read_effect(Reader& r) {
    auto t = json::read_tagged(r, "e", "internally tagged enum LocalEffect", kEffectTags);
    if (!t) return std::unexpected(std::move(t.error()));
    auto effect = read_effect_fields(r.text(), *t);
    if (!effect) {
        // The fields are read once the whole effect is known; the failure is
        // placed after it.
        return json::error_at(std::move(effect.error().message), t->end);
    }
    return effect;
}

void write_effect(Writer& w, const LocalEffect& effect) {
    w.begin_object();
    w.key("e");
    w.value_str(kEffectTags[effect.index()]);
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, effect::Flags>) {
                w.key("message"); w.value_i64(v.message);
                w.key("old"); w.value_u64(v.old);
                w.key("mask"); w.value_u64(v.mask);
            } else if constexpr (std::is_same_v<T, effect::Moved>) {
                w.key("message"); w.value_i64(v.message);
                w.key("from"); w.value_i64(v.from);
                w.key("to"); w.value_i64(v.to);
            } else if constexpr (std::is_same_v<T, effect::Removed>) {
                w.key("message"); w.value_i64(v.message);
                w.key("mailbox"); w.value_i64(v.mailbox);
            } else if constexpr (std::is_same_v<T, effect::Snooze>) {
                w.key("message"); w.value_i64(v.message);
                w.key("prev"); write_opt(w, v.prev);
            } else if constexpr (std::is_same_v<T, effect::Reclaimed>) {
                w.key("mailbox"); w.value_i64(v.mailbox);
                w.key("message"); w.value_i64(v.message);
                w.key("uid"); write_opt(w, v.uid);
            } else if constexpr (std::is_same_v<T, effect::Copied>) {
                w.key("message"); w.value_i64(v.message);
            } else {
                w.key("message"); w.value_i64(v.message);
                w.key("state");
                if (v.state) w.value_u64(*v.state); else w.null();
                w.key("decided_at"); write_opt(w, v.decided_at);
                w.key("group"); w.value_i64(v.group);
                if (v.prev) {
                    w.key("prev");
                    w.begin_object();
                    w.key("train");
                    if (v.prev->train) write_prev_train(w, *v.prev->train); else w.null();
                    w.key("wait");
                    if (v.prev->wait) write_prev_wait(w, *v.prev->wait); else w.null();
                    w.end_object();
                }
            }
        },
        effect);
    w.end_object();
}

// ---- UndoRecord --------------------------------------------------------------

constexpr Field kUndoFields[] = {
    {"ops", R}, {"local", D}, {"inverse", D}, {"spam_replaced", D}, {"spam_trust", D}};
constexpr Shape kUndoShape{"struct UndoRecord", "struct UndoRecord with 5 elements", kUndoFields};

template <typename T, typename F>
Result<void> read_vector(Reader& r, std::vector<T>& out, F&& read_one) {
    return json::read_list(r, [&](Reader& e) -> Result<void> {
        auto v = read_one(e);
        if (!v) return std::unexpected(std::move(v.error()));
        out.push_back(std::move(*v));
        return {};
    });
}

}  // namespace

namespace json {

Result<UndoRecord> read_undo_record(std::string_view text) {
    Reader r(text);
    UndoRecord rec;
    auto done = read_record(r, kUndoShape, [&](std::size_t i, Reader& e) -> Result<void> {
        switch (i) {
            case 0: return put(e.read_u32(), rec.ops);
            case 1: return read_vector(e, rec.local, read_effect);
            case 2: return read_vector(e, rec.inverse, read_wire_action);
            case 3: return read_vector(e, rec.spam_replaced, read_queued);
            default: return put(read_spam_undo(e), rec.spam_trust);
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
    return rec;
}

}  // namespace json

std::string encode_undo_record(const UndoRecord& record) {
    Writer w;
    w.begin_object();
    w.key("ops");
    w.value_u64(record.ops);
    w.key("local");
    w.begin_array();
    for (const auto& e : record.local) write_effect(w, e);
    w.end_array();
    w.key("inverse");
    w.begin_array();
    for (const auto& a : record.inverse) write_wire_action(w, a);
    w.end_array();
    if (!record.spam_replaced.empty()) {
        w.key("spam_replaced");
        w.begin_array();
        for (const auto& q : record.spam_replaced) write_queued(w, q);
        w.end_array();
    }
    if (!record.spam_trust.empty()) {
        w.key("spam_trust");
        write_spam_undo(w, record.spam_trust);
    }
    w.end_object();
    return w.take();
}

Expected<UndoRecord> decode_undo_record(std::string_view text) {
    auto rec = json::read_undo_record(text);
    if (!rec) {
        return fail(CoreError::internal("undo record: " +
                                        json::message_with_position(text, rec.error())));
    }
    return std::move(*rec);
}

Expected<std::optional<UndoRecord>> load_undo_record(Connection& conn, std::int64_t group_id) {
    auto stmt = conn.cached("SELECT payload FROM undo_log WHERE group_id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    (*stmt)->bind(1, group_id);
    auto row = (*stmt)->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return std::optional<UndoRecord>();
    auto rec = decode_undo_record((*stmt)->text_view(0));
    if (!rec) return fail(std::move(rec.error()));
    return std::optional<UndoRecord>(std::move(*rec));
}

Expected<void> write_undo_record(Connection& conn, std::int64_t group_id,
                                 const UndoRecord& record) {
    auto stmt = conn.cached("UPDATE undo_log SET payload = ?2 WHERE group_id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    (*stmt)->bind(1, group_id).bind(2, encode_undo_record(record));
    auto done = (*stmt)->run();
    if (!done) return fail(std::move(done.error()));
    return {};
}

}  // namespace fm::store

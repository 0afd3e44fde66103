#include "store/draft_json.h"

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
using json::Writer;

constexpr Presence R = Presence::Required;
constexpr Presence D = Presence::Default;
constexpr Presence OD = Presence::ObjectDefault;

constexpr std::array<std::string_view, 3> kModeNames = {"quirks", "limited-quirks", "no-quirks"};

constexpr Field kAddrFields[] = {{"n", D}, {"a", R}};
constexpr Shape kAddrShape{"struct WireAddr", "struct WireAddr with 2 elements", kAddrFields};

constexpr Field kQuoteFields[] = {{"from_name", R}, {"from_address", R}, {"date", R},
                                  {"html", R},      {"text", R},         {"plain", D},
                                  {"line", D},      {"mode", D}};
constexpr Shape kQuoteShape{"struct Quote", "struct Quote with 8 elements", kQuoteFields};

constexpr Field kRestoreFields[] = {
    {"id", R},         {"account", R}, {"identity", R},   {"to", R},
    {"cc", R},         {"bcc", R},     {"subject", R},    {"html", R},
    {"text", R},       {"quote", OD},  {"updated_at", R}, {"server", OD},
    {"server_dirty", R}, {"server_due", OD}, {"template_fields", D}};
constexpr Shape kRestoreShape{"struct DraftRestore", "struct DraftRestore with 15 elements",
                              kRestoreFields};

Result<WireAddr> read_addr(Reader& r) {
    WireAddr a;
    auto done = json::read_record(r, kAddrShape, [&](std::size_t i, Reader& e) {
        return put(e.read_string(), i == 0 ? a.name : a.address);
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return a;
}

Result<Quote> read_quote(Reader& r) {
    Quote q;
    auto done = json::read_record(r, kQuoteShape, [&](std::size_t i, Reader& e) -> Result<void> {
        switch (i) {
            case 0: return put(e.read_string(), q.from_name);
            case 1: return put(e.read_string(), q.from_address);
            case 2: return put(e.read_i64(), q.date);
            case 3: return put(e.read_string(), q.html);
            case 4: return put(e.read_string(), q.text);
            case 5: return put(e.read_bool(), q.plain);
            case 6: {
                if (e.take_null()) {
                    q.line.reset();
                    return {};
                }
                auto s = e.read_string();
                if (!s) return std::unexpected(std::move(s.error()));
                q.line = std::move(*s);
                return {};
            }
            default: {
                // Unknown mode names read as quirks mode, as older writers may
                // have stored other words.
                auto s = e.read_string();
                if (!s) return std::unexpected(std::move(s.error()));
                q.mode = *s == "no-quirks"        ? QuoteMode::NoQuirks
                         : *s == "limited-quirks" ? QuoteMode::LimitedQuirks
                                                  : QuoteMode::Quirks;
                return {};
            }
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return q;
}

void write_quote(Writer& w, const Quote& q) {
    w.begin_object();
    w.key("from_name");
    w.value_str(q.from_name);
    w.key("from_address");
    w.value_str(q.from_address);
    w.key("date");
    w.value_i64(q.date);
    w.key("html");
    w.value_str(q.html);
    w.key("text");
    w.value_str(q.text);
    w.key("plain");
    w.value_bool(q.plain);
    w.key("line");
    if (q.line) {
        w.value_str(*q.line);
    } else {
        w.null();
    }
    w.key("mode");
    w.value_str(kModeNames[static_cast<std::size_t>(q.mode)]);
    w.end_object();
}

Result<void> read_pairs(Reader& r, std::vector<WireAddr>& out) {
    return json::read_list(r, [&](Reader& e) -> Result<void> {
        WireAddr a;
        auto ok = json::read_pair(
            e, [&](Reader& x) { return put(x.read_string(), a.name); },
            [&](Reader& x) { return put(x.read_string(), a.address); });
        if (!ok) return ok;
        out.push_back(std::move(a));
        return {};
    });
}

void write_pairs(Writer& w, const std::vector<WireAddr>& list) {
    w.begin_array();
    for (const WireAddr& a : list) {
        w.begin_array();
        w.value_str(a.name);
        w.value_str(a.address);
        w.end_array();
    }
    w.end_array();
}

Result<std::optional<std::uint32_t>> read_opt_u32(Reader& r) {
    if (r.take_null()) return std::optional<std::uint32_t>();
    auto v = r.read_u32();
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<std::uint32_t>(*v);
}

// "server": null or [mailbox, uid or null, uidvalidity or null].
Result<void> read_server(Reader& r, std::optional<DraftServerCopy>& out) {
    constexpr std::string_view kExpected = "a tuple of size 3";
    if (r.take_null()) {
        out.reset();
        return {};
    }
    if (r.peek() != '[') return r.invalid_type(kExpected);
    if (auto b = r.begin_array(); !b) return b;
    DraftServerCopy s;
    bool first = true;
    for (std::size_t i = 0; i < 3; ++i) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return r.fail_here(json::invalid_length(i, kExpected));
        Result<void> v;
        if (i == 0) {
            v = put(r.read_i64(), s.mailbox);
        } else {
            v = put(read_opt_u32(r), i == 1 ? s.uid : s.uidvalidity);
        }
        if (!v) return v;
    }
    auto more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) return r.trailing();
    out = s;
    return {};
}

}  // namespace

namespace json {

Result<Quote> read_quote_text(std::string_view text) {
    Reader r(text);
    auto q = read_quote(r);
    if (!q) return q;
    if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
    return q;
}

Result<DraftRestore> read_restore_point(std::string_view text) {
    Reader r(text);
    DraftRestore d;
    auto done = read_record(r, kRestoreShape, [&](std::size_t i, Reader& e) -> Result<void> {
        switch (i) {
            case 0: return put(e.read_i64(), d.id);
            case 1: return put(e.read_i64(), d.account);
            case 2: return put(e.read_i64(), d.identity);
            case 3: return read_pairs(e, d.to);
            case 4: return read_pairs(e, d.cc);
            case 5: return read_pairs(e, d.bcc);
            case 6: return put(e.read_string(), d.subject);
            case 7: return put(e.read_string(), d.html);
            case 8: return put(e.read_string(), d.text);
            case 9: {
                if (e.take_null()) {
                    d.quote.reset();
                    return {};
                }
                auto q = read_quote(e);
                if (!q) return std::unexpected(std::move(q.error()));
                d.quote = std::move(*q);
                return {};
            }
            case 10: return put(e.read_i64(), d.updated_at);
            case 11: return read_server(e, d.server);
            case 12: return put(e.read_bool(), d.server_dirty);
            case 13: {
                if (e.take_null()) {
                    d.server_due.reset();
                    return {};
                }
                auto v = e.read_i64();
                if (!v) return std::unexpected(std::move(v.error()));
                d.server_due = *v;
                return {};
            }
            default: return put(read_string_list(e), d.template_fields);
        }
    });
    if (!done) return std::unexpected(std::move(done.error()));
    if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
    return d;
}

}  // namespace json

namespace drafts {

std::string encode_recipients(std::span<const WireAddr> recipients) {
    Writer w;
    w.begin_array();
    for (const WireAddr& a : recipients) {
        w.begin_object();
        w.key("n");
        w.value_str(a.name);
        w.key("a");
        w.value_str(a.address);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

std::vector<WireAddr> decode_recipients(std::string_view text) {
    Reader r(text);
    std::vector<WireAddr> out;
    auto done = json::read_list(r, [&](Reader& e) -> Result<void> {
        auto a = read_addr(e);
        if (!a) return std::unexpected(std::move(a.error()));
        out.push_back(std::move(*a));
        return {};
    });
    if (!done || !r.finish()) return {};
    return out;
}

std::optional<std::string> encode_template_labels(std::span<const std::string> labels) {
    if (labels.empty()) return std::nullopt;
    Writer w;
    w.begin_array();
    for (const std::string& l : labels) w.value_str(l);
    w.end_array();
    return w.take();
}

std::vector<std::string> decode_template_labels(std::optional<std::string_view> text) {
    if (!text) return {};
    Reader r(*text);
    auto labels = json::read_string_list(r);
    if (!labels || !r.finish()) return {};
    return std::move(*labels);
}

Expected<DraftRestore> decode_restore_point(std::string_view text) {
    auto d = json::read_restore_point(text);
    if (!d) {
        return fail(CoreError(ErrorCode::InvalidArgument,
                              "restore point: " + json::message_with_position(text, d.error())));
    }
    return std::move(*d);
}

}  // namespace drafts

std::string serialize_quote(const Quote& quote) {
    Writer w;
    write_quote(w, quote);
    return w.take();
}

std::optional<Quote> decode_quote(std::string_view text) {
    auto q = json::read_quote_text(text);
    if (!q) return std::nullopt;
    return std::move(*q);
}

namespace compose_model {

std::string encode_restore_point(const DraftRestore& d) {
    Writer w;
    w.begin_object();
    w.key("id");
    w.value_i64(d.id);
    w.key("account");
    w.value_i64(d.account);
    w.key("identity");
    w.value_i64(d.identity);
    w.key("to");
    write_pairs(w, d.to);
    w.key("cc");
    write_pairs(w, d.cc);
    w.key("bcc");
    write_pairs(w, d.bcc);
    w.key("subject");
    w.value_str(d.subject);
    w.key("html");
    w.value_str(d.html);
    w.key("text");
    w.value_str(d.text);
    w.key("quote");
    if (d.quote) {
        write_quote(w, *d.quote);
    } else {
        w.null();
    }
    w.key("updated_at");
    w.value_i64(d.updated_at);
    w.key("server");
    if (d.server) {
        w.begin_array();
        w.value_i64(d.server->mailbox);
        if (d.server->uid) w.value_u64(*d.server->uid); else w.null();
        if (d.server->uidvalidity) w.value_u64(*d.server->uidvalidity); else w.null();
        w.end_array();
    } else {
        w.null();
    }
    w.key("server_dirty");
    w.value_bool(d.server_dirty);
    w.key("server_due");
    if (d.server_due) w.value_i64(*d.server_due); else w.null();
    w.key("template_fields");
    w.begin_array();
    for (const std::string& l : d.template_fields) w.value_str(l);
    w.end_array();
    w.end_object();
    return w.take();
}

}  // namespace compose_model

}  // namespace fm::store

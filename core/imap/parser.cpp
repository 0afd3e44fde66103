#include <algorithm>
#include <cstdint>
#include <limits>

#include "imap/date.h"
#include "imap/parser_internal.h"
#include "imap/reader.h"
#include "imap/text_internal.h"
#include "imap/utf7.h"

namespace fm::imap::wire::general {
namespace {

// Recursion bound of the parser's own (body structures, skipped values). The
// nesting guard stops deeper frames before they get here; this is the second
// line of defence.
constexpr int kMaxDepth = 80;

// Byte classes, one table lookup each on the parser's hot path.
enum : std::uint8_t { kAtom = 1, kAstring = 2, kFlag = 4, kWord = 8 };

struct ByteClasses {
    std::uint8_t of[256] = {};
    constexpr ByteClasses() {
        for (int c = 0x21; c < 0x100; ++c) {
            if (c == 0x7F) continue;
            bool special = c == '(' || c == ')' || c == '{' || c == '"' || c == '\\';
            // 8-bit bytes count as atom bytes: some servers send raw UTF-8 atoms.
            bool atom = !special && c != '%' && c != '*' && c != ']';
            of[c] = std::uint8_t((atom ? kAtom : 0) | (atom || c == ']' ? kAstring : 0) |
                                 (!special ? kFlag : 0));
            bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-';
            if (word) of[c] |= kWord;
        }
    }
};
constexpr ByteClasses kClasses;

bool has_class(char c, std::uint8_t cls) {
    return (kClasses.of[static_cast<unsigned char>(c)] & cls) != 0;
}
bool is_atom_char(char c) {
    return has_class(c, kAtom);
}
bool is_astring_char(char c) {
    return has_class(c, kAstring);
}
bool is_flag_char(char c) {
    return has_class(c, kFlag);
}
bool is_word_char(char c) {
    return has_class(c, kWord);
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

const char* const kListAttributes[] = {"\\Noinferiors", "\\Noselect", "\\Marked", "\\Unmarked",
                                       "\\All",         "\\Archive",  "\\Drafts", "\\Flagged",
                                       "\\Junk",        "\\Sent",     "\\Trash"};

class Parser {
  public:
    explicit Parser(std::string_view frame) : f_(frame) {}

    std::optional<Response> response() {
        if (eat('+')) return continuation();
        if (peek() == '*' && peek(1) == ' ') {
            p_ += 2;
            auto u = untagged();
            if (!u) return std::nullopt;
            return Response(std::in_place_type<Untagged>, std::move(*u));
        }
        return tagged();
    }

  private:
    // ---- lexical productions ----

    bool at_end() const { return p_ >= f_.size(); }
    char peek(std::size_t ahead = 0) const {
        return p_ + ahead < f_.size() ? f_[p_ + ahead] : '\0';
    }
    bool eat(char c) {
        if (p_ < f_.size() && f_[p_] == c) {
            ++p_;
            return true;
        }
        return false;
    }
    // One SP; further ones are tolerated (servers that double their spaces).
    bool sp() {
        if (!eat(' ')) return false;
        while (peek() == ' ') ++p_;
        return true;
    }
    void skip_spaces() {
        while (peek() == ' ') ++p_;
    }
    bool at_line_end() const { return at_end() || peek() == '\r' || peek() == '\n'; }

    template <typename Pred>
    std::string_view take_while(Pred pred) {
        std::size_t s = p_;
        while (p_ < f_.size() && pred(f_[p_])) ++p_;
        return f_.substr(s, p_ - s);
    }
    std::string_view word() { return take_while(is_word_char); }

    // A keyword matched without regard to case and not run on into an atom.
    bool keyword(std::string_view kw) {
        if (f_.size() - p_ < kw.size() || !iequals(f_.substr(p_, kw.size()), kw)) return false;
        if (p_ + kw.size() < f_.size() && is_atom_char(f_[p_ + kw.size()])) return false;
        p_ += kw.size();
        return true;
    }
    bool nil() { return keyword("NIL"); }

    std::optional<std::uint64_t> number() {
        std::size_t s = p_;
        std::uint64_t v = 0;
        while (p_ < f_.size() && is_digit(f_[p_])) {
            std::uint64_t d = std::uint64_t(f_[p_] - '0');
            if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
            v = v * 10 + d;
            ++p_;
        }
        if (p_ == s) return std::nullopt;
        return v;
    }
    bool number32(std::uint32_t& out) {
        auto v = number();
        if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return false;
        out = std::uint32_t(*v);
        return true;
    }
    // A number kept as u32: larger values saturate, NIL reads as 0 (servers
    // that cannot count a part's lines send one or the other).
    bool lenient_number32(std::uint32_t& out) {
        if (nil()) {
            out = 0;
            return true;
        }
        auto v = number();
        if (!v) return false;
        out = std::uint32_t(std::min<std::uint64_t>(*v, std::numeric_limits<std::uint32_t>::max()));
        return true;
    }

    // The content of a quoted string as it stands on the wire (escapes kept);
    // 8-bit bytes are accepted, CR and LF are not.
    std::optional<std::string_view> quoted() {
        if (!eat('"')) return std::nullopt;
        std::size_t s = p_;
        while (p_ < f_.size()) {
            char c = f_[p_];
            if (c == '"') {
                ++p_;
                return f_.substr(s, p_ - 1 - s);
            }
            if (c == '\r' || c == '\n') return std::nullopt;
            if (c == '\\') {
                if (p_ + 1 >= f_.size()) return std::nullopt;
                p_ += 2;
                continue;
            }
            ++p_;
        }
        return std::nullopt;
    }

    // "{n}" or "{n+}" (and literal8 "~{n}"), CRLF, then n octets of the frame.
    std::optional<std::string_view> literal() {
        std::size_t save = p_;
        eat('~');
        if (!eat('{')) {
            p_ = save;
            return std::nullopt;
        }
        auto n = number();
        eat('+');
        if (!n || !eat('}')) return std::nullopt;
        eat('\r');
        if (!eat('\n')) return std::nullopt;
        if (*n > f_.size() - p_) return std::nullopt;
        std::string_view data = f_.substr(p_, std::size_t(*n));
        p_ += std::size_t(*n);
        return data;
    }

    std::optional<std::string_view> string() {
        if (peek() == '"') return quoted();
        if (peek() == '{' || (peek() == '~' && peek(1) == '{')) return literal();
        return std::nullopt;
    }

    // NIL (absent) or a string; false when neither.
    bool nstring(std::optional<std::string_view>& out) {
        if (nil()) {
            out.reset();
            return true;
        }
        auto s = string();
        if (!s) return false;
        out = *s;
        return true;
    }

    std::optional<std::string_view> astring() {
        if (peek() == '"' || peek() == '{' || (peek() == '~' && peek(1) == '{')) return string();
        std::string_view a = take_while(is_astring_char);
        if (a.empty()) return std::nullopt;
        return a;
    }

    // A flag, attribute or Gmail system label: optional backslash, then flag
    // characters ("\*" included).
    std::optional<std::string_view> flag() {
        std::size_t s = p_;
        eat('\\');
        take_while(is_flag_char);
        if (p_ == s || (p_ == s + 1 && f_[s] == '\\')) return std::nullopt;
        return f_.substr(s, p_ - s);
    }

    std::string_view rest_of_line() {
        std::size_t s = p_;
        while (p_ < f_.size() && f_[p_] != '\r' && f_[p_] != '\n') ++p_;
        return f_.substr(s, p_ - s);
    }

    // ---- conversions into owned values ----

    std::string text(std::string_view v) const { return to_text_lossy(convert::owned_text(f_, v)); }
    std::optional<std::string> octets(std::optional<std::string_view> v) const {
        return convert::owned_octets(f_, v);
    }
    std::optional<std::string> opt_text(std::optional<std::string_view> v) const {
        if (!v) return std::nullopt;
        return text(*v);
    }

    // ---- responses ----

    std::optional<Response> continuation() {
        if (peek() == ' ') ++p_;
        std::string_view t = rest_of_line();
        if (!t.empty() && t.front() == '[') return Response(Continue{own::parse_code(t).second});
        return Response(Continue{to_text_lossy(t)});
    }

    static bool is_tag_char(char c) { return is_astring_char(c) && c != '+'; }

    std::optional<Response> tagged() {
        std::string_view tag = take_while(is_tag_char);
        if (tag.empty() || !eat(' ')) return std::nullopt;
        Status status;
        if (keyword("OK"))
            status = Status::Ok;
        else if (keyword("NO"))
            status = Status::No;
        else if (keyword("BAD"))
            status = Status::Bad;
        else
            return std::nullopt;
        auto body = resp_text();
        if (!body) return std::nullopt;
        return Response(
            Tagged{to_text_lossy(tag), status, std::move(body->first), std::move(body->second)});
    }

    // The status text with its response code; the code reader recovers codes
    // from the text, known or not.
    std::optional<std::pair<std::optional<ResponseCode>, std::string>> resp_text() {
        if (at_line_end()) return std::make_pair(std::optional<ResponseCode>(), std::string());
        if (!eat(' ')) return std::nullopt;
        return own::parse_code(rest_of_line());
    }

    std::optional<Untagged> status_response(Status status) {
        auto body = resp_text();
        if (!body) return std::nullopt;
        return Untagged(StatusResponse{status, std::move(body->first), std::move(body->second)});
    }

    std::optional<Untagged> untagged() {
        if (is_digit(peek())) return numbered();
        std::size_t start = p_;
        std::string_view name = word();
        if (name.empty() || (p_ < f_.size() && is_atom_char(f_[p_]))) return std::nullopt;
        std::string upper = fm::text::ascii_upper(name);
        if (upper == "OK") return status_response(Status::Ok);
        if (upper == "NO") return status_response(Status::No);
        if (upper == "BAD") return status_response(Status::Bad);
        if (upper == "PREAUTH") return status_response(Status::PreAuth);
        if (upper == "BYE") return status_response(Status::Bye);
        if (upper == "CAPABILITY") return capability_data();
        if (upper == "ENABLED") return Untagged(Enabled{atom_list()});
        if (upper == "FLAGS") {
            auto flags = sp() ? flag_list() : std::nullopt;
            if (!flags) return std::nullopt;
            return Untagged(Flags{std::move(*flags)});
        }
        if (upper == "LIST" || upper == "LSUB") return mailbox_list();
        if (upper == "STATUS") return status_data();
        if (upper == "SEARCH") return search_data();
        if (upper == "ID") return id_data();
        if (upper == "VANISHED") return vanished();
        if (upper == "ESEARCH" || upper == "SORT" || upper == "QUOTA" || upper == "QUOTAROOT" ||
            upper == "ACL" || upper == "LISTRIGHTS" || upper == "MYRIGHTS" || upper == "METADATA")
            return Untagged(Other{std::move(upper)});
        p_ = start;
        return std::nullopt;
    }

    std::optional<Untagged> numbered() {
        std::uint32_t n = 0;
        if (!number32(n) || !eat(' ')) return std::nullopt;
        std::string_view kw = word();
        if (iequals(kw, "EXISTS")) return Untagged(Exists{n});
        if (iequals(kw, "RECENT")) return Untagged(Recent{n});
        if (iequals(kw, "EXPUNGE")) return Untagged(Expunge{n});
        if (iequals(kw, "FETCH") && sp()) {
            auto record = std::make_unique<FetchRecord>();
            record->seq = n;
            if (!msg_att(*record)) return std::nullopt;
            return Untagged(Fetch{std::move(record)});
        }
        return std::nullopt;
    }

    std::vector<std::string> atom_list() {
        std::vector<std::string> out;
        while (sp()) {
            std::string_view a = take_while(is_atom_char);
            if (a.empty()) break;
            out.push_back(to_text_lossy(a));
        }
        return out;
    }

    std::optional<Untagged> capability_data() {
        std::vector<CapabilityEntry> entries;
        while (sp()) {
            std::string_view a = take_while(is_atom_char);
            if (a.empty()) break;
            if (iequals(a, "IMAP4rev1"))
                entries.push_back({CapabilityEntry::Kind::Imap4rev1, a});
            else if (istarts_with(a, "AUTH="))
                entries.push_back({CapabilityEntry::Kind::Auth, a.substr(5)});
            else
                entries.push_back({CapabilityEntry::Kind::Atom, a});
        }
        auto names = capability_texts(entries);
        for (auto& n : names) n = to_text_lossy(n);
        return Untagged(Capabilities{std::move(names)});
    }

    std::optional<std::vector<std::string>> flag_list() {
        if (!eat('(')) return std::nullopt;
        std::vector<std::string> out;
        skip_spaces();
        while (!eat(')')) {
            auto f = flag();
            if (!f) return std::nullopt;
            out.push_back(to_text_lossy(*f));
            skip_spaces();
        }
        return out;
    }

    std::optional<Untagged> mailbox_list() {
        if (!sp()) return std::nullopt;
        auto attrs = flag_list();
        if (!attrs || !sp()) return std::nullopt;
        ListEntry entry;
        for (auto& a : *attrs) {
            for (const char* known : kListAttributes)
                if (iequals(a, known)) a = known;
        }
        entry.attributes = std::move(*attrs);
        if (!nil()) {
            auto d = quoted();
            if (!d) return std::nullopt;
            std::string delim = unescape(*d);
            if (!delim.empty()) entry.delimiter = delim.front();
        }
        if (!sp()) return std::nullopt;
        // Some servers leave "%" and "*" in names unquoted; take them along.
        std::optional<std::string_view> name;
        if (peek() == '"' || peek() == '{')
            name = string();
        else if (std::string_view raw =
                     take_while([](char c) { return is_astring_char(c) || c == '%' || c == '*'; });
                 !raw.empty())
            name = raw;
        if (!name) return std::nullopt;
        entry.raw_name = convert::owned_text(f_, *name);
        entry.name = to_text_lossy(utf7::decode_or_raw(entry.raw_name));
        return Untagged(std::move(entry));
    }

    std::optional<Untagged> status_data() {
        if (!sp()) return std::nullopt;
        auto mailbox = astring();
        if (!mailbox || !sp() || !eat('(')) return std::nullopt;
        MailboxStatus st;
        st.mailbox = text(*mailbox);
        skip_spaces();
        while (!eat(')')) {
            std::string upper = fm::text::ascii_upper(word());
            if (upper.empty() || !sp()) return std::nullopt;
            auto v = number();
            if (!v) {
                if (!nil()) return std::nullopt;
            } else {
                auto v32 = [&]() -> std::optional<std::uint32_t> {
                    if (*v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
                    return std::uint32_t(*v);
                };
                if (upper == "MESSAGES")
                    st.messages = v32();
                else if (upper == "RECENT")
                    st.recent = v32();
                else if (upper == "UIDNEXT")
                    st.uidnext = v32();
                else if (upper == "UIDVALIDITY")
                    st.uidvalidity = v32();
                else if (upper == "UNSEEN")
                    st.unseen = v32();
                else if (upper == "HIGHESTMODSEQ")
                    st.highestmodseq = *v;
            }
            skip_spaces();
        }
        return Untagged(std::move(st));
    }

    std::optional<Untagged> search_data() {
        Search search;
        while (sp()) {
            if (peek() == '(') break;  // the MODSEQ group; the fast path reads it
            std::uint32_t n = 0;
            if (!number32(n)) return std::nullopt;
            search.ids.push_back(n);
        }
        return Untagged(std::move(search));
    }

    std::optional<Untagged> id_data() {
        if (!sp()) return std::nullopt;
        if (nil()) return Untagged(Id{});
        if (!eat('(')) return std::nullopt;
        std::vector<std::pair<std::string, std::string>> pairs;
        skip_spaces();
        while (!eat(')')) {
            auto field = string();
            if (!field || !sp()) return std::nullopt;
            std::optional<std::string_view> value;
            if (!nstring(value)) return std::nullopt;
            pairs.emplace_back(text(*field), value ? text(*value) : std::string());
            skip_spaces();
        }
        return Untagged(Id{convert::id_pairs(std::move(pairs))});
    }

    std::optional<Untagged> vanished() {
        if (!sp()) return std::nullopt;
        Vanished v;
        if (eat('(')) {
            if (!keyword("EARLIER") || !eat(')') || !sp()) return std::nullopt;
            v.earlier = true;
        }
        std::string_view set =
            take_while([](char c) { return is_digit(c) || c == ':' || c == ',' || c == '*'; });
        auto uids = uidset::parse(set);
        if (!uids) return std::nullopt;
        v.uids = std::move(*uids);
        return Untagged(std::move(v));
    }

    // ---- FETCH ----

    bool msg_att(FetchRecord& r) {
        if (!eat('(')) return false;
        skip_spaces();
        while (!eat(')')) {
            if (!fetch_item(r)) return false;
            skip_spaces();
        }
        return true;
    }

    enum class Item : std::uint8_t {
        Unknown,
        Body,
        Binary,
        BinarySize,
        Uid,
        Rfc822Size,
        ModSeq,
        InternalDate,
        Flags,
        Envelope,
        BodyStructure,
        Rfc822,
        Rfc822Header,
        Rfc822Text,
        GmMsgId,
        GmThrId,
        GmLabels,
        EmailId,
        ThreadId,
    };

    static Item classify(std::string_view name) {
        static constexpr std::pair<std::string_view, Item> kItems[] = {
            {"UID", Item::Uid},
            {"FLAGS", Item::Flags},
            {"MODSEQ", Item::ModSeq},
            {"BODY", Item::Body},
            {"INTERNALDATE", Item::InternalDate},
            {"RFC822.SIZE", Item::Rfc822Size},
            {"X-GM-MSGID", Item::GmMsgId},
            {"X-GM-THRID", Item::GmThrId},
            {"X-GM-LABELS", Item::GmLabels},
            {"ENVELOPE", Item::Envelope},
            {"BODYSTRUCTURE", Item::BodyStructure},
            {"BODY.PEEK", Item::Body},
            {"RFC822", Item::Rfc822},
            {"RFC822.HEADER", Item::Rfc822Header},
            {"RFC822.TEXT", Item::Rfc822Text},
            {"EMAILID", Item::EmailId},
            {"THREADID", Item::ThreadId},
            {"BINARY", Item::Binary},
            {"BINARY.PEEK", Item::Binary},
            {"BINARY.SIZE", Item::BinarySize},
        };
        for (const auto& [n, item] : kItems)
            if (n.size() == name.size() && iequals(n, name)) return item;
        return Item::Unknown;
    }

    bool fetch_item(FetchRecord& r) {
        std::string_view name = word();
        if (name.empty()) return false;
        Item item = classify(name);
        if (item == Item::Body) {
            if (peek() == '[') return body_section(r, false);
            if (!sp()) return false;
            BodyStructure ignored;  // the non-extensible form; BODYSTRUCTURE is what we keep
            return body(ignored);
        }
        if (item == Item::Binary) return peek() == '[' && body_section(r, true);
        if (item == Item::BinarySize) return skip_bracket() && sp() && number().has_value();
        if (!sp()) return false;
        switch (item) {
            case Item::Uid: {
                std::uint32_t v;
                if (!number32(v)) return false;
                r.uid = v;
                return true;
            }
            case Item::Rfc822Size: {
                auto v = number();
                if (!v) return false;
                r.size = *v <= std::numeric_limits<std::uint32_t>::max()
                             ? std::optional<std::uint32_t>(*v)
                             : std::nullopt;
                return true;
            }
            case Item::ModSeq: {
                if (!eat('(')) return false;
                auto v = number();
                if (!v || !eat(')')) return false;
                r.modseq = *v;
                return true;
            }
            case Item::InternalDate: {
                std::optional<std::string_view> v;
                if (!nstring(v)) return false;
                r.internal_date =
                    v ? date::parse_date_time(convert::owned_text(f_, *v)) : std::nullopt;
                return true;
            }
            case Item::Flags: {
                auto flags = flag_list();
                if (!flags) return false;
                r.flags = std::move(*flags);
                return true;
            }
            case Item::Envelope: {
                Envelope e;
                if (!envelope(e)) return false;
                r.envelope = std::move(e);
                return true;
            }
            case Item::BodyStructure: {
                BodyStructure b;
                if (!body(b)) return false;
                r.body_structure = std::move(b);
                return true;
            }
            case Item::Rfc822:
            case Item::Rfc822Header:
            case Item::Rfc822Text: {
                FetchedSection s;
                s.kind = item == Item::Rfc822         ? SectionKind::Whole
                         : item == Item::Rfc822Header ? SectionKind::Header
                                                      : SectionKind::Text;
                std::optional<std::string_view> data;
                if (!nstring(data)) return false;
                s.data = octets(data);
                r.sections.push_back(std::move(s));
                return true;
            }
            case Item::GmMsgId:
            case Item::GmThrId: {
                auto v = number();
                if (!v) return false;
                (item == Item::GmMsgId ? r.gm_msgid : r.gm_thrid) = *v;
                return true;
            }
            case Item::GmLabels:
                return gmail_labels(r);
            case Item::EmailId:
            case Item::ThreadId: {
                std::optional<std::string> id;
                if (!nil()) {
                    if (!eat('(')) return false;
                    std::string_view v = take_while(is_atom_char);
                    if (v.empty() || !eat(')')) return false;
                    id = to_text_lossy(v);
                }
                (item == Item::EmailId ? r.email_id : r.thread_id) = std::move(id);
                return true;
            }
            default:
                return skip_value(0);
        }
    }

    bool gmail_labels(FetchRecord& r) {
        std::vector<std::string> labels;
        if (nil()) {
            r.gm_labels = std::move(labels);
            return true;
        }
        if (!eat('(')) return false;
        skip_spaces();
        while (!eat(')')) {
            std::optional<std::string_view> label;
            if (peek() == '\\')
                label = flag();
            else
                label = astring();
            if (!label) return false;
            labels.push_back(to_text_lossy(utf7::decode_or_raw(convert::owned_text(f_, *label))));
            skip_spaces();
        }
        r.gm_labels = std::move(labels);
        return true;
    }

    bool skip_bracket() {
        if (!eat('[')) return false;
        std::size_t close = f_.find(']', p_);
        if (close == std::string_view::npos) return false;
        p_ = close + 1;
        return true;
    }

    // "[" section "]" ["<" origin ">"] SP nstring, after BODY or BINARY.
    bool body_section(FetchRecord& r, bool binary) {
        FetchedSection s;
        if (!eat('[')) return false;
        std::optional<std::string> suffix;
        while (is_digit(peek())) {
            std::uint32_t n;
            if (!number32(n)) return false;
            s.path.push_back(n);
            if (!eat('.')) break;
        }
        if (peek() != ']') {
            std::string upper = fm::text::ascii_upper(word());
            if (upper == "HEADER.FIELDS" || upper == "HEADER.FIELDS.NOT") {
                if (!sp() || !eat('(')) return false;
                skip_spaces();
                while (!eat(')')) {
                    if (!astring()) return false;
                    skip_spaces();
                }
                upper = "HEADER";
            }
            suffix = std::move(upper);
        }
        if (!eat(']')) return false;
        if (eat('<')) {
            std::uint32_t origin;
            if (!number32(origin) || !eat('>')) return false;
            s.origin = origin;
        }
        if (!sp()) return false;
        std::optional<std::string_view> data;
        if (!nstring(data)) return false;
        if (binary) return true;  // BINARY sections are not modelled
        bool has_path = !s.path.empty();
        if (!suffix) {
            s.kind = has_path ? SectionKind::Part : SectionKind::Whole;
        } else if (*suffix == "HEADER") {
            s.kind = has_path ? SectionKind::PartHeader : SectionKind::Header;
        } else if (*suffix == "TEXT") {
            s.kind = has_path ? SectionKind::PartText : SectionKind::Text;
        } else if (*suffix == "MIME") {
            s.kind = has_path ? SectionKind::PartMime : SectionKind::Whole;
        } else {
            return false;
        }
        s.data = octets(data);
        r.sections.push_back(std::move(s));
        return true;
    }

    // Skips one value of an item we do not model.
    bool skip_value(int depth) {
        if (depth > kMaxDepth) return false;
        if (eat('(')) {
            skip_spaces();
            while (!eat(')')) {
                if (!skip_value(depth + 1)) return false;
                skip_spaces();
            }
            return true;
        }
        if (peek() == '"') return quoted().has_value();
        if (peek() == '{' || (peek() == '~' && peek(1) == '{')) return literal().has_value();
        std::size_t s = p_;
        while (p_ < f_.size() && f_[p_] != ' ' && f_[p_] != '(' && f_[p_] != ')' &&
               f_[p_] != '\r' && f_[p_] != '\n')
            ++p_;
        return p_ > s;
    }

    // ---- ENVELOPE ----

    bool envelope(Envelope& e) {
        if (!eat('(')) return false;
        std::optional<std::string_view> v;
        if (!nstring(v)) return false;
        e.date = octets(v);
        if (!sp() || !nstring(v)) return false;
        e.subject = octets(v);
        for (auto* list : {&e.from, &e.sender, &e.reply_to, &e.to, &e.cc, &e.bcc})
            if (!sp() || !address_list(*list)) return false;
        if (!sp() || !nstring(v)) return false;
        e.in_reply_to = octets(v);
        if (!sp() || !nstring(v)) return false;
        e.message_id = octets(v);
        skip_spaces();
        return eat(')');
    }

    bool address_list(std::optional<std::vector<Address>>& out) {
        if (nil()) {
            out.reset();
            return true;
        }
        if (!eat('(')) return false;
        std::vector<Address> list;
        skip_spaces();
        while (!eat(')')) {
            Address a;
            if (!eat('(')) return false;
            std::optional<std::string_view> v;
            if (!nstring(v)) return false;
            a.name = octets(v);
            if (!sp() || !nstring(v)) return false;
            a.route = octets(v);
            if (!sp() || !nstring(v)) return false;
            a.mailbox = octets(v);
            if (!sp() || !nstring(v)) return false;
            a.host = octets(v);
            if (!eat(')')) return false;
            list.push_back(std::move(a));
            skip_spaces();
        }
        out = std::move(list);
        return true;
    }

    // ---- BODYSTRUCTURE ----

    bool body(BodyStructure& out) {
        if (++depth_ > kMaxDepth) return false;
        bool ok = eat('(') && (peek() == '(' ? body_multipart(out) : body_onepart(out)) && eat(')');
        --depth_;
        return ok;
    }

    bool body_multipart(BodyStructure& out) {
        MultipartBody m;
        while (peek() == '(') {
            BodyStructure child;
            if (!body(child)) return false;
            m.children.push_back(std::move(child));
            skip_spaces();
        }
        auto subtype = string();
        if (!subtype) return false;
        m.subtype = fm::text::ascii_lower(text(*subtype));
        if (sp() && peek() != ')') {
            if (!body_params(m.params)) return false;
            if (!ext_tail(m.disposition, m.language, m.location)) return false;
        }
        skip_spaces();
        out.node = std::move(m);
        return true;
    }

    bool body_onepart(BodyStructure& out) {
        auto part = std::make_unique<BodyPart>();
        auto type = string();
        if (!type || !sp()) return false;
        auto subtype = string();
        if (!subtype || !sp()) return false;
        part->media_type = fm::text::ascii_lower(text(*type));
        part->subtype = fm::text::ascii_lower(text(*subtype));
        if (!body_params(part->params) || !sp()) return false;
        std::optional<std::string_view> v;
        if (!nstring(v) || !sp()) return false;
        part->id = opt_text(v);
        if (!nstring(v) || !sp()) return false;
        part->description = opt_text(v);
        if (!nstring(v) || !sp()) return false;
        part->transfer_encoding = v ? fm::text::ascii_lower(text(*v)) : std::string();
        if (!lenient_number32(part->octets)) return false;

        bool is_text = part->media_type == "text";
        bool is_message = part->media_type == "message" &&
                          (part->subtype == "rfc822" || part->subtype == "global");
        if (is_text) {
            std::uint32_t lines;
            if (!sp() || !lenient_number32(lines)) return false;
            part->lines = lines;
        } else if (is_message && peek() == ' ' && peek(1) == '(') {
            sp();
            EnclosedMessage msg;
            if (!envelope(msg.envelope) || !sp() || !body(msg.body)) return false;
            std::uint32_t lines;
            if (!sp() || !lenient_number32(lines)) return false;
            part->lines = lines;
            part->message = std::move(msg);
        }
        if (sp() && peek() != ')') {
            if (!nstring(v)) return false;
            part->md5 = opt_text(v);
            if (!ext_tail(part->disposition, part->language, part->location)) return false;
        }
        skip_spaces();
        out.node = std::move(part);
        return true;
    }

    // [SP disposition [SP language [SP location *(SP extension)]]]
    bool ext_tail(std::optional<Disposition>& dsp, std::vector<std::string>& lang,
                  std::optional<std::string>& loc) {
        if (!sp() || peek() == ')') return true;
        if (!disposition(dsp)) return false;
        if (!sp() || peek() == ')') return true;
        if (!language(lang)) return false;
        if (!sp() || peek() == ')') return true;
        std::optional<std::string_view> v;
        if (!nstring(v)) return false;
        loc = opt_text(v);
        while (sp() && peek() != ')')
            if (!skip_value(depth_)) return false;
        return true;
    }

    bool body_params(Params& out) {
        if (nil()) return true;
        if (!eat('(')) return false;
        skip_spaces();
        while (!eat(')')) {
            auto name = string();
            if (!name || !sp()) return false;
            std::optional<std::string_view> value;
            if (!nstring(value)) return false;  // NIL values: seen from broken servers
            out.emplace_back(fm::text::ascii_lower(text(*name)),
                             value ? text(*value) : std::string());
            skip_spaces();
        }
        return true;
    }

    bool disposition(std::optional<Disposition>& out) {
        if (nil()) return true;
        if (!eat('(')) return false;
        auto type = string();
        if (!type || !sp()) return false;
        Disposition d;
        d.type = fm::text::ascii_lower(text(*type));
        if (!body_params(d.params)) return false;
        skip_spaces();
        if (!eat(')')) return false;
        out = std::move(d);
        return true;
    }

    bool language(std::vector<std::string>& out) {
        if (eat('(')) {
            skip_spaces();
            while (!eat(')')) {
                auto s = string();
                if (!s) return false;
                out.push_back(text(*s));
                skip_spaces();
            }
            return true;
        }
        std::optional<std::string_view> v;
        if (!nstring(v)) return false;
        if (v) out.push_back(text(*v));
        return true;
    }

    std::string_view f_;
    std::size_t p_ = 0;
    int depth_ = 0;
};

}  // namespace

std::optional<Response> parse(std::string_view frame) {
    return Parser(frame).response();
}

}  // namespace fm::imap::wire::general

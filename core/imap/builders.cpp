#include "imap/builders.h"

#include "imap/date.h"
#include "imap/flags.h"
#include "imap/utf7.h"

namespace fm::imap::command {
namespace {

void append_number(std::string& s, std::uint64_t v) {
    s += std::to_string(v);
}

std::string set_text(const UidSet& set) {
    return uidset::to_string(set);
}

// LIST references and patterns go raw when every byte is printable and none
// is special ("%" and "*" are the point of a pattern).
bool is_raw_list_arg(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7E) return false;
        if (c == '"' || c == '(' || c == ')' || c == '\\' || c == ']' || c == '{') return false;
    }
    return true;
}

Command write_list_arg(Command c, std::string_view s) {
    return is_raw_list_arg(s) ? push_raw(std::move(c), s) : write_string_arg(std::move(c), s);
}

Command write_flags(Command c, const std::vector<std::string>& names) {
    c = push_raw(std::move(c), "(");
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) c = push_space(std::move(c));
        c = write_flag_arg(std::move(c), names[i]);
    }
    return push_raw(std::move(c), ")");
}

void append_section(std::string& s, const BodySection& sec) {
    s += " BODY.PEEK[";
    for (std::size_t i = 0; i < sec.path.size(); ++i) {
        if (i > 0) s += '.';
        append_number(s, sec.path[i]);
    }
    const char* suffix = sec.kind == BodySection::Kind::Header ? "HEADER"
                         : sec.kind == BodySection::Kind::Text ? "TEXT"
                         : sec.kind == BodySection::Kind::Mime ? "MIME"
                                                               : "";
    if (*suffix != '\0') {
        if (!sec.path.empty()) s += '.';
        s += suffix;
    }
    s += ']';
    if (sec.partial) {
        s += '<';
        append_number(s, sec.partial->first);
        s += '.';
        append_number(s, sec.partial->second);
        s += '>';
    }
}

}  // namespace

Command select_command(std::string_view mailbox, bool read_only, bool condstore,
                       const std::optional<QresyncParams>& qresync) {
    std::string_view word = read_only ? "EXAMINE" : "SELECT";
    Command c = write_string_arg(push_space(Command::create(word)), mailbox);
    if (qresync) {
        std::string p = " (QRESYNC (";
        append_number(p, qresync->uid_validity);
        p += ' ';
        append_number(p, qresync->mod_seq);
        if (qresync->known_uids) {
            p += ' ';
            p += set_text(*qresync->known_uids);
        } else if (qresync->seq_match) {
            p += " 1:*";  // known UIDs must precede the match data
        }
        if (qresync->seq_match) {
            p += " (";
            p += set_text(qresync->seq_match->first);
            p += ' ';
            p += set_text(qresync->seq_match->second);
            p += ')';
        }
        p += "))";
        return push_raw(std::move(c), p);
    }
    if (condstore) return push_raw(std::move(c), " (CONDSTORE)");
    return c;
}

Command status_command(std::string_view mailbox, bool with_modseq) {
    Command c = write_string_arg(push_space(Command::create("STATUS")), mailbox);
    return push_raw(std::move(c), with_modseq
                                      ? " (MESSAGES UIDNEXT UIDVALIDITY UNSEEN HIGHESTMODSEQ)"
                                      : " (MESSAGES UIDNEXT UIDVALIDITY UNSEEN)");
}

Command uid_fetch_command(const UidSet& uids, const FetchSpec& spec,
                          std::optional<std::pair<std::uint64_t, bool>> changed_since) {
    std::string s = " ";
    s += set_text(uids);
    s += " (UID";
    if (spec.flags) s += " FLAGS";
    if (spec.modseq) s += " MODSEQ";
    if (spec.internal_date) s += " INTERNALDATE";
    if (spec.size) s += " RFC822.SIZE";
    if (spec.envelope) s += " ENVELOPE";
    if (spec.body_structure) s += " BODYSTRUCTURE";
    if (!spec.header_fields.empty()) {
        s += " BODY.PEEK[HEADER.FIELDS (";
        for (std::size_t i = 0; i < spec.header_fields.size(); ++i) {
            if (i > 0) s += ' ';
            s += spec.header_fields[i];
        }
        s += ")]";
    }
    for (const auto& sec : spec.sections) append_section(s, sec);
    if (spec.gmail_ids) s += " X-GM-MSGID X-GM-THRID";
    if (spec.gmail_labels) s += " X-GM-LABELS";
    s += ')';
    if (changed_since) {
        s += " (CHANGEDSINCE ";
        append_number(s, changed_since->first);
        s += changed_since->second ? " VANISHED)" : ")";
    }
    return Command::with_text("UID FETCH", "UID FETCH" + s);
}

Result<Command> store_command(const CapabilitySet& caps, const UidSet& uids,
                              const StoreChange& change) {
    if (change.unchanged_since && !session::has_condstore(caps))
        return std::unexpected(Error::unsupported("CONDSTORE"));
    return uid_store_command(uids, change.unchanged_since, change.mode, change.item, change.silent,
                             change.names);
}

Command uid_store_command(const UidSet& uids, std::optional<std::uint64_t> unchanged_since,
                          StoreMode mode, std::string_view item, bool silent,
                          const std::vector<std::string>& names) {
    std::string s = "UID STORE ";
    s += set_text(uids);
    if (unchanged_since) {
        s += " (UNCHANGEDSINCE ";
        append_number(s, *unchanged_since);
        s += ')';
    }
    s += ' ';
    if (mode == StoreMode::Add) s += '+';
    if (mode == StoreMode::Remove) s += '-';
    s += item;
    if (silent) s += ".SILENT";
    s += ' ';
    return write_flags(Command::with_text("UID STORE", s), names);
}

std::vector<std::string> label_names(const std::vector<std::string>& labels) {
    std::vector<std::string> out;
    out.reserve(labels.size());
    for (const auto& l : labels)
        out.push_back(!l.empty() && l.front() == '\\' ? l : utf7::encode(l));
    return out;
}

Command append_command(std::string_view mailbox, const std::vector<std::string>& flags,
                       std::optional<std::int64_t> internal_date, std::string_view message) {
    Command c = write_string_arg(push_space(Command::create("APPEND")), mailbox);
    if (!flags.empty()) c = write_flags(push_space(std::move(c)), flags);
    if (internal_date)
        c = push_raw(std::move(c), " \"" + date::format_date_time(*internal_date) + "\"");
    c = push_space(std::move(c));
    c.append_literal(message, message.find('\0') != std::string_view::npos);
    return c;
}

Command list_command(std::string_view reference, std::string_view pattern, bool special_use) {
    Command c = write_list_arg(push_space(Command::create("LIST")), reference);
    c = write_list_arg(push_space(std::move(c)), pattern);
    if (special_use) c = push_raw(std::move(c), " RETURN (SPECIAL-USE)");
    return c;
}

Command enable_command(const std::vector<std::string>& extensions) {
    std::string s = "ENABLE ";
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        if (i > 0) s += ' ';
        s += extensions[i];
    }
    return Command::with_text("ENABLE", s);
}

Command namespace_command() {
    return Command::create("NAMESPACE");
}

Command id_command(const std::vector<std::pair<std::string, std::string>>& fields) {
    Command c = Command::create("ID");
    if (fields.empty()) return push_raw(std::move(c), " NIL");
    c = push_raw(std::move(c), " (");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) c = push_space(std::move(c));
        c = write_quoted_arg(std::move(c), fields[i].first);
        c = write_quoted_arg(push_space(std::move(c)), fields[i].second);
    }
    return push_raw(std::move(c), ")");
}

Command login_command(std::string_view user, std::string_view password) {
    Command c = Command::create("LOGIN");
    c.mark_sensitive();
    c = write_string_arg(push_space(std::move(c)), user);
    return write_string_arg(push_space(std::move(c)), password);
}

Command authenticate_command(std::string_view mechanism,
                             std::optional<std::string_view> initial_response) {
    Command c = Command::with_text("AUTHENTICATE", "AUTHENTICATE ");
    if (!initial_response) return push_raw(std::move(c), mechanism);
    c.mark_sensitive();
    c = push_raw(std::move(c), mechanism);
    if (initial_response->empty()) return push_raw(std::move(c), " =");
    return push_raw(push_space(std::move(c)), *initial_response);
}

Command uid_expunge_command(const UidSet& uids) {
    return Command::with_text("UID EXPUNGE", "UID EXPUNGE " + set_text(uids));
}

Command uid_copy_move_command(std::string_view name, const UidSet& uids, std::string_view mailbox) {
    std::string s(name);
    s += ' ';
    s += set_text(uids);
    s += ' ';
    return write_string_arg(Command::with_text(name, s), mailbox);
}

FetchSpec headers_fetch_spec(bool gmail, bool spam_headers) {
    FetchSpec spec;
    spec.header_fields = {"References",       "In-Reply-To",
                          "List-Unsubscribe", "List-Unsubscribe-Post",
                          "List-Id",          "Authentication-Results"};
    if (spam_headers) {
        for (const char* h : {"X-Spam-Flag", "X-Spam-Status", "X-Spam"})
            spec.header_fields.emplace_back(h);
    }
    spec.flags = spec.modseq = spec.internal_date = spec.size = spec.envelope =
        spec.body_structure = true;
    spec.gmail_ids = spec.gmail_labels = gmail;
    return spec;
}

FetchSpec section_fetch_spec(const BodySection& section) {
    FetchSpec spec;
    spec.sections.push_back(section);
    return spec;
}

FetchSpec adapt_fetch_spec(const FetchSpec& spec, const CapabilitySet& caps) {
    FetchSpec out = spec;
    if (!session::has_condstore(caps)) out.modseq = false;
    if (!session::has_gmail_ext(caps)) out.gmail_ids = out.gmail_labels = false;
    return out;
}

SectionKey section_key(const BodySection& section) {
    using K = BodySection::Kind;
    using S = wire::SectionKind;
    if (!section.path.empty()) {
        S kind = section.kind == K::Header ? S::PartHeader
                 : section.kind == K::Text ? S::PartText
                 : section.kind == K::Mime ? S::PartMime
                                           : S::Part;
        return {kind, section.path};
    }
    S kind = section.kind == K::Header ? S::Header : section.kind == K::Text ? S::Text : S::Whole;
    return {kind, {}};
}

}  // namespace fm::imap::command

namespace fm::imap::session {
command::StoreChange flag_change(std::uint8_t bits, command::StoreMode mode) {
    command::StoreChange change;
    change.mode = mode;
    change.item = "FLAGS";
    change.silent = true;
    change.names = wire::flag_names(bits);
    return change;
}
}  // namespace fm::imap::session

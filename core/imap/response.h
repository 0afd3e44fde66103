// The client's own model of what an IMAP server sends: one Response per
// complete frame. Every text in it is an owned copy, never a view into the
// receive buffer, so a response outlives the buffer it was read from.
//
// Values only: any thread may build, move and read them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "imap/uid_set.h"

namespace fm::imap::wire {

enum class Status : std::uint8_t { Ok, No, Bad, PreAuth, Bye };

// A response code: the bracketed part of a status response ("[UIDNEXT 42]").
struct ResponseCode {
    enum class Kind : std::uint8_t {
        Alert,
        Capability,     // names
        HighestModSeq,  // number
        NoModSeq,
        PermanentFlags,  // names
        ReadOnly,
        ReadWrite,
        TryCreate,
        UidNext,      // number
        UidValidity,  // number
        Unseen,       // number
        AppendUid,    // number = uidvalidity, uids
        CopyUid,      // number = uidvalidity, uids = source, destination
        UidNotSticky,
        Modified,  // uids
        Closed,
        Parse,
        BadCharset,
        Other,  // name (upper case), arguments
    };

    Kind kind = Kind::Other;
    std::vector<std::string> names;
    std::uint64_t number = 0;
    UidSet uids;
    UidSet destination;
    std::string name;
    std::optional<std::string> arguments;

    static ResponseCode simple(Kind k) {
        ResponseCode c;
        c.kind = k;
        return c;
    }
    static ResponseCode other(std::string name, std::optional<std::string> arguments = {}) {
        ResponseCode c;
        c.name = std::move(name);
        c.arguments = std::move(arguments);
        return c;
    }
    bool is_other(std::string_view n) const { return kind == Kind::Other && name == n; }

    friend bool operator==(const ResponseCode&, const ResponseCode&) = default;
};

struct Address {
    std::optional<std::string> name;
    std::optional<std::string> route;
    std::optional<std::string> mailbox;
    std::optional<std::string> host;
    friend bool operator==(const Address&, const Address&) = default;
};

struct Envelope {
    std::optional<std::string> date;
    std::optional<std::string> subject;
    std::optional<std::vector<Address>> from;
    std::optional<std::vector<Address>> sender;
    std::optional<std::vector<Address>> reply_to;
    std::optional<std::vector<Address>> to;
    std::optional<std::vector<Address>> cc;
    std::optional<std::vector<Address>> bcc;
    std::optional<std::string> in_reply_to;
    std::optional<std::string> message_id;
    friend bool operator==(const Envelope&, const Envelope&) = default;
};

using Params = std::vector<std::pair<std::string, std::string>>;

struct Disposition {
    std::string type;  // ASCII lower case
    Params params;     // names ASCII lower case
    friend bool operator==(const Disposition&, const Disposition&) = default;
};

struct BodyPart;
struct BodyStructure;

struct MultipartBody {
    std::string subtype;  // ASCII lower case
    std::vector<BodyStructure> children;
    Params params;
    std::optional<Disposition> disposition;
    std::vector<std::string> language;
    std::optional<std::string> location;
};

// One node of a BODYSTRUCTURE tree: a single part or a multipart.
struct BodyStructure {
    std::variant<std::unique_ptr<BodyPart>, MultipartBody> node;

    const BodyPart* part() const {
        auto* p = std::get_if<std::unique_ptr<BodyPart>>(&node);
        return p ? p->get() : nullptr;
    }
    const MultipartBody* multipart() const { return std::get_if<MultipartBody>(&node); }
};

struct EnclosedMessage {
    Envelope envelope;
    BodyStructure body;
};

struct BodyPart {
    std::string media_type;  // ASCII lower case
    std::string subtype;     // ASCII lower case
    Params params;
    std::optional<std::string> id;
    std::optional<std::string> description;
    std::string transfer_encoding;  // ASCII lower case
    std::uint32_t octets = 0;
    std::optional<std::string> md5;
    std::optional<Disposition> disposition;
    std::vector<std::string> language;
    std::optional<std::string> location;
    std::optional<std::uint32_t> lines;
    std::optional<EnclosedMessage> message;  // message/rfc822 only
};

enum class SectionKind : std::uint8_t { Whole, Header, Text, Part, PartHeader, PartText, PartMime };

struct FetchedSection {
    SectionKind kind = SectionKind::Whole;
    std::vector<std::uint32_t> path;
    std::optional<std::uint32_t> origin;
    std::optional<std::string> data;  // absent for NIL
    friend bool operator==(const FetchedSection&, const FetchedSection&) = default;
};

struct FetchRecord {
    std::uint32_t seq = 0;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> size;
    std::optional<std::uint64_t> modseq;
    std::optional<std::int64_t> internal_date;
    std::optional<std::uint64_t> gm_msgid;
    std::optional<std::uint64_t> gm_thrid;
    std::optional<std::vector<std::string>> gm_labels;
    std::optional<std::string> email_id;
    std::optional<std::string> thread_id;
    std::optional<std::vector<std::string>> flags;
    std::optional<Envelope> envelope;
    std::optional<BodyStructure> body_structure;
    std::vector<FetchedSection> sections;
};

struct ListEntry {
    std::vector<std::string> attributes;
    std::optional<char> delimiter;
    std::string name;  // UTF-8, or the raw name when not valid modified UTF-7
    // The name's bytes as the server sent them (quoting and escapes removed),
    // which every later command about the mailbox must send: servers that
    // list raw UTF-8 or a stray "&" know the mailbox by exactly these bytes,
    // and encoding `name` again does not give them back.
    std::string raw_name;
    friend bool operator==(const ListEntry&, const ListEntry&) = default;
};

struct MailboxStatus {
    std::string mailbox;  // as sent (modified UTF-7), escapes removed
    std::optional<std::uint32_t> messages;
    std::optional<std::uint32_t> recent;
    std::optional<std::uint32_t> uidnext;
    std::optional<std::uint32_t> uidvalidity;
    std::optional<std::uint32_t> unseen;
    std::optional<std::uint64_t> highestmodseq;
    friend bool operator==(const MailboxStatus&, const MailboxStatus&) = default;
};

// The untagged responses, one struct per kind.
struct Capabilities {
    std::vector<std::string> names;
};
struct Enabled {
    std::vector<std::string> names;
};
struct Exists {
    std::uint32_t count = 0;
};
struct Recent {
    std::uint32_t count = 0;
};
struct Expunge {
    std::uint32_t seq = 0;
};
struct Vanished {
    bool earlier = false;
    UidSet uids;
};
struct Fetch {
    std::unique_ptr<FetchRecord> record;
};
// A FETCH only the own readers could read.
struct FetchHead {
    std::uint32_t seq = 0;
    std::optional<std::uint32_t> uid;
};
struct Flags {
    std::vector<std::string> names;
};
struct Search {
    std::vector<std::uint32_t> ids;
    std::optional<std::uint64_t> modseq;
};
struct Id {
    std::vector<std::pair<std::string, std::string>> pairs;
};
struct Namespace {
    std::optional<std::string> prefix;
    std::optional<char> delimiter;
};
struct Other {
    std::string name;
};
struct StatusResponse {
    Status status = Status::Ok;
    std::optional<ResponseCode> code;
    std::string text;
};

using Untagged =
    std::variant<Capabilities, Enabled, Exists, Recent, Expunge, Vanished, Fetch, FetchHead, Flags,
                 ListEntry, MailboxStatus, Search, Id, Namespace, Other, StatusResponse>;

struct Tagged {
    std::string tag;
    Status status = Status::Ok;
    std::optional<ResponseCode> code;
    std::string text;
};

struct Continue {
    std::string text;
};

using Response = std::variant<Tagged, Untagged, Continue>;

}  // namespace fm::imap::wire

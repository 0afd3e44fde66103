#include "imap/flags.h"

#include "imap/text_internal.h"

namespace fm::imap::wire {
namespace {

struct FlagRow {
    std::uint8_t bit;
    std::string_view written;
    std::string_view read[4];
};

constexpr FlagRow kFlags[] = {
    {flag_bits::kSeen, "\\Seen", {"\\seen"}},
    {flag_bits::kAnswered, "\\Answered", {"\\answered"}},
    {flag_bits::kFlagged, "\\Flagged", {"\\flagged"}},
    {flag_bits::kDeleted, "\\Deleted", {"\\deleted"}},
    {flag_bits::kDraft, "\\Draft", {"\\draft"}},
    {flag_bits::kForwarded, "$Forwarded", {"$forwarded", "forwarded"}},
    {flag_bits::kJunk, "$Junk", {"$junk", "junk"}},
    {flag_bits::kNotJunk, "$NotJunk", {"$notjunk", "$nonjunk", "notjunk", "nonjunk"}},
};

}  // namespace

FlagSet parse_flags(std::span<const std::string> names) {
    FlagSet set;
    for (const auto& name : names) {
        std::string lower = fm::text::ascii_lower(name);
        std::uint8_t bit = 0;
        for (const auto& row : kFlags)
            for (auto r : row.read)
                if (!r.empty() && r == lower) bit = row.bit;
        if (bit != 0) {
            set.bits |= bit;
        } else if (lower != "\\recent" && name != "\\*") {
            set.keywords.push_back(name);
        }
    }
    return set;
}

std::vector<std::string> flag_names(std::uint8_t bits) {
    std::vector<std::string> out;
    for (const auto& row : kFlags)
        if (bits & row.bit) out.emplace_back(row.written);
    return out;
}

std::optional<std::string_view> first_body_section(const FetchRecord& record) {
    for (const auto& s : record.sections) {
        if (s.kind != SectionKind::Header) continue;
        if (!s.data) return std::nullopt;
        return std::string_view(*s.data);
    }
    return std::nullopt;
}

std::optional<FlagSet> fetch_flags(const FetchRecord& record) {
    if (!record.flags) return std::nullopt;
    return parse_flags(*record.flags);
}

std::optional<std::string> address_text(const Address& address) {
    if (!address.mailbox || !address.host) return std::nullopt;
    return to_text_lossy(*address.mailbox) + "@" + to_text_lossy(*address.host);
}

void walk_body_part(const BodyStructure& node, std::vector<std::uint32_t>& path,
                    const BodyVisitor& visit) {
    const MultipartBody* multi = node.multipart();
    if (multi == nullptr) {
        if (path.empty()) {
            const std::uint32_t one[] = {1};
            visit(one, node);
        } else {
            visit(path, node);
        }
        return;
    }
    std::uint32_t n = 0;
    for (const auto& child : multi->children) {
        path.push_back(++n);
        walk_body_part(child, path, visit);
        path.pop_back();
    }
}

void walk_body_structure(const BodyStructure& root, const BodyVisitor& visit) {
    std::vector<std::uint32_t> path;
    walk_body_part(root, path, visit);
}

}  // namespace fm::imap::wire

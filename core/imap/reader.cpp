#include "imap/reader.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>

#include "imap/frame.h"
#include "imap/parser_internal.h"
#include "imap/text_internal.h"

namespace fm::imap::wire {

ParseError ParseError::unparsable(std::string_view frame) {
    std::string_view head = frame.substr(0, frame.find('\n'));
    if (head.size() > kParseErrorHeadLimit) head = head.substr(0, kParseErrorHeadLimit);
    return {Kind::Unparsable, to_text_lossy(head)};
}

std::string ParseError::display() const {
    if (kind == Kind::TooDeep) return "response nests deeper than 64 levels";
    return "unparsable response: " + head;
}

std::expected<Response, ParseError> read_response(std::string_view frame) {
    if (frame::nesting_exceeds(frame, kMaxNesting)) {
        if (auto head = own::fetch_head(frame))
            return Response(std::in_place_type<Untagged>, FetchHead{head->seq, head->uid});
        return std::unexpected(ParseError::too_deep());
    }
    if (auto fast = own::read_fast(frame)) return std::move(*fast);
    if (auto parsed = general::parse(frame)) return std::move(*parsed);
    return own::read_fallback(frame);
}

std::string unescape(std::string_view octets) {
    std::string out;
    out.reserve(octets.size());
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (octets[i] == '\\' && i + 1 < octets.size()) ++i;
        out.push_back(octets[i]);
    }
    return out;
}

std::vector<std::string> capability_texts(const std::vector<CapabilityEntry>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        switch (e.kind) {
            case CapabilityEntry::Kind::Imap4rev1:
                out.emplace_back("IMAP4rev1");
                break;
            case CapabilityEntry::Kind::Auth:
                out.push_back("AUTH=" + std::string(e.text));
                break;
            case CapabilityEntry::Kind::Atom:
                out.emplace_back(e.text);
                break;
        }
    }
    return out;
}

namespace convert {

std::string owned_text(std::string_view frame, std::string_view value) {
    auto lt = std::less<const char*>();
    bool inside =
        !lt(value.data(), frame.data() + 1) && !lt(frame.data() + frame.size(), value.data());
    bool quoted = inside && value.data()[-1] == '"';
    if (quoted && value.find('\\') != std::string_view::npos) return unescape(value);
    return std::string(value);
}

std::optional<std::string> owned_octets(std::string_view frame,
                                        std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    return owned_text(frame, *value);
}

std::vector<std::string> text_list(std::string_view frame,
                                   const std::vector<std::string_view>& values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (auto v : values) out.push_back(owned_text(frame, v));
    return out;
}

UidSet uid_ranges(const std::vector<UidRange>& ranges) {
    std::vector<UidRange> sorted;
    sorted.reserve(ranges.size());
    for (const auto& r : ranges)
        sorted.push_back({std::min(r.first, r.last), std::max(r.first, r.last)});
    return uidset::normalize(std::move(sorted));
}

std::vector<std::pair<std::string, std::string>> id_pairs(
    std::vector<std::pair<std::string, std::string>> pairs) {
    // A field sent twice keeps its later value, as a map would.
    std::map<std::string, std::string> fields;
    for (auto& [field, value] : pairs) fields.insert_or_assign(std::move(field), std::move(value));
    return {std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end())};
}

}  // namespace convert
}  // namespace fm::imap::wire

#include "sync/state_message.h"

#include <string>

#include "base/text.h"

namespace fm::state_sync::record {

bool is_state_message(std::optional<std::string_view> sender,
                      std::optional<std::string_view> message_id,
                      std::optional<std::string_view> subject) {
    if (!sender || !message_id || !subject) return false;
    if (!text::iequals(text::trim(*sender), kStateSender)) return false;
    std::string_view id = text::trim(*message_id);
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    std::string lower = text::ascii_lower(id);
    std::string tail = "@";
    tail += kStateDomain;
    if (lower.size() < tail.size() || !lower.ends_with(tail)) return false;
    return subject->size() > 3 && subject->starts_with("fm1 ");
}

}  // namespace fm::state_sync::record

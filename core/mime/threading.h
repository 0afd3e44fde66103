// Threading keys: message identifiers from Message-ID, In-Reply-To and
// References made comparable, and the subject key that groups replies and
// forwards under their original subject. How keys become threads is the
// store's business.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fm::mime::threading {

// The identifier without angle brackets and white space; never empty, never
// holding "<" or ">"; case kept.
std::optional<std::string> message_id(std::string_view text);

// Every identifier of an In-Reply-To or References value, first occurrence
// first, each once.
std::vector<std::string> message_id_list(std::string_view text);

// The text after a reply prefix ("Re", "AW[2]", ...) and its colon, or
// nullopt when the text does not begin with `prefix`.
std::optional<std::string_view> strip_reply_prefix(std::string_view text, std::string_view prefix,
                                                   bool allow_space_before_colon);

// Lower-case words with every reply and forward prefix removed.
std::string subject_key(std::string_view subject);

// The same key, and whether at least one reply or forward prefix was removed.
struct SubjectKey {
    std::string key;
    bool reply = false;
};
SubjectKey subject_key_and_reply(std::string_view subject);

}  // namespace fm::mime::threading

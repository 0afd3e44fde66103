// Classifiers behind the new-sender-domain mark of list rows: the user's own
// domains, shared mail-provider domains (where a new domain says nothing),
// and senders that present themselves as an organisation or a role mailbox
// rather than a person. Plus the text folds they use.
//
// own_domains reads on the connection it is given; the rest are pure.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"
#include "store/sqlite.h"

namespace fm::store {

// Registrable domains of every account and identity address.
Expected<std::unordered_set<std::string>> own_domains(Connection& conn);
// The same, added to `out`.
Expected<void> collect_own_domains(Connection& conn, std::unordered_set<std::string>& out);
// A consumer mail provider's domain, or the consumer mail domain of a provider
// the IMAP layer knows.
bool is_provider_domain(std::string_view domain);
// True when the sender looks like an organisation or a role mailbox.
bool classify_sender_name(std::string_view from_name, std::string_view from_addr,
                          std::string_view sender_domain);

// Full Unicode lower-casing with every "-", "." and "_" removed.
std::string fold_local_part(std::string_view text);
// Letters and digits only (Unicode alphabetic or numeric), lower-cased.
std::string alnum_lower(std::string_view text);
// Neither a legal form nor a role name word.
bool is_name_word(std::string_view folded);

}  // namespace fm::store

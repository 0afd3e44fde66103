// The built-in list of consumer mailbox providers' registrable domains
// (free-mail services, the mailboxes of internet and telephone providers,
// privacy-focused mail services). A message from such a domain says nothing
// about the organisation behind it.
//
// Pure; any thread (the set is built once on first use).
#pragma once

#include <string_view>

namespace fm::safety {

// True when the domain, without trailing dots, is one of the list's entries,
// byte for byte (callers pass the lower-case registrable form).
bool is_consumer_mail_domain(std::string_view domain);

}  // namespace fm::safety

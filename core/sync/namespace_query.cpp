#include "sync/namespace_query.h"

#include "imap/builders.h"
#include "imap/utf7.h"
#include "sync/run_error.h"

namespace fm::sync::account {

asio::awaitable<imap::Result<std::optional<std::string>>> query_namespace(
    imap::session::Connection& c, bool& queried) {
    if (queried || !imap::session::has_capability(c.session.capabilities, "NAMESPACE"))
        co_return std::optional<std::string>();
    queried = true;
    auto done = co_await imap::session::run_command(c, imap::command::namespace_command());
    if (!done) {
        if (is_connection_error(done.error())) co_return std::unexpected(std::move(done.error()));
        co_return std::optional<std::string>();
    }
    std::optional<std::string> prefix;
    bool reported = false;
    std::vector<imap::wire::Untagged> rest;
    for (auto& u : done->untagged) {
        if (auto* ns = std::get_if<imap::wire::Namespace>(&u)) {
            reported = true;
            prefix = ns->prefix;
        } else {
            rest.push_back(std::move(u));
        }
    }
    imap::session::queue_unsolicited(c.session, std::move(rest));
    if (!reported || !prefix) co_return std::optional<std::string>();
    co_return imap::utf7::decode_or_raw(*prefix);
}

}  // namespace fm::sync::account

#include "imap/connection.h"

#include <openssl/crypto.h>

#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

#include "imap/builders.h"
#include "imap/capabilities.h"
#include "imap/mailbox_commands.h"
#include "imap/transport_internal.h"

namespace fm::imap::session {
namespace {

using transport::Deadline;
using transport::PendingOp;
using transport::Tcp;
using transport::WaitEnd;

wire::Tagged as_tagged(const Completion& c) {
    return wire::Tagged{c.tag, c.status, c.code, c.text};
}

Completion completion_from(wire::Tagged t, std::vector<wire::Untagged> untagged) {
    return Completion{std::move(t.tag), t.status, std::move(t.code), std::move(t.text),
                      std::move(untagged)};
}

// Overwrites a string that held a credential, spare capacity included.
void wipe_string(std::string& s) {
    auth::wipe_text(s);
}

asio::awaitable<Result<std::vector<asio::ip::tcp::endpoint>>> resolve(asio::any_io_executor ex,
                                                                      std::string host,
                                                                      std::uint16_t port,
                                                                      Deadline deadline) {
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(ex);
    auto op = std::make_shared<PendingOp>(ex);
    auto found = std::make_shared<std::vector<asio::ip::tcp::endpoint>>();
    std::string name = host;
    while (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    resolver->async_resolve(name, std::to_string(port),
                            [op, found, resolver](const std::error_code& ec,
                                                  asio::ip::tcp::resolver::results_type results) {
                                op->done = true;
                                op->ec = ec;
                                for (const auto& entry : results)
                                    found->push_back(entry.endpoint());
                                op->wake.cancel();
                            });
    if (co_await transport::wait_op(*op, deadline) != WaitEnd::Done) {
        resolver->cancel();
        co_return std::unexpected(Error::timeout("dns"));
    }
    if (op->ec) co_return std::unexpected(Error::network(transport::io_error_text(op->ec)));
    if (found->empty()) co_return std::unexpected(Error::network("host resolved to no addresses"));
    co_return std::move(*found);
}

asio::awaitable<Result<Tcp>> connect_one(asio::any_io_executor ex, asio::ip::tcp::endpoint endpoint,
                                         Deadline deadline) {
    auto socket = std::make_shared<Tcp>(ex);
    auto op = std::make_shared<PendingOp>(ex);
    socket->async_connect(endpoint, [op, socket](const std::error_code& ec) {
        op->done = true;
        op->ec = ec;
        op->wake.cancel();
    });
    if (co_await transport::wait_op(*op, deadline) != WaitEnd::Done) {
        std::error_code ignored;
        socket->close(ignored);
        co_return std::unexpected(Error::timeout("connect"));
    }
    if (op->ec) co_return std::unexpected(Error::network(transport::io_error_text(op->ec)));
    co_return std::move(*socket);
}

void adopt_capabilities(Connection& c, const std::vector<std::string>& names) {
    c.session.capabilities = CapabilitySet::from_names(names);
}

// ---- authentication ----

enum class Method : std::uint8_t { Login, Plain, XOAuth2, OAuthBearer };

Result<Method> choose_method(const CapabilitySet& caps, const Credentials& credentials) {
    if (std::holds_alternative<auth::PasswordCredential>(credentials)) {
        if (has_auth(caps, "PLAIN")) return Method::Plain;
        if (!login_disabled(caps)) return Method::Login;
        return std::unexpected(Error::unsupported("AUTH=PLAIN"));
    }
    if (has_auth(caps, "XOAUTH2")) return Method::XOAuth2;
    if (has_auth(caps, "OAUTHBEARER")) return Method::OAuthBearer;
    return std::unexpected(Error::unsupported("AUTH=XOAUTH2"));
}

std::string_view method_name(Method m) {
    switch (m) {
        case Method::Plain:
            return "PLAIN";
        case Method::XOAuth2:
            return "XOAUTH2";
        case Method::OAuthBearer:
            return "OAUTHBEARER";
        case Method::Login:
            return "LOGIN";
    }
    return "LOGIN";
}

auth::Mechanism sasl_mechanism(Method m) {
    switch (m) {
        case Method::XOAuth2:
            return auth::Mechanism::XOAuth2;
        case Method::OAuthBearer:
            return auth::Mechanism::OAuthBearer;
        default:
            return auth::Mechanism::Plain;
    }
}

// What the server answers after a failed SASL challenge is closed.
std::string_view failure_reply(Method m) {
    switch (m) {
        case Method::OAuthBearer:
            return "AQ==\r\n";  // RFC 7628 error acknowledgement
        case Method::XOAuth2:
            return "\r\n";
        default:
            return "*\r\n";  // cancel
    }
}

// The answer to a login: capabilities from it, or asked for.
asio::awaitable<Result<void>> finish_login(Connection& c, Completion done,
                                           std::optional<std::string> challenge) {
    if (done.status != wire::Status::Ok) {
        std::string text = std::move(done.text);
        if (challenge) text += " (" + *challenge + ")";
        co_return std::unexpected(Error::auth(std::move(done.code), std::move(text)));
    }
    c.state = ProtocolState::Authenticated;
    const std::vector<std::string>* names = nullptr;
    std::vector<wire::Untagged> rest;
    for (auto& u : done.untagged) {
        if (auto* caps = std::get_if<wire::Capabilities>(&u))
            names = &caps->names;
        else
            rest.push_back(std::move(u));
    }
    bool have = false;
    if (names != nullptr) {
        adopt_capabilities(c, *names);
        have = true;
    } else if (done.code && done.code->kind == wire::ResponseCode::Kind::Capability) {
        adopt_capabilities(c, done.code->names);
        have = true;
    }
    queue_unsolicited(c.session, std::move(rest));
    if (!have) {
        auto r = co_await capability(c);
        if (!r) co_return std::unexpected(std::move(r.error()));
    }
    c.session.provider = detect_provider(c.config().host, &c.session.capabilities);
    co_return Result<void>{};
}

asio::awaitable<Result<void>> login_with_password(Connection& c,
                                                  const auth::PasswordCredential& password) {
    if (auto r = co_await drain_outstanding(c); !r) co_return std::unexpected(std::move(r.error()));
    auto tag = co_await send_command(c, command::login_command(password.user, password.password));
    if (!tag) {
        Error& e = tag.error();
        if (e.kind() == Error::Kind::No || e.kind() == Error::Kind::Bad)
            co_return std::unexpected(Error::auth(e.code(), e.text()));
        co_return std::unexpected(std::move(e));
    }
    auto done = co_await await_completion(c, std::move(*tag));
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return co_await finish_login(c, std::move(*done), std::nullopt);
}

asio::awaitable<Result<void>> login_with_sasl(Connection& c, Method method, std::string initial) {
    struct Wipe {
        std::string& s;
        ~Wipe() { wipe_string(s); }
    } wipe{initial};
    if (auto r = co_await drain_outstanding(c); !r) co_return std::unexpected(std::move(r.error()));
    const CapabilitySet& caps = c.session.capabilities;
    const bool inline_response = has_sasl_ir(caps);
    std::string tag = next_tag(c.session);
    auto cmd = command::authenticate_command(
        method_name(method),
        inline_response ? std::optional<std::string_view>(initial) : std::nullopt);
    auto encoded = command::encode(cmd, tag, caps);
    c.session.current_command = "AUTHENTICATE";
    c.session.response_total = 0;
    for (const auto& chunk : encoded.chunks()) {
        auto w =
            co_await c.transport().write_all(c.session, chunk, c.io_timeout(), encoded.sensitive());
        if (!w) co_return std::unexpected(std::move(w.error()));
    }
    bool sent = inline_response;
    std::optional<std::string> challenge;
    std::vector<wire::Untagged> collected;
    while (true) {
        auto r = co_await read_response(c);
        if (!r) co_return std::unexpected(std::move(r.error()));
        if (auto* u = std::get_if<wire::Untagged>(&*r)) {
            if (auto b = charge_session_budget(c.session); !b)
                co_return std::unexpected(std::move(b.error()));
            collected.push_back(std::move(*u));
            continue;
        }
        if (auto* k = std::get_if<wire::Continue>(&*r)) {
            if (!sent) {
                std::string line = initial + "\r\n";
                auto w = co_await c.transport().write_all(c.session, line, c.io_timeout(), true);
                wipe_string(line);
                if (!w) co_return std::unexpected(std::move(w.error()));
                sent = true;
                continue;
            }
            if (auto b = charge_session_budget(c.session); !b)
                co_return std::unexpected(std::move(b.error()));
            challenge = auth::decode_challenge(k->text);
            auto w =
                co_await c.transport().write_all(c.session, failure_reply(method), c.io_timeout());
            if (!w) co_return std::unexpected(std::move(w.error()));
            continue;
        }
        auto& t = std::get<wire::Tagged>(*r);
        if (t.tag != tag) {
            if (auto e = end_command(c.session, t.tag); !e)
                co_return std::unexpected(std::move(e.error()));
            continue;
        }
        co_return co_await finish_login(c, completion_from(std::move(t), std::move(collected)),
                                        std::move(challenge));
    }
}

asio::awaitable<Result<void>> authenticate(Connection& c, const Credentials& credentials) {
    auto method = choose_method(c.session.capabilities, credentials);
    if (!method) co_return std::unexpected(std::move(method.error()));
    if (c.state != ProtocolState::NotAuthenticated)
        co_return std::unexpected(Error::invalid_argument("already authenticated"));
    if (!c.transport().is_tls() && c.config().security != Security::Plain)
        co_return std::unexpected(Error::invalid_argument("refusing to authenticate without TLS"));
    if (*method == Method::Login) {
        const auto* password = std::get_if<auth::PasswordCredential>(&credentials);
        if (password == nullptr)
            co_return std::unexpected(Error::invalid_argument("LOGIN needs a password"));
        co_return co_await login_with_password(c, *password);
    }
    auto initial = auth::initial_response(sasl_mechanism(*method), credentials);
    if (!initial)
        co_return std::unexpected(Error::invalid_argument("credentials do not fit the mechanism"));
    co_return co_await login_with_sasl(c, *method, std::move(*initial));
}

// ---- the steps after login ----

asio::awaitable<Result<void>> negotiate_compression(Connection& c) {
    auto done = co_await run_command(
        c, command::push_raw(command::Command::create("COMPRESS"), " DEFLATE"));
    if (!done) co_return std::unexpected(std::move(done.error()));
    queue_unsolicited(c.session, std::move(done->untagged));
    co_return transport::enable_compression(c);
}

asio::awaitable<Result<void>> identify_and_enable(Connection& c, const ConnectOptions& options) {
    std::vector<command::Command> batch;
    bool want_id = has_id(c.session.capabilities) && !options.id_params.empty();
    bool want_enable = options.enable && !c.features.enable.empty();
    if (want_id) batch.push_back(command::id_command(options.id_params));
    if (want_enable) batch.push_back(command::enable_command(c.features.enable));
    if (batch.empty()) co_return Result<void>{};
    auto done = co_await run_pipelined(c, std::move(batch));
    if (!done) co_return std::unexpected(std::move(done.error()));
    if (want_enable) {
        Completion& enable = done->back();
        if (enable.status == wire::Status::Ok) {
            std::vector<std::string> names = c.enabled.names();
            for (auto& u : enable.untagged)
                if (auto* e = std::get_if<wire::Enabled>(&u))
                    names.insert(names.end(), e->names.begin(), e->names.end());
            c.enabled = CapabilitySet::from_names(names);
        }
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> read_greeting(Connection& c) {
    auto timeout = c.config().connect_timeout + c.config().io_timeout;
    auto r = store_capabilities(c.session, co_await transport::next_response(c, timeout));
    if (!r) co_return std::unexpected(std::move(r.error()));
    auto* u = std::get_if<wire::Untagged>(&*r);
    auto* st = u ? std::get_if<wire::StatusResponse>(u) : nullptr;
    if (st == nullptr) co_return std::unexpected(Error::protocol("unexpected greeting"));
    if (st->code && st->code->kind == wire::ResponseCode::Kind::Capability)
        adopt_capabilities(c, st->code->names);
    switch (st->status) {
        case wire::Status::Ok:
            break;
        case wire::Status::PreAuth:
            c.state = ProtocolState::Authenticated;
            break;
        case wire::Status::Bye:
            co_return std::unexpected(Error::closed(st->text));
        default:
            co_return std::unexpected(Error::protocol("unexpected greeting status"));
    }
    co_return Result<void>{};
}

asio::awaitable<Result<void>> start_tls(Connection& c) {
    if (c.session.capabilities.empty()) {
        if (auto r = co_await capability(c); !r) co_return std::unexpected(std::move(r.error()));
    }
    if (!has_starttls(c.session.capabilities))
        co_return std::unexpected(Error::unsupported("STARTTLS"));
    auto done = co_await run_command(c, command::Command::create("STARTTLS"));
    if (!done) co_return std::unexpected(std::move(done.error()));
    auto context = transport::tls_client_config(c.config().extra_roots);
    if (!context) co_return std::unexpected(remember_error(c.session, std::move(context.error())));
    auto up = co_await c.transport().upgrade_to_tls(c.session, std::move(*context), c.config().host,
                                                    c.config().connect_timeout);
    if (!up) co_return std::unexpected(std::move(up.error()));
    // Whatever was announced in the clear may have been forged.
    c.session.capabilities = CapabilitySet();
    if (auto r = co_await capability(c); !r) co_return std::unexpected(std::move(r.error()));
    co_return Result<void>{};
}

}  // namespace

ConnectOptions client_id_params() {
    return ConnectOptions{{{"name", "veravode"}, {"version", "0.1.0"}}, true, true};
}

Connection::Connection(transport::Stream stream, ServerConfig config)
    : config_(std::move(config)), transport_(std::move(stream), config_.frame_cap) {
    session.response_limit = config_.response_budget;
    session.provider = detect_provider(config_.host, nullptr);
}

bool has_qresync_enabled(const Connection& c) {
    return has_capability(c.enabled, "QRESYNC");
}

asio::awaitable<Result<Connection>> connect(asio::any_io_executor executor, ServerConfig config,
                                            Credentials credentials, ConnectOptions options) {
    // The secret lives in this frame until the connect ends, whichever way.
    struct WipeOnExit {
        Credentials& c;
        ~WipeOnExit() { auth::wipe_credential(c); }
    } wipe_on_exit{credentials};
    if (config.security == Security::Plain && !transport::is_loopback_host(config.host))
        co_return std::unexpected(
            Error::invalid_argument("plaintext IMAP is only allowed to loopback"));
    auto endpoints = co_await resolve(executor, config.host, config.port,
                                      transport::deadline_after(config.connect_timeout));
    if (!endpoints) co_return std::unexpected(std::move(endpoints.error()));
    std::optional<Tcp> socket;
    Error last = Error::network("host resolved to no addresses");
    for (const auto& endpoint : *endpoints) {
        auto attempt = co_await connect_one(executor, endpoint,
                                            transport::deadline_after(config.connect_timeout));
        if (attempt) {
            socket.emplace(std::move(*attempt));
            break;
        }
        last = std::move(attempt.error());
    }
    if (!socket) co_return std::unexpected(std::move(last));
    std::error_code ignored;
    socket->set_option(asio::ip::tcp::no_delay(true), ignored);
    transport::set_keepalive(*socket);

    std::optional<transport::Stream> stream;
    if (config.security == Security::Tls) {
        auto context = transport::tls_client_config(config.extra_roots);
        if (!context) co_return std::unexpected(std::move(context.error()));
        auto tls = co_await transport::tls_handshake(std::move(*socket), std::move(*context),
                                                     config.host, config.connect_timeout);
        if (!tls) co_return std::unexpected(std::move(tls.error()));
        stream.emplace(std::move(*tls));
    } else {
        stream.emplace(std::move(*socket));
    }
    Connection c(std::move(*stream), std::move(config));

    if (auto r = co_await read_greeting(c); !r) co_return std::unexpected(std::move(r.error()));
    if (c.config().security == Security::StartTls && !c.transport().is_tls()) {
        if (auto r = co_await start_tls(c); !r) co_return std::unexpected(std::move(r.error()));
    }
    if (c.session.capabilities.empty()) {
        if (auto r = co_await capability(c); !r) co_return std::unexpected(std::move(r.error()));
    }
    c.session.provider = detect_provider(c.config().host, &c.session.capabilities);
    if (c.state != ProtocolState::Authenticated) {
        if (auto r = co_await authenticate(c, credentials); !r)
            co_return std::unexpected(std::move(r.error()));
    }
    c.features = features(c.session);
    if (options.compress && c.features.compress && !c.transport().compressing()) {
        if (auto r = co_await negotiate_compression(c); !r)
            co_return std::unexpected(std::move(r.error()));
    }
    if (auto r = co_await identify_and_enable(c, options); !r)
        co_return std::unexpected(std::move(r.error()));
    co_return std::move(c);
}

// ---- the command runner ----

asio::awaitable<Result<wire::Response>> read_response(Connection& c) {
    co_return store_capabilities(c.session,
                                 co_await c.transport().next_response(c.session, c.io_timeout()));
}

asio::awaitable<Result<std::string>> send_command(Connection& c, const command::Command& cmd) {
    if (auto ok = command::check_command(cmd, c.session.capabilities); !ok)
        co_return std::unexpected(std::move(ok.error()));
    c.session.current_command = cmd.name();
    c.session.response_total = 0;
    std::string tag = next_tag(c.session);
    auto encoded = command::encode(cmd, tag, c.session.capabilities);
    const auto& chunks = encoded.chunks();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        auto w = co_await c.transport().write_all(c.session, chunks[i], c.io_timeout(),
                                                  encoded.sensitive());
        if (!w) co_return std::unexpected(std::move(w.error()));
        if (i + 1 == chunks.size()) break;
        // Wait for the server's go-ahead before the next literal.
        while (true) {
            auto r = co_await read_response(c);
            if (!r) co_return std::unexpected(std::move(r.error()));
            if (std::holds_alternative<wire::Continue>(*r)) break;
            if (auto* u = std::get_if<wire::Untagged>(&*r)) {
                if (auto b = charge_session_budget(c.session); !b)
                    co_return std::unexpected(std::move(b.error()));
                c.pending_untagged.push_back(std::move(*u));
                continue;
            }
            auto& t = std::get<wire::Tagged>(*r);
            if (t.tag == tag) {
                c.pending_untagged.clear();
                co_return std::unexpected(status_error(std::move(t), cmd.name()));
            }
            if (auto e = end_command(c.session, t.tag); !e)
                co_return std::unexpected(std::move(e.error()));
        }
    }
    co_return tag;
}

asio::awaitable<Result<Completion>> await_completion(Connection& c, std::string tag) {
    std::vector<wire::Untagged> list = std::move(c.pending_untagged);
    c.pending_untagged.clear();
    while (true) {
        auto r = co_await read_response(c);
        if (!r) co_return std::unexpected(std::move(r.error()));
        if (std::holds_alternative<wire::Continue>(*r))
            co_return std::unexpected(Error::protocol("unexpected continuation"));
        if (auto* u = std::get_if<wire::Untagged>(&*r)) {
            if (auto b = charge_session_budget(c.session); !b)
                co_return std::unexpected(std::move(b.error()));
            list.push_back(std::move(*u));
            continue;
        }
        auto& t = std::get<wire::Tagged>(*r);
        if (t.tag == tag) co_return completion_from(std::move(t), std::move(list));
        if (auto e = end_command(c.session, t.tag); !e)
            co_return std::unexpected(std::move(e.error()));
    }
}

asio::awaitable<Result<void>> drain_outstanding(Connection& c) {
    while (!c.session.outstanding_tags.empty()) {
        std::string awaited = c.session.outstanding_tags.front();
        c.session.response_total = 0;
        c.session.current_command = "UID FETCH";
        while (true) {
            auto r = co_await read_response(c);
            if (!r) co_return std::unexpected(std::move(r.error()));
            if (auto* u = std::get_if<wire::Untagged>(&*r)) {
                // The rest of the abandoned FETCH is dropped, but still charged:
                // a server that never ends it must not hold us here forever.
                if (auto b = charge_session_budget(c.session); !b)
                    co_return std::unexpected(std::move(b.error()));
                if (std::holds_alternative<wire::Fetch>(*u) ||
                    std::holds_alternative<wire::FetchHead>(*u))
                    continue;
                std::vector<wire::Untagged> one;
                one.push_back(std::move(*u));
                queue_unsolicited(c.session, std::move(one));
                continue;
            }
            if (std::holds_alternative<wire::Continue>(*r)) {
                if (auto b = charge_session_budget(c.session); !b)
                    co_return std::unexpected(std::move(b.error()));
                continue;
            }
            auto& t = std::get<wire::Tagged>(*r);
            forget_tag(c.session, t.tag);
            if (t.tag == awaited) break;
            if (auto b = charge_session_budget(c.session); !b)
                co_return std::unexpected(std::move(b.error()));
        }
    }
    co_return Result<void>{};
}

asio::awaitable<Result<Completion>> run_command(Connection& c, command::Command cmd) {
    if (auto d = co_await drain_outstanding(c); !d) co_return std::unexpected(std::move(d.error()));
    auto tag = co_await send_command(c, cmd);
    if (!tag) co_return std::unexpected(std::move(tag.error()));
    auto done = co_await await_completion(c, std::move(*tag));
    if (!done) co_return std::unexpected(std::move(done.error()));
    if (done->status != wire::Status::Ok)
        co_return std::unexpected(status_error(as_tagged(*done), cmd.name()));
    co_return std::move(*done);
}

asio::awaitable<Result<std::vector<Completion>>> run_pipelined(Connection& c,
                                                               std::vector<command::Command> cmds) {
    bool sync_literal = false;
    for (const auto& cmd : cmds) {
        if (auto ok = command::check_command(cmd, c.session.capabilities); !ok)
            co_return std::unexpected(std::move(ok.error()));
        sync_literal = sync_literal || command::needs_sync_literal(cmd, c.session.capabilities);
    }
    std::vector<Completion> out;
    out.reserve(cmds.size());
    if (sync_literal) {
        for (const auto& cmd : cmds) {
            if (auto d = co_await drain_outstanding(c); !d)
                co_return std::unexpected(std::move(d.error()));
            auto tag = co_await send_command(c, cmd);
            if (!tag) {
                // A literal the server refused is that command's answer.
                Error& e = tag.error();
                if (e.kind() != Error::Kind::No && e.kind() != Error::Kind::Bad)
                    co_return std::unexpected(std::move(e));
                out.push_back(
                    Completion{{},
                               e.kind() == Error::Kind::No ? wire::Status::No : wire::Status::Bad,
                               e.code(),
                               e.text(),
                               {}});
                continue;
            }
            auto done = co_await await_completion(c, std::move(*tag));
            if (!done) co_return std::unexpected(std::move(done.error()));
            out.push_back(std::move(*done));
        }
        co_return out;
    }
    if (auto d = co_await drain_outstanding(c); !d) co_return std::unexpected(std::move(d.error()));
    c.session.response_total = 0;
    c.session.current_command = "";
    std::vector<std::string> tags;
    std::vector<char> bytes;
    bool sensitive = false;
    for (const auto& cmd : cmds) {
        tags.push_back(next_tag(c.session));
        auto encoded = command::encode(cmd, tags.back(), c.session.capabilities);
        for (const auto& chunk : encoded.chunks())
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        sensitive = sensitive || encoded.sensitive();
    }
    auto w = co_await c.transport().write_all(c.session, bytes, c.io_timeout(), sensitive);
    if (sensitive) command::wipe(bytes);
    if (!w) co_return std::unexpected(std::move(w.error()));
    std::vector<std::optional<Completion>> done(cmds.size());
    std::size_t remaining = cmds.size();
    std::vector<wire::Untagged> pending;
    while (remaining > 0) {
        auto r = co_await read_response(c);
        if (!r) co_return std::unexpected(std::move(r.error()));
        if (std::holds_alternative<wire::Continue>(*r))
            co_return std::unexpected(Error::protocol("unexpected continuation"));
        if (auto* u = std::get_if<wire::Untagged>(&*r)) {
            if (auto b = charge_session_budget(c.session); !b)
                co_return std::unexpected(std::move(b.error()));
            pending.push_back(std::move(*u));
            continue;
        }
        auto& t = std::get<wire::Tagged>(*r);
        auto at = std::find(tags.begin(), tags.end(), t.tag);
        if (at != tags.end() && !done[std::size_t(at - tags.begin())]) {
            done[std::size_t(at - tags.begin())] =
                completion_from(std::move(t), std::move(pending));
            pending.clear();
            --remaining;
            continue;
        }
        if (auto e = end_command(c.session, t.tag); !e)
            co_return std::unexpected(std::move(e.error()));
    }
    for (auto& d : done) out.push_back(std::move(*d));
    co_return out;
}

}  // namespace fm::imap::session

namespace fm::imap::transport {

asio::awaitable<Result<wire::Response>> next_response(session::Connection& c, Timeout timeout) {
    co_return co_await c.transport().next_response(c.session, timeout);
}

asio::awaitable<Result<void>> write_all(session::Connection& c, std::span<const char> bytes,
                                        Timeout timeout) {
    co_return co_await c.transport().write_all(c.session, bytes, timeout);
}

Result<void> enable_compression(session::Connection& c) {
    auto r = c.transport().start_compression();
    if (!r) return std::unexpected(session::remember_error(c.session, std::move(r.error())));
    return {};
}

}  // namespace fm::imap::transport

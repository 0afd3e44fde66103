// Where the sync engine gets account passwords and access tokens: an
// interface that the core object implements over the host's credential
// provider. The engine never sees the host; a host failure reaches it as a
// CoreError with the host's code and detail text and no parameters.
//
// The operations are coroutines that resume on the awaiting task's executor.
// Cancelling the awaiting operation (its cancellation slot) stops the wait and
// tells the host. Implementations are called from any task concurrently.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "base/error.h"
#include "crypto/secure.h"

namespace fm::sync {

// A password. Its text is overwritten with zeros when the value goes.
struct Secret {
    std::string value;

    Secret() = default;
    explicit Secret(std::string v) : value(std::move(v)) {}
    Secret(const Secret&) = default;
    Secret(Secret&&) noexcept = default;
    Secret& operator=(const Secret&) = default;
    Secret& operator=(Secret&&) noexcept = default;
    ~Secret() { fm::crypto::secure_zero(value.data(), value.size()); }
};

// An OAuth access token and when it expires (seconds since 1970).
struct AccessToken {
    std::string text;
    std::int64_t expires_at = 0;

    AccessToken() = default;
    AccessToken(std::string t, std::int64_t expires) : text(std::move(t)), expires_at(expires) {}
    AccessToken(const AccessToken&) = default;
    AccessToken(AccessToken&&) noexcept = default;
    AccessToken& operator=(const AccessToken&) = default;
    AccessToken& operator=(AccessToken&&) noexcept = default;
    ~AccessToken() { fm::crypto::secure_zero(text.data(), text.size()); }
};

class CredentialSource {
  public:
    virtual ~CredentialSource() = default;
    virtual asio::awaitable<Expected<Secret>> password(std::int64_t account_id) = 0;
    virtual asio::awaitable<Expected<AccessToken>> access_token(std::int64_t account_id) = 0;
    // With `force_refresh` the host refreshes the token before answering (the
    // server refused the one it had).
    virtual asio::awaitable<Expected<AccessToken>> oauth_token(std::int64_t account_id,
                                                               bool force_refresh) = 0;
};

}  // namespace fm::sync

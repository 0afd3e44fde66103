// The core's side of the host's credential provider: the credential source
// that the sync engine gets its passwords and tokens from, and the body of
// Core::verify_credentials.
//
// HostCredentialSource holds one reference to the host object and nothing
// else; it adds no retry, cache or time limit. Its operations run inside the
// task that awaits them and may be called from many tasks at once.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>

#include "ffi/host.h"
#include "sync/credentials.h"

namespace fm::ffi {

class HostCredentialSource final : public sync::CredentialSource {
  public:
    explicit HostCredentialSource(std::shared_ptr<CredentialProvider> provider)
        : provider_(std::move(provider)) {}

    // The host's answer unchanged; a host failure as from_ffi_error (code
    // and detail, no parameters).
    asio::awaitable<Expected<sync::Secret>> password(std::int64_t account_id) override;
    asio::awaitable<Expected<sync::AccessToken>> access_token(std::int64_t account_id) override;
    asio::awaitable<Expected<sync::AccessToken>> oauth_token(std::int64_t account_id,
                                                             bool force_refresh) override;

  private:
    const std::shared_ptr<CredentialProvider> provider_;
};

namespace accounts {

// Asks the host for the account's access token: true for a non-empty token,
// false for an empty one, and the host's own error unconverted. The outer
// error is the wait's own failure (the host broke its contract, or the wait
// was cancelled).
asio::awaitable<Expected<Result<bool>>> verify_credentials_job(
    std::shared_ptr<CredentialProvider> provider, std::int64_t account_id);

// The candidate's text; a host failure as from_ffi_error.
asio::awaitable<Expected<sync::Secret>> candidate_text(std::shared_ptr<CandidatePassword> candidate);
// Makes the candidate the stored password; a host failure as from_ffi_error.
asio::awaitable<Expected<void>> commit_candidate(std::shared_ptr<CandidatePassword> candidate);

}  // namespace accounts

}  // namespace fm::ffi

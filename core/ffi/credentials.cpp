#include "ffi/credentials.h"

#include "crypto/secure.h"
#include "ffi/host_call.h"

namespace fm::ffi {
namespace {

sync::AccessToken to_access_token(Token token) {
    sync::AccessToken out(std::move(token.access_token), token.expires_at);
    return out;
}

// Starts a host method whose completion carries the host's Result as the
// value, so that the host's FfiError arrives untouched.
template <typename T, typename Call>
auto unconverted(Call call) {
    return [call = std::move(call)](Completion<Result<T>> answer) mutable {
        return call([answer = std::move(answer)](Result<T> r) mutable {
            answer(Result<Result<T>>(std::move(r)));
        });
    };
}

// Awaits the host's answer; a host failure becomes from_ffi_error of it, a
// failure of the wait itself (a broken host, a cancelled wait) passes as it is.
template <typename T, typename Call>
asio::awaitable<Expected<T>> ask_host(Call call) {
    auto start = unconverted<T>(std::move(call));
    auto answer = co_await await_host<Result<T>>(std::move(start));
    if (!answer) co_return fail(std::move(answer.error()));
    if (!*answer) co_return fail(from_ffi_error(answer->error()));
    co_return std::move(**answer);
}

}  // namespace

asio::awaitable<Expected<sync::Secret>> HostCredentialSource::password(std::int64_t account_id) {
    auto call = [provider = provider_, account_id](Completion<Secret> done) {
        return provider->password(account_id, std::move(done));
    };
    auto secret = co_await ask_host<Secret>(std::move(call));
    if (!secret) co_return fail(std::move(secret.error()));
    sync::Secret out(std::move(secret->value));
    co_return out;
}

asio::awaitable<Expected<sync::AccessToken>> HostCredentialSource::access_token(
    std::int64_t account_id) {
    auto call = [provider = provider_, account_id](Completion<Token> done) {
        return provider->access_token(account_id, std::move(done));
    };
    auto token = co_await ask_host<Token>(std::move(call));
    if (!token) co_return fail(std::move(token.error()));
    co_return to_access_token(std::move(*token));
}

asio::awaitable<Expected<sync::AccessToken>> HostCredentialSource::oauth_token(
    std::int64_t account_id, bool force_refresh) {
    auto call = [provider = provider_, account_id, force_refresh](Completion<Token> done) {
        return provider->oauth_token(account_id, force_refresh, std::move(done));
    };
    auto token = co_await ask_host<Token>(std::move(call));
    if (!token) co_return fail(std::move(token.error()));
    co_return to_access_token(std::move(*token));
}

namespace accounts {

asio::awaitable<Expected<Result<bool>>> verify_credentials_job(
    std::shared_ptr<CredentialProvider> provider, std::int64_t account_id) {
    auto call = [provider, account_id](Completion<Token> done) {
        return provider->access_token(account_id, std::move(done));
    };
    auto start = unconverted<Token>(std::move(call));
    auto answer = co_await await_host<Result<Token>>(std::move(start));
    if (!answer) co_return fail(std::move(answer.error()));
    if (!*answer) co_return Result<bool>(std::unexpected(std::move(answer->error())));
    auto& text = (*answer)->access_token;
    const bool present = !text.empty();
    fm::crypto::secure_zero(text.data(), text.size());
    co_return Result<bool>(present);
}

asio::awaitable<Expected<sync::Secret>> candidate_text(std::shared_ptr<CandidatePassword> candidate) {
    auto call = [candidate](Completion<Secret> done) { return candidate->password(std::move(done)); };
    auto secret = co_await ask_host<Secret>(std::move(call));
    if (!secret) co_return fail(std::move(secret.error()));
    sync::Secret out(std::move(secret->value));
    fm::crypto::secure_zero(secret->value.data(), secret->value.size());
    co_return out;
}

asio::awaitable<Expected<void>> commit_candidate(std::shared_ptr<CandidatePassword> candidate) {
    auto call = [candidate](Completion<void> done) { return candidate->commit(std::move(done)); };
    auto start = unconverted<void>(std::move(call));
    auto answer = co_await await_host<Result<void>>(std::move(start));
    if (!answer) co_return fail(std::move(answer.error()));
    if (!*answer) co_return fail(from_ffi_error(answer->error()));
    co_return Expected<void>();
}

}  // namespace accounts

}  // namespace fm::ffi

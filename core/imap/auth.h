// SASL initial responses for AUTHENTICATE (PLAIN, XOAUTH2, OAUTHBEARER) and
// the decoding of a server's Base64 challenge. The plaintext of a message is
// overwritten with zeros once its Base64 form exists; secrets are never logged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace fm::imap::auth {

enum class Mechanism : std::uint8_t { Plain, Login, XOAuth2, OAuthBearer };

struct PasswordCredential {
    std::string user;
    std::string password;
};
struct OAuthCredential {
    std::string user;
    std::string access_token;
};
using Credential = std::variant<PasswordCredential, OAuthCredential>;

// Overwrites the text with zeros, spare capacity included, and empties it.
void wipe_text(std::string& secret);
// Wipes the password or access token of the credential.
void wipe_credential(Credential& credential);

// None when the mechanism has no initial response or the credential is of the
// other form.
std::optional<std::string> initial_response(Mechanism mechanism, const Credential& credential);
// Standard Base64 (with padding) of the parts joined without separators.
std::string encode_parts(std::span<const std::string_view> parts);
// Strict standard Base64 to text (invalid UTF-8 replaced); none when invalid.
std::optional<std::string> decode_challenge(std::string_view base64);

}  // namespace fm::imap::auth

// The account records of the core API. Plain values; field order is the
// order the interface layer relies on.
#pragma once

#include <cstdint>
#include <string>

namespace fm::ffi {

enum class FfiSecurity : std::uint8_t { Tls, StartTls };
inline constexpr std::size_t kFfiSecurityCount = 2;

enum class FfiAuthMethod : std::uint8_t { Password, OAuthGoogle, OAuthMicrosoft };
inline constexpr std::size_t kFfiAuthMethodCount = 3;

// One server of an account.
struct FfiEndpoint {
    std::string host;
    std::uint16_t port = 0;
    FfiSecurity security = FfiSecurity::Tls;
    friend bool operator==(const FfiEndpoint&, const FfiEndpoint&) = default;
};

// What the add-account sheet collected.
struct FfiAccountDraft {
    std::string address;
    std::string display_name;
    std::string sender_name;
    std::uint32_t color = 0;
    bool in_unified = false;
    std::uint32_t offline_window_days = 0;
    FfiEndpoint imap;
    FfiEndpoint smtp;
    std::string username;
    FfiAuthMethod auth_method = FfiAuthMethod::Password;
};

// An existing account's editable settings.
struct FfiAccountSettings {
    std::int64_t id = 0;
    std::string display_name;
    std::string address;
    std::uint32_t color = 0;
    bool in_unified = false;
    std::uint32_t offline_window_days = 0;
    std::string sender_name;
    FfiEndpoint imap;
    FfiEndpoint smtp;
    std::string username;
    FfiAuthMethod auth_method = FfiAuthMethod::Password;
    friend bool operator==(const FfiAccountSettings&, const FfiAccountSettings&) = default;
};

// Changed settings of an existing account.
struct FfiAccountUpdate {
    std::string display_name;
    std::uint32_t color = 0;
    bool in_unified = false;
    std::uint32_t offline_window_days = 0;
    std::string sender_name;
    FfiEndpoint imap;
    FfiEndpoint smtp;
    std::string username;
};

// What an update would cause, asked before saving.
struct FfiAccountUpdateImpact {
    bool server_changed = false;
    std::uint32_t pending_actions = 0;  // 0 whenever server_changed is false
    friend bool operator==(const FfiAccountUpdateImpact&, const FfiAccountUpdateImpact&) = default;
};

}  // namespace fm::ffi

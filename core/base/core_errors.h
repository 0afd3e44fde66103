// A few error values and checks shared by the encryption, recovery-key and
// agent code, so each message is written once.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace fm::errors {

// RecoveryKeyMissing: the store holds no recovery key.
inline CoreError no_recovery_key() {
    return {ErrorCode::RecoveryKeyMissing, "no recovery key stored"};
}

// DataKeyNotSaved: the keychain did not confirm that it holds the data key.
inline CoreError data_key_unconfirmed() {
    return {ErrorCode::DataKeyNotSaved, "data key not confirmed in the Keychain"};
}

// A rule's trash target: a present value passes unchanged; a missing one is
// described as "stored rule trash target" when `stored` says the rule itself
// names the trash, else stays missing.
inline std::optional<std::string> rule_trash_target(std::optional<std::string> value, bool stored) {
    if (!value && stored) return std::string("stored rule trash target");
    return value;
}

}  // namespace fm::errors

#include "base/error.h"

#include <algorithm>
#include <array>

namespace fm {
namespace {

struct CodeInfo {
    ErrorCode code;
    std::string_view name;
    std::string_view key;
};

#define FM_CODE(Name, snake)                   \
    CodeInfo {                                 \
        ErrorCode::Name, #Name, "error." snake \
    }
constexpr std::array<CodeInfo, kErrorCodeCount> kCodes{{
    FM_CODE(Internal, "internal"),
    FM_CODE(InvalidArgument, "invalid_argument"),
    FM_CODE(NotFound, "not_found"),
    FM_CODE(Cancelled, "cancelled"),
    FM_CODE(Io, "io"),
    FM_CODE(CredentialsUnavailable, "credentials_unavailable"),
    FM_CODE(AuthenticationFailed, "authentication_failed"),
    FM_CODE(NetworkUnreachable, "network_unreachable"),
    FM_CODE(TlsCertificateInvalid, "tls_certificate_invalid"),
    FM_CODE(ServerUnsupported, "server_unsupported"),
    FM_CODE(SendRecipientRejected, "send_recipient_rejected"),
    FM_CODE(SendMessageTooLarge, "send_message_too_large"),
    FM_CODE(SendAuthDisabled, "send_auth_disabled"),
    FM_CODE(SendRejected, "send_rejected"),
    FM_CODE(SendOutcomeUnknown, "send_outcome_unknown"),
    FM_CODE(SendUtf8Unsupported, "send_utf8_unsupported"),
    FM_CODE(SendGraphConsentRequired, "send_graph_consent_required"),
    FM_CODE(InvalidAddress, "invalid_address"),
    FM_CODE(NoRecipients, "no_recipients"),
    FM_CODE(IdentityMissing, "identity_missing"),
    FM_CODE(SendInProgress, "send_in_progress"),
    FM_CODE(LastIdentity, "last_identity"),
    FM_CODE(SendInterrupted, "send_interrupted"),
    FM_CODE(BodyMissing, "body_missing"),
    FM_CODE(AttachmentUnreadable, "attachment_unreadable"),
    FM_CODE(UnsubscribeUnavailable, "unsubscribe_unavailable"),
    FM_CODE(UnsubscribeRejected, "unsubscribe_rejected"),
    FM_CODE(UnsubscribeRedirectRefused, "unsubscribe_redirect_refused"),
    FM_CODE(UnsubscribeChanged, "unsubscribe_changed"),
    FM_CODE(RuleNoConditions, "rule_no_conditions"),
    FM_CODE(RuleNoActions, "rule_no_actions"),
    FM_CODE(RuleConditionInvalid, "rule_condition_invalid"),
    FM_CODE(RuleTargetMissing, "rule_target_missing"),
    FM_CODE(RuleTargetInvalid, "rule_target_invalid"),
    FM_CODE(RuleNotFound, "rule_not_found"),
    FM_CODE(RuleNameMissing, "rule_name_missing"),
    FM_CODE(RuleActionInvalid, "rule_action_invalid"),
    FM_CODE(RulesInactive, "rules_inactive"),
    FM_CODE(FolderNameInvalid, "folder_name_invalid"),
    FM_CODE(FolderExists, "folder_exists"),
    FM_CODE(FolderProtected, "folder_protected"),
    FM_CODE(FolderNoTrash, "folder_no_trash"),
    FM_CODE(FolderBusy, "folder_busy"),
    FM_CODE(FolderCreateFailed, "folder_create_failed"),
    FM_CODE(FolderRenameFailed, "folder_rename_failed"),
    FM_CODE(FolderDeleteFailed, "folder_delete_failed"),
    FM_CODE(AccountDisabled, "account_disabled"),
    FM_CODE(AccountExists, "account_exists"),
    FM_CODE(DataLocked, "data_locked"),
    FM_CODE(DataUnreadable, "data_unreadable"),
    FM_CODE(RecoveryKeyInvalid, "recovery_key_invalid"),
    FM_CODE(RecoveryKeyWrong, "recovery_key_wrong"),
    FM_CODE(RecoveryKeyMissing, "recovery_key_missing"),
    FM_CODE(DataKeyNotSaved, "data_key_not_saved"),
    FM_CODE(InvoicePeriodInvalid, "invoice_period_invalid"),
    FM_CODE(SaveFolderMissing, "save_folder_missing"),
    FM_CODE(SaveFolderNoAccess, "save_folder_no_access"),
    FM_CODE(SaveDiskFull, "save_disk_full"),
    FM_CODE(TemplateShortcutTaken, "template_shortcut_taken"),
    FM_CODE(TemplateInvalid, "template_invalid"),
    FM_CODE(TemplateTooLarge, "template_too_large"),
    FM_CODE(TemplateImportInvalid, "template_import_invalid"),
}};
#undef FM_CODE

constexpr std::array<ErrorCode, kErrorCodeCount> kCodeList = [] {
    std::array<ErrorCode, kErrorCodeCount> out{};
    for (std::size_t i = 0; i < kCodes.size(); ++i) out[i] = kCodes[i].code;
    return out;
}();

const CodeInfo* find(ErrorCode code) {
    auto it = std::lower_bound(kCodes.begin(), kCodes.end(), code,
                               [](const CodeInfo& c, ErrorCode v) { return c.code < v; });
    return it != kCodes.end() && it->code == code ? &*it : nullptr;
}

}  // namespace

std::span<const ErrorCode> all_error_codes() {
    return kCodeList;
}

std::string_view localization_key(ErrorCode code) {
    const CodeInfo* c = find(code);
    return c ? c->key : std::string_view{};
}

std::string_view error_code_name(ErrorCode code) {
    const CodeInfo* c = find(code);
    return c ? c->name : std::string_view{};
}

std::size_t ordinal(ErrorCode code) {
    const CodeInfo* c = find(code);
    return c ? static_cast<std::size_t>(c - kCodes.data()) : kErrorCodeCount;
}

std::optional<ErrorCode> error_code_at(std::size_t ordinal) {
    if (ordinal >= kCodes.size()) return std::nullopt;
    return kCodes[ordinal].code;
}

std::uint32_t error_code_from_number(std::uint32_t number) {
    return find(static_cast<ErrorCode>(number)) ? number : 0;
}

const ErrorParamValue* CoreError::param(std::string_view name) const {
    for (const auto& p : params_) {
        if (p.name == name) return &p.value;
    }
    return nullptr;
}

bool CoreError::is_transient() const {
    switch (code_) {
        case ErrorCode::NetworkUnreachable:
        case ErrorCode::SendOutcomeUnknown:
            return true;
        case ErrorCode::SendRecipientRejected:
        case ErrorCode::SendRejected: {
            const ErrorParamValue* p = param("permanent");
            const auto* v = p ? std::get_if<std::int64_t>(p) : nullptr;
            return v && *v == 0;
        }
        default:
            return false;
    }
}

}  // namespace fm

// The core's one error value. Every module of the core returns failures as a
// CoreError (numeric code, developer message, ordered named parameters); the
// API boundary turns it into the exported error with its localisation key.
//
// Values only: any thread may build, copy and read them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace fm {

// Numeric codes, grouped by hundreds. The numbers are stored and compared by
// the core and are never shown; 0 is "no code" where a stored code is optional.
enum class ErrorCode : std::uint32_t {
    Internal = 1,
    InvalidArgument = 2,
    NotFound = 3,
    Cancelled = 4,
    Io = 5,
    CredentialsUnavailable = 100,
    AuthenticationFailed = 101,
    NetworkUnreachable = 200,
    TlsCertificateInvalid = 201,
    ServerUnsupported = 202,
    SendRecipientRejected = 300,
    SendMessageTooLarge = 301,
    SendAuthDisabled = 302,
    SendRejected = 303,
    SendOutcomeUnknown = 304,
    SendUtf8Unsupported = 305,
    SendGraphConsentRequired = 306,
    InvalidAddress = 400,
    NoRecipients = 401,
    IdentityMissing = 402,
    SendInProgress = 403,
    LastIdentity = 404,
    SendInterrupted = 405,
    BodyMissing = 406,
    AttachmentUnreadable = 600,
    UnsubscribeUnavailable = 700,
    UnsubscribeRejected = 701,
    UnsubscribeRedirectRefused = 702,
    UnsubscribeChanged = 703,
    RuleNoConditions = 800,
    RuleNoActions = 801,
    RuleConditionInvalid = 802,
    RuleTargetMissing = 803,
    RuleTargetInvalid = 804,
    RuleNotFound = 805,
    RuleNameMissing = 806,
    RuleActionInvalid = 807,
    RulesInactive = 808,
    FolderNameInvalid = 900,
    FolderExists = 901,
    FolderProtected = 902,
    FolderNoTrash = 903,
    FolderBusy = 904,
    FolderCreateFailed = 905,
    FolderRenameFailed = 906,
    FolderDeleteFailed = 907,
    AccountDisabled = 908,
    AccountExists = 909,
    DataLocked = 1000,
    DataUnreadable = 1001,
    RecoveryKeyInvalid = 1002,
    RecoveryKeyWrong = 1003,
    RecoveryKeyMissing = 1004,
    DataKeyNotSaved = 1005,
    InvoicePeriodInvalid = 1100,
    SaveFolderMissing = 1101,
    SaveFolderNoAccess = 1102,
    SaveDiskFull = 1103,
    TemplateShortcutTaken = 1200,
    TemplateInvalid = 1201,
    TemplateTooLarge = 1202,
    TemplateImportInvalid = 1203,
};

inline constexpr std::size_t kErrorCodeCount = 62;

// All codes in declaration (and ascending numeric) order.
std::span<const ErrorCode> all_error_codes();

// "error." followed by the code's snake_case name; "" for a number that is no code.
std::string_view localization_key(ErrorCode code);
// The code's case name ("TlsCertificateInvalid"), its debug form.
std::string_view error_code_name(ErrorCode code);
// Position of the code in the table, from 0; kErrorCodeCount for no code.
std::size_t ordinal(ErrorCode code);
// The inverse of ordinal(); nullopt past the table.
std::optional<ErrorCode> error_code_at(std::size_t ordinal);
// The number when it is one of the 62 codes, else 0.
std::uint32_t error_code_from_number(std::uint32_t number);

struct TimePoint {
    std::int64_t seconds = 0;  // since 1970
    friend bool operator==(const TimePoint&, const TimePoint&) = default;
};

// Text, signed integer, point in time, or an unsigned (byte) count.
using ErrorParamValue = std::variant<std::string, std::int64_t, TimePoint, std::uint64_t>;

struct ErrorParam {
    std::string name;
    ErrorParamValue value;
    friend bool operator==(const ErrorParam&, const ErrorParam&) = default;
};

class CoreError {
  public:
    CoreError() = default;
    CoreError(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

    static CoreError internal(std::string message) {
        return {ErrorCode::Internal, std::move(message)};
    }
    static CoreError cancelled(std::string message) {
        return {ErrorCode::Cancelled, std::move(message)};
    }
    static CoreError io(std::string_view what) {
        return {ErrorCode::Io, "io: " + std::string(what)};
    }
    // Code 2 with the message also attached as the parameter "reason".
    static CoreError invalid_argument(std::string message) {
        return CoreError(ErrorCode::InvalidArgument, std::move(message)).with_reason();
    }

    // Appends one parameter; parameters keep the order they were added in.
    CoreError&& with_param(std::string name, ErrorParamValue value) && {
        params_.push_back({std::move(name), std::move(value)});
        return std::move(*this);
    }
    CoreError& with_param(std::string name, ErrorParamValue value) & {
        params_.push_back({std::move(name), std::move(value)});
        return *this;
    }
    // Attaches the message as the parameter "reason".
    CoreError&& with_reason() && {
        params_.push_back({"reason", message_});
        return std::move(*this);
    }

    ErrorCode code() const { return code_; }
    std::uint32_t number() const { return static_cast<std::uint32_t>(code_); }
    const std::string& message() const { return message_; }
    const std::vector<ErrorParam>& params() const { return params_; }

    // The value of the first parameter whose name equals `name` exactly.
    const ErrorParamValue* param(std::string_view name) const;

    // Whether a failed send may be tried again later.
    bool is_transient() const;

    friend bool operator==(const CoreError&, const CoreError&) = default;

  private:
    ErrorCode code_ = ErrorCode::Internal;
    std::string message_;
    std::vector<ErrorParam> params_;
};

template <typename T>
using Expected = std::expected<T, CoreError>;

inline std::unexpected<CoreError> fail(ErrorCode code, std::string message) {
    return std::unexpected(CoreError(code, std::move(message)));
}
inline std::unexpected<CoreError> fail(CoreError error) {
    return std::unexpected(std::move(error));
}

}  // namespace fm

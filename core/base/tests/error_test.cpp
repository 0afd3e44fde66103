#include "base/error.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/case_names.h"

namespace fm {
namespace {

using fm::testing::snake_case;

TEST(ErrorCode, EveryCodeHasItsKeyOrdinalAndNumber) {
    auto codes = all_error_codes();
    ASSERT_EQ(codes.size(), 62u);
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        ErrorCode c = codes[i];
        auto number = static_cast<std::uint32_t>(c);
        EXPECT_GT(number, previous) << "table must ascend";
        previous = number;
        EXPECT_EQ(ordinal(c), i);
        EXPECT_EQ(error_code_at(i), c);
        EXPECT_EQ(error_code_from_number(number), number);
        EXPECT_EQ(localization_key(c), "error." + snake_case(error_code_name(c)))
            << error_code_name(c);
    }
    EXPECT_EQ(error_code_at(62), std::nullopt);
}

// The published table: every value with its name, in ascending order. The
// name is also the code's text wherever a code is formatted.
TEST(ErrorCode, ValuesAndNamesAreThePublishedTable) {
    struct Row {
        std::uint32_t value;
        std::string_view name;
    };
    constexpr Row rows[] = {
        {1, "Internal"},
        {2, "InvalidArgument"},
        {3, "NotFound"},
        {4, "Cancelled"},
        {5, "Io"},
        {100, "CredentialsUnavailable"},
        {101, "AuthenticationFailed"},
        {200, "NetworkUnreachable"},
        {201, "TlsCertificateInvalid"},
        {202, "ServerUnsupported"},
        {300, "SendRecipientRejected"},
        {301, "SendMessageTooLarge"},
        {302, "SendAuthDisabled"},
        {303, "SendRejected"},
        {304, "SendOutcomeUnknown"},
        {305, "SendUtf8Unsupported"},
        {306, "SendGraphConsentRequired"},
        {400, "InvalidAddress"},
        {401, "NoRecipients"},
        {402, "IdentityMissing"},
        {403, "SendInProgress"},
        {404, "LastIdentity"},
        {405, "SendInterrupted"},
        {406, "BodyMissing"},
        {600, "AttachmentUnreadable"},
        {700, "UnsubscribeUnavailable"},
        {701, "UnsubscribeRejected"},
        {702, "UnsubscribeRedirectRefused"},
        {703, "UnsubscribeChanged"},
        {800, "RuleNoConditions"},
        {801, "RuleNoActions"},
        {802, "RuleConditionInvalid"},
        {803, "RuleTargetMissing"},
        {804, "RuleTargetInvalid"},
        {805, "RuleNotFound"},
        {806, "RuleNameMissing"},
        {807, "RuleActionInvalid"},
        {808, "RulesInactive"},
        {900, "FolderNameInvalid"},
        {901, "FolderExists"},
        {902, "FolderProtected"},
        {903, "FolderNoTrash"},
        {904, "FolderBusy"},
        {905, "FolderCreateFailed"},
        {906, "FolderRenameFailed"},
        {907, "FolderDeleteFailed"},
        {908, "AccountDisabled"},
        {909, "AccountExists"},
        {1000, "DataLocked"},
        {1001, "DataUnreadable"},
        {1002, "RecoveryKeyInvalid"},
        {1003, "RecoveryKeyWrong"},
        {1004, "RecoveryKeyMissing"},
        {1005, "DataKeyNotSaved"},
        {1100, "InvoicePeriodInvalid"},
        {1101, "SaveFolderMissing"},
        {1102, "SaveFolderNoAccess"},
        {1103, "SaveDiskFull"},
        {1200, "TemplateShortcutTaken"},
        {1201, "TemplateInvalid"},
        {1202, "TemplateTooLarge"},
        {1203, "TemplateImportInvalid"}};
    auto codes = all_error_codes();
    ASSERT_EQ(codes.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(static_cast<std::uint32_t>(codes[i]), rows[i].value) << rows[i].name;
        EXPECT_EQ(error_code_name(codes[i]), rows[i].name) << rows[i].value;
    }
}

TEST(ErrorCode, NumbersOutsideTheTableAreNoCode) {
    for (std::uint32_t n : {0u, 6u, 99u, 102u, 203u, 307u, 407u, 500u, 599u, 601u, 704u, 809u, 910u,
                            1006u, 1104u, 1204u}) {
        EXPECT_EQ(error_code_from_number(n), 0u) << n;
    }
    EXPECT_EQ(error_code_from_number(600), 600u);
    EXPECT_EQ(error_code_from_number(1203), 1203u);
}

TEST(ErrorCode, KeysOfSelectedCodes) {
    EXPECT_EQ(localization_key(ErrorCode::SendUtf8Unsupported), "error.send_utf8_unsupported");
    EXPECT_EQ(localization_key(ErrorCode::Io), "error.io");
    EXPECT_EQ(localization_key(ErrorCode::RulesInactive), "error.rules_inactive");
    EXPECT_EQ(localization_key(ErrorCode::TlsCertificateInvalid), "error.tls_certificate_invalid");
    EXPECT_EQ(localization_key(ErrorCode::SendGraphConsentRequired),
              "error.send_graph_consent_required");
}

TEST(CoreError, ParamFindsFirstExactName) {
    CoreError e = CoreError(ErrorCode::SendRejected, "refused")
                      .with_param("code", std::int64_t{550})
                      .with_param("code", std::int64_t{421});
    ASSERT_NE(e.param("code"), nullptr);
    EXPECT_EQ(std::get<std::int64_t>(*e.param("code")), 550);
    EXPECT_EQ(e.param("CODE"), nullptr);
    EXPECT_EQ(e.param("cod"), nullptr);
}

TEST(CoreError, Transience) {
    struct Row {
        CoreError error;
        bool transient;
    };
    const Row rows[] = {
        {CoreError(ErrorCode::SendRejected, "").with_param("permanent", std::int64_t{1}), false},
        {CoreError(ErrorCode::SendRejected, "").with_param("permanent", std::int64_t{0}), true},
        {CoreError(ErrorCode::SendRecipientRejected, "").with_param("permanent", std::int64_t{0}),
         true},
        {CoreError(ErrorCode::SendRejected, "").with_param("permanent", std::string("0")), false},
        {CoreError(ErrorCode::SendRejected, ""), false},
        {CoreError(ErrorCode::NetworkUnreachable, "").with_param("permanent", std::int64_t{1}),
         true},
        {CoreError(ErrorCode::SendOutcomeUnknown, ""), true},
        {CoreError(ErrorCode::Internal, ""), false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.error.is_transient(), r.transient) << error_code_name(r.error.code());
    }
}

TEST(CoreError, InvalidArgumentCarriesReason) {
    CoreError e = CoreError::invalid_argument("bad kind");
    EXPECT_EQ(e.code(), ErrorCode::InvalidArgument);
    ASSERT_NE(e.param("reason"), nullptr);
    EXPECT_EQ(std::get<std::string>(*e.param("reason")), "bad kind");
}

}  // namespace
}  // namespace fm

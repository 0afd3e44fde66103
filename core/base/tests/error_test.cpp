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

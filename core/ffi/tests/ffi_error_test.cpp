#include "ffi/ffi_error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ffi/call.h"
#include "ffi/host_records.h"

#include "support/case_names.h"

namespace fm::ffi {
namespace {

using fm::testing::snake_case;

// Every code reaches the API with its key and its position, and comes back
// unchanged from an FfiError.
TEST(FfiError, EveryCodeConvertsWithItsKeyAndBack) {
    const auto codes = all_error_codes();
    ASSERT_EQ(codes.size(), 62u);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const ErrorCode code = codes[i];
        const std::string name(error_code_name(code));
        const CoreError core =
            CoreError(code, "message of " + name).with_param("n", std::int64_t{1});
        const FfiError ffi = to_ffi_error(core);
        EXPECT_EQ(ffi.code, code) << name;
        EXPECT_EQ(ffi.key, "error." + snake_case(name)) << name;
        EXPECT_EQ(ffi.key, error_key(code)) << name;
        EXPECT_EQ(ffi.detail, "message of " + name);
        EXPECT_EQ(error_code_position(code), i) << name;
        EXPECT_EQ(error_code_from_position(i).value(), code) << name;
        EXPECT_EQ(to_core_error(ffi), core) << name;
    }
    EXPECT_EQ(error_key(ErrorCode::Io), "error.io");
    EXPECT_EQ(error_key(ErrorCode::SendGraphConsentRequired), "error.send_graph_consent_required");
    EXPECT_EQ(error_code_position(ErrorCode::TemplateImportInvalid), 61u);
}

TEST(FfiError, ParametersKeepOrderNamesAndKinds) {
    const CoreError core = CoreError(ErrorCode::SendRejected, "550 no")
                               .with_param("code", std::int64_t{550})
                               .with_param("stage", std::string("rcpt"))
                               .with_param("retry_after", TimePoint{1700000000})
                               .with_param("size", std::uint64_t{1} << 40)
                               .with_param("code", std::int64_t{-1});
    const FfiError ffi = to_ffi_error(core);
    const std::vector<ErrorParam> expected{
        {"code", {ErrorParamValue::Int{550}}},
        {"stage", {ErrorParamValue::Text{"rcpt"}}},
        {"retry_after", {ErrorParamValue::Time{1700000000}}},
        {"size", {ErrorParamValue::Count{std::uint64_t{1} << 40}}},
        {"code", {ErrorParamValue::Int{-1}}},
    };
    EXPECT_EQ(ffi.params, expected);
    EXPECT_EQ(to_core_error(ffi), core);

    EXPECT_TRUE(to_ffi_error(CoreError::internal("task panicked")).params.empty());
}

TEST(FfiError, AHostErrorWithAForeignCodeReadsAsInternal) {
    FfiError broken{static_cast<ErrorCode>(500), "error.whatever", {}, "odd"};
    const CoreError core = to_core_error(broken);
    EXPECT_EQ(core.code(), ErrorCode::Internal);
    EXPECT_EQ(core.message(), "odd");
}

TEST(FfiError, ArgumentFailureTexts) {
    struct Row {
        std::int64_t case_number;
        bool ok;
    };
    const Row rows[] = {{0, false}, {1, true}, {4, true}, {5, false}, {-1, false}};
    for (const auto& row : rows) {
        auto state = enum_from_case<FfiEncryptionState>("FfiEncryptionState", row.case_number,
                                                        kFfiEncryptionStateCount);
        EXPECT_EQ(state.has_value(), row.ok) << row.case_number;
        if (!row.ok) {
            EXPECT_EQ(state.error().code(), ErrorCode::InvalidArgument);
            EXPECT_EQ(state.error().message(),
                      "Invalid FfiEncryptionState enum value: " + std::to_string(row.case_number));
        }
    }
    EXPECT_EQ(enum_from_case<FfiEncryptionState>("FfiEncryptionState", 4, 4).value(),
              FfiEncryptionState::Missing);

    const FfiError e = argument_error("interval", invalid_enum_value("FfiFetchInterval", 9));
    EXPECT_EQ(e.code, ErrorCode::InvalidArgument);
    EXPECT_EQ(e.detail,
              "Failed to convert arg 'interval':\nInvalid FfiFetchInterval enum value: 9");
    ASSERT_EQ(e.params.size(), 1u);
    EXPECT_EQ(e.params[0].name, "reason");

    auto past = error_code_from_position(62);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "Invalid ErrorCode enum value: 63");
}

// The boundary of a synchronous entry: an exception becomes internal with its
// text; one that carries no text becomes "Unknown panic!".
TEST(CallFrame, ExceptionsOfASynchronousBodyBecomeInternalWithTheirText) {
    auto thrown =
        call_sync<int>([]() -> Expected<int> { throw std::runtime_error("index out of range"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().code, ErrorCode::Internal);
    EXPECT_EQ(thrown.error().detail, "index out of range");

    auto unknown = call_sync<int>([]() -> Expected<int> { throw 17; });
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().detail, "Unknown panic!");

    auto failed =
        call_sync<void>([]() -> Expected<void> { return fail(ErrorCode::NotFound, "draft 3"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().key, "error.not_found");
    EXPECT_EQ(failed.error().detail, "draft 3");

    EXPECT_EQ(call_sync<int>([] { return Expected<int>(3); }).value(), 3);
}

}  // namespace
}  // namespace fm::ffi

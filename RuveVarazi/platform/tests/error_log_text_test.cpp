#include "platform/ErrorLogText.h"

#include <gtest/gtest.h>

#include "support/ui/qt_printers.h"

#include <glib.h>

namespace fm::ui {
namespace {

ffi::FfiError coreError(ErrorCode code, std::string detail, std::vector<ffi::ErrorParam> params = {}) {
    ffi::FfiError e;
    e.code = code;
    e.key = ffi::error_key(code);
    e.detail = std::move(detail);
    e.params = std::move(params);
    return e;
}

TEST(ErrorLogText, CoreErrorsArePublicByCodeAndPrivateInFull) {
    const auto a = errorLogParts(coreError(ErrorCode::NotFound, "no message 7"));
    const auto b = errorLogParts(coreError(ErrorCode::NotFound, "no folder Archive"));
    const auto c = errorLogParts(coreError(ErrorCode::AuthenticationFailed, "no message 7"));
    EXPECT_EQ(a.publicPart, "core.not_found");
    EXPECT_EQ(c.publicPart, "core.authentication_failed");
    EXPECT_EQ(a.publicPart, b.publicPart);
    EXPECT_NE(a.privatePart, b.privatePart);
    EXPECT_NE(a.publicPart, c.publicPart);

    const auto full = errorLogParts(coreError(
        ErrorCode::SendRecipientRejected, "550 user unknown",
        {{"recipient", {ffi::ErrorParamValue::Text{"ann@example.org"}}}, {"count", {ffi::ErrorParamValue::Int{3}}},
         {"size", {ffi::ErrorParamValue::Count{1024}}}, {"when", {ffi::ErrorParamValue::Time{1700000000}}}}));
    EXPECT_EQ(full.publicPart, "core.send_recipient_rejected");
    for (const char* part : {"send_recipient_rejected", "error.send_recipient_rejected", "recipient: text \"ann@example.org\"",
                             "count: int 3", "size: bytes 1024", "when: time 1700000000", "550 user unknown"}) {
        EXPECT_NE(full.privatePart.find(part), std::string::npos) << part << " in " << full.privatePart;
    }
    // The public part never carries the detail or a parameter.
    EXPECT_EQ(full.publicPart.find("ann"), std::string::npos);
}

TEST(ErrorLogText, PlatformErrorsAsDomainHashSignedCode) {
    struct Case {
        PlatformError error;
        std::string publicPart;
    };
    const Case cases[] = {
        {{"QFileDevice", 5, "Permission denied"}, "QFileDevice#5"},
        {{"NSURLErrorDomain", -1009, "offline"}, "NSURLErrorDomain#-1009"},
        {{"x", 0, ""}, "x#0"},
        {{"big", 1234567, "d"}, "big#1234567"},
        {{"min", std::numeric_limits<std::int64_t>::min(), "d"}, "min#-9223372036854775808"},
    };
    for (const auto& c : cases) {
        const auto parts = errorLogParts(c.error);
        EXPECT_EQ(parts.publicPart, c.publicPart);
        EXPECT_NE(parts.privatePart.find(c.error.description), std::string::npos);
    }
    const auto sys = errorLogParts(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(sys.publicPart, "generic#13");
    EXPECT_NE(sys.privatePart.find("ermission denied"), std::string::npos);

    GError* g = g_error_new_literal(g_quark_from_static_string("fm-test-error-quark"), -7, "went wrong");
    const auto gp = errorLogParts(g);
    g_error_free(g);
    EXPECT_EQ(gp.publicPart, "fm-test-error-quark#-7");
    EXPECT_NE(gp.privatePart.find("went wrong"), std::string::npos);
    EXPECT_EQ(errorLogParts(static_cast<const GError*>(nullptr)).publicPart, "g-error#0");
}

TEST(ErrorLogText, AnUnknownCoreCodeStillGetsADistinctName) {
    const auto parts = errorLogParts(coreError(static_cast<ErrorCode>(9999), "x"));
    EXPECT_EQ(parts.publicPart, "core.code_9999");
}

}  // namespace
}  // namespace fm::ui

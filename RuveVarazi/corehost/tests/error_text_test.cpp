// Error texts for the user, under a QCoreApplication without display.
#include <gtest/gtest.h>

#include <QLocale>
#include <QMap>

#include <limits>

#include "corehost/ErrorText.h"
#include "platform/Localized.h"
#include "support/ui/qt_printers.h"

namespace fm::ui {
namespace {

using ffi::ErrorParam;
using ffi::ErrorParamValue;
using ffi::FfiError;

ErrorParam text(std::string name, std::string value) { return {std::move(name), {ErrorParamValue::Text{std::move(value)}}}; }
ErrorParam integer(std::string name, std::int64_t value) { return {std::move(name), {ErrorParamValue::Int{value}}}; }
ErrorParam bytes(std::string name, std::uint64_t value) { return {std::move(name), {ErrorParamValue::Count{value}}}; }
ErrorParam time(std::string name, std::int64_t value) { return {std::move(name), {ErrorParamValue::Time{value}}}; }

FfiError withKey(std::string key, std::vector<ErrorParam> params = {}) {
    return FfiError{ErrorCode::Internal, std::move(key), std::move(params), "developer detail"};
}

class ErrorTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Localized::setLanguages({"en-US"});
    }

    // A string table of our own; missing keys answer themselves, as the app's
    // tables do.
    TextLookup table(QMap<QString, QString> texts) {
        texts.insert("error.internal", "Internal.");
        return [texts](const char* key) { return texts.value(QString::fromUtf8(key), QString::fromUtf8(key)); };
    }
};

TEST_F(ErrorTextTest, FillsPlaceholdersByKindOrFallsBack) {
    const QMap<QString, QString> texts{
        {"error.count", "{count} messages"},
        {"error.count.plain", "Some messages"},
        {"error.two", "{a} then {b}"},
        {"error.brace", "Use {curly} braces"},
        {"error.brace.plain", "Plain form"},
        {"error.noplain", "Needs {missing}"},
        {"error.size", "File of {size}"},
        {"error.plain_only.plain", "Only plain"},
        {"error.case", "{Name} and {name}"},
    };
    const auto lookup = table(texts);
    struct Case {
        const char* what;
        FfiError error;
        QString want;
    };
    const Case cases[] = {
        {"grouped integer", withKey("error.count", {integer("count", 1234)}), "1,234 messages"},
        {"parameter not mentioned is ignored", withKey("error.count", {integer("count", 2), text("other", "x")}),
         "2 messages"},
        {"unfilled placeholder uses the plain form", withKey("error.count"), "Some messages"},
        {"parameters replace in order, each on the text so far",
         withKey("error.two", {text("a", "{b}"), text("b", "B")}), "B then B"},
        {"a value with a brace left switches to plain", withKey("error.count", {text("count", "{x}")}),
         "Some messages"},
        {"a brace in the sentence itself switches to plain", withKey("error.brace"), "Plain form"},
        {"no plain form gives the internal text", withKey("error.noplain"), "Internal."},
        {"unknown key gives the internal text, parameters unused", withKey("error.nowhere", {integer("count", 1)}),
         "Internal."},
        {"a key with only a plain form has no text", withKey("error.plain_only"), "Internal."},
        {"placeholders are case-sensitive", withKey("error.case", {text("Name", "A"), text("name", "b")}), "A and b"},
        {"bytes in file style", withKey("error.size", {bytes("size", 1500000)}), "File of 1.5 MB"},
        {"bytes above the signed maximum show that maximum",
         withKey("error.size", {bytes("size", std::numeric_limits<std::uint64_t>::max())}),
         "File of " + Localized::byteCount(std::numeric_limits<qint64>::max())},
    };
    for (const auto& c : cases) EXPECT_EQ(userMessage(c.error, lookup), c.want) << c.what;
}

TEST_F(ErrorTextTest, TimesShowDateAndTimeAndNeverFail) {
    const auto lookup = table({{"error.when", "Retry at {when}"}});
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1767225600).toLocalTime();  // 2026-01-01T00:00Z
    EXPECT_EQ(userMessage(withKey("error.when", {time("when", 1767225600)}), lookup),
              "Retry at " + Localized::abbreviatedDate(at.date()) + ", " + Localized::shortTime(at.time()));
    for (const std::int64_t extreme : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        const QString shown = userMessage(withKey("error.when", {time("when", extreme)}), lookup);
        EXPECT_TRUE(shown.startsWith("Retry at ")) << shown.toStdString();
        EXPECT_FALSE(shown.contains('{')) << shown.toStdString();
        EXPECT_GT(shown.size(), QString("Retry at ").size());
    }
}

TEST_F(ErrorTextTest, ShippedTablesAndOtherErrors) {
    // A core key with text and no parameters shows the text unchanged.
    const QString unreachable = localized("error.network_unreachable");
    ASSERT_NE(unreachable, "error.network_unreachable");
    EXPECT_EQ(userMessage(errorForCode(ErrorCode::NetworkUnreachable)), unreachable);
    // Every code of the core has a text.
    for (const ErrorCode code : all_error_codes()) {
        const std::string key = ffi::error_key(code);
        EXPECT_NE(localized(key.c_str()), QString::fromStdString(key)) << key;
    }
    EXPECT_EQ(userMessage(withKey("error.unknown_to_us")), localized("error.internal"));
    EXPECT_EQ(userMessage(AppError(DraftChangedError{})), localized("compose.error.draft_changed"));
    EXPECT_EQ(userMessage(AppError(PlatformError{"posix", 2, "No such file"})), localized("error.internal"));
    EXPECT_EQ(userMessage(AppError(errorForCode(ErrorCode::AuthenticationFailed))),
              localized("error.authentication_failed"));
}

TEST_F(ErrorTextTest, ArgumentAnswersTheFirstMatch) {
    const FfiError e = withKey("error.x", {text("reason", "first"), integer("count", 3), text("reason", "second")});
    ASSERT_TRUE(argument(e, "reason"));
    EXPECT_EQ(*argument(e, "reason"), (ErrorParamValue{ErrorParamValue::Text{"first"}}));
    EXPECT_EQ(*argument(e, "count"), (ErrorParamValue{ErrorParamValue::Int{3}}));
    EXPECT_FALSE(argument(e, "Reason"));
    EXPECT_FALSE(argument(withKey("error.x"), "reason"));
}

TEST_F(ErrorTextTest, BareCodeErrorCarriesOnlyItsKey) {
    const FfiError e = errorForCode(ErrorCode::SendGraphConsentRequired);
    EXPECT_EQ(e.code, ErrorCode::SendGraphConsentRequired);
    EXPECT_EQ(e.key, "error.send_graph_consent_required");
    EXPECT_TRUE(e.params.empty());
    EXPECT_EQ(e.detail, "");
}

}  // namespace
}  // namespace fm::ui

#include "platform/Localized.h"

#include <gtest/gtest.h>

#include "support/ui/qt_printers.h"

#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <set>

namespace fm::ui {
namespace {

class LocalizedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Localized::setLanguages({"en-US"});
    }
};

TEST_F(LocalizedTest, MissingKeysAnswerTheKeyAndKnownKeysTheirText) {
    EXPECT_EQ(localized("app.name"), "Feldmirran");
    EXPECT_EQ(localized("no.such.key"), "no.such.key");
    EXPECT_EQ(localized(""), "");
    // A language without a table falls back to English.
    Localized::setLanguages({"xx-YY", "de"});
    EXPECT_EQ(localized("app.name"), "Feldmirran");
    EXPECT_EQ(localizedFormat("keychain.item.label %@", {"ann@example.org"}), "Feldmirran: ann@example.org");
}

TEST_F(LocalizedTest, FillTable) {
    struct Case {
        const char* pattern;
        QVariantList args;
        const char* out;
    };
    const Case cases[] = {
        {"toast.moved %lld", {12345}, "toast.moved 12,345"},
        {"%@ and %@", {"a", "b"}, "a and b"},
        {"%2$@ before %1$@", {"a", "b"}, "b before a"},
        {"%d%%", {50}, "50%"},
        {"%.1f s", {2.24}, "2.2 s"},
        {"%.2f", {"x"}, "x"},
        // Too few arguments: the specifier stays as written.
        {"%@ / %@", {"one"}, "one / %@"},
        {"%3$@", {"a"}, "%3$@"},
        // A value containing a specifier is never expanded a second time.
        {"%@ %@", {"%@", "x"}, "%@ x"},
        {"%1$@%1$@", {"%1$@"}, "%1$@%1$@"},
        // Not specifiers we fill.
        {"100% sure", {}, "100% sure"},
        {"%", {}, "%"},
        {"%0$@", {"a"}, "%0$@"},
        {"%k", {"a"}, "%k"},
    };
    for (const auto& c : cases) EXPECT_EQ(Localized::fill(c.pattern, c.args), QString::fromUtf8(c.out)) << c.pattern;
}

TEST_F(LocalizedTest, SpecifiersOfAPattern) {
    using S = Localized::Specifier;
    EXPECT_EQ(Localized::specifiers("sync.progress %lld %lld"), (std::vector<S>{{0, 'd'}, {1, 'd'}}));
    EXPECT_EQ(Localized::specifiers("%2$@ %1$lld"), (std::vector<S>{{0, 'd'}, {1, '@'}}));
    EXPECT_EQ(Localized::specifiers("100%% %.*f"), (std::vector<S>{}));
}

TEST_F(LocalizedTest, Formatters) {
    EXPECT_EQ(Localized::groupedNumber(1234567), "1,234,567");
    EXPECT_EQ(Localized::abbreviatedDate(QDate(2026, 3, 5)), "Mar 5, 2026");
    EXPECT_EQ(Localized::shortTime(QTime(14, 5)), "2:05 PM");
    const QDateTime now(QDate(2026, 3, 5), QTime(12, 0));
    EXPECT_EQ(Localized::relativeDate(now.addDays(-1), now), "yesterday");
    EXPECT_EQ(Localized::relativeDate(now.addDays(1), now), "tomorrow");
    EXPECT_EQ(Localized::relativeDate(now.addSecs(-3 * 3600), now), "3 hours ago");
    EXPECT_EQ(Localized::relativeDate(now.addDays(3), now), "in 3 days");
    EXPECT_EQ(Localized::list({"a", "b", "c"}), "a, b, and c");
    EXPECT_EQ(Localized::list({"a", "b"}), "a and b");
    EXPECT_EQ(Localized::list({}), "");
    EXPECT_EQ(Localized::byteCount(1500000), "1.5 MB");
    EXPECT_EQ(Localized::byteCount(999), "999 bytes");
}

// Every key the app's sources ask for exists in en.json, and its English
// text has the key's specifiers.
TEST(StringsTable, EverySourceKeyIsInEnglishWithTheSamePlaceholders) {
    const QVariantMap english = Localized::englishTable();
    ASSERT_FALSE(english.isEmpty());
    const QRegularExpression call(R"re(\blocalized(?:Format)?\(\s*"((?:[^"\\]|\\.)*)")re");
    std::set<QString> seen;
    QDirIterator it(QStringLiteral(FM_SOURCE_DIR "/RuveVarazi"), {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains("/tests/") || path.contains("/review/")) continue;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(f.readAll());
        for (auto m = call.globalMatch(text); m.hasNext();) seen.insert(m.next().captured(1));
    }
    for (const QString& key : seen) {
        ASSERT_TRUE(english.contains(key)) << "missing in en.json: " << key.toStdString();
        EXPECT_EQ(Localized::specifiers(key), Localized::specifiers(english.value(key).toString()))
            << key.toStdString();
    }
    for (auto e = english.begin(); e != english.end(); ++e) {
        EXPECT_EQ(Localized::specifiers(e.key()), Localized::specifiers(e.value().toString())) << e.key().toStdString();
        EXPECT_FALSE(e.value().toString().contains("Mac")) << e.key().toStdString();
    }
}

}  // namespace
}  // namespace fm::ui

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include "support/ui/qt_printers.h"

#include <QDir>
#include <QSignalSpy>

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "support/temp_dir.h"
#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

class UserDefaultsTest : public fm::testing::TempDirTest {
  protected:
    QString file() const { return QString::fromStdString((dir_ / "defaults.json").string()); }
    std::unique_ptr<UserDefaults> open() const { return std::make_unique<UserDefaults>(file()); }
    std::vector<std::string> brokenFiles() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
            const auto name = e.path().filename().string();
            if (name.starts_with("defaults.json.broken-")) out.push_back(name);
        }
        return out;
    }
};

TEST_F(UserDefaultsTest, ValuesKeepTheirTypeAcrossAReopen) {
    QVariantMap nested{{"list", QVariantList{1, 2.5, "x", QByteArray("\0\xff", 2)}}, {"flag", false}};
    {
        auto d = open();
        EXPECT_TRUE(d->set("b", true));
        EXPECT_TRUE(d->set("i", std::numeric_limits<qint64>::max()));
        EXPECT_TRUE(d->set("neg", std::numeric_limits<qint64>::min()));
        EXPECT_TRUE(d->set("whole double", 3.0));
        EXPECT_TRUE(d->set("s", QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e")));
        EXPECT_TRUE(d->set("data", QByteArray("\0\x01\xfe", 3)));
        EXPECT_TRUE(d->set("empty string", QString()));
        EXPECT_TRUE(d->set("dict", nested));
        EXPECT_TRUE(d->set("strings", QStringList{"a", "b"}));
    }
    auto d = open();
    EXPECT_EQ(d->boolValue("b"), true);
    EXPECT_EQ(d->integer("i"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(d->integer("neg"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(d->doubleValue("whole double"), 3.0);
    EXPECT_EQ(d->integer("whole double"), std::nullopt);
    EXPECT_EQ(d->string("s"), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e"));
    EXPECT_EQ(d->data("data"), QByteArray("\0\x01\xfe", 3));
    EXPECT_EQ(d->string("data"), std::nullopt);
    EXPECT_EQ(d->string("empty string"), QString(""));
    QVariantMap expected = nested;
    expected["list"] = QVariantList{qlonglong{1}, 2.5, QString("x"), QByteArray("\0\xff", 2)};
    EXPECT_EQ(d->dictionary("dict"), expected);
    EXPECT_EQ(d->array("strings"), (QVariantList{"a", "b"}));
    // A typed read of another type answers none; a missing key too.
    EXPECT_EQ(d->boolValue("i"), std::nullopt);
    EXPECT_EQ(d->integer("b"), std::nullopt);
    EXPECT_EQ(d->boolValue("missing"), std::nullopt);
    EXPECT_FALSE(storedBool("i", false, *d));
    EXPECT_TRUE(storedBool("i", true, *d));
    EXPECT_TRUE(storedBool("b", false, *d));

    struct stat st{};
    ASSERT_EQ(::stat(file().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(UserDefaultsTest, WritesAreCoalescedToTheNextEventLoopTurn) {
    auto d = open();
    QSignalSpy changed(d.get(), &UserDefaults::changed);
    for (int i = 0; i < 100; ++i) d->set("counter", i);
    d->set("counter", 99);  // no change, no signal
    EXPECT_EQ(changed.count(), 100);
    EXPECT_FALSE(QFile::exists(file()));
    QCoreApplication::processEvents();
    ASSERT_TRUE(QFile::exists(file()));
    EXPECT_EQ(open()->integer("counter"), 99);
    d->remove("counter");
    d->remove("counter");
    EXPECT_EQ(changed.count(), 101);
    d->flush();
    EXPECT_FALSE(open()->contains("counter"));
}

TEST_F(UserDefaultsTest, RefusedValuesStoreNothing) {
    auto d = open();
    const QString longKey(1024 * 1024, 'k');
    EXPECT_FALSE(d->set(longKey, 1));
    EXPECT_FALSE(d->set("", 1));
    EXPECT_FALSE(d->set("nan", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(d->set("inf", std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(d->set("huge", std::numeric_limits<quint64>::max()));
    EXPECT_FALSE(d->set("date", QDate(2020, 1, 1)));
    EXPECT_FALSE(d->set("invalid", QVariant()));
    EXPECT_FALSE(d->set("nested date", QVariantList{1, QDate(2020, 1, 1)}));
    QVariant deep = 1;
    for (int i = 0; i < UserDefaults::kMaxDepth + 2; ++i) deep = QVariantList{deep};
    EXPECT_FALSE(d->set("deep", deep));
    EXPECT_TRUE(d->keys().isEmpty());
}

TEST_F(UserDefaultsTest, BrokenFilesAreSetAsideAndTheStoreStartsEmpty) {
    const std::string seventeenMiB(17 * 1024 * 1024, ' ');
    const std::string hugeKey = "{\"" + std::string(1024 * 1024, 'k') + "\": {\"int\": 1}}";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"17 MiB", "{" + seventeenMiB + "}"},
        {"invalid UTF-8", "{\"k\": {\"string\": \"\xff\xfe\"}}"},
        {"top-level array", "[{\"int\": 1}]"},
        {"not JSON", "{\"k\": "},
        {"1 MiB key", hugeKey},
        {"untagged value", "{\"k\": 5}"},
        {"unknown tag", "{\"k\": {\"date\": 5}}"},
        {"two tags", "{\"k\": {\"int\": 5, \"bool\": true}}"},
        {"fractional int", "{\"k\": {\"int\": 1.5}}"},
        {"bad base64", "{\"k\": {\"data\": \"***\"}}"},
        {"wrong inner type", "{\"k\": {\"bool\": \"yes\"}}"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        for (const auto& b : brokenFiles()) std::filesystem::remove(dir_ / b);
        dir_.write("defaults.json", c.bytes);
        auto d = open();
        EXPECT_TRUE(d->keys().isEmpty()) << c.name;
        EXPECT_EQ(brokenFiles().size(), 1u) << c.name;
        EXPECT_FALSE(QFile::exists(file())) << c.name;
        EXPECT_FALSE(d->setAsidePath().isEmpty()) << c.name;
        // The store works on: a new value writes a fresh file.
        d->set("after", true);
        d->flush();
        EXPECT_EQ(open()->boolValue("after"), true) << c.name;
        std::filesystem::remove(dir_ / "defaults.json");
    }
}

TEST_F(UserDefaultsTest, MemoryOnlyStoresShareTheInterfaceAndWriteNothing) {
    auto d = UserDefaults::memoryOnly();
    EXPECT_TRUE(d->isMemoryOnly());
    EXPECT_TRUE(d->set("k", 1));
    EXPECT_EQ(d->integer("k"), 1);
    EXPECT_TRUE(d->flush());
    QCoreApplication::processEvents();
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(UserDefaultsTest, ValuesSetFromOtherThreadsAreWrittenByTheOwner) {
    auto d = open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&d, t] {
            for (int i = 0; i < 50; ++i) d->set(QString("t%1").arg(t), i);
        });
    }
    for (auto& t : threads) t.join();
    QCoreApplication::processEvents();
    auto reopened = open();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(reopened->integer(QString("t%1").arg(t)), 49);
}

}  // namespace
}  // namespace fm::ui

// The acknowledgements list: decoding and validation, search, grouping and
// order, licence titles and the reflowing of licence texts.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include "acknowledgements/Acknowledgements.h"

namespace fm::ui {
namespace {

using LoadError = Acknowledgements::LoadError;

QByteArray file(const QByteArray& licenses, const QByteArray& packages,
                const QByteArray& texts = R"(["T0","T1"])") {
    return R"({"licenses":)" + licenses + R"(,"packages":)" + packages + R"(,"texts":)" + texts +
           "}";
}

QByteArray entry(const QByteArray& name, const QByteArray& license, const QByteArray& texts = "[0]",
                 const QByteArray& url = "https://example.org/x", const QByteArray& version = "1.0",
                 const QByteArray& declared = "") {
    return R"({"name":")" + name + R"(","version":")" + version + R"(","declared":")" + declared +
           R"(","license":")" + license + R"(","url":")" + url + R"(","texts":)" + texts + "}";
}

const QByteArray kLicenses =
    R"({"MIT":"MIT License","GPL-2":"GNU General Public License 2","BSD":"BSD Licence"})";

TEST(AcknowledgementsLoad, ValidationTable) {
    struct Case {
        const char* what;
        QByteArray data;
        std::optional<LoadError> error;
    };
    const std::vector<Case> cases = {
        {"empty packages", file(kLicenses, "[]"), std::nullopt},
        {"two identifiers", file(kLicenses, "[" + entry("a", "MIT AND GPL-2") + "]"), std::nullopt},
        {"lower-case and is one identifier",
         file(kLicenses, "[" + entry("a", "MIT and GPL-2") + "]"),
         LoadError::unknownLicense("a", "MIT and GPL-2")},
        {"third package unknown",
         file(kLicenses, "[" + entry("a", "MIT") + "," + entry("b", "BSD") + "," + entry("c", "X") +
                             "," + entry("d", "Y") + "]"),
         LoadError::unknownLicense("c", "X")},
        {"empty licenses map", file("{}", "[" + entry("a", "MIT") + "]"),
         LoadError::unknownLicense("a", "MIT")},
        {"empty license string", file(kLicenses, "[" + entry("a", "") + "]"),
         LoadError::unknownLicense("a", "")},
        {"empty license string as key", file(R"({"":"None"})", "[" + entry("a", "") + "]"),
         std::nullopt},
        {"index -1", file(kLicenses, "[" + entry("a", "MIT", "[-1]") + "]"),
         LoadError::badTextIndex("a", -1)},
        {"index = count", file(kLicenses, "[" + entry("a", "MIT", "[0,2]") + "]"),
         LoadError::badTextIndex("a", 2)},
        {"huge unsigned index",
         file(kLicenses, "[" + entry("a", "MIT", "[18446744073709551615]") + "]"),
         LoadError::badTextIndex("a", INT64_MAX)},
        {"licence checked before texts", file(kLicenses, "[" + entry("a", "Q", "[9]") + "]"),
         LoadError::unknownLicense("a", "Q")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const Acknowledgements list(c.data);
            EXPECT_FALSE(c.error.has_value());
        } catch (const LoadError& e) {
            ASSERT_TRUE(c.error.has_value()) << e.what();
            EXPECT_EQ(e, *c.error);
        }
    }
}

TEST(AcknowledgementsLoad, DecodedValues) {
    const Acknowledgements list(
        file(kLicenses,
             "[" + entry("a", "MIT AND GPL-2", "[0,0,1]", "https://example.org/a", "2", "MIT/GPL") +
                 "]"));
    ASSERT_EQ(list.packages().size(), 1u);
    const auto& p = list.packages()[0];
    EXPECT_EQ(p.licenses, (QStringList{"MIT", "GPL-2"}));
    EXPECT_EQ(p.texts, (QStringList{"T0", "T0", "T1"}));
    EXPECT_EQ(p.declared, "MIT/GPL");
    EXPECT_EQ(list.licenseTitle(p.licenses), "MIT License + GNU General Public License 2");
    EXPECT_EQ(list.licenseTitle({"MIT", "Nope"}), "MIT License + Nope");
    EXPECT_TRUE(list.groups("").size() == 1);
    EXPECT_TRUE(Acknowledgements(file(kLicenses, "[]")).groups("mit").empty());
    EXPECT_TRUE(Acknowledgements(file(kLicenses, "[]")).groups("").empty());
}

TEST(AcknowledgementsLoad, UrlsAreHttpsOnly) {
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {"https://example.org/src", true},
        {"http://example.org/src", false},
        {"ftp://example.org", false},
        {"HTTPS://example.org", false},
        {"", false},
        {"not a url", false},
        {"javascript:alert(1)", false},
        {"Https://example.org", false},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url.toStdString());
        const Acknowledgements list(file(kLicenses, "[" + entry("a", "MIT", "[0]", url) + "]"));
        EXPECT_EQ(list.packages()[0].url.has_value(), expected);
    }
}

TEST(AcknowledgementsLoad, MalformedInputIsADecodeErrorNeverACrash) {
    const std::string deep(10'000, '[');
    QByteArray invalidUtf8 = file(kLicenses, "[" + entry("a", "MIT") + "]");
    invalidUtf8.replace("\"a\"", "\"\xff\xfe\"");
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"not json", "hello"},
        {"array", "[]"},
        {"nested 10000 deep", QByteArray::fromStdString(deep + std::string(10'000, ']'))},
        {"nested in a key", "{\"licenses\":" + QByteArray::fromStdString(deep) + "}"},
        {"invalid utf-8", invalidUtf8},
        {"missing texts", R"({"licenses":{},"packages":[]})"},
        {"texts not strings", R"({"licenses":{},"packages":[],"texts":[1]})"},
        {"version missing",
         file(kLicenses, R"([{"name":"a","declared":"","license":"MIT","url":"","texts":[]}])")},
        {"index not integer", file(kLicenses, "[" + entry("a", "MIT", "[0.5]") + "]")},
        {"licence value not string", file(R"({"MIT":1})", "[]")},
    };
    for (const auto& [what, data] : cases) {
        SCOPED_TRACE(what);
        EXPECT_THROW(Acknowledgements{data}, Acknowledgements::DecodeError);
    }
}

TEST(AcknowledgementsLoad, LargeInputsLoadOrFailQuickly) {
    // 5 MiB of packages and a 2 MB licence text.
    QByteArray packages = "[";
    for (int i = 0; packages.size() < 5 * 1024 * 1024; ++i) {
        if (i) packages += ',';
        packages += entry("pkg" + QByteArray::number(i), "MIT");
    }
    packages += "]";
    QElapsedTimer timer;
    timer.start();
    const Acknowledgements many(file(kLicenses, packages));
    EXPECT_GT(many.packages().size(), 20'000u);
    EXPECT_EQ(many.groups("").front().packages.size(), many.packages().size());
    const QByteArray big(2'000'000, 'x');
    const Acknowledgements large(
        file(kLicenses, "[" + entry("a", "MIT") + "]", "[\"" + big + "\"]"));
    EXPECT_EQ(large.packages()[0].texts[0].size(), 2'000'000);
    EXPECT_EQ(Acknowledgements::reflow(large.packages()[0].texts[0]).size(), 2'000'000);
    EXPECT_LT(timer.elapsed(), 30'000);
}

TEST(AcknowledgementsLoad, ResourceMissingAndReadErrors) {
    QTemporaryDir dir;
    Acknowledgements::setResourcePathForTesting(dir.filePath("none.json"));
    try {
        (void)Acknowledgements::loadResource();
        ADD_FAILURE();
    } catch (const LoadError& e) {
        EXPECT_EQ(e, LoadError::resourceMissing());
    }
    Acknowledgements::setResourcePathForTesting(dir.path());  // a folder cannot be read as a file
    EXPECT_ANY_THROW((void)Acknowledgements::loadResource());
    Acknowledgements::setResourcePathForTesting({});
}

// The generated resource compiled into the program: every package has a
// version and at least one licence text.
TEST(AcknowledgementsLoad, CompiledResourceIsComplete) {
    const Acknowledgements list = Acknowledgements::loadResource();
    ASSERT_GE(list.packages().size(), 15u);
    QStringList names;
    for (const auto& p : list.packages()) {
        SCOPED_TRACE(p.name.toStdString());
        EXPECT_FALSE(p.texts.isEmpty());
        EXPECT_FALSE(p.version.isEmpty());
        EXPECT_FALSE(p.licenses.isEmpty());
        names << p.name;
    }
    for (const char* expected :
         {"ICU", "OpenSSL", "SQLCipher", "glibc", "gcc-12", "libglvnd", "adwaita-icon-theme"}) {
        EXPECT_TRUE(names.contains(QString::fromLatin1(expected))) << expected;
    }
}

TEST(AcknowledgementsGroups, SearchGroupingAndOrder) {
    const QByteArray packages =
        "[" + entry("Zeta", "MIT") + "," + entry("pkg10", "MIT") + "," + entry("pkg9", "MIT") +
        "," + entry("Café", "BSD", "[0]", "", "1", "Fancy-Licence") + "," +
        entry("same", "MIT", "[0]", "", "2.0") + "," + entry("same", "MIT", "[0]", "", "1.0") +
        "," + entry("b1", "GPL-2") + "," + entry("b2", "GPL-2") + "," + entry("b3", "GPL-2") + "," +
        entry("c1", "BSD") + "," + entry("c2", "BSD") + "]";
    const Acknowledgements list(file(kLicenses, packages));

    // Groups of 3 (BSD), 5 (MIT) and 3 (GPL-2): 5 first, then the two threes by title.
    const auto all = list.groups(" \n\t ");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].title, "MIT License");
    EXPECT_EQ(all[1].title, "BSD Licence");
    EXPECT_EQ(all[2].title, "GNU General Public License 2");
    QStringList order;
    for (const auto& p : all[0].packages) order << p.name + '@' + p.version;
    EXPECT_EQ(order, (QStringList{"pkg9@1.0", "pkg10@1.0", "same@1.0", "same@2.0", "Zeta@1.0"}));

    // Case and diacritics do not matter; licence titles and declared texts are searched too.
    EXPECT_EQ(list.groups("cafe").size(), 1u);
    EXPECT_EQ(list.groups("CAFÉ").front().packages.front().name, "Café");
    EXPECT_EQ(list.groups("fancy").front().packages.front().name, "Café");
    const auto byLicence = list.groups("general public");
    ASSERT_EQ(byLicence.size(), 1u);
    EXPECT_EQ(byLicence[0].packages.size(), 3u);
    EXPECT_TRUE(list.groups("no such thing").empty());
}

TEST(AcknowledgementsReflow, Table) {
    const QString l60 = QString(60, 'a');
    const QString l30 = QString(30, 'b');
    struct Case {
        const char* what;
        QString in;
        QString out;
    };
    const std::vector<Case> cases = {
        {"60-character lines join", l60 + "\n" + l60 + "\n" + l60, l60 + " " + l60 + " " + l60},
        {"after a colon", l60 + ":\n" + l60, l60 + ":\n" + l60},
        {"dash", l60 + "\n- item", l60 + "\n- item"},
        {"star", l60 + "\n* item", l60 + "\n* item"},
        {"number dot", l60 + "\n12. item", l60 + "\n12. item"},
        {"number paren", l60 + "\n3) item", l60 + "\n3) item"},
        {"arabic-indic digits", l60 + "\n\u0663. item", l60 + "\n\u0663. item"},
        {"number alone joins", l60 + "\n2026", l60 + " 2026"},
        {"number then word joins", l60 + "\n3 items", l60 + " 3 items"},
        {"short line breaks", l30 + "\n" + l60, l30 + "\n" + l60},
        {"deeper indent joins", l60 + "\n    more", l60 + " more"},
        {"less indent breaks", "  " + l60 + "\nless", "  " + l60 + "\nless"},
        {"empty line ends paragraph", l60 + "\n\n" + l60 + "\n" + l60,
         l60 + "\n\n" + l60 + " " + l60},
        {"line after empty line stays", l60 + "\n\nnext", l60 + "\n\nnext"},
        {"copyright", l60 + "\nCopyright 2020", l60 + "\nCopyright 2020"},
        {"trailing spaces trimmed on join", l60 + "\n  tail  ", l60 + " tail"},
        {"previous joined line counts as itself", l60 + "\n" + l30 + "\n" + l60,
         l60 + " " + l30 + "\n" + l60},
        {"carriage return stays", l60 + "\r\n" + l60, l60 + "\r " + l60},
        // 40 user-perceived characters: "é" as e + combining accent is one.
        {"39 characters of two units each",
         QString(39, QChar(0x00E9)).normalized(QString::NormalizationForm_D) + "\nx",
         QString(39, QChar(0x00E9)).normalized(QString::NormalizationForm_D) + "\nx"},
        {"40 characters",
         QString(40, QChar(0x00E9)).normalized(QString::NormalizationForm_D) + "\nx",
         QString(40, QChar(0x00E9)).normalized(QString::NormalizationForm_D) + " x"},
        {"empty text", "", ""},
        {"trailing line feed", l60 + "\n", l60 + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Acknowledgements::reflow(c.in), c.out);
    }
}

}  // namespace
}  // namespace fm::ui

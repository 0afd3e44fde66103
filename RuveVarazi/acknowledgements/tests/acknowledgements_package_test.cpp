// The acknowledgements generator over this machine's real Debian packages,
// and the completeness of the list against the libraries the built program
// loads.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

namespace {

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ProcessResult run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(120'000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

ProcessResult generate(const QString& packages, const QString& licenses, const QString& output) {
    return run(QStringLiteral("python3"),
               {QStringLiteral(FM_ACK_GENERATOR), packages, licenses, output});
}

QStringList listedPackages() {
    QFile f(QStringLiteral(FM_ACK_PACKAGES));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList names;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QByteArray line = raw.split('#').front().trimmed();
        if (!line.isEmpty()) names << QString::fromUtf8(line);
    }
    return names;
}

QString sourceOf(const QString& package) {
    const ProcessResult r =
        run(QStringLiteral("dpkg-query"),
            {QStringLiteral("-W"), QStringLiteral("-f=${source:Package}"), package});
    return QString::fromUtf8(r.out).trimmed();
}

TEST(AcknowledgementsGenerator, RealPackagesAreCompleteAndStable) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a.json"), b = dir.filePath("b.json");
    const ProcessResult first = generate(FM_ACK_PACKAGES, FM_ACK_LICENSES, a);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    ASSERT_EQ(generate(FM_ACK_PACKAGES, FM_ACK_LICENSES, b).exitCode, 0);
    QFile fa(a), fb(b);
    ASSERT_TRUE(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
    const QByteArray bytes = fa.readAll();
    EXPECT_EQ(bytes, fb.readAll());

    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    const QJsonArray packages = root.value("packages").toArray();
    EXPECT_EQ(packages.size(), listedPackages().size());
    for (const auto& value : packages) {
        const QJsonObject p = value.toObject();
        SCOPED_TRACE(p.value("name").toString().toStdString());
        EXPECT_FALSE(p.value("texts").toArray().isEmpty());
        EXPECT_FALSE(p.value("version").toString().isEmpty());
        const QString url = p.value("url").toString();
        EXPECT_TRUE(url.isEmpty() || url.startsWith("https://"));
    }
}

TEST(AcknowledgementsGenerator, FailsNamingTheBadPackage) {
    QTemporaryDir dir;
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    const QString missing = write("missing.packages", "zlib1g\nfm-no-such-package-xyz\n");
    ProcessResult r = generate(missing, FM_ACK_LICENSES, dir.filePath("out.json"));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("fm-no-such-package-xyz")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("out.json")));

    // libc6's copyright file is not machine-readable: without its row the
    // build fails naming it.
    const QString table = write("empty.licenses", "# nothing reviewed\n");
    r = generate(write("libc.packages", "libc6\n"), table, dir.filePath("out.json"));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains("libc6")) << r.err.toStdString();
}

// DT_NEEDED of the program, resolved as the loader does (RUNPATH, the
// loader cache, the default folders), mapped to Debian source packages.
TEST(AcknowledgementsCompleteness, EveryLoadedLibraryIsListed) {
    const QString binary = QStringLiteral(FM_ACK_BINARY);
    ASSERT_TRUE(QFile::exists(binary)) << binary.toStdString();
    const ProcessResult dynamic = run(QStringLiteral("readelf"), {QStringLiteral("-dW"), binary});
    ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err.toStdString();
    QStringList needed, runpath;
    static const QRegularExpression entry(
        QStringLiteral(R"(\((NEEDED|RUNPATH|RPATH)\).*\[(.*)\])"));
    for (const QString& line : QString::fromUtf8(dynamic.out).split('\n')) {
        const auto m = entry.match(line);
        if (!m.hasMatch()) continue;
        if (m.captured(1) == "NEEDED")
            needed << m.captured(2);
        else
            runpath << m.captured(2).split(':');
    }
    ASSERT_FALSE(needed.isEmpty());

    QMap<QString, QString> cache;
    static const QRegularExpression cacheLine(QStringLiteral(R"(^\s*(\S+) \(([^)]*)\) => (\S+))"));
    for (const QString& line :
         QString::fromUtf8(run(QStringLiteral("/sbin/ldconfig"), {QStringLiteral("-p")}).out)
             .split('\n')) {
        const auto m = cacheLine.match(line);
        if (m.hasMatch() && m.captured(2).contains("x86-64") && !cache.contains(m.captured(1)))
            cache.insert(m.captured(1), m.captured(3));
    }

    QSet<QString> listed;
    for (const QString& p : listedPackages()) listed.insert(sourceOf(p));

    QStringList missing;
    for (const QString& name : std::as_const(needed)) {
        QString path;
        for (const QString& dir : std::as_const(runpath)) {
            if (QFile::exists(dir + '/' + name)) path = dir + '/' + name;
        }
        if (path.isEmpty()) path = cache.value(name);
        for (const char* dir :
             {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib", "/usr/lib"}) {
            if (path.isEmpty() && QFile::exists(QString::fromLatin1(dir) + '/' + name))
                path = QString::fromLatin1(dir) + '/' + name;
        }
        if (path.isEmpty()) {
            missing << name + " (not found)";
            continue;
        }
        // Merged /usr: dpkg may know the file under /lib only, or /usr/lib only.
        QStringList forms{path};
        if (path.startsWith("/usr/"))
            forms << path.mid(4);
        else
            forms << "/usr" + path;
        QString owner;
        for (const QString& form : forms) {
            const ProcessResult s = run(QStringLiteral("dpkg"), {QStringLiteral("-S"), form});
            if (s.exitCode == 0) {
                owner = QString::fromUtf8(s.out).section(':', 0, 0).trimmed();
                break;
            }
        }
        if (owner.isEmpty()) {
            missing << name + " (" + path + ": no package)";
            continue;
        }
        const QString source = sourceOf(owner);
        if (!listed.contains(source)) missing << name + " (" + owner + ", source " + source + ")";
    }
    EXPECT_TRUE(missing.isEmpty()) << "libraries without a line in acknowledgements.packages:\n  "
                                   << missing.join("\n  ").toStdString();
}

}  // namespace

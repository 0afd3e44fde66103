#include "platform/InstanceLock.h"

#include <gtest/gtest.h>

#include "support/ui/qt_printers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QtEndian>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/Log.h"
#include "support/temp_dir.h"
#include "support/ui/ui_wait.h"

namespace fm::ui {
namespace {

using fm::testing::spin_until;

class InstanceLockTest : public fm::testing::TempDirTest {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "run");
        ::chmod((dir_ / "run").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    }
    QString dataDir() const { return QString::fromStdString((dir_ / "data").string()); }

    std::unique_ptr<QProcess> start(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(FM_PLATFORM_HELPER, args);
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }

    static QString line(QProcess& p, int ms = 10000) {
        QElapsedTimer t;
        t.start();
        while (!p.canReadLine() && t.elapsed() < ms) p.waitForReadyRead(50);
        return QString::fromUtf8(p.readLine()).trimmed();
    }

    static void kill9(QProcess& p) {
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        p.waitForFinished(5000);
    }
};

TEST_F(InstanceLockTest, SecondProcessHandsOverAndExitsThenTheLockSurvivesKillMinus9) {
    auto holder = start({"instance", dataDir()});
    ASSERT_EQ(line(*holder), "holder");
    const QFileInfo data(dataDir());
    EXPECT_TRUE(data.isDir());
    EXPECT_EQ(std::filesystem::status(data.filePath().toStdString()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_ACTIVATION_TOKEN", "token-123");
    QElapsedTimer timer;
    timer.start();
    // Shell characters are data: they arrive as the same single arguments.
    auto second = start({"instance", dataDir(), "--compose", "mailto:a@b;rm -rf ~", "$(touch x)"}, env);
    ASSERT_TRUE(second->waitForFinished(5000));
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(line(*second, 100), "forwarded 1");

    const auto doc = QJsonDocument::fromJson(line(*holder).toUtf8()).object();
    EXPECT_EQ(doc.value("args").toVariant().toStringList(), (QStringList{"--compose", "mailto:a@b;rm -rf ~", "$(touch x)"}));
    EXPECT_EQ(doc.value("token").toString(), "token-123");

    kill9(*holder);
    auto next = start({"instance", dataDir()});
    EXPECT_EQ(line(*next), "holder");
    next->kill();
    next->waitForFinished();
}

TEST_F(InstanceLockTest, SecondProcessExitsZeroWhenNobodyAnswers) {
    auto locker = start({"lock-only", dataDir()});
    ASSERT_EQ(line(*locker), "locked");
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_ACTIVATION_TOKEN");
    env.insert("DESKTOP_STARTUP_ID", "startup-1");
    QElapsedTimer timer;
    timer.start();
    auto second = start({"instance", dataDir(), "x"}, env);
    ASSERT_TRUE(second->waitForFinished(5000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(line(*second, 100), "forwarded 0");
    EXPECT_LT(timer.elapsed(), 5000);  // about the 2 s of retries; generous for a loaded machine
    kill9(*locker);
}

class InstanceServerTest : public InstanceLockTest {
  protected:
    void SetUp() override {
        InstanceLockTest::SetUp();
        ASSERT_EQ(InstanceLock::acquire(dataDir()), InstanceLock::Acquired::Held);
        server_ = std::make_unique<InstanceLock>(clock_);
        ASSERT_TRUE(server_->listen(dataDir()));
        spy_ = std::make_unique<QSignalSpy>(server_.get(), &InstanceLock::activationRequested);
    }

    // A raw client that sends `bytes` and reports whether the server closed it.
    bool sendRaw(const QByteArray& bytes, bool thenWait = true) {
        QLocalSocket s;
        s.connectToServer(server_->serverPath());
        if (!s.waitForConnected(2000)) return false;
        s.write(bytes);
        s.flush();
        if (!thenWait) return true;
        return spin_until([&] {
            s.waitForReadyRead(5);
            return s.state() == QLocalSocket::UnconnectedState;
        });
    }

    static QByteArray frame(const QByteArray& body) {
        char header[4];
        qToBigEndian(static_cast<quint32>(body.size()), header);
        return QByteArray(header, 4) + body;
    }

    void expectStillServing() {
        const int before = static_cast<int>(spy_->count());
        ASSERT_TRUE(sendRaw(frame(R"({"args":["ok"],"activation_token":"t"})")));
        ASSERT_TRUE(spin_until([&] { return spy_->count() == before + 1; }));
        const auto r = spy_->last().at(0).value<InstanceRequest>();
        EXPECT_EQ(r.args, QStringList{"ok"});
    }

    ManualClock clock_;
    std::unique_ptr<InstanceLock> server_;
    std::unique_ptr<QSignalSpy> spy_;
};

TEST_F(InstanceServerTest, HostileClientsAreClosedWithoutEffect) {
    QByteArray hugeLength(4, '\0');
    qToBigEndian<quint32>(0x80000000u, hugeLength.data());
    QJsonArray many;
    for (int i = 0; i < 10000; ++i) many.push_back("a");
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"length 2^31", hugeLength + QByteArray(100, 'x')},
        {"length 0", frame("")},
        {"non-JSON", frame("not json at all")},
        {"JSON array", frame("[1,2]")},
        {"non-text argument", frame(R"({"args":["a",1],"activation_token":""})")},
        {"args not a list", frame(R"({"args":"a","activation_token":""})")},
        {"token not text", frame(R"({"args":[],"activation_token":5})")},
        {"invalid UTF-8", frame("{\"args\":[\"\xff\"],\"activation_token\":\"\"}")},
        {"10,000 arguments", frame(QJsonDocument(QJsonObject{{"args", many}, {"activation_token", ""}}).toJson())},
        {"one byte over 64 KiB", frame(QByteArray(64 * 1024 + 1, ' '))},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(sendRaw(c.bytes)) << c.name;
        fm::testing::spin_for(20);
        EXPECT_EQ(spy_->count(), 0) << c.name;
    }
    expectStillServing();
}

TEST_F(InstanceServerTest, TruncatedAndSilentClientsAreClosedAfterTheDeadline) {
    QLocalSocket silent, truncated;
    silent.connectToServer(server_->serverPath());
    truncated.connectToServer(server_->serverPath());
    ASSERT_TRUE(silent.waitForConnected(2000));
    ASSERT_TRUE(truncated.waitForConnected(2000));
    truncated.write(frame(R"({"args":["never"],"activation_token":""})").left(20));
    truncated.flush();
    fm::testing::spin_for(50);
    EXPECT_EQ(silent.state(), QLocalSocket::ConnectedState);
    // Others are served while they wait.
    expectStillServing();
    clock_.advance(InstanceLock::kFrameDeadline);
    EXPECT_TRUE(spin_until([&] {
        silent.waitForReadyRead(5);
        truncated.waitForReadyRead(5);
        return silent.state() == QLocalSocket::UnconnectedState && truncated.state() == QLocalSocket::UnconnectedState;
    }));
    EXPECT_EQ(spy_->count(), 1);
    expectStillServing();
}

TEST_F(InstanceServerTest, SocketFolderIsPrivate) {
    const QFileInfo socket(server_->serverPath());
    EXPECT_EQ(socket.path(), QString::fromStdString((dir_ / "run" / "feldmirran").string()));
    EXPECT_TRUE(socket.fileName().startsWith("instance-"));
    EXPECT_EQ(socket.fileName().size(), QString("instance-0123456789abcdef.sock").size());
    struct stat st{};
    ASSERT_EQ(::lstat(socket.path().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(InstanceServerTest, AFolderThatIsNotOursGivesNoServer) {
    const auto other = dir_ / "other-run";
    std::filesystem::create_directories(other / "feldmirran");
    ::chmod((other / "feldmirran").c_str(), 0755);
    setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
    InstanceLock second(clock_);
    EXPECT_FALSE(second.listen(dataDir()));
    // A link in its place is refused too.
    std::filesystem::remove(other / "feldmirran");
    std::filesystem::create_directory_symlink(dir_ / "run" / "feldmirran", other / "feldmirran");
    EXPECT_FALSE(second.listen(dataDir()));
}

TEST_F(InstanceServerTest, AnotherUserIsRefusedByTheUidCheck) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    // Opened to everyone for this test only, so that only the uid check stands.
    const QFileInfo socket(server_->serverPath());
    ::chmod(socket.path().toLocal8Bit().constData(), 0755);
    ::chmod(socket.filePath().toLocal8Bit().constData(), 0777);
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod((dir_ / "run").c_str(), 0755);
    // A copy of the helper that the other user may run wherever the build lives.
    const QString helper = QString::fromStdString((dir_ / "helper").string());
    ASSERT_TRUE(QFile::copy(FM_PLATFORM_HELPER, helper));
    ::chmod(helper.toLocal8Bit().constData(), 0755);
    std::vector<std::string> lines;
    Log::setSink([&](LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); });
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", helper, "send", socket.filePath(),
                             "from nobody"});
    ASSERT_TRUE(client.waitForStarted(5000));
    ASSERT_TRUE(spin_until([&] { return client.state() == QProcess::NotRunning; }, 10000));
    fm::testing::spin_for(100);
    Log::setSink({});
    EXPECT_EQ(spy_->count(), 0);
    // The connection reached the server and was refused by the uid check.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "instance connection from another user refused"), lines.end());
    ::chmod(socket.path().toLocal8Bit().constData(), 0700);
    expectStillServing();
}

}  // namespace
}  // namespace fm::ui

#include "support/ui/session_bus.h"

#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace fm::testing {

namespace {

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

void stop(std::unique_ptr<QProcess>& p) {
    if (!p) return;
    if (p->state() != QProcess::NotRunning) {
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
    p.reset();
}

}  // namespace

PrivateSessionBus::PrivateSessionBus(Keyring keyring) {
    for (const char* sub : {"home", "data", "config", "cache", "run"}) std::filesystem::create_directories(dir_ / sub);
    ::chmod((dir_ / "run").c_str(), 0700);
    const QString socket = q(dir_ / "bus");
    const QString config = q(dir_ / "bus.conf");
    {
        QFile f(config);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral(
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig>\n"
                    "  <type>session</type>\n"
                    "  <listen>unix:path=%1</listen>\n"
                    "  <auth>EXTERNAL</auth>\n"
                    "  <policy context=\"default\">\n"
                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                    "    <allow eavesdrop=\"true\"/>\n"
                    "    <allow own=\"*\"/>\n"
                    "  </policy>\n"
                    "</busconfig>\n")
                    .arg(socket)
                    .toUtf8());
    }
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProgram("dbus-daemon");
    daemon_->setArguments({"--config-file=" + config, "--nofork", "--print-address=1"});
    daemon_->start();
    if (!daemon_->waitForStarted(5000)) {
        failure_ = "dbus-daemon did not start";
        return;
    }
    QElapsedTimer timer;
    timer.start();
    while (!daemon_->canReadLine() && timer.elapsed() < 5000) daemon_->waitForReadyRead(100);
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
    if (address_.isEmpty()) {
        failure_ = "dbus-daemon printed no address";
        return;
    }
    if (keyring == Keyring::None) return;

    keyring_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
    env.insert("HOME", q(dir_ / "home"));
    env.insert("XDG_DATA_HOME", q(dir_ / "data"));
    env.insert("XDG_CONFIG_HOME", q(dir_ / "config"));
    env.insert("XDG_CACHE_HOME", q(dir_ / "cache"));
    env.insert("XDG_RUNTIME_DIR", q(dir_ / "run"));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    keyring_->setProcessEnvironment(env);
    keyring_->setProgram("gnome-keyring-daemon");
    QStringList args{"--foreground", "--components=secrets"};
    if (keyring == Keyring::Unlocked) args.push_back("--unlock");
    keyring_->setArguments(args);
    keyring_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    keyring_->start();
    if (!keyring_->waitForStarted(5000)) {
        failure_ = "gnome-keyring-daemon did not start";
        return;
    }
    // The password goes in on standard input, ended by its closing.
    if (keyring == Keyring::Unlocked) {
        keyring_->write("test keyring password");
        keyring_->waitForBytesWritten(5000);
    }
    keyring_->closeWriteChannel();
    if (!waitForName("org.freedesktop.secrets", 10000)) failure_ = "gnome-keyring-daemon did not join the bus";
}

PrivateSessionBus::~PrivateSessionBus() {
    for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
        if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
        else unsetenv(it->first.c_str());
    }
    stopKeyring();
    stop(daemon_);
}

void PrivateSessionBus::stopKeyring() { stop(keyring_); }

QDBusConnection PrivateSessionBus::connect(const QString& name) const {
    return QDBusConnection::connectToBus(address_, name);
}

bool PrivateSessionBus::waitForName(const QString& name, int ms) const {
    QDBusConnection c = QDBusConnection::connectToBus(address_, "fm-test-wait");
    QElapsedTimer timer;
    timer.start();
    bool found = false;
    while (!found && timer.elapsed() < ms) {
        found = c.isConnected() && c.interface()->isServiceRegistered(name).value();
        if (!found) QThread::msleep(20);
    }
    QDBusConnection::disconnectFromBus("fm-test-wait");
    return found;
}

void PrivateSessionBus::exportEnvironment() {
    const std::pair<const char*, std::string> values[] = {
        {"DBUS_SESSION_BUS_ADDRESS", address_.toStdString()},
        {"HOME", (dir_ / "home").string()},
        {"XDG_DATA_HOME", (dir_ / "data").string()},
        {"XDG_CONFIG_HOME", (dir_ / "config").string()},
        {"XDG_CACHE_HOME", (dir_ / "cache").string()},
        {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
    };
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name);
        savedEnv_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
}

}  // namespace fm::testing

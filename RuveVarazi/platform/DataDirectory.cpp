#include "platform/DataDirectory.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace fm::ui {

namespace {

std::optional<std::string> envValue(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool isValidUtf8(const std::string& s) {
    const QByteArray bytes = QByteArray::fromRawData(s.data(), static_cast<qsizetype>(s.size()));
    return QUtf8StringView(bytes).isValidUtf8();
}

bool usableXdg(const std::optional<std::string>& xdg) { return xdg && xdg->starts_with('/') && isValidUtf8(*xdg); }

std::optional<QString> resolve(const std::optional<std::string>& xdg, const std::optional<std::string>& home,
                               const char* underHome) {
    // The XDG rules ignore a relative value; so do we.
    if (usableXdg(xdg)) {
        return QDir::cleanPath(QString::fromStdString(*xdg) + "/" + DataDirectory::kAppFolder);
    }
    if (!home || home->empty() || !isValidUtf8(*home)) return std::nullopt;
    return QDir::cleanPath(QString::fromStdString(*home) + "/" + underHome + "/" + DataDirectory::kAppFolder);
}

}  // namespace

DirectoryEnvironment DirectoryEnvironment::fromProcess() {
    return {envValue("HOME"), envValue("XDG_DATA_HOME"), envValue("XDG_CONFIG_HOME")};
}

std::optional<QString> DataDirectory::data(const DirectoryEnvironment& env) {
    return resolve(env.xdgDataHome, env.home, ".local/share");
}

std::optional<QString> DataDirectory::config(const DirectoryEnvironment& env) {
    return resolve(env.xdgConfigHome, env.home, ".config");
}

namespace {

// HOME unset or unusable: the account's home folder from the password
// database, as a login shell would have set it.
DirectoryEnvironment withAccountHome(DirectoryEnvironment env) {
    if (env.home && !env.home->empty() && isValidUtf8(*env.home)) return env;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        env.home = std::string(found->pw_dir);
    }
    return env;
}

QString lastResort(const char* what) {
    return QDir::tempPath() + "/" + DataDirectory::kAppFolder + "-" + QString::number(getuid()) + "-" + what;
}

}  // namespace

QString DataDirectory::data() {
    return data(withAccountHome(DirectoryEnvironment::fromProcess())).value_or(lastResort("data"));
}

QString DataDirectory::config() {
    return config(withAccountHome(DirectoryEnvironment::fromProcess())).value_or(lastResort("config"));
}

const char* DataDirectory::dataSource(const DirectoryEnvironment& env) {
    return usableXdg(env.xdgDataHome) ? "XDG_DATA_HOME" : "default";
}

const char* DataDirectory::dataSource() { return dataSource(DirectoryEnvironment::fromProcess()); }

}  // namespace fm::ui

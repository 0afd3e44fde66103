// A private D-Bus session bus for one test, optionally with a real
// gnome-keyring-daemon serving the Secret Service on it. Both run with HOME,
// the XDG folders and XDG_RUNTIME_DIR inside a temporary directory, are
// started by the fixture and stopped by process id when it ends. The bus has
// no service activation, so nothing else of the machine starts on it.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace fm::testing {

class PrivateSessionBus {
  public:
    enum class Keyring { None, Locked, Unlocked };

    explicit PrivateSessionBus(Keyring keyring = Keyring::None);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when everything started; else why not.
    const std::string& failure() const { return failure_; }
    const QString& address() const { return address_; }
    const TempDir& dir() const { return dir_; }

    // A new connection of this process to the bus.
    QDBusConnection connect(const QString& name) const;

    // Points this process's environment (DBUS_SESSION_BUS_ADDRESS, HOME,
    // XDG_*) at the bus and its folders; the destructor restores it.
    void exportEnvironment();

    void stopKeyring();

  private:
    bool waitForName(const QString& name, int ms) const;

    TempDir dir_;
    std::string failure_;
    QString address_;
    std::unique_ptr<QProcess> daemon_;
    std::unique_ptr<QProcess> keyring_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

}  // namespace fm::testing

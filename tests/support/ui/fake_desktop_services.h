// Stand-ins for the desktop services the app talks to over D-Bus, served
// on a private bus from a thread of their own (so the code under test can
// wait on them from the main thread): the portal's Settings interface,
// the file manager's ShowItems and logind's PrepareForSleep signal.
//
// Methods may be called from the test's thread.
#pragma once

#include <QDBusArgument>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <map>
#include <utility>
#include <vector>

namespace fm::testing {

// The (ddd) structure of the portal's accent-color.
struct FakeAccent {
    double r = 0, g = 0, b = 0;
};

class FakeDesktopServices {
  public:
    // Connects to the bus at `address` and owns the portal, file-manager and
    // logind names there.
    explicit FakeDesktopServices(const QString& address);
    ~FakeDesktopServices();

    // A setting as the portal answers it; an invalid QVariant removes it.
    // Emits SettingChanged when `announce` is set.
    void setSetting(const QString& ns, const QString& key, const QVariant& value, bool announce = true);
    // Makes ReadOne answer UnknownMethod, as a version 1 portal does.
    void setReadOneSupported(bool supported);
    // Drops or takes back the portal's bus name.
    void setPortalPresent(bool present);
    // Drops or takes back the file manager's bus name.
    void setFileManagerPresent(bool present);
    void emitPrepareForSleep(bool sleeping);

    int readOneCalls() const;
    int readCalls() const;
    std::vector<std::pair<QStringList, QString>> showItemsCalls() const;

    struct State;

  private:
    void run(std::function<void()> fn);

    QThread thread_;
    QObject* home_ = nullptr;  // lives in thread_
    State* state_ = nullptr;
};

}  // namespace fm::testing

Q_DECLARE_METATYPE(fm::testing::FakeAccent)

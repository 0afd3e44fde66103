// Wake-ups of the machine: logind's PrepareForSleep(false) on the system bus.
// Main thread.
#pragma once

#include <QDBusConnection>
#include <QObject>

namespace fm::ui {

class SessionEvents final : public QObject {
    Q_OBJECT

  public:
    // `bus` is the system bus in the app, a private bus in tests.
    explicit SessionEvents(const QDBusConnection& bus, QObject* parent = nullptr);

  signals:
    // The machine woke from sleep.
    void didWake();

  private slots:
    void prepareForSleep(bool sleeping);

  private:
    QDBusConnection bus_;
};

}  // namespace fm::ui

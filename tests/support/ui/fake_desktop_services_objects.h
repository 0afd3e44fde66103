// The D-Bus objects behind FakeDesktopServices (moc needs them in a header).
#pragma once

#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>

#include "support/ui/fake_desktop_services.h"

namespace fm::testing {

class FakePortalSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
    Q_PROPERTY(uint version READ version)

  public:
    explicit FakePortalSettings(FakeDesktopServices::State* state);
    uint version() const;

  public slots:
    QDBusVariant ReadOne(const QString& ns, const QString& key);
    QDBusVariant Read(const QString& ns, const QString& key);

  signals:
    void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

  private:
    FakeDesktopServices::State* state_;
};

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

  public:
    explicit FakeFileManager(FakeDesktopServices::State* state);

  public slots:
    void ShowItems(const QStringList& uris, const QString& startupId);

  private:
    FakeDesktopServices::State* state_;
};

class FakeLogin : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

  signals:
    void PrepareForSleep(bool start);
};

}  // namespace fm::testing

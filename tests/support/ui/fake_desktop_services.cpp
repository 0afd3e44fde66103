#include "support/ui/fake_desktop_services.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

#include "fake_desktop_services_objects.h"

namespace fm::testing {

QDBusArgument& operator<<(QDBusArgument& arg, const FakeAccent& a) {
    arg.beginStructure();
    arg << a.r << a.g << a.b;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, FakeAccent& a) {
    arg.beginStructure();
    arg >> a.r >> a.g >> a.b;
    arg.endStructure();
    return arg;
}

struct FakeDesktopServices::State {
    mutable QMutex mutex;
    std::map<std::pair<QString, QString>, QVariant> settings;
    bool readOneSupported = true;
    int readOneCalls = 0;
    int readCalls = 0;
    std::vector<std::pair<QStringList, QString>> showItems;
    QString connectionName;
    FakePortalSettings* portal = nullptr;
    FakeFileManager* fileManager = nullptr;
    FakeLogin* login = nullptr;
};

FakePortalSettings::FakePortalSettings(FakeDesktopServices::State* state) : state_(state) {}

QDBusVariant FakePortalSettings::ReadOne(const QString& ns, const QString& key) {
    QMutexLocker lock(&state_->mutex);
    ++state_->readOneCalls;
    if (!state_->readOneSupported) {
        sendErrorReply(QDBusError::UnknownMethod, "No such method ReadOne");
        return {};
    }
    auto it = state_->settings.find({ns, key});
    if (it == state_->settings.end()) {
        sendErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        return {};
    }
    return QDBusVariant(it->second);
}

QDBusVariant FakePortalSettings::Read(const QString& ns, const QString& key) {
    QMutexLocker lock(&state_->mutex);
    ++state_->readCalls;
    auto it = state_->settings.find({ns, key});
    if (it == state_->settings.end()) {
        sendErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found");
        return {};
    }
    return QDBusVariant(QVariant::fromValue(QDBusVariant(it->second)));
}

uint FakePortalSettings::version() const {
    QMutexLocker lock(&state_->mutex);
    return state_->readOneSupported ? 2 : 1;
}

FakeFileManager::FakeFileManager(FakeDesktopServices::State* state) : state_(state) {}

void FakeFileManager::ShowItems(const QStringList& uris, const QString& startupId) {
    QMutexLocker lock(&state_->mutex);
    state_->showItems.emplace_back(uris, startupId);
}

FakeDesktopServices::FakeDesktopServices(const QString& address) : state_(new State) {
    qDBusRegisterMetaType<FakeAccent>();
    thread_.start();
    home_ = new QObject;
    home_->moveToThread(&thread_);
    state_->connectionName = "fm-fake-desktop";
    run([this, address] {
        QDBusConnection bus = QDBusConnection::connectToBus(address, state_->connectionName);
        state_->portal = new FakePortalSettings(state_);
        state_->fileManager = new FakeFileManager(state_);
        state_->login = new FakeLogin;
        for (QObject* o : {static_cast<QObject*>(state_->portal), static_cast<QObject*>(state_->fileManager),
                           static_cast<QObject*>(state_->login)}) {
            o->setParent(home_);
        }
        bus.registerObject("/org/freedesktop/portal/desktop", state_->portal,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                               QDBusConnection::ExportAllProperties);
        bus.registerObject("/org/freedesktop/FileManager1", state_->fileManager, QDBusConnection::ExportAllSlots);
        bus.registerObject("/org/freedesktop/login1", state_->login, QDBusConnection::ExportAllSignals);
        bus.registerService("org.freedesktop.portal.Desktop");
        bus.registerService("org.freedesktop.FileManager1");
        bus.registerService("org.freedesktop.login1");
    });
}

FakeDesktopServices::~FakeDesktopServices() {
    run([this] {
        delete home_;
        QDBusConnection::disconnectFromBus(state_->connectionName);
    });
    thread_.quit();
    thread_.wait();
    delete state_;
}

void FakeDesktopServices::run(std::function<void()> fn) {
    QMetaObject::invokeMethod(home_, std::move(fn), Qt::BlockingQueuedConnection);
}

void FakeDesktopServices::setSetting(const QString& ns, const QString& key, const QVariant& value, bool announce) {
    {
        QMutexLocker lock(&state_->mutex);
        if (value.isValid()) state_->settings[{ns, key}] = value;
        else state_->settings.erase({ns, key});
    }
    if (announce && value.isValid()) {
        run([this, ns, key, value] { emit state_->portal->SettingChanged(ns, key, QDBusVariant(value)); });
    }
}

void FakeDesktopServices::setReadOneSupported(bool supported) {
    QMutexLocker lock(&state_->mutex);
    state_->readOneSupported = supported;
}

void FakeDesktopServices::setPortalPresent(bool present) {
    run([this, present] {
        QDBusConnection bus(state_->connectionName);
        if (present) bus.registerService("org.freedesktop.portal.Desktop");
        else bus.unregisterService("org.freedesktop.portal.Desktop");
    });
}

void FakeDesktopServices::setFileManagerPresent(bool present) {
    run([this, present] {
        QDBusConnection bus(state_->connectionName);
        if (present) bus.registerService("org.freedesktop.FileManager1");
        else bus.unregisterService("org.freedesktop.FileManager1");
    });
}

void FakeDesktopServices::emitPrepareForSleep(bool sleeping) {
    run([this, sleeping] { emit state_->login->PrepareForSleep(sleeping); });
}

int FakeDesktopServices::readOneCalls() const {
    QMutexLocker lock(&state_->mutex);
    return state_->readOneCalls;
}

int FakeDesktopServices::readCalls() const {
    QMutexLocker lock(&state_->mutex);
    return state_->readCalls;
}

std::vector<std::pair<QStringList, QString>> FakeDesktopServices::showItemsCalls() const {
    QMutexLocker lock(&state_->mutex);
    return state_->showItems;
}

}  // namespace fm::testing

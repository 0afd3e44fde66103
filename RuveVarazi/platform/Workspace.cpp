#include "platform/Workspace.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

#include "platform/Log.h"

namespace fm::ui {

namespace {

Workspace::Opener& opener() {
    static Workspace::Opener o;
    return o;
}

bool openUrl(const QUrl& url) {
    if (opener()) return opener()(url);
    return QDesktopServices::openUrl(url);
}

}  // namespace

void Workspace::setOpener(Opener o) { opener() = std::move(o); }

bool Workspace::isAllowed(const QUrl& url, unsigned allowed) {
    if (!url.isValid() || url.isRelative()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https") return (allowed & Https) && !url.host().isEmpty();
    if (scheme == "http") return (allowed & Http) && !url.host().isEmpty();
    if (scheme == "mailto") return (allowed & Mailto) != 0;
    if (scheme == "file") {
        if (!(allowed & FileFolder) || !url.isLocalFile()) return false;
        // A folder opens in the file manager; a file would run whatever
        // program its type names, which may be the file itself.
        const QFileInfo info(url.toLocalFile());
        return info.exists() && info.isDir();
    }
    return false;
}

Workspace::OpenResult Workspace::open(const QUrl& url, unsigned allowed) {
    if (!isAllowed(url, allowed)) {
        Log("platform").error("refused to open a link with scheme %{public}s", url.scheme().left(32));
        return OpenResult::Refused;
    }
    return openUrl(url) ? OpenResult::Opened : OpenResult::Failed;
}

void Workspace::reveal(const QString& path) { reveal(path, QDBusConnection::sessionBus()); }

void Workspace::reveal(const QString& path, const QDBusConnection& bus) {
    const QFileInfo info(path);
    if (!info.exists()) return;
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    auto openFolder = [folder] { openUrl(QUrl::fromLocalFile(folder)); };
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(bus).asyncCall(call, 3000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, openFolder] {
        watcher->deleteLater();
        if (watcher->isError()) openFolder();
    });
}

}  // namespace fm::ui

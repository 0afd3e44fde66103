// Opening links and showing files in the desktop's own programs.
//
// Only the schemes a caller allows are opened: https by default, mailto and
// local folders on request; a file: URL must name an existing folder.
// Everything goes through QDesktopServices (xdg-open with the URL as one
// argument) or D-Bus, never a shell. Revealing a file asks the file manager
// (org.freedesktop.FileManager1.ShowItems) and opens the folder instead when
// no file manager answers.
//
// Main thread.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>

namespace fm::ui {

class Workspace {
  public:
    enum Scheme : unsigned {
        Https = 1u << 0,
        Http = 1u << 1,
        Mailto = 1u << 2,
        FileFolder = 1u << 3,
    };

    enum class OpenResult { Opened, Refused, Failed };

    // Whether `url` may be opened under `allowed` (a set of Scheme bits).
    static bool isAllowed(const QUrl& url, unsigned allowed = Https);
    static OpenResult open(const QUrl& url, unsigned allowed = Https);

    // Shows `path` selected in the file manager; `bus` is the session bus
    // unless a test passes another.
    static void reveal(const QString& path);
    static void reveal(const QString& path, const QDBusConnection& bus);

    // Tests replace what actually opens a URL; an empty function restores
    // QDesktopServices.
    using Opener = std::function<bool(const QUrl&)>;
    static void setOpener(Opener opener);
};

}  // namespace fm::ui

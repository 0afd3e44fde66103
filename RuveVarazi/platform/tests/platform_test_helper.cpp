// The second process of the platform tests.
//
//   platform_test_helper defaults-storm <file>
//       writes and flushes the defaults file in a loop until killed
//   platform_test_helper instance <data dir> [args...]
//       takes the instance lock and serves (prints "holder", then one JSON
//       line per hand-over), or hands its arguments over and prints
//       "forwarded 1" (or "forwarded 0" when nobody answered)
//   platform_test_helper lock-only <data dir>
//       takes the lock, prints "locked" and serves nothing
//   platform_test_helper send <socket> [args...]
//       sends one hand-over frame to a socket; exit 0 when it was written
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstdio>

#include "platform/InstanceLock.h"
#include "platform/UserDefaults.h"

using fm::ui::InstanceLock;

namespace {

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int storm(const QString& file) {
    fm::ui::UserDefaults d(file);
    for (qint64 i = 0;; ++i) {
        d.set("counter", i);
        d.set("blob", QString::number(i).repeated(2000));
        d.set("mirror", i);
        d.flush();
        if (i == 0) say("writing");
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) return 2;
    const QString mode = args[0];
    if (mode == "defaults-storm") return storm(args[1]);
    if (mode == "send") return InstanceLock::send(args[1], {args.mid(2), "from-send"}) ? 0 : 1;
    if (mode == "lock-only") {
        if (InstanceLock::acquire(args[1]) != InstanceLock::Acquired::Held) return 1;
        say("locked");
        for (;;) QThread::sleep(60);
    }
    if (mode != "instance") return 2;
    switch (InstanceLock::acquire(args[1])) {
        case InstanceLock::Acquired::HeldElsewhere:
            say(InstanceLock::handOver(args[1], args.mid(2)) ? "forwarded 1" : "forwarded 0");
            return 0;
        case InstanceLock::Acquired::NoLockFile:
            say("nolock");
            return 0;
        case InstanceLock::Acquired::Held: break;
    }
    InstanceLock server;
    QObject::connect(&server, &InstanceLock::activationRequested, &app, [](const fm::ui::InstanceRequest& r) {
        QJsonArray a;
        for (const auto& s : r.args) a.push_back(s);
        say(QJsonDocument(QJsonObject{{"args", a}, {"token", r.activationToken}}).toJson(QJsonDocument::Compact));
    });
    say(server.listen(args[1]) ? "holder" : "holder without server");
    return app.exec();
}

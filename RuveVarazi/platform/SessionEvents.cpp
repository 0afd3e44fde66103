#include "platform/SessionEvents.h"

namespace fm::ui {

SessionEvents::SessionEvents(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {
    if (bus_.isConnected()) {
        bus_.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                     "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
    }
}

void SessionEvents::prepareForSleep(bool sleeping) {
    if (!sleeping) emit didWake();
}

}  // namespace fm::ui

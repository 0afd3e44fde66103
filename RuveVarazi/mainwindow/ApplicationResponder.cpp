#include "mainwindow/ApplicationResponder.h"

#include <QCoreApplication>

#include "mainwindow/MailFetch.h"

namespace fm::ui {

bool ApplicationResponder::handles(const QString& id) const { return id == "fetchAllMail:" || id == "terminate:"; }

bool ApplicationResponder::validate(const QString& id, QAction&) {
    if (id == "fetchAllMail:") return !fetch_.isFetching();
    return true;
}

void ApplicationResponder::perform(const QString& id, QObject*) {
    if (id == "fetchAllMail:") {
        fetch_.fetchAll();
    } else if (id == "terminate:") {
        QCoreApplication::quit();
    }
}

}  // namespace fm::ui

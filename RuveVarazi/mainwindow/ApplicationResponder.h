// The responder after every window: answers "fetchAllMail:" (enabled while no
// fetch runs) and "terminate:" (quits). The app shell's delegate takes its
// place and adds its own commands.
//
// Main thread.
#pragma once

#include "mainwindow/ActionRouting.h"

namespace fm::ui {

class MailFetch;

class ApplicationResponder : public ActionResponder {
  public:
    explicit ApplicationResponder(MailFetch& fetch) : fetch_(fetch) {}
    bool handles(const QString& id) const override;
    bool validate(const QString& id, QAction& action) override;
    void perform(const QString& id, QObject* sender) override;

  private:
    MailFetch& fetch_;
};

}  // namespace fm::ui

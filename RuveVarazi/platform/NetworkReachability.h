// Whether the network is usable, from QNetworkInformation's reachability.
// Without a backend (no NetworkManager, or no plugin) nothing is reported.
// Main thread.
#pragma once

#include <QObject>

#include <optional>

namespace fm::ui {

class NetworkReachability final : public QObject {
    Q_OBJECT

  public:
    explicit NetworkReachability(QObject* parent = nullptr);

    bool hasBackend() const { return backend_; }
    // None before the backend reported anything.
    std::optional<bool> satisfied() const { return satisfied_; }

    // Feeds a reachability answer (the backend's, or a test's).
    void update(bool satisfied);

  signals:
    // Every update, with whether the network is usable now.
    void pathUpdated(bool satisfied);

  private:
    bool backend_ = false;
    std::optional<bool> satisfied_;
};

}  // namespace fm::ui

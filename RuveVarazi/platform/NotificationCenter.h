// The in-process notification centre. Names are a type name followed by
// ".didChange" ("GeneralPreferences.didChange") or the bundle identifier
// followed by a name ("de.ambertrellis.feldmirran.sidebarOrderDidChange").
//
// Observers run on the main thread, in the order they were added. An
// observation ends when its context object is destroyed or it is removed;
// observers added while a notification is being delivered do not get that
// notification; removing an observer during a delivery is safe and it is
// not called afterwards.
//
// `post` and `addObserver` belong to the main thread; `postFromAnyThread`
// may be called from any thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace fm::ui {

struct Notification {
    QString name;
    QPointer<QObject> sender;
    QVariantMap userInfo;
};

class NotificationCenter final : public QObject {
    Q_OBJECT

  public:
    using Observer = std::function<void(const Notification&)>;
    using ObservationId = std::uint64_t;

    NotificationCenter() = default;
    static NotificationCenter& shared();

    // `context` must not be null; the observation ends with it.
    ObservationId addObserver(const QString& name, QObject* context, Observer observer);
    void removeObserver(ObservationId id);

    // Delivers at once to the current observers of `name`. Called off the
    // main thread it behaves as postFromAnyThread.
    void post(const QString& name, const QVariantMap& userInfo = {}, QObject* sender = nullptr);
    // Queues the delivery to the main thread.
    void postFromAnyThread(const QString& name, const QVariantMap& userInfo = {});

    std::size_t observerCount(const QString& name) const;

  private:
    struct Entry {
        ObservationId id = 0;
        QString name;
        QPointer<QObject> context;
        Observer observer;
        bool removed = false;
    };

    void prune();

    std::vector<std::shared_ptr<Entry>> entries_;
    ObservationId nextId_ = 1;
    int delivering_ = 0;
};

}  // namespace fm::ui

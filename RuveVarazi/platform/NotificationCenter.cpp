#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace fm::ui {

namespace {

bool onMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter* center = [] {
        auto* c = new NotificationCenter;
        if (auto* app = QCoreApplication::instance()) c->moveToThread(app->thread());
        return c;
    }();
    return *center;
}

NotificationCenter::ObservationId NotificationCenter::addObserver(const QString& name, QObject* context,
                                                                  Observer observer) {
    if (!context || !observer) return 0;
    auto entry = std::make_shared<Entry>();
    entry->id = nextId_++;
    entry->name = name;
    entry->context = context;
    entry->observer = std::move(observer);
    entries_.push_back(entry);
    const ObservationId id = entry->id;
    connect(context, &QObject::destroyed, this, [this, id] { removeObserver(id); });
    return id;
}

void NotificationCenter::removeObserver(ObservationId id) {
    for (auto& e : entries_) {
        if (e->id == id) {
            e->removed = true;
            e->observer = nullptr;
        }
    }
    if (delivering_ == 0) prune();
}

void NotificationCenter::prune() {
    std::erase_if(entries_, [](const auto& e) { return e->removed || !e->context; });
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo, QObject* sender) {
    if (!onMainThread()) {
        postFromAnyThread(name, userInfo);
        return;
    }
    // A snapshot: observers added by an observer wait for the next post.
    std::vector<std::shared_ptr<Entry>> targets;
    for (const auto& e : entries_) {
        if (e->name == name && !e->removed) targets.push_back(e);
    }
    const Notification note{name, sender, userInfo};
    ++delivering_;
    for (const auto& e : targets) {
        if (e->removed || !e->context) continue;
        // A copy, so an observer that removes itself keeps running to its end.
        Observer fn = e->observer;
        if (fn) fn(note);
    }
    --delivering_;
    if (delivering_ == 0) prune();
}

void NotificationCenter::postFromAnyThread(const QString& name, const QVariantMap& userInfo) {
    QMetaObject::invokeMethod(this, [this, name, userInfo] { post(name, userInfo); }, Qt::QueuedConnection);
}

std::size_t NotificationCenter::observerCount(const QString& name) const {
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) {
        return e->name == name && !e->removed && e->context;
    }));
}

}  // namespace fm::ui

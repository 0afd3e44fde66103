#include "platform/SystemAppearance.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <cmath>

namespace fm::ui {

namespace {

constexpr auto kAppearance = "org.freedesktop.appearance";
constexpr auto kInterfaceNs = "org.gnome.desktop.interface";
constexpr auto kA11yNs = "org.gnome.desktop.a11y.interface";

struct Key {
    const char* ns;
    const char* key;
};
constexpr Key kKeys[] = {
    {kAppearance, "color-scheme"},
    {kAppearance, "accent-color"},
    {kAppearance, "contrast"},
    {kInterfaceNs, "enable-animations"},
    {kA11yNs, "high-contrast"},
};

// Read answers a variant inside a variant; signals and ReadOne one level.
QVariant unwrap(QVariant v) {
    for (int i = 0; i < 3 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++i) {
        v = qvariant_cast<QDBusVariant>(v).variant();
    }
    return v;
}

std::optional<quint32> asUint(const QVariant& v) {
    if (v.metaType().id() == QMetaType::UInt) return v.toUInt();
    if (v.metaType().id() == QMetaType::Int && v.toInt() >= 0) return static_cast<quint32>(v.toInt());
    return std::nullopt;
}

std::optional<bool> asBool(const QVariant& v) {
    if (v.metaType().id() == QMetaType::Bool) return v.toBool();
    return std::nullopt;
}

// accent-color is a (ddd) structure of sRGB values in 0..1; anything else,
// including out-of-range values ("no accent" is sent as such), is none.
std::optional<QColor> asAccent(const QVariant& v) {
    if (v.metaType() != QMetaType::fromType<QDBusArgument>()) return std::nullopt;
    const QDBusArgument arg = qvariant_cast<QDBusArgument>(v);
    if (arg.currentSignature() != "(ddd)") return std::nullopt;
    double c[3] = {0, 0, 0};
    arg.beginStructure();
    arg >> c[0] >> c[1] >> c[2];
    arg.endStructure();
    for (double x : c) {
        if (!std::isfinite(x) || x < 0 || x > 1) return std::nullopt;
    }
    return QColor::fromRgbF(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]));
}

}  // namespace

SystemAppearance& SystemAppearance::shared() {
    static SystemAppearance* instance = [] {
        auto* s = new SystemAppearance(QDBusConnection::sessionBus());
        s->start();
        return s;
    }();
    return *instance;
}

SystemAppearance::SystemAppearance(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {}

void SystemAppearance::start() {
    if (started_) return;
    started_ = true;
    if (!bus_.isConnected()) {
        loadedOnce_ = true;
        emit loaded();
        return;
    }
    bus_.connect(kService, kPath, kInterface, "SettingChanged", this,
                 SLOT(settingChanged(QDBusMessage)));
    auto* watcher = new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        readOneMissing_ = false;
        readAll();
    });
    readAll();
}

void SystemAppearance::readAll() {
    for (const auto& k : kKeys) read(k.ns, k.key, !readOneMissing_);
}

void SystemAppearance::read(const QString& ns, const QString& key, bool useReadOne) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, useReadOne ? "ReadOne" : "Read");
    call << ns << key;
    ++pending_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, ns, key, useReadOne] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            apply(ns, key, unwrap(reply.arguments().constFirst()));
        } else if (useReadOne && reply.errorName() == "org.freedesktop.DBus.Error.UnknownMethod") {
            // A version 1 portal: ask again the old way.
            readOneMissing_ = true;
            read(ns, key, false);
        } else {
            apply(ns, key, std::nullopt);
        }
        finishOne();
    });
}

void SystemAppearance::finishOne() {
    if (--pending_ == 0 && !loadedOnce_) {
        loadedOnce_ = true;
        emit loaded();
    }
}

// The whole message, so that a signal with unexpected arguments is ignored
// here instead of failing Qt's signature match.
void SystemAppearance::settingChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (args.size() != 3 || args[0].metaType().id() != QMetaType::QString ||
        args[1].metaType().id() != QMetaType::QString) {
        return;
    }
    apply(args[0].toString(), args[1].toString(), unwrap(args[2]));
}

void SystemAppearance::apply(const QString& ns, const QString& key, const std::optional<QVariant>& value) {
    Appearance next = current_;
    if (ns == kAppearance && key == "color-scheme") {
        const auto v = value ? asUint(*value) : std::nullopt;
        next.colorScheme = !v ? Appearance::ColorScheme::NoPreference
                         : *v == 1 ? Appearance::ColorScheme::Dark
                         : *v == 2 ? Appearance::ColorScheme::Light
                                   : Appearance::ColorScheme::NoPreference;
    } else if (ns == kAppearance && key == "accent-color") {
        next.accent = value ? asAccent(*value) : std::nullopt;
    } else if (ns == kAppearance && key == "contrast") {
        const auto v = value ? asUint(*value) : std::nullopt;
        contrast_ = v && *v == 1;
    } else if (ns == kInterfaceNs && key == "enable-animations") {
        const auto v = value ? asBool(*value) : std::nullopt;
        next.reduceMotion = v && !*v;
    } else if (ns == kA11yNs && key == "high-contrast") {
        const auto v = value ? asBool(*value) : std::nullopt;
        a11yHighContrast_ = v && *v;
    } else {
        return;
    }
    next.highContrast = contrast_ || a11yHighContrast_;
    if (next == current_) return;
    current_ = next;
    emit changed();
}

}  // namespace fm::ui

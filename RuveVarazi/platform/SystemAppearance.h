// The desktop's appearance preferences, read from xdg-desktop-portal's
// Settings interface and followed through its SettingChanged signal:
//   org.freedesktop.appearance      color-scheme (0 none, 1 dark, 2 light),
//                                   accent-color ((ddd) in 0..1), contrast (1 high)
//   org.gnome.desktop.interface     enable-animations (false: reduce motion)
//   org.gnome.desktop.a11y.interface high-contrast
// Qt 6.4 has no colour-scheme API of its own. Without a portal, for a
// missing key or a value of the wrong type the answer is: no preference,
// animations on, no high contrast, no accent.
//
// Reads use ReadOne (interface version 2) and fall back to Read (a variant
// inside a variant) on portals that lack it. When the portal leaves the bus
// the last values stay; when it comes back everything is read again.
//
// Main thread.
#pragma once

#include <QColor>
#include <QDBusConnection>
#include <QObject>

#include <optional>

class QDBusMessage;

namespace fm::ui {

struct Appearance {
    enum class ColorScheme { NoPreference, Dark, Light };

    ColorScheme colorScheme = ColorScheme::NoPreference;
    bool reduceMotion = false;
    bool highContrast = false;
    std::optional<QColor> accent;

    friend bool operator==(const Appearance&, const Appearance&) = default;
};

class SystemAppearance final : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.Settings";

    // The app's instance on the session bus, started on first use.
    static SystemAppearance& shared();

    explicit SystemAppearance(const QDBusConnection& bus, QObject* parent = nullptr);

    // Subscribes and reads every key; `loaded` follows once all answered.
    void start();
    bool isLoaded() const { return pending_ == 0 && started_; }

    const Appearance& current() const { return current_; }

  signals:
    // After a real change of any value.
    void changed();
    // The first complete read (also when the portal is missing).
    void loaded();

  private slots:
    void settingChanged(const QDBusMessage& message);

  private:
    void readAll();
    void read(const QString& ns, const QString& key, bool useReadOne);
    void apply(const QString& ns, const QString& key, const std::optional<QVariant>& value);
    void finishOne();

    QDBusConnection bus_;
    Appearance current_;
    bool started_ = false;
    bool loadedOnce_ = false;
    bool readOneMissing_ = false;
    int pending_ = 0;
    bool contrast_ = false;  // org.freedesktop.appearance contrast
    bool a11yHighContrast_ = false;  // org.gnome.desktop.a11y.interface high-contrast
};

}  // namespace fm::ui

// Which themes exist, which one the user chose, which one is applied and
// where the accent comes from. This is the built-in half: the compiled-in
// default theme and the three bundled themes (Qt resources under
// ":/themes/<id>.json"); theme files in the "Themes" folder come later.
//
// Main thread. Setters notify only on real change; `generation` rises by
// one with every applied theme.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <optional>
#include <vector>

#include "platform/SystemAppearance.h"
#include "platform/UserDefaults.h"
#include "theme/ThemeModel.h"

namespace fm::ui {

enum class ThemeAccentChoice { theme, system };

// Where the choice is kept: "appearance.theme" and "appearance.accent".
class ThemeSettings {
  public:
    static constexpr const char* kThemeKey = "appearance.theme";
    static constexpr const char* kAccentKey = "appearance.accent";

    // Null: a memory-only store (tests, previews).
    explicit ThemeSettings(UserDefaults* defaults);
    static ThemeSettings& shared();

    QString themeID() const;  // "feldmirran" when absent
    void setThemeID(const QString& id);
    ThemeAccentChoice accent() const;  // "system" exactly, else theme
    void setAccent(ThemeAccentChoice choice);

  private:
    UserDefaults* store() const;
    QPointer<UserDefaults> defaults_;
    std::unique_ptr<UserDefaults> memory_;
};

struct ThemeEntry {
    QString id;
    std::optional<QString> fileName;
    std::optional<ThemeDefinition> definition;

    QString displayName() const;
    // A definition is present (contrast checks come with theme files).
    bool isUsable() const { return definition.has_value(); }
    friend bool operator==(const ThemeEntry&, const ThemeEntry&) = default;
};

class ThemeStore final : public QObject {
    Q_OBJECT

  public:
    ThemeStore(ThemeSettings& settings, QString directory, SystemAppearance* desktop, QObject* parent = nullptr);
    // The app's store over ThemeSettings::shared(), "<data dir>/Themes" and
    // the desktop's appearance.
    static ThemeStore& shared();

    const QString& directory() const { return directory_; }
    const QString& selectedID() const { return selectedID_; }
    ThemeAccentChoice accent() const { return accent_; }
    const ThemeDefinition& current() const { return current_; }
    const QString& appliedID() const { return appliedID_; }
    std::uint64_t generation() const { return generation_; }
    const std::vector<ThemeEntry>& builtIns() const { return builtIns_; }

    void start();
    void loadBuiltIns();
    std::optional<ThemeDefinition> load(const QString& id);
    void select(const QString& id);
    void setAccent(ThemeAccentChoice choice);
    void applyCurrentTheme();
    // The desktop's accent for every variant, or empty.
    std::map<ThemeVariant, ThemeRGBA> systemAccentColors() const;
    std::optional<ThemeEntry> selectedEntry() const;
    bool observesSystemColors() const;
    QString currentDisplayName() const;

  signals:
    void selectedIDChanged();
    void accentChanged();
    void currentChanged();
    void appliedIDChanged();
    void generationChanged();
    void builtInsChanged();

  private:
    std::optional<ThemeDefinition> builtInDefinition(const QString& id);
    void announceChange();
    void setCurrent(const ThemeDefinition& definition, const QString& id);
    void updateSystemColorsObserver(bool observe);

    ThemeSettings& settings_;
    QString directory_;
    QPointer<SystemAppearance> desktop_;
    QString selectedID_;
    ThemeAccentChoice accent_;
    ThemeDefinition current_;
    QString appliedID_ = QStringLiteral("feldmirran");
    std::uint64_t generation_ = 0;
    std::vector<ThemeEntry> builtIns_;
    std::map<QString, ThemeDefinition> builtInCache_;
    QMetaObject::Connection systemColorsObserver_;
    std::optional<QColor> lastAccent_;
};

}  // namespace fm::ui

#include "theme/ThemeStore.h"

#include <QCoreApplication>

#include "platform/DataDirectory.h"
#include "theme/ResolvedTheme.h"
#include "theme/Theme.h"

namespace fm::ui {

namespace {

constexpr auto kDefaultID = "feldmirran";

bool isBuiltIn(const QString& id) {
    for (auto b : builtInThemeIDs) {
        if (id == QLatin1String(b.data(), static_cast<qsizetype>(b.size()))) return true;
    }
    return false;
}

}  // namespace

ThemeSettings::ThemeSettings(UserDefaults* defaults) : defaults_(defaults) {
    if (!defaults) memory_ = UserDefaults::memoryOnly();
}

ThemeSettings& ThemeSettings::shared() {
    static ThemeSettings settings(&UserDefaults::standard());
    return settings;
}

UserDefaults* ThemeSettings::store() const { return memory_ ? memory_.get() : defaults_.data(); }

QString ThemeSettings::themeID() const {
    auto* s = store();
    return s ? s->string(kThemeKey).value_or(kDefaultID) : QString(kDefaultID);
}

void ThemeSettings::setThemeID(const QString& id) {
    if (auto* s = store()) s->set(kThemeKey, id);
}

ThemeAccentChoice ThemeSettings::accent() const {
    auto* s = store();
    const auto v = s ? s->string(kAccentKey) : std::nullopt;
    return v && *v == QLatin1String("system") ? ThemeAccentChoice::system : ThemeAccentChoice::theme;
}

void ThemeSettings::setAccent(ThemeAccentChoice choice) {
    if (auto* s = store()) s->set(kAccentKey, choice == ThemeAccentChoice::system ? "system" : "theme");
}

QString ThemeEntry::displayName() const {
    if (definition) return QString::fromStdString(definition->name);
    if (fileName) return fileName->section('.', 0, -2).isEmpty() ? *fileName : fileName->section('.', 0, -2);
    return id;
}

ThemeStore::ThemeStore(ThemeSettings& settings, QString directory, SystemAppearance* desktop, QObject* parent)
    : QObject(parent),
      settings_(settings),
      directory_(std::move(directory)),
      desktop_(desktop),
      selectedID_(settings.themeID()),
      accent_(settings.accent()),
      current_(ThemeDefinition::defaultTheme()) {}

ThemeStore& ThemeStore::shared() {
    static ThemeStore* store = new ThemeStore(ThemeSettings::shared(), DataDirectory::data() + "/Themes",
                                              &SystemAppearance::shared());
    return *store;
}

std::optional<ThemeDefinition> ThemeStore::builtInDefinition(const QString& id) {
    if (id == QLatin1String(kDefaultID)) return ThemeDefinition::defaultTheme();
    if (!isBuiltIn(id)) return std::nullopt;
    if (auto it = builtInCache_.find(id); it != builtInCache_.end()) return it->second;
    // The bundled theme files are read with the theme file reader, which
    // comes with theme files; until then these entries have no definition
    // and are asked again on every load.
    return std::nullopt;
}

void ThemeStore::loadBuiltIns() {
    if (!builtIns_.empty()) return;
    for (auto b : builtInThemeIDs) {
        const QString id = QString::fromLatin1(b.data(), static_cast<qsizetype>(b.size()));
        builtIns_.push_back({id, std::nullopt, builtInDefinition(id)});
    }
    emit builtInsChanged();
}

std::optional<ThemeDefinition> ThemeStore::load(const QString& id) {
    // File themes ("file:<name>") come with the theme folder.
    if (id.startsWith(QLatin1String("file:"))) return std::nullopt;
    return builtInDefinition(id);
}

void ThemeStore::setCurrent(const ThemeDefinition& definition, const QString& id) {
    if (!(current_ == definition)) {
        current_ = definition;
        emit currentChanged();
    }
    if (appliedID_ != id) {
        appliedID_ = id;
        emit appliedIDChanged();
    }
}

void ThemeStore::start() {
    const QString id = settings_.themeID();
    if (selectedID_ != id) {
        selectedID_ = id;
        emit selectedIDChanged();
    }
    accent_ = settings_.accent();
    if (const auto def = load(selectedID_)) setCurrent(*def, selectedID_);
    else setCurrent(ThemeDefinition::defaultTheme(), kDefaultID);
    applyCurrentTheme();
}

void ThemeStore::select(const QString& id) {
    const auto def = load(id);
    if (!def) return;
    settings_.setThemeID(id);
    if (selectedID_ != id) {
        selectedID_ = id;
        emit selectedIDChanged();
    }
    setCurrent(*def, id);
    announceChange();
}

void ThemeStore::setAccent(ThemeAccentChoice choice) {
    if (choice == accent_) return;
    settings_.setAccent(choice);
    accent_ = choice;
    emit accentChanged();
    announceChange();
}

void ThemeStore::announceChange() {
    applyCurrentTheme();
    Theme::announceColorChange();
}

void ThemeStore::applyCurrentTheme() {
    // With the system accent the accent family is re-derived from the
    // desktop's colour by the colour derivation of theme files; until that
    // exists the definition is applied as it is.
    ResolvedTheme::setCurrent(std::make_shared<const ResolvedTheme>(current_));
    Theme::raiseColorGeneration();
    ++generation_;
    emit generationChanged();
    updateSystemColorsObserver(accent_ == ThemeAccentChoice::system);
}

void ThemeStore::updateSystemColorsObserver(bool observe) {
    if (observe && !systemColorsObserver_ && desktop_) {
        systemColorsObserver_ = connect(desktop_, &SystemAppearance::changed, this, [this] {
            if (lastAccent_ == (desktop_ ? desktop_->current().accent : std::nullopt)) return;
            lastAccent_ = desktop_ ? desktop_->current().accent : std::nullopt;
            announceChange();
        });
        lastAccent_ = desktop_->current().accent;
    } else if (!observe && systemColorsObserver_) {
        disconnect(systemColorsObserver_);
        systemColorsObserver_ = {};
    }
}

bool ThemeStore::observesSystemColors() const { return static_cast<bool>(systemColorsObserver_); }

std::map<ThemeVariant, ThemeRGBA> ThemeStore::systemAccentColors() const {
    std::map<ThemeVariant, ThemeRGBA> out;
    if (!desktop_ || !desktop_->current().accent) return out;
    const QColor c = desktop_->current().accent->toRgb();
    const ThemeRGBA rgba{c.redF(), c.greenF(), c.blueF(), 1.0};
    for (const ThemeVariant v : allThemeVariants()) out[v] = rgba;
    return out;
}

std::optional<ThemeEntry> ThemeStore::selectedEntry() const {
    for (const auto& e : builtIns_) {
        if (e.id == selectedID_) return e;
    }
    return std::nullopt;
}

QString ThemeStore::currentDisplayName() const {
    for (const auto& e : builtIns_) {
        if (e.id == appliedID_) return e.displayName();
    }
    return QString::fromStdString(current_.name);
}

}  // namespace fm::ui

#include "kit/Accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "theme/Theme.h"

namespace fm::ui {

namespace {

struct Seams {
    Accessibility::Backend backend;
    std::optional<bool> screenReader;
    std::function<bool()> locked;
    QPointer<QWidget> mainWindow;
};

Seams& seams() {
    static Seams s;
    return s;
}

constexpr const char* kAnnouncerName = "fm-announcer";

// The announcer label is presented with the Notification role.
QAccessibleInterface* announcerFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && widget->objectName() == QLatin1String(kAnnouncerName)) {
        return new QAccessibleWidget(widget, QAccessible::Notification);
    }
    return nullptr;
}

// A hidden label with the Notification role; showing it again makes screen
// readers present its text.
void labelBackend(const QString& text, int, QWidget* element) {
    if (!element) return;
    static const bool installed = [] {
        QAccessible::installFactory(announcerFactory);
        return true;
    }();
    (void)installed;
    auto* label = element->findChild<QLabel*>(kAnnouncerName, Qt::FindDirectChildrenOnly);
    if (!label) {
        label = new QLabel(element);
        label->setObjectName(kAnnouncerName);
        label->setAccessibleName(QString());
        label->setGeometry(0, 0, 1, 1);
    }
    label->hide();
    label->setText(text);
    label->setAccessibleName(text);
    label->show();
    label->lower();
    QAccessibleEvent shown(label, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

}  // namespace

void Accessibility::announce(const QString& text, int priority) {
    if (text.isEmpty()) return;
    if (seams().locked && seams().locked()) return;
    QWidget* element = QApplication::activeWindow();
    if (!element) element = seams().mainWindow.data();
    if (seams().backend) seams().backend(text, priority, element);
    else labelBackend(text, priority, element);
}

QString Accessibility::joinLabels(const std::vector<std::optional<QString>>& parts) {
    QStringList kept;
    for (const auto& p : parts) {
        if (p && !p->isEmpty()) kept.push_back(*p);
    }
    return kept.join(QStringLiteral(", "));
}

bool Accessibility::screenReaderRunning() {
    if (seams().screenReader) return *seams().screenReader;
    return QAccessible::isActive();
}

void Accessibility::setBackend(Backend backend) { seams().backend = std::move(backend); }
void Accessibility::setScreenReaderRunning(std::optional<bool> running) { seams().screenReader = running; }
void Accessibility::setLockedCheck(std::function<bool()> locked) { seams().locked = std::move(locked); }
void Accessibility::setMainWindow(QWidget* window) { seams().mainWindow = window; }

std::optional<QString> rowAccessibilityLabel(const QAbstractItemView& view, int row) {
    if (row < 0) return std::nullopt;
    const auto* provider = dynamic_cast<const RowAccessibilityProvider*>(view.itemDelegate());
    if (!provider) return std::nullopt;
    return provider->accessibilityLabel(row);
}

void FocusVisibility::noteFirstResponder(Qt::FocusReason reason) {
    isVisible = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

void FocusVisibility::redrawSelectedRowsIfNeeded(QAbstractItemView& view) {
    if (!isVisible) return;
    isVisible = false;
    if (auto* selection = view.selectionModel()) {
        for (const QModelIndex& index : selection->selectedIndexes()) view.update(index);
    }
    view.viewport()->update();
}

void drawFocusRing(QPainter& painter, const QRectF& rect, double cornerRadius) {
    const double width = isHighContrast(Theme::variant()) ? 3 : 2;
    const QRectF inset = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    const double radius = std::max(0.0, cornerRadius - width / 2);
    QPainterPath path;
    path.addRoundedRect(inset, radius, radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::color(ThemeToken::focusRing), width));
    painter.drawPath(path);
    painter.restore();
}

bool isContextMenuKey(const QKeyEvent& event) {
    const auto mods = event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (event.key() == Qt::Key_Menu) return true;
    if ((event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && mods == Qt::ControlModifier) return true;
    return event.key() == Qt::Key_F10 && mods == Qt::ShiftModifier;
}

std::optional<QChar> shortcutLetter(const QKeyEvent& event) {
    // Qt reports a Latin letter key as that letter whatever the modifiers.
    const int key = event.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return QChar(static_cast<char16_t>('a' + (key - Qt::Key_A)));
    if (key > 0 && key < 0x80) return std::nullopt;  // digits, punctuation: no further look-up
    // Another script: the key's position (evdev code + 8, as X11 and Wayland report it).
    static const std::pair<quint32, char> table[] = {{38, 'a'}, {43, 'h'}, {41, 'f'}, {26, 'e'}, {27, 'r'}, {44, 'j'},
                                                     {45, 'k'}, {57, 'n'}, {46, 'l'}, {30, 'u'}, {55, 'v'}};
    const quint32 code = event.nativeScanCode();
    if (code == 0) return std::nullopt;
    for (const auto& [c, letter] : table) {
        if (c == code) return QChar(static_cast<char16_t>(letter));
    }
    return std::nullopt;
}

}  // namespace fm::ui

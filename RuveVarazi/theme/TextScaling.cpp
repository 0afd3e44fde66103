#include "theme/TextScaling.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <cmath>
#include <set>

#include "platform/NotificationCenter.h"
#include "theme/Icons.h"
#include "theme/ThemeRefresh.h"

namespace fm::ui {

namespace {

struct Tracked {
    QPointer<QObject> owner;
    std::function<void()> reapply;
};

struct Registry {
    std::vector<QPointer<QWidget>> windows;
    std::vector<Tracked> lengths;
    std::map<std::uint64_t, TextScaling::Origins> history;  // by the generation that ended
};

Registry& registry() {
    static Registry r;
    return r;
}

std::optional<QFont> rescaled(const QFont& font, const TextScaling::Origins& origins) {
    auto it = origins.find(FontIdentity::of(font));
    if (it == origins.end()) return std::nullopt;
    return ThemeText::font(it->second);
}

// Font runs of a document, changed in one edit block and only when a run
// has a new font.
void rescaleDocument(QTextDocument* doc, const TextScaling::Origins& origins) {
    if (!doc || doc->isEmpty()) return;
    std::vector<std::tuple<int, int, QFont>> changes;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            if (auto f = rescaled(fragment.charFormat().font(), origins)) {
                changes.emplace_back(fragment.position(), fragment.length(), *f);
            }
        }
    }
    if (changes.empty()) return;
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    for (const auto& [pos, len, font] : changes) {
        cursor.setPosition(pos);
        cursor.setPosition(pos + len, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
        format.setFontFamilies({font.family()});
        format.setFontPointSize(font.pointSizeF());
        format.setFontWeight(font.weight());
        cursor.mergeCharFormat(format);
    }
    cursor.endEditBlock();
}

void refont(QWidget* w) {
    const QVariant style = w->property("fm.typeStyle");
    if (style.isValid()) {
        w->setFont(ThemeText::font(static_cast<TypeStyle>(style.toInt())));
        return;
    }
    const QVariantList key = w->property("fm.fontKey").toList();
    if (key.size() == 3) w->setFont(ThemeText::font(FontKey{key[0].toDouble(), key[1].toInt(), key[2].toBool()}));
}

}  // namespace

void ScaledLength::scaledConstant(QObject* owner, double designPoints, std::function<void(int)> apply) {
    track(owner, [designPoints] { return std::round(designPoints * ThemeText::textScale()); },
          [apply = std::move(apply)](double v) { apply(static_cast<int>(v)); });
}

void ScaledLength::track(QObject* owner, std::function<double()> value, std::function<void(double)> apply) {
    if (!owner) return;
    auto reapply = [value = std::move(value), apply = std::move(apply)] { apply(value()); };
    reapply();
    auto& lengths = registry().lengths;
    std::erase_if(lengths, [](const Tracked& t) { return !t.owner; });
    lengths.push_back({owner, std::move(reapply)});
}

void TextScaling::addWindow(QWidget* window) {
    auto& w = registry().windows;
    std::erase_if(w, [](const auto& p) { return p.isNull(); });
    w.emplace_back(window);
}

void TextScaling::addDetachedView(QWidget* view) { DetachedViews::add(view); }

void TextScaling::stamp(QWidget* widget) {
    if (widget) widget->setProperty(kStamp, static_cast<qulonglong>(ThemeText::textGeneration()));
}

void TextScaling::applyText(double scale, UIFontChoice choice) {
    if (scale == ThemeText::textScale() && choice == ThemeText::uiFontChoice()) return;
    NotificationCenter::shared().post(kTextWillChange);
    Origins ended = ThemeText::beginGeneration(scale, choice);
    Icons::beginGeneration();
    rescaleRegistered(std::move(ended));
    NotificationCenter::shared().post(kTextDidChange);
}

void TextScaling::rescaleRegistered(Origins ended) {
    Registry& r = registry();
    const std::uint64_t previous = ThemeText::textGeneration() - 1;
    r.history[previous] = std::move(ended);
    std::erase_if(r.lengths, [](const Tracked& t) { return !t.owner; });
    for (const Tracked& t : std::vector<Tracked>(r.lengths)) {
        if (t.owner) t.reapply();
    }
    std::set<QWidget*> visited;
    auto convertRoot = [&](QWidget* root) {
        if (!visited.insert(root).second) return;
        if (!root->property(kStamp).isValid()) root->setProperty(kStamp, static_cast<qulonglong>(previous));
        catchUp(root);
        root->updateGeometry();
    };
    for (const auto& w : std::vector<QPointer<QWidget>>(r.windows)) {
        if (w) convertRoot(w);
    }
    for (QWidget* v : DetachedViews::live()) {
        QWidget* root = v;
        while (root->parentWidget()) root = root->parentWidget();
        convertRoot(root);
    }
}

void TextScaling::catchUp(QWidget* widget) {
    if (!widget) return;
    const auto current = ThemeText::textGeneration();
    const QVariant stamp = widget->property(kStamp);
    if (stamp.isValid() && stamp.toULongLong() == current) return;
    static const Origins none;
    const Origins* origins = &none;
    if (stamp.isValid()) {
        auto it = registry().history.find(stamp.toULongLong());
        if (it != registry().history.end()) origins = &it->second;
    }
    widget->setProperty(kStamp, static_cast<qulonglong>(current));
    applyScale(widget, *origins);
}

void TextScaling::applyScale(QWidget* w, const Origins& origins) {
    refont(w);
    Icons::rescale(w);
    if (!dynamic_cast<TextScaleAware*>(w)) {
        if (auto* edit = qobject_cast<QTextEdit*>(w)) rescaleDocument(edit->document(), origins);
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) rescaleDocument(plain->document(), origins);
    }
    for (QObject* child : w->children()) {
        auto* c = qobject_cast<QWidget*>(child);
        if (!c) continue;
        if (c->property(kStamp).isValid()) catchUp(c);
        else applyScale(c, origins);
    }
    w->updateGeometry();
    w->update();
    if (auto* aware = dynamic_cast<TextScaleAware*>(w)) aware->applyTextScale();
}

}  // namespace fm::ui

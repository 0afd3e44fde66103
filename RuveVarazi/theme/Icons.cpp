#include "theme/Icons.h"

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <cmath>
#include <set>

#include "platform/Log.h"
#include "theme/Theme.h"

namespace fm::ui {

namespace {

constexpr const char* kSymbolTag = "fm.symbol";

QString numberText(double v) { return QString::number(v, 'g', 17); }

QHash<QString, QPixmap>& symbolCache() {
    static QHash<QString, QPixmap> cache;
    return cache;
}

struct TintCache {
    std::uint64_t generation = ~std::uint64_t{0};
    QHash<QString, QPixmap> images;
};

TintCache& tintCache() {
    static TintCache cache;
    return cache;
}

QHash<qint64, QPointF>& inkCache() {
    static QHash<qint64, QPointF> cache;
    return cache;
}

void ensureFallbackTheme() {
    static const bool done = [] {
        // Platforms without a desktop theme (offscreen) know no icon folders;
        // add the XDG ones as a desktop theme would.
        QStringList paths = QIcon::themeSearchPaths();
        QStringList wanted;
        const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        if (dataHome.startsWith('/')) wanted << dataHome + "/icons";
        wanted << QDir::homePath() + "/.icons";
        QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
        if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
        for (const QString& d : dataDirs.split(':', Qt::SkipEmptyParts)) wanted << d + "/icons";
        bool changed = false;
        for (const QString& w : wanted) {
            if (!paths.contains(w)) {
                paths << w;
                changed = true;
            }
        }
        if (changed) QIcon::setThemeSearchPaths(paths);
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor")) {
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        }
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
        return true;
    }();
    (void)done;
}

}  // namespace

const std::vector<Icons::Mapping>& Icons::table() {
    static const std::vector<Mapping> t = {
        {"tray", "mail-unread-symbolic"},
        {"tray.full", "mail-unread-symbolic"},
        {"envelope", "mail-unread-symbolic"},
        {"envelope.open", "mail-read-symbolic"},
        {"envelope.badge", "mail-mark-important-symbolic"},
        {"paperplane", "mail-send-symbolic"},
        {"square.and.pencil", "mail-message-new-symbolic"},
        {"arrowshape.turn.up.left", "mail-reply-sender-symbolic"},
        {"arrowshape.turn.up.left.2", "mail-reply-all-symbolic"},
        {"arrowshape.turn.up.right", "mail-forward-symbolic"},
        {"arrow.clockwise", "view-refresh-symbolic"},
        {"arrow.uturn.backward", "edit-undo-symbolic"},
        {"arrow.up.right.square", "send-to-symbolic"},
        {"trash", "user-trash-symbolic"},
        {"archivebox", "folder-documents-symbolic"},
        {"folder", "folder-symbolic"},
        {"flag", "emoji-flags-symbolic"},
        {"flag.fill", "emoji-flags-symbolic"},
        {"star", "non-starred-symbolic"},
        {"star.fill", "starred-symbolic"},
        {"xmark.bin", "mail-mark-junk-symbolic"},
        {"magnifyingglass", "edit-find-symbolic"},
        {"gearshape", "emblem-system-symbolic"},
        {"wifi.slash", "network-wireless-offline-symbolic"},
        {"exclamationmark.triangle", "dialog-warning-symbolic"},
        {"info.circle", "dialog-information-symbolic"},
        {"questionmark.circle", "help-browser-symbolic"},
        {"xmark", "window-close-symbolic"},
        {"checkmark", "checkbox-checked-symbolic"},
        {"chevron.down", "pan-down-symbolic"},
        {"chevron.up", "pan-up-symbolic"},
        {"chevron.right", "pan-end-symbolic"},
        {"chevron.left", "pan-start-symbolic"},
        {"sidebar.left", "sidebar-show-symbolic"},
        {"person.crop.circle", "avatar-default-symbolic"},
        {"paperclip", "mail-attachment-symbolic"},
        {"doc", "x-office-document-symbolic"},
        {"doc.text", "x-office-document-symbolic"},
        {"checkmark.seal", "emblem-ok-symbolic"},
        {"bell", "preferences-system-notifications-symbolic"},
        {"clock", "alarm-symbolic"},
        {"moon", "weather-clear-night-symbolic"},
        {"lock", "system-lock-screen-symbolic"},
        {"plus", "list-add-symbolic"},
        {"minus", "list-remove-symbolic"},
        {"ellipsis", "view-more-horizontal-symbolic"},
        {"printer", "printer-symbolic"},
        {"link", "insert-link-symbolic"},
    };
    return t;
}

std::optional<QString> Icons::freedesktopName(const QString& symbol) {
    const QByteArray key = symbol.toUtf8();
    for (const auto& m : table()) {
        if (m.symbol == std::string_view(key.constData(), static_cast<std::size_t>(key.size()))) {
            return QString::fromLatin1(m.freedesktop.data(), static_cast<qsizetype>(m.freedesktop.size()));
        }
    }
    static std::set<QString> reported;
    if (reported.insert(symbol).second) Log("platform").error("no icon for the symbol %{public}s", symbol);
    return std::nullopt;
}

std::optional<QPixmap> Icons::symbol(const QString& name, double pointSize, int weight, bool scaled) {
    const double size = scaled ? pointSize * ThemeText::textScale() : pointSize;
    const QString key = name + "/" + numberText(size) + "/" + QString::number(weight);
    if (auto it = symbolCache().constFind(key); it != symbolCache().constEnd()) return *it;
    const auto freedesktop = freedesktopName(name);
    if (!freedesktop) return std::nullopt;
    ensureFallbackTheme();
    const QIcon icon = QIcon::fromTheme(*freedesktop);
    if (icon.isNull()) return std::nullopt;
    const int px = std::max(1, static_cast<int>(std::lround(size)));
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap = icon.pixmap(QSize(px, px), dpr);
    if (pixmap.isNull()) return std::nullopt;
    // A theme without a scalable form may answer a smaller image.
    if (pixmap.deviceIndependentSize().toSize() != QSize(px, px)) {
        pixmap = pixmap.scaled(QSize(px, px) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(dpr);
    }
    symbolCache().insert(key, pixmap);
    return pixmap;
}

std::optional<QPixmap> Icons::tintedSymbol(const QString& name, double pointSize, int weight, ThemeToken color) {
    TintCache& cache = tintCache();
    if (cache.generation != Theme::colorGeneration()) {
        cache.images.clear();
        cache.generation = Theme::colorGeneration();
    }
    const QString key = name + "/" + numberText(pointSize) + "/" + numberText(ThemeText::textScale()) + "/" +
                        QString::number(weight) + "/" + QString::number(static_cast<int>(color)) + "/" +
                        QString::number(static_cast<int>(Theme::variant()));
    if (auto it = cache.images.constFind(key); it != cache.images.constEnd()) return *it;
    const auto base = symbol(name, pointSize, weight, true);
    if (!base) return std::nullopt;
    QPixmap tinted(base->size());
    tinted.setDevicePixelRatio(base->devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter p(&tinted);
    p.drawPixmap(0, 0, *base);
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.fillRect(QRectF(QPointF(0, 0), base->deviceIndependentSize()), Theme::color(color));
    p.end();
    cache.images.insert(key, tinted);
    return tinted;
}

QPointF Icons::inkOffset(const QPixmap& image) {
    auto& cache = inkCache();
    if (auto it = cache.constFind(image.cacheKey()); it != cache.constEnd()) return *it;
    QPointF result(0, 0);
    const QSizeF logical = image.deviceIndependentSize();
    const int w = static_cast<int>(std::ceil(logical.width() * 4));
    const int h = static_cast<int>(std::ceil(logical.height() * 4));
    if (w >= 1 && h >= 1) {
        QImage alpha(w, h, QImage::Format_Alpha8);
        alpha.fill(0);
        {
            QPainter p(&alpha);
            p.drawPixmap(QRect(0, 0, w, h), image);
        }
        int minX = w, maxX = -1, minY = h, maxY = -1;
        for (int y = 0; y < h; ++y) {
            const uchar* line = alpha.constScanLine(y);
            for (int x = 0; x < w; ++x) {
                if (line[x] > 76) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
            }
        }
        if (maxX >= 0) {
            const double left = minX, right = w - 1 - maxX, top = minY, bottom = h - 1 - maxY;
            // In Qt's coordinates (y down) ink that sits high gives a negative dy.
            result = QPointF((left - right) * 0.5 * 0.25, (top - bottom) * 0.5 * 0.25);
        }
    }
    cache.insert(image.cacheKey(), result);
    return result;
}

void Icons::setIcon(QAbstractButton* button, const QString& name, double pointSize, int weight) {
    if (!button) return;
    button->setProperty(kSymbolTag, QVariantList{name, pointSize, weight});
    rescale(button);
}

void Icons::setPixmap(QLabel* label, const QString& name, double pointSize, int weight) {
    if (!label) return;
    label->setProperty(kSymbolTag, QVariantList{name, pointSize, weight});
    rescale(label);
}

void Icons::beginGeneration() {}

void Icons::rescale(QWidget* widget) {
    const QVariantList tag = widget->property(kSymbolTag).toList();
    if (tag.size() != 3) return;
    const auto image = symbol(tag[0].toString(), tag[1].toDouble(), tag[2].toInt(), true);
    if (!image) return;  // keep the old image
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setIcon(QIcon(*image));
        button->setIconSize(image->deviceIndependentSize().toSize());
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setPixmap(*image);
    }
}

}  // namespace fm::ui

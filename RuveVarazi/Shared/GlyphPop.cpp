#include "Shared/GlyphPop.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include <cmath>

#include "Shared/Motion.h"

namespace fm::ui {
namespace {

// Core Animation's ease-out: cubic Bézier (0, 0) (0.58, 1) (1, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

}  // namespace

GlyphPopSpec GlyphPopSpec::flagSpring(const QRectF& flagSquare) {
    return {flagSquare, {0.6, 1.15, 0.95, 1.0}, {0, 0.45, 0.75, 1.0}, 0.35, {0.3, 0.85}};
}

GlyphPopSpec GlyphPopSpec::unreadHop(const QRectF& countRect) {
    return {countRect.adjusted(-2, -2, 2, 2),
            {1.0, 1.25, 0.96, 1.0},
            {0, 0.4, 0.75, 1.0},
            0.3,
            {0.5, 0.5}};
}

GlyphPopHost::~GlyphPopHost() {
    pop_.reset();
}

void GlyphPopHost::popGlyph(const GlyphPopSpec& spec, Draw draw) {
    cancelGlyphPop();
    auto pop = std::make_shared<GlyphPop>(this, spec, std::move(draw));
    pop_ = pop;
    // The rest runs on the next event-loop turn, after the host's paint.
    std::weak_ptr<GlyphPop> weak = pop;
    QWidget* widget = popHostWidget();
    QTimer::singleShot(0, widget, [weak] {
        if (auto p = weak.lock()) p->setUp(p);
    });
}

void GlyphPopHost::cancelGlyphPop() {
    if (!pop_) return;
    // Destroying a pop from inside its own animation's signal is not safe;
    // let the event loop do it.
    auto old = std::move(pop_);
    if (QWidget* w = popHostWidget())
        w->update(old->spec().frame.toAlignedRect().adjusted(-4, -4, 4, 4));
    QTimer::singleShot(0, qApp, [old] {});
}

void GlyphPopHost::paintGlyphPop(QPainter& painter) const {
    if (!pop_ || pop_->picture().isNull()) return;
    const QRectF frame = pop_->spec().frame;
    const double s = pop_->currentScale();
    const QPointF anchor(frame.left() + pop_->spec().anchorPoint.x() * frame.width(),
                         frame.top() + pop_->spec().anchorPoint.y() * frame.height());
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(anchor);
    painter.scale(s, s);
    painter.translate(-anchor);
    painter.drawPixmap(frame.topLeft(), pop_->picture());
    painter.restore();
}

GlyphPop::GlyphPop(GlyphPopHost* host, GlyphPopSpec spec, GlyphPopHost::Draw draw)
    : host_(host),
      hostWidget_(host->popHostWidget()),
      spec_(std::move(spec)),
      draw_(std::move(draw)) {}

GlyphPop::~GlyphPop() {
    delete animation_;
}

bool GlyphPop::isRunning() const {
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

double GlyphPop::currentScale() const {
    if (!animation_) return spec_.values.empty() ? 1.0 : spec_.values.front();
    return animation_->currentValue().toDouble();
}

void GlyphPop::setUp(const std::shared_ptr<GlyphPop>& self) {
    // A later pop or a cancellation replaced this one, or the host is gone.
    if (!hostWidget_ || host_->pop_ != self) return;
    QWidget* widget = hostWidget_;
    const QWindow* window = widget->window() ? widget->window()->windowHandle() : nullptr;
    pixelRatio_ = window ? window->devicePixelRatio() : 2.0;
    const QSizeF size = spec_.frame.size();
    picture_ = QPixmap(std::max(1, static_cast<int>(std::ceil(size.width() * pixelRatio_))),
                       std::max(1, static_cast<int>(std::ceil(size.height() * pixelRatio_))));
    picture_.setDevicePixelRatio(pixelRatio_);
    picture_.fill(Qt::transparent);
    {
        QPainter p(&picture_);
        p.setRenderHint(QPainter::Antialiasing);
        if (draw_) draw_(p, QRectF(QPointF(0, 0), size));
    }
    animation_ = new QVariantAnimation;
    const std::size_t n = std::min(spec_.values.size(), spec_.keyTimes.size());
    for (std::size_t i = 0; i < n; ++i)
        animation_->setKeyValueAt(spec_.keyTimes[i], spec_.values[i]);
    animation_->setDuration(static_cast<int>(std::lround(spec_.duration * 1000)));
    animation_->setEasingCurve(easeOut());
    const QRect dirty = spec_.frame.toAlignedRect().adjusted(
        -static_cast<int>(spec_.frame.width()), -static_cast<int>(spec_.frame.height()),
        static_cast<int>(spec_.frame.width()), static_cast<int>(spec_.frame.height()));
    QPointer<QWidget> hostWidget = hostWidget_;
    QObject::connect(animation_, &QVariantAnimation::valueChanged, widget, [hostWidget, dirty] {
        if (hostWidget) hostWidget->update(dirty);
    });
    std::weak_ptr<GlyphPop> weak = self;
    QObject::connect(animation_, &QVariantAnimation::finished, widget, [weak, hostWidget] {
        auto pop = weak.lock();
        if (!pop || !hostWidget) return;
        if (pop->host_->pop_ == pop) {
            pop->host_->cancelGlyphPop();  // clears popLayer, repaints the host
            hostWidget->update();
        }
    });
    animation_->start();
    widget->update(dirty);
}

void unreadCounts(const std::vector<SidebarItemInfo>& items, QHash<QString, std::int64_t>& into) {
    using K = SidebarItemInfo::Kind;
    for (const auto& item : items) {
        const bool skipped = item.kind == K::section || item.kind == K::local ||
                             ((item.kind == K::category || item.kind == K::accountRoleFolder ||
                               item.kind == K::folder) &&
                              item.role == MailboxRole::drafts);
        if (!skipped) {
            std::int64_t count = 0;
            switch (item.kind) {
                case K::unifiedInbox:
                case K::vipSender:
                case K::vipList:
                case K::flagged:
                case K::category:
                case K::accountRoleFolder:
                case K::savedView:
                case K::folder:
                case K::account:
                    count = item.unread.value_or(0);
                    break;
                default:
                    break;
            }
            into.insert(item.key, count);
        }
        unreadCounts(item.children, into);
    }
}

QSet<QString> grownUnreadKeys(const QHash<QString, std::int64_t>& previous,
                              const QHash<QString, std::int64_t>& current, bool rail,
                              bool allowed) {
    QSet<QString> grown;
    if (previous.isEmpty() || rail || !allowed) return grown;
    for (auto it = current.constBegin(); it != current.constEnd(); ++it) {
        const auto before = previous.constFind(it.key());
        if (before != previous.constEnd() && it.value() > before.value()) grown.insert(it.key());
    }
    return grown;
}

void bounceGrownUnreadCounts(const SidebarFacts& sidebar, QObject* context,
                             const QHash<QString, std::int64_t>& previous) {
    if (previous.isEmpty() || sidebar.isRail()) return;
    if (!Motion::allows(AnimationFeature::unreadBounce)) return;
    QHash<QString, std::int64_t> current;
    unreadCounts(sidebar.sidebarItems(), current);
    const QSet<QString> grown = grownUnreadKeys(previous, current, false, true);
    if (grown.isEmpty()) return;
    QPointer<QObject> alive(context);
    const SidebarFacts* facts = &sidebar;
    QTimer::singleShot(0, context, [alive, facts, grown] {
        if (!alive || facts->isRail()) return;
        for (const auto& row : facts->visibleRows()) {
            if (grown.contains(row.key) && row.hopCount) row.hopCount();
        }
    });
}

}  // namespace fm::ui

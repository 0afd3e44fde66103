#include "Shared/FolderFlight.h"

#include <QEasingCurve>
#include <QMainWindow>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "Shared/Motion.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

namespace fm::ui {
namespace {

QEasingCurve bezier(double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

// Core Animation's named timing functions.
const QEasingCurve& easeOut() {
    static const QEasingCurve c = bezier(0, 0, 0.58, 1);
    return c;
}
const QEasingCurve& easeIn() {
    static const QEasingCurve c = bezier(0.42, 0, 1, 1);
    return c;
}
const QEasingCurve& easeInOut() {
    static const QEasingCurve c = bezier(0.42, 0, 0.58, 1);
    return c;
}

double lerp(double a, double b, double f) {
    return a + (b - a) * f;
}

QPointF quadratic(const QPointF& a, const QPointF& c, const QPointF& b, double u) {
    const double v = 1 - u;
    return v * v * a + 2 * v * u * c + u * u * b;
}

QWidget* contentOf(QWidget* window) {
    if (auto* main = qobject_cast<QMainWindow*>(window); main && main->centralWidget())
        return main->centralWidget();
    return window;
}

// A blurred black rounded rectangle (radius 8) of `size`, blurred by about
// `radius`; drawn once per flight.
QPixmap blurredShadow(QSize size, int radius) {
    const int pad = radius * 2;
    QImage image(size.width() + 2 * pad, size.height() + 2 * pad, QImage::Format_Alpha8);
    image.fill(0);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(pad, pad, size.width(), size.height()), 8, 8);
        p.fillPath(path, Qt::black);
    }
    // Three box passes approximate a Gaussian of sigma ≈ radius / 2.
    const int r = std::max(1, radius / 3);
    const int w = image.width(), h = image.height();
    std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < w; ++x) line[static_cast<std::size_t>(x)] = row[x];
            int sum = 0;
            for (int x = -r; x <= r; ++x)
                sum += line[static_cast<std::size_t>(std::clamp(x, 0, w - 1))];
            for (int x = 0; x < w; ++x) {
                row[x] = static_cast<uchar>(sum / (2 * r + 1));
                sum += line[static_cast<std::size_t>(std::clamp(x + r + 1, 0, w - 1))] -
                       line[static_cast<std::size_t>(std::clamp(x - r, 0, w - 1))];
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) line[static_cast<std::size_t>(y)] = image.scanLine(y)[x];
            int sum = 0;
            for (int y = -r; y <= r; ++y)
                sum += line[static_cast<std::size_t>(std::clamp(y, 0, h - 1))];
            for (int y = 0; y < h; ++y) {
                image.scanLine(y)[x] = static_cast<uchar>(sum / (2 * r + 1));
                sum += line[static_cast<std::size_t>(std::clamp(y + r + 1, 0, h - 1))] -
                       line[static_cast<std::size_t>(std::clamp(y - r, 0, h - 1))];
            }
        }
    }
    return QPixmap::fromImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

}  // namespace

std::optional<FlightTakeoff> FolderFlight::takeoff(const FlightRows& rows,
                                                   FolderFlightDestination destination) {
    if (!Motion::allows(AnimationFeature::folderFlight)) return std::nullopt;
    QWidget* view = rows.flightView();
    if (rows.flightRowCount() == 0 || view == nullptr || !view->isVisible()) return std::nullopt;
    QWidget* window = view->window();
    FlightTakeoff result;
    result.window = window;
    result.destination = std::move(destination);
    const QRect visible = view->rect();
    for (int i = 0; i < rows.flightRowCount() && result.snapshots.size() < 3; ++i) {
        const QRect rect = rows.flightRowRect(i);
        if (rect.width() < 1 || rect.height() < 1 || !rect.intersects(visible)) continue;
        QPixmap image(static_cast<int>(std::ceil(rect.width() * 1.25)),
                      static_cast<int>(std::ceil(rect.height() * 1.25)));
        image.setDevicePixelRatio(1.25);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            rows.paintFlightRow(i, p);
        }
        if (image.isNull()) continue;
        result.snapshots.push_back(
            {image, QRect(view->mapTo(window, rect.topLeft()), rect.size())});
    }
    if (result.snapshots.empty()) return std::nullopt;
    return result;
}

std::vector<FolderFlightCandidate> FolderFlight::candidates(const SidebarFacts& sidebar) {
    using K = SidebarItemInfo::Kind;
    using C = FolderFlightCandidate::Kind;
    std::vector<FolderFlightCandidate> out;
    const bool usable = sidebar.isUsable();
    std::function<void(const std::vector<SidebarItemInfo>&)> walk =
        [&](const std::vector<SidebarItemInfo>& items) {
            for (const auto& item : items) {
                std::optional<FolderFlightCandidate> c;
                switch (item.kind) {
                    case K::folder:
                    case K::accountRoleFolder:
                        c = FolderFlightCandidate{
                            C::mailbox, item.mailboxId, item.role, item.accountId, {}};
                        break;
                    case K::category:
                        c = FolderFlightCandidate{
                            C::category, std::nullopt, item.role, std::nullopt, {}};
                        break;
                    case K::account:
                        c = FolderFlightCandidate{
                            C::account, item.mailboxId, item.role, item.accountId, {}};
                        break;
                    case K::local:
                        if (item.accountId)
                            c = FolderFlightCandidate{
                                C::account, std::nullopt, std::nullopt, item.accountId, {}};
                        break;
                    case K::snoozed:
                        c = FolderFlightCandidate{
                            C::snoozed, std::nullopt, std::nullopt, std::nullopt, {}};
                        break;
                    default:
                        break;
                }
                if (c) {
                    if (usable) c->frame = sidebar.visibleRowRect(item);
                    out.push_back(std::move(*c));
                }
                walk(item.children);
            }
        };
    walk(sidebar.sidebarItems());
    return out;
}

std::optional<QRect> FolderFlight::destination(
    const FolderFlightDestination& destination,
    const std::vector<FolderFlightCandidate>& candidates) {
    using C = FolderFlightCandidate::Kind;
    const auto first = [&](const auto& matches) -> std::optional<QRect> {
        for (const auto& c : candidates) {
            if (c.frame && matches(c)) return c.frame;
        }
        return std::nullopt;
    };
    if (const auto* m = std::get_if<FolderFlightDestination::ToMailbox>(&destination.value)) {
        if (auto r = first([&](const auto& c) {
                return (c.kind == C::mailbox || c.kind == C::account) &&
                       c.mailboxId == m->mailboxId;
            }))
            return r;
        // A collapsed folder: its account's row.
        for (const auto& c : candidates) {
            if (c.mailboxId == m->mailboxId) {
                const auto account = c.accountId;
                return first(
                    [&](const auto& a) { return a.kind == C::account && a.accountId == account; });
            }
        }
        return std::nullopt;
    }
    if (const auto* r = std::get_if<FolderFlightDestination::ToRole>(&destination.value)) {
        if (r->account) {
            if (auto f = first([&](const auto& c) {
                    return c.kind == C::mailbox && c.role == r->role && c.accountId == r->account;
                }))
                return f;
        }
        if (auto f =
                first([&](const auto& c) { return c.kind == C::category && c.role == r->role; }))
            return f;
        if (r->account)
            return first(
                [&](const auto& c) { return c.kind == C::account && c.accountId == r->account; });
        return std::nullopt;
    }
    return first([](const auto& c) { return c.kind == C::snoozed; });
}

FlightPath FolderFlight::path(const QRect& firstFrame, const std::optional<QRect>& landing,
                              double textScale) {
    FlightPath p;
    p.start = QRectF(firstFrame).center();
    if (landing) {
        p.end = QRectF(*landing).center();
        p.finalScale = 0.1;
        p.hasLanding = true;
    } else {
        const double rise =
            std::copysign(std::floor(std::abs(80 * textScale) + 0.5), 80 * textScale);
        p.end = p.start - QPointF(0, rise);
        p.finalScale = 0.4;
    }
    // y grows downwards here: the arc bulges up, above the higher of the two.
    const double bulge = std::max(40.0, std::abs(p.end.x() - p.start.x()) / 4);
    p.control = QPointF((p.start.x() + p.end.x()) / 2, std::min(p.start.y(), p.end.y()) - bulge);
    return p;
}

FlightFrame FolderFlight::frameAt(const FlightPath& path, double t) {
    FlightFrame f;
    const double k1 = kMoveBegin / kTrackDuration;
    const double k2 = (kMoveBegin + kMoveDuration * 2.0 / 3.0) / kTrackDuration;
    if (t >= kTrackDuration) {
        // The tracks are over: the model values (at the end, invisible).
        f.position = path.end;
        f.scale = 1;
        f.opacity = 0;
        f.shadowOpacity = 0;
    } else {
        const double moving = std::clamp((t - kMoveBegin) / kMoveDuration, 0.0, 1.0);
        f.position =
            quadratic(path.start, path.control, path.end, easeInOut().valueForProgress(moving));
        const double u = std::clamp(t / kTrackDuration, 0.0, 1.0);
        if (u < k1) {
            f.scale = lerp(1, 0.6, easeOut().valueForProgress(u / k1));
            f.shadowOpacity = lerp(0, 0.35, u / k1);
        } else {
            f.shadowOpacity = 0.35;
            f.scale =
                u < k2 ? 0.6
                       : lerp(0.6, path.finalScale, easeIn().valueForProgress((u - k2) / (1 - k2)));
        }
        f.opacity = u < k2 ? 1.0 : lerp(1, 0, (u - k2) / (1 - k2));
    }
    if (path.hasLanding && t >= kGlowBegin && t < kGlowBegin + kGlowDuration) {
        f.glowOpacity = lerp(0.34, 0, easeOut().valueForProgress((t - kGlowBegin) / kGlowDuration));
    }
    return f;
}

QWidget* FolderFlight::fly(const FlightTakeoff& takeoff, const std::optional<QRect>& landing) {
    QWidget* window = takeoff.window;
    if (!window || takeoff.snapshots.empty() || !window->isVisible()) return nullptr;
    QWidget* content = contentOf(window);
    const auto toContent = [&](const QRect& r) {
        return QRect(content->mapFrom(window, r.topLeft()), r.size());
    };
    const QRect first = toContent(takeoff.snapshots.front().frame);
    const std::optional<QRect> glow =
        landing ? std::optional<QRect>(toContent(*landing)) : std::nullopt;
    FlightPath path = FolderFlight::path(first, glow, ThemeText::textScale());
    return new FlightOverlay(content, takeoff, path, glow);
}

FlightOverlay::FlightOverlay(QWidget* content, FlightTakeoff takeoff, FlightPath path,
                             std::optional<QRect> glow)
    : QWidget(content), takeoff_(std::move(takeoff)), path_(path), glow_(glow) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(content->rect());
    panel_ = Theme::color(ThemeToken::panel);
    accent_ = Theme::color(ThemeToken::accent);
    const QSize stack = takeoff_.snapshots.front().frame.size();
    shadow_ = blurredShadow(stack, 12);
    // One clock for every track, started now.
    clock_ = new QVariantAnimation(this);
    clock_->setStartValue(0.0);
    clock_->setEndValue(FolderFlight::kRemoveAfter);
    clock_->setDuration(static_cast<int>(std::lround(FolderFlight::kRemoveAfter * 1000)));
    // Each frame repaints only what the flight covered and covers now.
    connect(clock_, &QVariantAnimation::valueChanged, this, [this] {
        const QRect now = coveredRect(elapsed());
        QWidget::update(lastCovered_.united(now));
        lastCovered_ = now;
    });
    connect(clock_, &QVariantAnimation::finished, this, [this] { deleteLater(); });
    raise();
    show();
    clock_->start();
}

FlightOverlay::~FlightOverlay() = default;

double FlightOverlay::elapsed() const {
    return clock_->currentTime() / 1000.0;
}

QRect FlightOverlay::coveredRect(double t) const {
    const FlightFrame f = FolderFlight::frameAt(path_, t);
    QRect covered;
    if (f.opacity > 0) {
        const QSize size = takeoff_.snapshots.front().frame.size();
        const double extra = 4.0 * (static_cast<double>(takeoff_.snapshots.size()) - 1);
        // The stack and its offsets, plus the shadow's blur and offset.
        const double w = (size.width() + extra + 48) * f.scale;
        const double h = (size.height() + extra + 52) * f.scale;
        covered = QRectF(f.position.x() - w / 2 - 2, f.position.y() - h / 2 - 2, w + 4 + extra,
                         h + 4 + extra)
                      .toAlignedRect();
    }
    if (glow_ && f.glowOpacity > 0) covered = covered.united(glow_->adjusted(-1, -1, 1, 1));
    return covered;
}

void FlightOverlay::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The window closed (or hid) mid-flight: the flight ends with it.
    clock_->stop();
    deleteLater();
}

void FlightOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintFlight(p);
}

void FlightOverlay::paintFlight(QPainter& p) const {
    const FlightFrame f = FolderFlight::frameAt(path_, elapsed());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (f.opacity > 0) {
        const QSize size = takeoff_.snapshots.front().frame.size();
        p.save();
        p.translate(f.position);
        p.scale(f.scale, f.scale);
        p.translate(-size.width() / 2.0, -size.height() / 2.0);
        if (f.shadowOpacity > 0) {
            p.setOpacity(f.opacity * f.shadowOpacity);
            const int pad = 24;
            p.drawPixmap(QPointF(-pad, -pad + 4), shadow_);
        }
        for (int i = static_cast<int>(takeoff_.snapshots.size()) - 1; i >= 0; --i) {
            const QRectF rect(4.0 * i, 4.0 * i, size.width(), size.height());
            QPainterPath shape;
            shape.addRoundedRect(rect, 8, 8);
            p.setOpacity(f.opacity * (i == 0 ? 1.0 : 0.85));
            p.fillPath(shape, panel_);
            p.save();
            p.setClipPath(shape);
            const QPixmap& image = takeoff_.snapshots[static_cast<std::size_t>(i)].image;
            // Aspect fill into the stack's size.
            const QSizeF logical = image.deviceIndependentSize();
            const double k = std::max(rect.width() / std::max(1.0, logical.width()),
                                      rect.height() / std::max(1.0, logical.height()));
            const QSizeF drawn = logical * k;
            p.drawPixmap(
                QRectF(rect.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn),
                image, QRectF(image.rect()));
            p.restore();
        }
        p.restore();
    }
    if (glow_ && f.glowOpacity > 0) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(*glow_), 6, 6);
        p.setOpacity(f.glowOpacity);
        p.fillPath(shape, accent_);
        p.setOpacity(1);
    }
}

}  // namespace fm::ui

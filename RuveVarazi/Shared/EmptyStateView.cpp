#include "Shared/EmptyStateView.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

#include "Shared/Motion.h"
#include "kit/Pill.h"
#include "platform/NotificationCenter.h"
#include "theme/Icons.h"
#include "theme/TextScaling.h"
#include "theme/Theme.h"
#include "theme/Typography.h"

namespace fm::ui {
namespace {

void tint(QWidget* widget, ThemeToken token) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Theme::color(token));
    widget->setPalette(palette);
}

// A one-line label that elides at the tail while `text()` keeps it whole.
class TitleLabel final : public QLabel {
  public:
    TitleLabel() { setAlignment(Qt::AlignCenter); }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override {
        return {std::min(QLabel::sizeHint().width(), 2000), QLabel::sizeHint().height()};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        const QRect r = contentsRect();
        p.drawText(r, Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
};

}  // namespace

EmptyStateContent listEmptyContent(const ViewKey& key) {
    if (key.is<ViewKey::Outbox>()) return EmptyStateContent::outboxEmpty();
    if (key.is<ViewKey::Invoices>()) return EmptyStateContent::invoicesEmpty();
    if (key.is<ViewKey::InvoiceReview>()) return EmptyStateContent::invoiceReviewEmpty();
    return EmptyStateContent::listEmpty();
}

EmptyStateView::EmptyStateView(EmptyStateContent content, QWidget* art, QWidget* parent)
    : QWidget(parent), content_(std::move(content)) {
    if (art) {
        art_ = art;
    } else {
        symbol_ = new QLabel;
        symbol_->setAlignment(Qt::AlignCenter);
        art_ = symbol_;
    }
    art_->setAccessibleName(QString());
    titleLabel_ = new TitleLabel;
    detailLabel_ = new QLabel;
    detailLabel_->setWordWrap(true);
    detailLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    detailLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    button_ = new Pill(QString());
    button_->hide();
    QPointer<EmptyStateView> self(this);
    button_->setOnClick([self](Pill*) {
        if (self && self->buttonAction_) self->buttonAction_();
    });

    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addStretch(1);
    layout_->addWidget(art_, 0, Qt::AlignHCenter);
    layout_->addSpacing(0);
    layout_->addWidget(titleLabel_, 0, Qt::AlignHCenter);
    layout_->addSpacing(0);
    layout_->addWidget(detailLabel_, 0, Qt::AlignHCenter);
    layout_->addSpacing(0);
    layout_->addWidget(button_, 0, Qt::AlignHCenter);
    layout_->addStretch(1);
    // The column speaks as one group; its labels do not.
    setAccessibleDescription(QString());
    applyContent();
}

void EmptyStateView::setContent(const EmptyStateContent& content) {
    if (content == content_) return;
    content_ = content;
    applyContent();
}

void EmptyStateView::applyContent() {
    ++applyCount_;
    titleLabel_->setText(content_.title);
    detailLabel_->setText(content_.detail.value_or(QString()));
    detailLabel_->setMinimumHeight(0);
    detailLabel_->setMaximumHeight(QWIDGETSIZE_MAX);
    detailLabel_->setVisible(content_.detail.has_value());
    setAccessibleName(content_.accessibilityDescription());
    applyTextStyle();
}

void EmptyStateView::setButton(const std::optional<QString>& title, std::function<void()> action) {
    if (title) {
        buttonAction_ = std::move(action);
        button_->setText(*title);
        button_->updateAppearance();
        button_->show();
    } else {
        buttonAction_ = nullptr;
        button_->hide();
    }
}

void EmptyStateView::applyTextStyle() {
    ThemeText::setTypeStyle(titleLabel_, TypeStyle::headline);
    tint(titleLabel_, ThemeToken::text);
    ThemeText::setTypeStyle(detailLabel_, TypeStyle::callout);
    tint(detailLabel_, ThemeToken::secondaryText);
    const double s = ThemeText::textScale();
    if (symbol_) {
        symbolPointSize_ = ThemeText::scaled(32) + ThemeText::scaled(8);
        // tintedSymbol multiplies by the text scale itself.
        if (auto image = Icons::tintedSymbol(content_.symbol, symbolPointSize_ / s, 300,
                                             ThemeToken::secondaryText)) {
            symbol_->setPixmap(*image);
        } else {
            symbol_->clear();
        }
        symbol_->setFixedHeight(symbolPointSize_);
    }
    // Spacing after the art, the title and the detail.
    if (auto* item = layout_->itemAt(2); item && item->spacerItem())
        item->spacerItem()->changeSize(0, ThemeText::scaled(12));
    if (auto* item = layout_->itemAt(4); item && item->spacerItem())
        item->spacerItem()->changeSize(0, ThemeText::scaled(8));
    if (auto* item = layout_->itemAt(6); item && item->spacerItem()) {
        item->spacerItem()->changeSize(0, button_->isHidden() ? 0 : ThemeText::scaled(8));
    }
    layout_->invalidate();
    updateWrapping();
    fitDetailHeight();
}

void EmptyStateView::fitDetailHeight() {
    // Centred items do not get their height for width from the layout.
    const int width =
        detailLabel_->width() > 0 ? detailLabel_->maximumWidth() : static_cast<int>(wrapWidth_);
    if (width > 0 && width < QWIDGETSIZE_MAX)
        detailLabel_->setFixedHeight(detailLabel_->heightForWidth(width));
}

void EmptyStateView::setFitWidth(double width) {
    fitWidth_ = width;
    updateWrapping();
}

void EmptyStateView::updateWrapping() {
    const double target = std::min<double>(ThemeText::scaled(360), fitWidth_);
    // Only a real change re-wraps, so layout passes settle without flicker.
    if (wrapWidth_ >= 0 && std::abs(target - wrapWidth_) <= 0.5) return;
    wrapWidth_ = target;
    const int width = static_cast<int>(std::floor(target));
    detailLabel_->setFixedWidth(std::max(0, width));
    titleLabel_->setMaximumWidth(std::max(0, width));
    fitDetailHeight();
}

void EmptyStateView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
}

// ---- empty inbox ----

namespace {

// The mascot slot beside the letterbox: the letterbox is painted here, in
// the rig's drawing units (140 × 160, x from −4), behind where the mascot
// will stand once it exists.
class LetterboxArt final : public QWidget {
  public:
    LetterboxArt() { setAttribute(Qt::WA_TranslucentBackground); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Fit the 140 × 160 drawing into the widget, keeping its aspect.
        const double k = std::min(width() / 140.0, height() / 160.0);
        p.translate((width() - 140 * k) / 2, (height() - 160 * k) / 2);
        p.scale(k, k);
        p.translate(4, 0);   // the viewing rectangle starts at x −4
        p.translate(-4, 0);  // the letterbox layer's own translation
        QPainterPath shadow;
        shadow.addEllipse(QRectF(36, 150, 68, 6));
        QPainterPath post;
        post.addRoundedRect(QRectF(65, 122, 10, 31), 1.5, 1.5);
        QPainterPath body;
        body.moveTo(40, 124);
        body.lineTo(40, 94);
        body.quadTo(40, 80, 70, 80);
        body.quadTo(100, 80, 100, 94);
        body.lineTo(100, 124);
        body.closeSubpath();
        QPainterPath slot;
        slot.addRoundedRect(QRectF(54, 98, 32, 3.5), 1.75, 1.75);
        QPainterPath flag;
        flag.addRoundedRect(QRectF(108, 104, 7, 9), 1, 1);
        using P = EmptyInboxView::Paint;
        p.fillPath(shadow, EmptyInboxView::color(P::shadow));
        p.fillPath(post, EmptyInboxView::color(P::post));
        p.fillPath(body, EmptyInboxView::color(P::body));
        p.strokePath(body, QPen(EmptyInboxView::color(P::outline), 1, Qt::SolidLine, Qt::RoundCap));
        p.fillPath(slot, EmptyInboxView::color(P::slot));
        p.setPen(QPen(EmptyInboxView::color(P::flagArm), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(100.5, 104), QPointF(113, 104));
        p.fillPath(flag, EmptyInboxView::color(P::flag));
    }
};

}  // namespace

// Opacity 0 → 1 and a drop of 8 points over 0.24 s, ease-out: the view paints
// itself through an offset and alpha while it runs.
class EmptyInboxView::Appear final : public QObject {
  public:
    explicit Appear(EmptyInboxView* view) : QObject(view), view_(view) {
        opacity_.setStartValue(0.0);
        opacity_.setEndValue(1.0);
        translation_.setStartValue(-8.0);
        translation_.setEndValue(0.0);
        for (QVariantAnimation* a : {&opacity_, &translation_}) {
            a->setDuration(240);
            a->setEasingCurve(QEasingCurve::OutCubic);
            connect(a, &QVariantAnimation::valueChanged, this, [this] { apply(); });
            connect(a, &QVariantAnimation::finished, this, [this] { apply(); });
        }
    }
    void start() {
        opacity_.stop();
        translation_.stop();
        opacity_.start();
        translation_.start();
        apply();
    }
    bool running() const { return opacity_.state() == QAbstractAnimation::Running; }
    void apply() {
        const bool on = running();
        const double y = on ? translation_.currentValue().toDouble() : 0;
        // The column is centred: taking 2|y| off the bottom lifts it by |y|.
        if (auto* layout = view_->layout())
            layout->setContentsMargins(0, 0, 0, static_cast<int>(std::lround(-2 * y)));
        // The fade needs an opacity effect only while it runs.
        if (on) {
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view_->state_->graphicsEffect());
            if (!effect) {
                effect = new QGraphicsOpacityEffect;
                view_->state_->setGraphicsEffect(effect);
            }
            effect->setOpacity(opacity_.currentValue().toDouble());
        } else if (view_->state_->graphicsEffect()) {
            view_->state_->setGraphicsEffect(nullptr);
        }
    }
    double opacity() const { return running() ? opacity_.currentValue().toDouble() : 1.0; }

  private:
    EmptyInboxView* view_;
    QVariantAnimation opacity_;
    QVariantAnimation translation_;
};

QColor EmptyInboxView::color(Paint paint) {
    const bool dark = isDark(Theme::variant());
    switch (paint) {
        case Paint::shadow:
            return Theme::color(ThemeToken::hover);
        case Paint::post:
        case Paint::body:
            return Theme::color(ThemeToken::field);
        case Paint::outline:
            return Theme::color(ThemeToken::line);
        case Paint::slot: {
            if (dark) return Theme::color(ThemeToken::panel);
            QColor c = Theme::color(ThemeToken::text);
            c.setAlphaF(0.14f);
            return c;
        }
        case Paint::flagArm:
            return Theme::color(ThemeToken::secondaryText);
        case Paint::flag:
            return Theme::color(ThemeToken::accent);
    }
    return {};
}

EmptyInboxView::EmptyInboxView(QWidget* parent) : QWidget(parent) {
    // The mascot view comes with the mascot rig; until then its slot keeps
    // the size rules and shows the letterbox alone.
    mascot_ = new LetterboxArt;
    mascot_->setAccessibleName(QString());
    state_ = new EmptyStateView(EmptyStateContent::inboxEmpty(), mascot_, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(state_);
    appear_ = new Appear(this);
    applyArtSize();
    NotificationCenter::shared().addObserver(QString::fromLatin1(TextScaling::kTextDidChange), this,
                                             [this](const Notification&) {
                                                 applyArtSize();
                                                 state_->applyTextStyle();
                                             });
}

void EmptyInboxView::applyArtSize() {
    // Whole-number scale steps, at most 1.5: 140 × 160 below 1.5, 210 × 240 from it.
    const double s = ThemeText::textScale();
    const double rounded = std::copysign(std::floor(std::abs(s) + 0.5), s);
    const double f = std::min(1.5, rounded);
    mascot_->setFixedSize(static_cast<int>(std::lround(140 * f)),
                          static_cast<int>(std::lround(160 * f)));
}

QSize EmptyInboxView::artSize() const {
    return mascot_->size().isEmpty() ? mascot_->minimumSize() : mascot_->size();
}

void EmptyInboxView::setFitWidth(double width) {
    state_->setFitWidth(width);
}

void EmptyInboxView::animateAppearance() {
    if (!Motion::allows(AnimationFeature::emptyInbox)) return;
    appear_->start();
}

bool EmptyInboxView::isAnimatingAppearance() const {
    return appear_->running();
}

}  // namespace fm::ui

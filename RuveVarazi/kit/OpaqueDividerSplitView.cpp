#include "kit/OpaqueDividerSplitView.h"

#include <QPainter>
#include <QMouseEvent>
#include <QPaintEvent>

#include "kit/ControlFill.h"
#include "platform/NotificationCenter.h"
#include "theme/Theme.h"

namespace fm::ui {

namespace {

class OpaqueHandle : public QSplitterHandle {
  public:
    OpaqueHandle(Qt::Orientation o, OpaqueDividerSplitView* parent) : QSplitterHandle(o, parent), view_(parent) {}

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            offset_ = pick(event->position().toPoint());
            if (view_->onHandlePress) view_->onHandlePress(view_->indexOf(this));
        }
        QSplitterHandle::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) return;
        const int proposed = pick(view_->mapFromGlobal(event->globalPosition().toPoint())) - offset_;
        moveSplitter(view_->constrainPosition(view_->indexOf(this), proposed));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QSplitterHandle::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && view_->onHandleRelease) view_->onHandleRelease(view_->indexOf(this));
    }
    void paintEvent(QPaintEvent* event) override {
        const int index = view_->indexOf(this);
        if (!view_->paintsHandle(index)) return;
        QPainter p(this);
        p.fillRect(event->rect() & rect(), OpaqueDividerSplitView::dividerColor());
    }

  private:
    int pick(const QPoint& p) const { return orientation() == Qt::Horizontal ? p.x() : p.y(); }

    OpaqueDividerSplitView* view_;
    int offset_ = 0;
};

bool showing(const QSplitter& s, int i) {
    const QWidget* w = s.widget(i);
    if (!w || w->isHidden()) return false;
    const QList<int> sizes = s.sizes();
    return i < sizes.size() && sizes[i] > 0;
}

}  // namespace

OpaqueDividerSplitView::OpaqueDividerSplitView(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent) {
    NotificationCenter::shared().addObserver(Theme::kColorsDidChange, this, [this](const Notification&) {
        for (int i = 0; i < count(); ++i) handle(i)->update();
    });
}

QColor OpaqueDividerSplitView::dividerColor() {
    return blend(Theme::color(ThemeToken::panel), Theme::color(ThemeToken::line));
}

// Qt's handle(i) sits between panes i - 1 and i, so it follows pane i - 1:
// painted when that pane shows and a showing pane comes after it.
bool OpaqueDividerSplitView::paintsHandle(int index) const {
    if (index <= 0 || index >= count() || !showing(*this, index - 1)) return false;
    for (int i = index; i < count(); ++i) {
        if (showing(*this, i)) return true;
    }
    return false;
}

QSplitterHandle* OpaqueDividerSplitView::createHandle() { return new OpaqueHandle(orientation(), this); }

}  // namespace fm::ui

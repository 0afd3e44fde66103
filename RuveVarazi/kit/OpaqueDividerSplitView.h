// A splitter whose dividers are painted with one opaque colour: the theme's
// line colour flattened over its panel colour. A divider is painted right
// after each pane that is neither hidden nor collapsed to 0, except the last
// such pane. Orientation, handle width and panes are the owner's.
//
// Main thread.
#pragma once

#include <QSplitter>

#include <functional>

namespace fm::ui {

class OpaqueDividerSplitView : public QSplitter {
    Q_OBJECT

  public:
    explicit OpaqueDividerSplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    static QColor dividerColor();

    // Where a dragged divider may rest: given the handle index (Qt's) and
    // the proposed position, answers the position to use.
    using PositionConstraint = std::function<int(int handleIndex, int proposed)>;
    void setPositionConstraint(PositionConstraint constraint) { constraint_ = std::move(constraint); }
    int constrainPosition(int handleIndex, int proposed) const {
        return constraint_ ? constraint_(handleIndex, proposed) : proposed;
    }
    // The press on and release of a divider (a drag in between).
    std::function<void(int handleIndex)> onHandlePress;
    std::function<void(int handleIndex)> onHandleRelease;
    // Whether the handle before pane `index` (Qt's handle(index)) is painted.
    bool paintsHandle(int index) const;

  protected:
    QSplitterHandle* createHandle() override;

  private:
    PositionConstraint constraint_;
};

}  // namespace fm::ui

// A splitter whose dividers are painted with one opaque colour: the theme's
// line colour flattened over its panel colour. A divider is painted right
// after each pane that is neither hidden nor collapsed to 0, except the last
// such pane. Orientation, handle width and panes are the owner's.
//
// Main thread.
#pragma once

#include <QSplitter>

namespace fm::ui {

class OpaqueDividerSplitView : public QSplitter {
    Q_OBJECT

  public:
    explicit OpaqueDividerSplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    static QColor dividerColor();
    // Whether the handle before pane `index` (Qt's handle(index)) is painted.
    bool paintsHandle(int index) const;

  protected:
    QSplitterHandle* createHandle() override;
};

}  // namespace fm::ui

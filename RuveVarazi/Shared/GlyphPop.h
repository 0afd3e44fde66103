// The glyph pop: a small glyph a row cell paints itself (the flag, the
// unread count) is drawn once into a picture, which then scales through a
// few keyframes over the glyph's place while the cell leaves the glyph out.
// And the sidebar's unread bounce: which rows pop their count after the
// sidebar was rebuilt.
//
// Main thread.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "Shared/SidebarItems.h"

class QPainter;
class QVariantAnimation;

namespace fm::ui {

class GlyphPop;

struct GlyphPopSpec {
    QRectF frame;  // the glyph's rectangle in the host's coordinates
    std::vector<double> values;
    std::vector<double> keyTimes;
    double duration = 0;
    QPointF anchorPoint{0.5, 0.5};

    static GlyphPopSpec flagSpring(const QRectF& flagSquare);
    static GlyphPopSpec unreadHop(const QRectF& countRect);  // grown by 2 on every side
};

// A painted row cell that can pop one of its glyphs. While `popLayer()` is
// set the cell leaves the glyph out of its painting and calls
// `paintGlyphPop`; at the end it is repainted and draws the glyph again.
class GlyphPopHost {
  public:
    using Draw = std::function<void(QPainter&, const QRectF&)>;

    virtual ~GlyphPopHost();
    virtual QWidget* popHostWidget() = 0;

    const GlyphPop* popLayer() const { return pop_.get(); }
    void popGlyph(const GlyphPopSpec& spec, Draw draw);
    void cancelGlyphPop();
    // Paints the pop's picture at its current scale (nothing before its
    // deferred set-up ran).
    void paintGlyphPop(QPainter& painter) const;

  private:
    friend class GlyphPop;
    std::shared_ptr<GlyphPop> pop_;
};

class GlyphPop {
  public:
    GlyphPop(GlyphPopHost* host, GlyphPopSpec spec, GlyphPopHost::Draw draw);
    ~GlyphPop();

    bool isRunning() const;
    double currentScale() const;
    double pixelRatio() const { return pixelRatio_; }
    const QPixmap& picture() const { return picture_; }
    const GlyphPopSpec& spec() const { return spec_; }

  private:
    friend class GlyphPopHost;
    void setUp(const std::shared_ptr<GlyphPop>& self);

    GlyphPopHost* host_;
    QPointer<QWidget> hostWidget_;
    GlyphPopSpec spec_;
    GlyphPopHost::Draw draw_;
    QPixmap picture_;
    double pixelRatio_ = 0;
    QVariantAnimation* animation_ = nullptr;  // owned
};

// Unread counts of every counted item under `items` by key (section
// headings, the local-folders node and drafts folders left out, their
// children not).
void unreadCounts(const std::vector<SidebarItemInfo>& items, QHash<QString, std::int64_t>& into);

// The keys whose count grew since `previous`; none for an empty snapshot,
// in the rail, or when animations are not allowed. Pure.
QSet<QString> grownUnreadKeys(const QHash<QString, std::int64_t>& previous,
                              const QHash<QString, std::int64_t>& current, bool rail, bool allowed);

// After a rebuild: marks the visible rows whose count grew (on the next
// event-loop turn, while `context` lives and the sidebar is not a rail).
void bounceGrownUnreadCounts(const SidebarFacts& sidebar, QObject* context,
                             const QHash<QString, std::int64_t>& previous);

}  // namespace fm::ui

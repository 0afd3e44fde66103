// The folder flight: pictures of moved rows lift off, fly in an arc to the
// destination's sidebar row, shrink and fade, and the row glows. Three
// steps without state: `takeoff` before the list changes, `destination`
// from the sidebar's candidates, `fly` on an overlay over the window.
//
// Main thread.
#pragma once

#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "Shared/SidebarItems.h"

class QPainter;
class QVariantAnimation;

namespace fm::ui {

struct FolderFlightDestination {
    // No member initialisers: a nested class's defaults are unusable before
    // the enclosing class is complete, which the variant needs.
    struct ToMailbox {
        std::int64_t mailboxId;
        friend bool operator==(const ToMailbox&, const ToMailbox&) = default;
    };
    struct ToRole {
        MailboxRole role;
        std::optional<std::int64_t> account;
        friend bool operator==(const ToRole&, const ToRole&) = default;
    };
    struct ToSnoozed {
        friend bool operator==(const ToSnoozed&, const ToSnoozed&) = default;
    };
    std::variant<ToMailbox, ToRole, ToSnoozed> value;
    friend bool operator==(const FolderFlightDestination&,
                           const FolderFlightDestination&) = default;
};

struct FolderFlightCandidate {
    enum class Kind { mailbox, category, account, snoozed };
    Kind kind = Kind::mailbox;
    std::optional<std::int64_t> mailboxId;
    std::optional<MailboxRole> role;
    std::optional<std::int64_t> accountId;
    std::optional<QRect> frame;  // window coordinates; absent when not visible
    friend bool operator==(const FolderFlightCandidate&, const FolderFlightCandidate&) = default;
};

// The rows being moved, as the message list paints them.
class FlightRows {
  public:
    virtual ~FlightRows() = default;
    // The widget the rows are painted in (the list's viewport).
    virtual QWidget* flightView() const = 0;
    virtual int flightRowCount() const = 0;
    // Row `i`'s rectangle in the view's coordinates.
    virtual QRect flightRowRect(int i) const = 0;
    // Paints row `i` with its top-left corner at the painter's origin.
    virtual void paintFlightRow(int i, QPainter& painter) const = 0;
};

struct FlightSnapshot {
    QPixmap image;
    QRect frame;  // window coordinates (the top-level widget's, y down)
};

struct FlightTakeoff {
    std::vector<FlightSnapshot> snapshots;
    double scale = 1.25;
    QPointer<QWidget> window;
    FolderFlightDestination destination;
};

// The stack's state at one moment of a flight (positions in the overlay's
// coordinates).
struct FlightFrame {
    QPointF position;  // the stack's centre
    double scale = 1;
    double opacity = 0;
    double shadowOpacity = 0;
    double glowOpacity = 0;
};

struct FlightPath {
    QPointF start;    // centre of the first snapshot
    QPointF control;  // the arc's control point
    QPointF end;
    double finalScale = 0.1;
    bool hasLanding = false;
};

class FolderFlight {
  public:
    static constexpr double kMoveBegin = 0.12;
    static constexpr double kMoveDuration = 0.4;
    static constexpr double kTrackDuration = 0.52;
    static constexpr double kGlowBegin = 0.48;
    static constexpr double kGlowDuration = 0.24;
    static constexpr double kRemoveAfter = 0.77;

    static std::optional<FlightTakeoff> takeoff(const FlightRows& rows,
                                                FolderFlightDestination destination);
    static std::optional<QRect> destination(const FolderFlightDestination& destination,
                                            const std::vector<FolderFlightCandidate>& candidates);
    // The sidebar's candidates, depth first in display order.
    static std::vector<FolderFlightCandidate> candidates(const SidebarFacts& sidebar);
    // Starts the flight on an overlay over the window's content; returns
    // the overlay (none when nothing flies). Callers do not wait for it.
    static QWidget* fly(const FlightTakeoff& takeoff, const std::optional<QRect>& landing);

    // Pure: the path in the overlay's coordinates, and the state at `t` s.
    static FlightPath path(const QRect& firstFrame, const std::optional<QRect>& landing,
                           double textScale);
    static FlightFrame frameAt(const FlightPath& path, double t);
};

// The overlay a flight draws on: a transparent child of the window's
// content, over everything, blind to the mouse, gone when the flight ends
// or the window closes.
class FlightOverlay final : public QWidget {
    Q_OBJECT

  public:
    FlightOverlay(QWidget* content, FlightTakeoff takeoff, FlightPath path,
                  std::optional<QRect> glow);
    ~FlightOverlay() override;
    double elapsed() const;
    // What the flight covers at `t` s (the stack with its shadow, the glow).
    QRect coveredRect(double t) const;
    // Paints the flight at its current moment into `painter`.
    void paintFlight(QPainter& painter) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    FlightTakeoff takeoff_;
    FlightPath path_;
    std::optional<QRect> glow_;
    QPixmap shadow_;
    QVariantAnimation* clock_;
    QRect lastCovered_;
    QColor panel_;
    QColor accent_;
};

}  // namespace fm::ui

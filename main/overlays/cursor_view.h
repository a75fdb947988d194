// The cursor overlay's content view: the arrow and its click pulse.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <optional>
#include <span>

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QTimer>

#include "main/overlays/qt_overlay_window.h"

namespace quillmar::overlays {

// The arrow path: the tip, then six more vertices, closed.
QPainterPath arrowPath();

// The click pulse: a ring grows about the tip while it fades out over kPulseMilliseconds, drawn
// in frames kFrameMilliseconds apart, and is removed kRingLifetimeMilliseconds after it started.
inline constexpr int kPulseMilliseconds = 450;
inline constexpr int kFrameMilliseconds = 16;
inline constexpr int kRingLifetimeMilliseconds = 500;
inline constexpr int kPulseFrames = (kPulseMilliseconds + kFrameMilliseconds - 1) / kFrameMilliseconds;

// The frame of its pulse a ring shows at `age` milliseconds: the nearest one.
constexpr int pulseFrame(std::int64_t age) {
  return static_cast<int>((age + kFrameMilliseconds / 2) / kFrameMilliseconds);
}

// Paints a look: the arrow, and a ring at each of `ringFrames` (frames of its pulse), in points
// onto a transparent, antialiased painter.
void paintCursorLook(QPainter &painter, const QColor &accent, std::span<const int> ringFrames);

class CursorView final : public OverlayView {
public:
  explicit CursorView(QWidget *window);

  // Plays the ring once around `tip`: a circle in `accent` that grows to its full size while it
  // fades out, easing out; the ring is removed a little after its last frame (the sizes and times
  // are the constants at the top of cursor_view.cpp).
  void pulse();

  // The arrow and the rings. One look (the arrow alone, or with one ring at one frame of its
  // pulse) is painted once and kept; a frame afterwards copies its pixels.
  void draw(QPainter &painter) override;
  std::optional<std::uint64_t> look() const override;

  // Rings still on the view (drawn or waiting for removal).
  std::size_t ringCount() const { return rings_.size(); }

  const QColor accent;
  const QPointF tip;

  // Frames of a pulse: a ring shows as it is at the frame nearest its age.
  static constexpr int kFrameMilliseconds = overlays::kFrameMilliseconds;

private:
  struct Ring {
    std::uint64_t id;
    QElapsedTimer age;
  };
  // The one frame of a pulse that shows, -1 for the arrow alone; nothing when two rings show.
  std::optional<int> shownFrame() const;
  // Paints the arrow and the rings at their exact ages, or one ring at frame `frame`.
  void paint(QPainter &painter, std::optional<int> frame) const;
  const QImage &lookImage(int frame);

  // The kept looks: index 0 the arrow alone, 1 + k the arrow with a ring at frame k.
  std::vector<QImage> looks_;
  std::list<Ring> rings_;
  std::uint64_t nextRing_ = 0;
  // One frame clock for all rings, running only while a ring is playing.
  QTimer frames_;
};

} // namespace quillmar::overlays

// The cursor overlay's content view: the arrow and its click pulse.
#pragma once

#include <cstdint>
#include <list>

#include <QColor>
#include <QElapsedTimer>
#include <QPainterPath>
#include <QPointF>
#include <QTimer>

#include "main/overlays/qt_overlay_window.h"

namespace quillmar::overlays {

// The arrow path: the tip, then six more vertices, closed.
QPainterPath arrowPath();

class CursorView final : public OverlayView {
public:
  explicit CursorView(QWidget *window);

  // Plays the ring once around `tip`: 34 x 34, 3-point line in `accent`, scale 0.35 -> 1 and
  // opacity 0.85 -> 0 over 0.45 s ease-out; the ring is removed 0.5 s after it started.
  void pulse();

  void draw(QPainter &painter) override;

  // Rings still on the view (drawn or waiting for removal).
  std::size_t ringCount() const { return rings_.size(); }

  const QColor accent;
  const QPointF tip;

private:
  struct Ring {
    std::uint64_t id;
    QElapsedTimer age;
  };
  std::list<Ring> rings_;
  std::uint64_t nextRing_ = 0;
  // One frame clock for all rings, running only while a ring is playing.
  QTimer frames_;
};

} // namespace quillmar::overlays

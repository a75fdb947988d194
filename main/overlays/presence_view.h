// The presence overlay's content view: border, inner glow, pill and label.
#pragma once

#include <QRect>
#include <QString>

#include <array>
#include <vector>

#include "main/overlays/qt_overlay_window.h"

namespace quillmar::overlays {

class PresenceView final : public OverlayView {
public:
  explicit PresenceView(QWidget *window);

  // Every assignment, also of an equal text, redraws the view, unless `drawn` is false: for a
  // view whose part of the frame lies below the pill, which shows no label.
  void setLabel(const QString &label, bool drawn = true);
  const QString &label() const { return label_; }

  // The pill around the label for a frame of `width`: centred, 10 below the top edge.
  static QRectF pillRect(double width, const QString &label);

  void draw(QPainter &painter) override;
  // Along each edge between the corners, beside the pill and below it.
  std::vector<Repeat> repeats(QSize frame, double scale) const override;

private:
  QString label_;
};

// The label's font: 13 pixels, semibold.
QFont labelFont();

// The parts of a frame of `width` x `height` pixels drawn at `scale` that hold everything it
// draws, in pixels from its top-left corner: the band along the top with the pill, the band
// along the bottom, the left and the right edge between the two. A part the frame is too small
// for is empty; inside the four nothing is drawn.
std::array<QRect, 4> presenceStrips(int width, int height, double scale);

} // namespace quillmar::overlays

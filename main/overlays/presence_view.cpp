// Drawing the presence frame: border, glow, pill, label, in this order.
#include "main/overlays/presence_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "main/overlays/presence_overlay.h"

namespace quillmar::overlays {

namespace {

void strokeRounded(QPainter &painter, const QRectF &rect, double radius, double width, double alpha) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  painter.strokePath(path, QPen(accentColor(alpha), width));
}

} // namespace

QFont labelFont() {
  QFont font;
  font.setPixelSize(13);
  font.setWeight(QFont::DemiBold);
  return font;
}

PresenceView::PresenceView(QWidget *window)
    : OverlayView(window),
      label_(QString::fromUtf8(kPresenceDefaultLabel.data(), static_cast<qsizetype>(kPresenceDefaultLabel.size()))) {}

void PresenceView::setLabel(const QString &label, bool drawn) {
  label_ = label;
  if (drawn)
    changed();
}

QRectF PresenceView::pillRect(double width, const QString &label) {
  const QFontMetricsF metrics(labelFont());
  const double tw = metrics.horizontalAdvance(label);
  const double th = metrics.height();
  return {(width - tw) / 2 - 12, 10, tw + 24, th + 10};
}

std::array<QRect, 4> presenceStrips(int width, int height, double scale) {
  // The border reaches 5 in from the edges and the glow 12; in the rounded corners the glow's
  // inner side reaches about 15 in on the diagonal. 20 holds all of it with its antialiasing.
  constexpr double kEdge = 20;
  // The pill with the label, 10 below the top edge, and a few points for glyphs that reach below
  // the font's descent.
  const double pillBottom = PresenceView::pillRect(0, QString()).bottom() + 4;
  const int edge = static_cast<int>(std::ceil(kEdge * scale));
  const int top = std::min(height, static_cast<int>(std::ceil(std::max(kEdge, pillBottom) * scale)));
  const int bottom = std::max(top, height - edge);
  const int side = std::min(width, edge);
  const int right = std::max(side, width - edge);
  const int between = std::max(0, bottom - top);
  return {QRect(0, 0, width, top), QRect(0, bottom, width, height - bottom), QRect(0, top, side, between),
          QRect(right, top, width - right, between)};
}

std::vector<OverlayView::Repeat> PresenceView::repeats(QSize frame, double scale) const {
  // The border's and the glow's arcs lie within 26 points of each side; 32 holds them with
  // their antialiasing and some to spare.
  const int corner = static_cast<int>(std::ceil(32 * scale)) + 1;
  // The pill with the label, and a few points for glyphs that reach beyond it.
  const QRectF pill = pillRect(frame.width() / scale, label_);
  const int pillLeft = static_cast<int>(std::floor((pill.left() - 4) * scale));
  const int pillRight = static_cast<int>(std::ceil((pill.right() + 4) * scale));
  const int pillBottom = static_cast<int>(std::ceil((pill.bottom() + 4) * scale));
  const int right = frame.width() - corner, bottom = frame.height() - corner;
  std::vector<Repeat> stretches;
  const auto add = [&](bool alongX, int from, int to) {
    if (from < to)
      stretches.push_back({alongX, from, to});
  };
  add(true, corner, std::min(pillLeft, right));
  add(true, std::max(pillRight, corner), right);
  add(false, std::max(corner, pillBottom), bottom);
  return stretches;
}

void PresenceView::draw(QPainter &painter) {
  const QRectF bounds(QPointF(0, 0), QSizeF(frameSize()));
  strokeRounded(painter, bounds.adjusted(2.5, 2.5, -2.5, -2.5), 12, 5, 0.95);
  strokeRounded(painter, bounds.adjusted(8, 8, -8, -8), 14, 8, 0.18);

  const QRectF pill = pillRect(bounds.width(), label_);
  QPainterPath pillPath;
  pillPath.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  painter.fillPath(pillPath, accentColor(0.92));

  painter.setFont(labelFont());
  painter.setPen(Qt::white);
  const QFontMetricsF metrics(labelFont());
  painter.drawText(QPointF(pill.left() + 12, pill.top() + 5 + metrics.ascent()), label_);
}

} // namespace quillmar::overlays

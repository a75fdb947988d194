// Drawing the presence frame: border, glow, pill, label, in this order.
#include "main/overlays/presence_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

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

void PresenceView::setLabel(const QString &label) {
  label_ = label;
  changed();
}

QRectF PresenceView::pillRect(double width, const QString &label) {
  const QFontMetricsF metrics(labelFont());
  const double tw = metrics.horizontalAdvance(label);
  const double th = metrics.height();
  return {(width - tw) / 2 - 12, 10, tw + 24, th + 10};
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

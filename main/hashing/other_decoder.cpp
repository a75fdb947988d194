// Every other format through Qt's image reader (BMP, and whatever plugins are installed).
#include <QColorSpace>
#include <QImage>
#include <QImageReader>

#include "main/hashing/decoders.h"

namespace quillmar::hashing {

bool decodeOther(const std::string &path, RowSink &sink) {
  QImageReader reader(QString::fromStdString(path));
  reader.setAutoTransform(false);
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead())
    return false;
  const QSize size = reader.size();
  // Formats that cannot tell their size up front still meet Qt's own allocation limit.
  if (size.isValid() && !withinDecodeLimit(size.width(), size.height()))
    return false;
  QImage image;
  if (!reader.read(&image) || image.isNull() || !withinDecodeLimit(image.width(), image.height()))
    return false;
  if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
    image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));

  RowFormat format;
  format.width = image.width();
  format.height = image.height();
  const bool deep = image.depth() > 32;
  if (image.hasAlphaChannel()) {
    image.convertTo(deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    format.channels = Channels::Rgba;
  } else if (deep) {
    image.convertTo(QImage::Format_RGBX64);
    format.channels = Channels::Rgba;
  } else {
    image.convertTo(QImage::Format_RGB888);
    format.channels = Channels::Rgb;
  }
  format.bitDepth = deep ? 16 : 8;
  if (image.isNull() || !sink.begin(format))
    return false;
  for (int y = 0; y < format.height; ++y)
    sink.row(y, image.constScanLine(y));
  return true;
}

} // namespace quillmar::hashing

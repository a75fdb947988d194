// Every other format through Qt's image reader (TIFF, and whatever plugins are installed),
// reading the descriptor that passed the checks.
#include <unistd.h>

#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include "main/hashing/decoders.h"

namespace quillmar::hashing {

bool decodeOther(const Source &source, RowSink &sink) {
  if (lseek(source.fd, 0, SEEK_SET) != 0)
    return false;
  QFile file;
  if (!file.open(source.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
    return false;
  QImageReader reader(&file);
  reader.setAutoTransform(false);
  reader.setDecideFormatFromContent(true);
  // Qt refuses to allocate an image beyond this (in MiB).
  reader.setAllocationLimit(static_cast<int>(kMemoryBudget >> 20));
  if (!reader.canRead())
    return false;
  const QSize size = reader.size();
  // Formats that cannot tell their size up front still meet the allocation limit.
  if (size.isValid() && !withinDecodeLimit(size.width(), size.height()))
    return false;
  // A buffer the reader fills in place, cleared first: a reader that stops early leaves zeros,
  // never whatever the memory held before.
  QImage image;
  const QImage::Format stored = reader.imageFormat();
  if (size.isValid() && stored != QImage::Format_Invalid && stored != QImage::Format_Indexed8 &&
      stored != QImage::Format_Mono && stored != QImage::Format_MonoLSB) {
    const std::int64_t bytes =
        std::int64_t{size.width()} * size.height() * QImage::toPixelFormat(stored).bitsPerPixel() / 8;
    if (bytes > kMemoryBudget)
      return false;
    image = QImage(size, stored);
    if (image.isNull())
      return false;
    image.fill(0);
  }
  if (!reader.read(&image) || image.isNull() || !withinDecodeLimit(image.width(), image.height()))
    return false;

  RowFormat format;
  format.width = image.width();
  format.height = image.height();
  if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
    const QByteArray icc = image.colorSpace().iccProfile();
    format.iccProfile.assign(icc.begin(), icc.end());
  }
  const bool deep = image.depth() > 32;
  QImage::Format target = QImage::Format_RGB888;
  format.channels = Channels::Rgb;
  if (image.hasAlphaChannel() || deep) {
    target = image.hasAlphaChannel() ? (deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888) : QImage::Format_RGBX64;
    format.channels = Channels::Rgba;
  }
  format.bitDepth = deep ? 16 : 8;
  if (!sink.begin(format))
    return false;
  // Converted a row at a time: no second whole image.
  for (int y = 0; y < format.height; ++y) {
    QImage line(image.constScanLine(y), format.width, 1, image.bytesPerLine(), image.format());
    if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono ||
        image.format() == QImage::Format_MonoLSB)
      line.setColorTable(image.colorTable());
    line = line.convertToFormat(target);
    if (line.isNull())
      return false;
    sink.row(y, format.width, line.constScanLine(0));
  }
  return true;
}

} // namespace quillmar::hashing

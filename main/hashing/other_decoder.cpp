// Every other format through Qt's image reader (TIFF, and whatever plugins are installed),
// reading the descriptor that passed the checks.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <tiffio.h>
#include <unistd.h>

#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include "main/hashing/decoders.h"

namespace quillmar::hashing {

namespace {

int quietTiff(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// What reading a TIFF's first image needs beside the image itself: one tile's buffer, which the
// reader fills whole, as samples and again as 32-bit pixels where it converts them. 0 for a file
// in strips (read a row at a time) or no TIFF; nothing when the directory cannot be read.
std::optional<std::int64_t> tiffTileBytes(int fd) {
  char magic[4] = {};
  if (pread(fd, magic, sizeof magic, 0) != sizeof magic)
    return 0;
  const bool tiff = std::memcmp(magic, "II*\0", 4) == 0 || std::memcmp(magic, "MM\0*", 4) == 0 ||
                    std::memcmp(magic, "II+\0", 4) == 0 || std::memcmp(magic, "MM\0+", 4) == 0;
  if (!tiff)
    return 0;
  const int copy = dup(fd);
  if (copy < 0 || lseek(copy, 0, SEEK_SET) != 0) {
    if (copy >= 0)
      close(copy);
    return std::nullopt;
  }
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, quietTiff, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quietTiff, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMemoryBudget);
  // "m": read, never mapped; the descriptor copy is closed with the handle.
  TIFF *file = TIFFFdOpenExt(copy, "tiff", "rm", options);
  TIFFOpenOptionsFree(options);
  if (file == nullptr) {
    close(copy);
    return std::nullopt;
  }
  std::int64_t bytes = 0;
  if (TIFFIsTiled(file) != 0) {
    std::uint32_t width = 0, height = 0;
    TIFFGetField(file, TIFFTAG_TILEWIDTH, &width);
    TIFFGetField(file, TIFFTAG_TILELENGTH, &height);
    const auto samples = static_cast<std::int64_t>(TIFFTileSize64(file));
    bytes = std::max(samples, std::int64_t{width} * height * 4);
  }
  TIFFClose(file);
  return bytes;
}

} // namespace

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
  // A tiled TIFF is read a whole tile at a time: the tile and the image meet the budget together,
  // before the reader allocates either.
  const std::optional<std::int64_t> tile = tiffTileBytes(source.fd);
  if (!tile)
    return false;
  if (*tile > 0) {
    const QImage::Format format = reader.imageFormat();
    const int bits = format != QImage::Format_Invalid ? QImage::toPixelFormat(format).bitsPerPixel() : 32;
    if (!size.isValid() || std::int64_t{size.width()} * size.height() * bits / 8 + *tile > kMemoryBudget)
      return false;
  }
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

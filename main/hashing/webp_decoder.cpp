// WebP through libwebp: the first frame on its canvas, with the ICCP chunk when there is one.
#include <algorithm>
#include <memory>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "main/hashing/decoders.h"

namespace quillmar::hashing {

namespace {

// The whole file is needed in memory; a file larger than any image within the limit could
// need is refused unread.
constexpr long kMaxFileBytes = 1L << 30;

struct DemuxDeleter {
  void operator()(WebPDemuxer *demux) const { WebPDemuxDelete(demux); }
};

bool readAll(std::FILE *file, std::vector<std::uint8_t> &bytes) {
  if (std::fseek(file, 0, SEEK_END) != 0)
    return false;
  const long size = std::ftell(file);
  if (size <= 0 || size > kMaxFileBytes || std::fseek(file, 0, SEEK_SET) != 0)
    return false;
  bytes.resize(static_cast<std::size_t>(size));
  return std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

} // namespace

bool decodeWebp(std::FILE *file, RowSink &sink) {
  std::vector<std::uint8_t> bytes;
  if (!readAll(file, bytes))
    return false;
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux)
    return false;
  const auto canvasWidth = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
  const auto canvasHeight = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
  if (!withinDecodeLimit(canvasWidth, canvasHeight))
    return false;

  WebPIterator frame{};
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
    return false;
  WebPDecoderConfig config;
  bool ok = WebPInitDecoderConfig(&config) != 0 &&
            WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &config.input) == VP8_STATUS_OK &&
            config.input.width == frame.width && config.input.height == frame.height;
  const bool alpha = ok && (config.input.has_alpha != 0 || frame.x_offset != 0 || frame.y_offset != 0 ||
                            frame.width != canvasWidth || frame.height != canvasHeight);
  std::vector<std::uint8_t> pixels;
  const int channels = alpha ? 4 : 3;
  const std::size_t frameStride = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(channels);
  if (ok) {
    pixels.resize(frameStride * static_cast<std::size_t>(frame.height));
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(frameStride);
    config.output.u.RGBA.size = pixels.size();
    ok = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
  }
  const int frameX = frame.x_offset, frameY = frame.y_offset, frameWidth = frame.width, frameHeight = frame.height;
  WebPDemuxReleaseIterator(&frame);
  if (!ok)
    return false;

  RowFormat format;
  format.width = canvasWidth;
  format.height = canvasHeight;
  format.channels = alpha ? Channels::Rgba : Channels::Rgb;
  format.bitDepth = 8;
  WebPChunkIterator icc{};
  if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &icc)) {
    format.iccProfile.assign(icc.chunk.bytes, icc.chunk.bytes + icc.chunk.size);
    WebPDemuxReleaseChunkIterator(&icc);
  }
  if (!sink.begin(format))
    return false;
  if (!alpha) { // the frame is the whole canvas
    for (int y = 0; y < canvasHeight; ++y)
      sink.row(y, pixels.data() + frameStride * static_cast<std::size_t>(y));
    return true;
  }
  std::vector<std::uint8_t> row(static_cast<std::size_t>(canvasWidth) * 4);
  const int left = std::clamp(frameX, 0, canvasWidth);
  const int right = std::clamp(frameX + frameWidth, 0, canvasWidth);
  for (int y = 0; y < canvasHeight; ++y) {
    std::fill(row.begin(), row.end(), std::uint8_t{0});
    const int sourceY = y - frameY;
    if (sourceY >= 0 && sourceY < frameHeight && right > left)
      std::copy_n(pixels.data() + frameStride * static_cast<std::size_t>(sourceY) +
                      static_cast<std::size_t>(left - frameX) * 4,
                  static_cast<std::size_t>(right - left) * 4, row.data() + static_cast<std::size_t>(left) * 4);
    sink.row(y, row.data());
  }
  return true;
}

} // namespace quillmar::hashing

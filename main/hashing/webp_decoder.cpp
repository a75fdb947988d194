// WebP through libwebp: the first frame on its canvas, with the ICCP chunk when there is one.
// libwebp decodes a frame whole; what that takes is checked against the budget up front.
#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

#include <webp/decode.h>
#include <webp/demux.h>

#include "main/hashing/decoders.h"
#include "main/hashing/mapped_buffer.h"

namespace quillmar::hashing {

namespace {

struct DemuxDeleter {
  void operator()(WebPDemuxer *demux) const { WebPDemuxDelete(demux); }
};

std::uint32_t le32(const std::uint8_t *bytes) {
  return bytes[0] | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

// The RIFF container and nothing after it; a file shorter than its RIFF header says is cut short.
bool readRiff(const Source &source, std::vector<std::uint8_t> &bytes) {
  std::uint8_t head[12];
  if (pread(source.fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head))
    return false;
  const std::int64_t size = std::int64_t{le32(head + 4)} + 8;
  if (size > source.size || size > kMemoryBudget / 2 || size < 12)
    return false;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = pread(source.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got <= 0)
      return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

} // namespace

bool decodeWebp(const Source &source, RowSink &sink) {
  std::vector<std::uint8_t> bytes;
  if (!readRiff(source, bytes))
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
  bool ok = WebPInitDecoderConfig(&config) != 0 && frame.complete &&
            WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &config.input) == VP8_STATUS_OK &&
            config.input.width == frame.width && config.input.height == frame.height;
  const bool alpha = ok && (config.input.has_alpha != 0 || frame.x_offset != 0 || frame.y_offset != 0 ||
                            frame.width != canvasWidth || frame.height != canvasHeight);
  const int channels = alpha ? 4 : 3;
  const std::int64_t framePixels = std::int64_t{frame.width} * frame.height;
  // The decoded frame, plus the library's own whole-frame buffers: 4 bytes a pixel for lossless
  // data (and lossless alpha), next to the file held in memory.
  const std::int64_t internal =
      config.input.format == 2 ? 4 * framePixels : (config.input.has_alpha != 0 ? 5 * framePixels : 0);
  ok = ok && static_cast<std::int64_t>(bytes.size()) + framePixels * channels + internal <= kMemoryBudget;
  // The frame, mapped fresh: written once by the library and read once here.
  MappedBuffer pixels;
  const std::size_t frameStride = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(channels);
  ok = ok && pixels.allocate(frameStride * static_cast<std::size_t>(frame.height));
  if (ok) {
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(frameStride);
    config.output.u.RGBA.size = pixels.size();
    // Lossy frames skip the deblocking filter: libwebp predicts from unfiltered pixels, so
    // leaving it out only changes pixels near block edges, and never spreads.
    config.options.bypass_filtering = sink.exactDecode() ? 0 : 1;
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
  // The frame's part of the canvas; the rest is transparent black.
  const int left = std::clamp(frameX, 0, canvasWidth), right = std::clamp(frameX + frameWidth, 0, canvasWidth);
  for (int sourceY = 0; sourceY < frameHeight && right > left; ++sourceY) {
    const int y = frameY + sourceY;
    if (y >= 0 && y < canvasHeight)
      sink.pixels(y, left, 1, right - left,
                  pixels.data() + frameStride * static_cast<std::size_t>(sourceY) +
                      static_cast<std::size_t>(left - frameX) * static_cast<std::size_t>(channels));
  }
  return true;
}

} // namespace quillmar::hashing

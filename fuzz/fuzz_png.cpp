// Fuzzes the direct PNG reader against libpng: for every file it takes, the same pixels as libpng
// gives, or both fail; whole-stream and row-batch inflating agree; no span leaves the image.
// The differences the direct reader has by design: it skips zlib's Adler-32 (every chunk's CRC
// guards the bytes) and stops reading at the last row, so a file whose checksum is wrong or
// missing, or that is cut short after its last row, is held to libpng's reading of the same rows
// compressed afresh.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <cstdlib>
#include <zlib.h>

#include "fuzz/image_source.h"
#include "main/hashing/decoders.h"
#include "tests/support/recording_rows.h"

namespace {

using quillmar::hashing::PngDirect;
using quillmar::testing::RecordingRows;

// Small images only, so that a header claiming a huge one costs no time: both readers are
// refused alike.
constexpr std::int64_t kMaxPixels = 1 << 20;

void check(bool ok, const char *what) {
  if (ok)
    return;
  std::fprintf(stderr, "fuzz_png: %s\n", what);
  std::abort();
}

bool samePixels(const RecordingRows &a, const RecordingRows &b) {
  return a.format().width == b.format().width && a.format().height == b.format().height &&
         a.format().channels == b.format().channels && a.format().bitDepth == b.format().bitDepth &&
         a.format().iccProfile == b.format().iccProfile && a.samples() == b.samples();
}

std::uint32_t be32(const std::uint8_t *p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

void appendChunk(std::string &out, const char *type, const std::string &data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  for (const int shift : {24, 16, 8, 0})
    out += static_cast<char>(length >> shift);
  const std::string body = type + data;
  out += body;
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size())));
  for (const int shift : {24, 16, 8, 0})
    out += static_cast<char>(crc >> shift);
}

// The file with its image data replaced by `rows` (the filtered rows) compressed afresh: everything
// before the first IDAT chunk kept, one IDAT chunk, IEND. Nothing when the rows cannot be had.
std::string withGoodChecksum(const std::uint8_t *data, std::size_t size, std::size_t filtered) {
  std::size_t at = 8, first = 0;
  std::string stream;
  while (at + 12 <= size) {
    const std::uint32_t length = be32(data + at);
    const bool idat = std::memcmp(data + at + 4, "IDAT", 4) == 0;
    if (first != 0 && !idat)
      break;
    if (idat && first == 0)
      first = at;
    if (idat) // a chunk cut short gives what it holds
      stream.append(reinterpret_cast<const char *>(data + at + 8), std::min<std::size_t>(length, size - at - 8));
    if (length > size - at - 12)
      break;
    at += 12 + std::size_t{length};
  }
  // The rows as the direct reader inflates them: up to the last row, the Adler-32 unchecked.
  std::string rows(filtered, '\0');
  z_stream z{};
  if (first == 0 || inflateInit(&z) != Z_OK)
    return {};
  inflateValidate(&z, 0);
  z.next_in = reinterpret_cast<Bytef *>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef *>(rows.data());
  z.avail_out = static_cast<uInt>(rows.size());
  const int status = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (z.avail_out != 0 || (status != Z_STREAM_END && status != Z_OK && status != Z_BUF_ERROR))
    return {};
  std::string compressed(compressBound(static_cast<uLong>(rows.size())), '\0');
  auto compressedSize = static_cast<uLongf>(compressed.size());
  compress(reinterpret_cast<Bytef *>(compressed.data()), &compressedSize, reinterpret_cast<const Bytef *>(rows.data()),
           static_cast<uLong>(rows.size()));
  compressed.resize(compressedSize);
  std::string out(reinterpret_cast<const char *>(data), first);
  appendChunk(out, "IDAT", compressed);
  appendChunk(out, "IEND", "");
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  quillmar::fuzzing::ImageSource file(data, size);
  RecordingRows whole(kMaxPixels), batches(kMaxPixels), reference(kMaxPixels);
  const PngDirect direct = decodePngDirect(file.rewound(), whole, true);
  const PngDirect streamed = decodePngDirect(file.rewound(), batches, false);
  const bool libpng = decodePngWithLibpng(file.rewound(), reference);
  check(!whole.broken && !batches.broken && !reference.broken, "a span outside the image, or a pixel twice");
  // The two ways of inflating read every file alike.
  check(direct == streamed, "the two ways of inflating judge the file differently");
  if (direct == PngDirect::NotMine) {
    check(!whole.begun, "a file left to libpng was begun");
    return 0;
  }
  // A file the direct reader takes is one libpng reads the same, or fails on too.
  check(direct == PngDirect::Done || !libpng, "libpng reads a file the direct reader fails");
  if (direct != PngDirect::Done)
    return 0;
  check(whole.complete(), "a pixel missing");
  if (!libpng) {
    const std::size_t rowBytes = static_cast<std::size_t>(whole.format().width) *
                                 static_cast<std::size_t>(channelCount(whole.format().channels)) *
                                 static_cast<std::size_t>(whole.format().bitDepth / 8);
    const std::string repaired =
        withGoodChecksum(data, size, (rowBytes + 1) * static_cast<std::size_t>(whole.format().height));
    quillmar::fuzzing::ImageSource good(reinterpret_cast<const std::uint8_t *>(repaired.data()), repaired.size());
    reference = RecordingRows(kMaxPixels);
    check(!repaired.empty() && decodePngWithLibpng(good.rewound(), reference),
          "libpng fails a file read directly, with a good checksum too");
  }
  check(reference.complete() && samePixels(whole, reference) && samePixels(batches, reference),
        "pixels or format unlike libpng's");
  return 0;
}

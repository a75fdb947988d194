// dHash: the rules on small written fixtures, hostile files, and exactness on the real corpus.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include <QImage>
#include <png.h>
#include <zlib.h>

#include "main/hashing/colour.h"
#include "main/hashing/decoders.h"
#include "main/hashing/dhash.h"
#include "tests/support/recording_rows.h"
#include "tests/unit/hashing_fixtures.h"
#include "tests/unit/hashing_reference.h"

namespace quillmar::hashing::testing {
namespace {

namespace fs = std::filesystem;

class Hashing : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quillmar-hashing-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string &name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

constexpr const char *kZero = "0000000000000000";
constexpr const char *kAllSet = "ffffffffffffffff";

// Every pixel of every channel (alpha left opaque) set from its column.
Pixels columns(int width, int height, int channels, const std::function<int(int)> &value, int bitDepth = 8) {
  Pixels p = makePixels(width, height, channels, bitDepth);
  const int opaque = bitDepth == 16 ? 65535 : 255;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        p.at(x, y, c) =
            static_cast<std::uint16_t>((channels == 2 || channels == 4) && c == channels - 1 ? opaque : value(x));
  return p;
}

// Steeply darker to the right: 255 at the left edge, 0 at the right.
int darkening(int x, int width) { return 255 - 255 * x / (width - 1); }

int bitsApart(const std::string &a, const std::string &b) {
  return std::popcount(std::stoull(a, nullptr, 16) ^ std::stoull(b, nullptr, 16));
}

TEST_F(Hashing, ShapesOfTheImageGiveTheirHashes) {
  struct Case {
    const char *name;
    Pixels pixels;
    const char *hash;
  };
  const Case cases[] = {
      {"uniform", columns(40, 30, 3, [](int) { return 137; }), kZero},
      {"brightening", columns(90, 16, 3, [](int x) { return x * 255 / 89; }), kZero},
      {"darkening", columns(90, 16, 3, [](int x) { return darkening(x, 90); }), kAllSet},
      {"one-pixel", columns(1, 1, 3, [](int) { return 200; }), kZero},
      // Each of the 3 columns spreads over exactly 3 thumbnail columns: only the seams differ.
      {"three-by-two", columns(3, 2, 3, [](int x) { return 250 - 100 * x; }), "2424242424242424"},
      {"gray", columns(90, 16, 1, [](int x) { return darkening(x, 90); }), kAllSet},
      {"gray-alpha", columns(90, 16, 2, [](int x) { return darkening(x, 90); }), kAllSet},
      {"sixteen-bit",
       columns(
           90, 16, 3, [](int x) { return darkening(x, 90) * 257; }, 16),
       kAllSet},
      {"sixteen-bit-gray",
       columns(
           90, 16, 1, [](int x) { return darkening(x, 90) * 257; }, 16),
       kAllSet},
  };
  for (const Case &c : cases) {
    const std::string path = file(std::string(c.name) + ".png");
    writePng(path, c.pixels);
    EXPECT_EQ(dHash(path, 0), c.hash) << c.name;
    EXPECT_EQ(fastThumbnail(path, 0), referenceThumbnail(path, 0)) << c.name;
  }
}

TEST_F(Hashing, EveryFormatDecodesTheSamePicture) {
  const Pixels rgb = columns(96, 24, 3, [](int x) { return darkening(x, 96); });
  const Pixels gray = columns(96, 24, 1, [](int x) { return darkening(x, 96); });
  const Pixels cmyk = columns(96, 24, 4, [](int x) { return 255 - darkening(x, 96); });
  Pixels cmykInk = cmyk; // columns() left the last channel "opaque": here it is the black ink
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 96; ++x)
      cmykInk.at(x, y, 3) = 0;
  const std::vector<std::pair<std::string, std::function<void(const std::string &)>>> writers = {
      {"a.png", [&](const std::string &p) { writePng(p, rgb); }},
      {"interlaced.png", [&](const std::string &p) { writePng(p, rgb, {}, true); }},
      {"a.jpg", [&](const std::string &p) { writeJpeg(p, rgb, 95); }},
      {"progressive.jpg", [&](const std::string &p) { writeJpeg(p, rgb, 95, true); }},
      {"gray.jpg", [&](const std::string &p) { writeJpeg(p, gray, 95); }},
      {"cmyk.jpg", [&](const std::string &p) { writeJpeg(p, cmykInk, 95); }},
      {"a.gif", [&](const std::string &p) { writeGif(p, {gray}); }},
      {"a.webp", [&](const std::string &p) { writeWebp(p, rgb); }},
      {"a.bmp", [&](const std::string &p) { writeBmp(p, rgb); }},
  };
  for (const auto &[name, write] : writers) {
    write(file(name));
    EXPECT_EQ(dHash(file(name), 0), kAllSet) << name;
    const auto fast = fastThumbnail(file(name), 0), reference = referenceThumbnail(file(name), 0);
    ASSERT_TRUE(fast && reference) << name;
    for (std::size_t i = 0; i < fast->size(); ++i)
      EXPECT_NEAR((*fast)[i], (*reference)[i], 1) << name << " sample " << i;
  }
}

TEST_F(Hashing, InsetCutsRowsOnlyWithinTheImage) {
  // Top half brightens to the right, bottom half darkens; one distinct last row.
  Pixels p = makePixels(90, 40, 3);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 90; ++x)
      for (int c = 0; c < 3; ++c)
        p.at(x, y, c) = static_cast<std::uint16_t>(y < 20 ? x * 255 / 89 : darkening(x, 90));
  for (int x = 0; x < 90; ++x)
    for (int c = 0; c < 3; ++c)
      p.at(x, 39, c) = static_cast<std::uint16_t>(x % 20 < 10 ? 255 : 0);
  const std::string path = file("inset.png");
  writePng(path, p);
  const auto whole = dHash(path, 0);
  ASSERT_TRUE(whole);
  for (std::int64_t inset : {std::int64_t{-1}, std::int64_t{-1000}, std::int64_t{40}, std::int64_t{41},
                             std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()})
    EXPECT_EQ(dHash(path, inset), whole) << inset;
  // Rows 20.. darken to the right (last row aside): the cut leaves only the falling half.
  EXPECT_NE(dHash(path, 20), whole);
  // One row left: it is stretched over all eight rows.
  const auto last = dHash(path, 39);
  ASSERT_TRUE(last);
  for (int i = 2; i < 16; i += 2)
    EXPECT_EQ(last->substr(static_cast<std::size_t>(i), 2), last->substr(0, 2)) << *last;
  EXPECT_NE(last->substr(0, 2), "00");
}

TEST_F(Hashing, AveragingIsInLinearLightAndHonoursTheProfile) {
  // Nine 4-pixel columns: even ones a black/white checkerboard, odd ones a flat 160.
  // In linear light the checkerboard is 0.5; flat 160 is 0.35 as sRGB but 0.63 as linear data.
  const auto pattern = [](int channels) {
    Pixels p = makePixels(36, 8, channels);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 36; ++x)
        for (int c = 0; c < channels; ++c)
          p.at(x, y, c) = static_cast<std::uint16_t>((x / 4) % 2 == 1 ? 160 : ((x + y) % 2) * 255);
    return p;
  };
  struct Case {
    const char *name;
    std::function<void(const std::string &)> write;
    const char *hash;
  };
  const Case cases[] = {
      {"untagged.png", [&](const std::string &f) { writePng(f, pattern(3)); }, "5555555555555555"},
      {"linear-rgb.png", [&](const std::string &f) { writePng(f, pattern(3), linearRgbProfile()); },
       "aaaaaaaaaaaaaaaa"},
      {"linear-gray.png", [&](const std::string &f) { writePng(f, pattern(1), linearGrayProfile()); },
       "aaaaaaaaaaaaaaaa"},
      {"linear-rgb-alpha.png",
       [&](const std::string &f) {
         Pixels p = pattern(4);
         for (int y = 0; y < 8; ++y)
           for (int x = 0; x < 36; ++x)
             p.at(x, y, 3) = 255;
         writePng(f, p, linearRgbProfile());
       },
       "aaaaaaaaaaaaaaaa"},
      {"linear-rgb.jpg", [&](const std::string &f) { writeJpeg(f, pattern(3), 100, false, linearRgbProfile()); },
       "aaaaaaaaaaaaaaaa"},
  };
  for (const Case &c : cases) {
    c.write(file(c.name));
    EXPECT_EQ(dHash(file(c.name), 0), c.hash) << c.name;
  }
}

TEST(ProfileTransform, CarriesColoursIntoLinearSrgbAndAlphaAlong) {
  // The general path (CMYK and table-based profiles); shown here with a linear RGB profile,
  // which it must pass through unchanged, 8 bits widened to 16.
  RowFormat format;
  format.width = 3;
  format.height = 1;
  format.channels = Channels::Rgba;
  const auto transform = ProfileTransform::create(linearRgbProfile(), format);
  ASSERT_TRUE(transform);
  const std::uint8_t row[] = {0, 128, 255, 77, 255, 255, 255, 255, 10, 20, 30, 0};
  std::uint16_t out[12] = {};
  transform->convert(row, out, 3);
  for (std::size_t i = 0; i < 12; ++i)
    EXPECT_NEAR(out[i], row[i] * 257, 2) << i;
  format.channels = Channels::Gray; // an RGB profile does not fit gray samples
  EXPECT_FALSE(ProfileTransform::create(linearRgbProfile(), format));
  EXPECT_FALSE(ProfileTransform::create(std::vector<std::uint8_t>{1, 2, 3}, format));
}

TEST_F(Hashing, TransparencyCountsAsBlack) {
  // White throughout, fading out to the right: over black it darkens.
  Pixels p = columns(90, 16, 4, [](int) { return 255; });
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 90; ++x)
      p.at(x, y, 3) = static_cast<std::uint16_t>(darkening(x, 90));
  writePng(file("fade.png"), p);
  EXPECT_EQ(dHash(file("fade.png"), 0), kAllSet);
  writeWebp(file("fade.webp"), p);
  EXPECT_EQ(dHash(file("fade.webp"), 0), kAllSet);
  // A palette whose entries are all white, with alpha falling by index.
  Pixels indices = columns(90, 16, 1, [](int x) { return x * 15 / 89; });
  std::vector<std::uint8_t> gray(16, 255), alpha;
  for (int i = 0; i < 16; ++i)
    alpha.push_back(static_cast<std::uint8_t>(255 - i * 17));
  writePalettePng(file("palette.png"), indices, gray, alpha);
  EXPECT_EQ(dHash(file("palette.png"), 0), kAllSet);
}

TEST_F(Hashing, OnlyTheFirstImageAndItsStoredOrientationCount) {
  const Pixels falling = columns(90, 16, 1, [](int x) { return darkening(x, 90); });
  const Pixels rising = columns(90, 16, 1, [](int x) { return x * 255 / 89; });
  writeGif(file("two.gif"), {falling, rising});
  EXPECT_EQ(dHash(file("two.gif"), 0), kAllSet);
  // Orientation 6 would turn the columns into rows; the stored pixels are hashed.
  writeJpeg(file("rotated.jpg"), columns(90, 16, 3, [](int x) { return darkening(x, 90); }), 95, false, {}, 6);
  EXPECT_EQ(dHash(file("rotated.jpg"), 0), kAllSet);
}

// A PNG of only a header claiming `width` x `height`, a tiny deflated IDAT and IEND.
std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const auto chunk = [&](const std::string &type, const std::string &data) {
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
  };
  std::string zeros(1 << 20, '\0');
  std::string deflated(compressBound(static_cast<uLong>(zeros.size())), '\0');
  uLongf size = static_cast<uLongf>(deflated.size());
  compress(reinterpret_cast<Bytef *>(deflated.data()), &size, reinterpret_cast<const Bytef *>(zeros.data()),
           static_cast<uLong>(zeros.size()));
  deflated.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x02\0\0\0", 5)) + chunk("IDAT", deflated) +
         chunk("IEND", "");
}

TEST_F(Hashing, HostileAndBrokenFilesFailQuietly) {
  const Pixels rgb = columns(300, 200, 3, [](int x) { return x % 256; });
  writePng(file("good.png"), rgb);
  writeJpeg(file("good.jpg"), rgb, 90);
  writeJpeg(file("good-progressive.jpg"), rgb, 90, true);
  writeGif(file("good.gif"), {columns(300, 200, 1, [](int x) { return x % 256; })});
  writeWebp(file("good.webp"), rgb);
  for (const char *name : {"good.png", "good.jpg", "good-progressive.jpg", "good.gif", "good.webp"}) {
    ASSERT_TRUE(dHash(file(name), 0)) << name;
    const std::string bytes = readBytes(file(name));
    writeBytes(file(std::string("half-") + name), bytes.substr(0, bytes.size() / 2));
    writeBytes(file(std::string("head-") + name), bytes.substr(0, 40));
  }
  writeBytes(file("text.txt"), "just some words\n");
  writeBytes(file("empty.png"), "");
  writeBytes(file("huge.png"), pngClaiming(100000, 100000));
  writeBytes(file("over-limit.png"), pngClaiming(20000, 20000));
  // GIF screen 65535 x 65535 with one tiny frame.
  writeBytes(file("huge.gif"), std::string("GIF89a\xff\xff\xff\xff\x00\x00\x00", 13) +
                                   std::string(",\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;", 16));
  // A JPEG whose frame header claims 60000 x 60000.
  std::string jpeg = readBytes(file("good.jpg"));
  const auto sof = jpeg.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  jpeg.replace(sof + 5, 4, std::string("\xea\x60\xea\x60", 4));
  writeBytes(file("huge.jpg"), jpeg);
  for (const char *name :
       {"half-good.png", "head-good.png", "half-good.jpg", "head-good.jpg", "half-good-progressive.jpg",
        "half-good.gif", "head-good.gif", "half-good.webp", "head-good.webp", "text.txt", "empty.png", "huge.png",
        "over-limit.png", "huge.gif", "huge.jpg", "no-such-file.png"})
    EXPECT_EQ(dHash(file(name), 0), std::nullopt) << name;
  EXPECT_EQ(dHash(dir_.string(), 0), std::nullopt) << "a directory";
  // A named pipe that nobody writes to: refused at once instead of waiting for a writer.
  ASSERT_EQ(mkfifo(file("pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(dHash(file("pipe.png"), 0), std::nullopt) << "a named pipe";
  // Within the limit the same kind of file is an ordinary image (zero rows run out: corrupt).
  writeBytes(file("small-claim.png"), pngClaiming(64, 64));
  EXPECT_TRUE(dHash(file("small-claim.png"), 0));
}

// HEIC (x265) and AVIF (aom) written by the Debian encoder from a PNG, and decoded back to PNG by
// the Debian decoder: the agent's hash of the file is within 1 bit of the reference hash of the
// decoded PNG, and close to the original's.
TEST_F(Hashing, HeicAndAvifHashLikeTheirDecodedPixels) {
  Pixels p = makePixels(96, 64, 3);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x)
      for (int c = 0; c < 3; ++c)
        p.at(x, y, c) = static_cast<std::uint16_t>(c == 1 ? (darkening(x, 96) + 2 * y) % 256 : darkening(x, 96));
  const std::string original = file("original.png");
  writePng(original, p);
  const auto originalHash = dHash(original, 0);
  ASSERT_TRUE(originalHash);
  for (const char *name : {"picture.heic", "picture.avif"}) {
    const std::string encoded = file(name), decoded = file(std::string(name) + ".png");
    const std::string encode = "heif-enc -q 95 -o '" + encoded + "' '" + original + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    const std::string decode = "heif-convert '" + encoded + "' '" + decoded + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
    const auto hash = dHash(encoded, 0);
    const auto reference = referenceThumbnail(decoded, 0);
    ASSERT_TRUE(hash && reference) << name;
    EXPECT_LE(bitsApart(*hash, hashText(differenceBits(*reference))), 1) << name;
    EXPECT_LE(bitsApart(*hash, *originalHash), 4) << name;
    // Cut short, it fails.
    const std::string bytes = readBytes(encoded);
    writeBytes(file(std::string("cut-") + name), bytes.substr(0, bytes.size() * 9 / 10));
    EXPECT_EQ(dHash(file(std::string("cut-") + name), 0), std::nullopt) << name;
  }
}

// Every format cut short anywhere before its last pixel fails, and so the same every time.
TEST_F(Hashing, EveryFormatCutShortFails) {
  Pixels p = makePixels(300, 200, 3);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x)
      for (int c = 0; c < 3; ++c)
        p.at(x, y, c) = static_cast<std::uint16_t>((x * 7 + y * 13 + c * 50) % 256);
  QImage tiff(300, 200, QImage::Format_RGB888);
  tiff.fill(Qt::darkCyan);
  const std::vector<std::pair<std::string, std::function<void(const std::string &)>>> writers = {
      {"a.png", [&](const std::string &f) { writePng(f, p); }},
      {"interlaced.png", [&](const std::string &f) { writePng(f, p, {}, true); }},
      {"a.jpg", [&](const std::string &f) { writeJpeg(f, p, 90); }},
      {"progressive.jpg", [&](const std::string &f) { writeJpeg(f, p, 90, true); }},
      {"a.gif", [&](const std::string &f) { writeGif(f, {columns(300, 200, 1, [](int x) { return x % 256; })}); }},
      {"a.webp", [&](const std::string &f) { writeWebp(f, p); }},
      {"a.bmp", [&](const std::string &f) { writeBmp(f, p); }},
      {"a.tiff", [&](const std::string &f) { ASSERT_TRUE(tiff.save(QString::fromStdString(f), "TIFF")); }},
  };
  for (const auto &[name, write] : writers) {
    write(file(name));
    ASSERT_TRUE(dHash(file(name), 0)) << name;
    const std::string bytes = readBytes(file(name));
    for (std::size_t percent : {30u, 60u, 95u}) {
      const std::string cut = file(std::to_string(percent) + "-" + name);
      writeBytes(cut, bytes.substr(0, bytes.size() * percent / 100));
      EXPECT_EQ(dHash(cut, 0), std::nullopt) << name << " cut at " << percent << " %";
    }
  }
}

// Adam7 passes land in the same cells as the rows of the plain file: the same thumbnail.
TEST_F(Hashing, InterlacedPngMatchesThePlainOne) {
  Pixels p = makePixels(77, 45, 4);
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 77; ++x)
      for (int c = 0; c < 4; ++c)
        p.at(x, y, c) = static_cast<std::uint16_t>(c == 3 ? 128 + (x * y) % 128 : (x * 31 + y * 17 + c * 90) % 256);
  writePng(file("plain.png"), p);
  writePng(file("adam7.png"), p, {}, true);
  EXPECT_EQ(fastThumbnail(file("adam7.png"), 0), fastThumbnail(file("plain.png"), 0));
  EXPECT_EQ(fastThumbnail(file("adam7.png"), 5), fastThumbnail(file("plain.png"), 5));
  EXPECT_EQ(referenceThumbnail(file("adam7.png"), 0), referenceThumbnail(file("plain.png"), 0));
}

// Every row a decoder delivers, kept whole.
using RecordingSink = ::quillmar::testing::RecordingRows;

// Decodes `path` with `decode` into a recording sink; nothing when the decoder fails.
template <typename Decode> std::optional<RecordingSink> decodeWith(const std::string &path, Decode decode) {
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return std::nullopt;
  struct stat info {};
  fstat(fileno(file), &info);
  RecordingSink sink;
  const bool ok = decode(Source{fileno(file), file, static_cast<std::int64_t>(info.st_size)}, sink);
  std::fclose(file);
  EXPECT_FALSE(sink.broken) << path << ": a span outside the image, or a pixel twice";
  return ok ? std::optional<RecordingSink>(std::move(sink)) : std::nullopt;
}

// The direct reader unfilters every filter type at every pixel size exactly as libpng does,
// noise and flat stretches alike (Paeth's three choices all occur), at widths that end a row
// in the middle of a 16-byte block.
TEST_F(Hashing, DirectPngReaderMatchesLibpngForEveryFilter) {
  std::uint32_t seed = 12345;
  const auto noise = [&seed] { return static_cast<std::uint16_t>((seed = seed * 1103515245u + 12345u) >> 24); };
  const std::pair<int, const char *> filters[] = {{PNG_FILTER_NONE, "none"},   {PNG_FILTER_SUB, "sub"},
                                                  {PNG_FILTER_UP, "up"},       {PNG_FILTER_AVG, "average"},
                                                  {PNG_FILTER_PAETH, "paeth"}, {PNG_ALL_FILTERS, "mixed"}};
  for (const int depth : {8, 16})
    for (const int channels : {1, 2, 3, 4})
      for (const int width : {1, 5, 37, 1500}) // the widest inflated whole, the others row by row
        for (const auto &[filter, filterName] : filters) {
          const std::string name = std::string(filterName) + (depth == 16 ? ", 16-bit" : "");
          Pixels p = makePixels(width, 23, channels, depth);
          for (int y = 0; y < 23; ++y)
            for (int x = 0; x < width; ++x)
              for (int c = 0; c < channels; ++c) {
                const int gradient = (x * 40 + y * 9 + c * 70) * (depth == 16 ? 257 : 1) % (depth == 16 ? 65536 : 256);
                p.at(x, y, c) = y % 5 == 2    ? p.at(x, y - 1, c)
                                : x % 7 < 3   ? static_cast<std::uint16_t>(gradient)
                                : depth == 16 ? static_cast<std::uint16_t>(noise() << 8 | noise())
                                              : noise();
              }
          const std::string path = file("filter.png");
          writePng(path, p, {}, false, filter);
          const auto direct = decodeWith(path, [](const Source &source, RowSink &sink) {
            return decodePngDirect(source, sink) == PngDirect::Done;
          });
          const auto streamed = decodeWith(path, [](const Source &source, RowSink &sink) {
            return decodePngDirect(source, sink, false) == PngDirect::Done;
          });
          const auto reference = decodeWith(path, decodePngWithLibpng);
          ASSERT_TRUE(direct && streamed && reference) << channels << " channels, width " << width << ", " << name;
          EXPECT_EQ(direct->samples(), reference->samples())
              << channels << " channels, width " << width << ", " << name;
          EXPECT_EQ(streamed->samples(), reference->samples())
              << channels << " channels, width " << width << ", " << name;
          std::vector<std::uint8_t> written(p.samples.begin(), p.samples.end());
          if (depth == 16) {
            written.resize(p.samples.size() * 2);
            std::memcpy(written.data(), p.samples.data(), written.size());
          }
          EXPECT_EQ(direct->samples(), written) << channels << " channels, width " << width << ", " << name;
        }
}

// The reader takes only what it is sure of: every other kind of PNG goes to libpng, and a
// damaged data stream fails rather than hashing.
TEST_F(Hashing, DirectPngReaderLeavesTheRestToLibpng) {
  const Pixels rgb = columns(40, 30, 3, [](int x) { return x * 6; });
  const auto direct = [](const Source &source, RowSink &sink) {
    return decodePngDirect(source, sink) == PngDirect::Done;
  };
  const auto refused = [](const Source &source, RowSink &sink) {
    return decodePngDirect(source, sink) == PngDirect::NotMine;
  };
  writePng(file("plain.png"), rgb);
  writePng(file("profile.png"), rgb, linearRgbProfile());
  writePng(file("adam7.png"), rgb, {}, true);
  writePng(file("deep.png"), columns(
                                 40, 30, 3, [](int x) { return x * 1600; }, 16));
  writePalettePng(file("palette.png"), columns(40, 30, 1, [](int x) { return x % 4; }), {0, 80, 160, 240},
                  {255, 255, 255, 0});
  EXPECT_TRUE(decodeWith(file("plain.png"), direct));
  EXPECT_TRUE(decodeWith(file("deep.png"), direct));
  const auto profiled = decodeWith(file("profile.png"), direct);
  ASSERT_TRUE(profiled);
  EXPECT_EQ(profiled->format().iccProfile, linearRgbProfile());
  // Profiles libpng drops and reads on without: a bad signature, a gray profile on a colour image.
  const auto withProfile = [](std::vector<std::uint8_t> profile) {
    return pngHeader(4, 3, 8, 2, false) +
           pngChunk("iCCP", std::string("p\0\0", 3) + zlibWithZeros(std::string(profile.begin(), profile.end()), 0)) +
           pngChunk("IDAT", zlibWithZeros("", 3 * 13)) + pngChunk("IEND", "");
  };
  std::vector<std::uint8_t> badSignature = linearRgbProfile();
  badSignature[36] = 'x';
  writeBytes(file("unsigned-profile.png"), withProfile(badSignature));
  writeBytes(file("gray-profile.png"), withProfile(linearGrayProfile()));
  for (const char *name : {"adam7.png", "palette.png", "unsigned-profile.png", "gray-profile.png"}) {
    EXPECT_TRUE(decodeWith(file(name), refused)) << name;
    EXPECT_TRUE(dHash(file(name), 0)) << name;
  }
  // A suggested palette on a colour image is passed over; a damaged one fails the file, as in libpng.
  const std::string suggested = pngHeader(4, 3, 8, 2, false) + pngChunk("PLTE", std::string(6, '\x40')) +
                                pngChunk("IDAT", zlibWithZeros("", 3 * 13)) + pngChunk("IEND", "");
  std::string damaged = suggested;
  damaged[33 + 14] = static_cast<char>(damaged[33 + 14] ^ 1); // the palette's CRC
  writeBytes(file("suggested.png"), suggested);
  writeBytes(file("damaged-palette.png"), damaged);
  EXPECT_TRUE(decodeWith(file("suggested.png"), direct));
  EXPECT_EQ(dHash(file("damaged-palette.png"), 0), std::nullopt);
  // One byte of the compressed data flipped: the chunk's CRC no longer holds.
  std::string bytes = readBytes(file("plain.png"));
  const auto idat = bytes.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  bytes[idat + 20] = static_cast<char>(bytes[idat + 20] ^ 0x10);
  writeBytes(file("flipped.png"), bytes);
  EXPECT_EQ(dHash(file("flipped.png"), 0), std::nullopt);
}

// A stream that does not inflate to exactly the rows is left to the streaming reader, which
// judges it as libpng's progressive reader would for the parts it checks: data past the last row
// and a wrong Adler-32 (the chunks' CRCs hold) are read, a stream that ends early fails.
TEST_F(Hashing, DirectPngReaderTakesOddStreamsRowByRow) {
  constexpr std::uint32_t kWidth = 200, kHeight = 60; // 36 KB of rows: inflated whole when the stream allows
  std::string rows;
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    rows += '\0'; // filter: none
    for (std::uint32_t x = 0; x < kWidth * 3; ++x) {
      pixels.push_back(static_cast<std::uint8_t>((x * 7 + y * 13) % 256));
      rows += static_cast<char>(pixels.back());
    }
  }
  const auto zlibOf = [](const std::string &data) {
    std::string out(compressBound(static_cast<uLong>(data.size())), '\0');
    auto size = static_cast<uLongf>(out.size());
    compress(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()),
             static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
  };
  // The stream in IDAT chunks of `piece` bytes, each followed by `empty` empty ones.
  const auto png = [&](const std::string &stream, std::size_t piece, int empty) {
    std::string out = pngHeader(kWidth, kHeight, 8, 2, false);
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      out += pngChunk("IDAT", stream.substr(at, piece));
      for (int i = 0; i < empty; ++i)
        out += pngChunk("IDAT", "");
    }
    return out + pngChunk("IEND", "");
  };
  std::string wrongSum = zlibOf(rows);
  wrongSum.back() = static_cast<char>(wrongSum.back() ^ 1);
  const std::string plain = zlibOf(rows);
  const struct {
    const char *name;
    std::string file;
    bool hashed;
  } cases[] = {{"plain.png", png(plain, plain.size(), 0), true},
               {"pieces.png", png(plain, 97, 2), true},
               {"longer.png", png(zlibOf(rows + std::string(500, '\x55')), 4096, 0), true},
               {"wrong-sum.png", png(wrongSum, 4096, 0), true},
               // More empty chunks than stored blocks of the rows would take: read row by row.
               {"empty-chunks.png", png(plain, 50, 100), true},
               {"short.png", png(zlibOf(rows.substr(0, rows.size() - 7)), 4096, 0), false},
               {"cut.png", png(plain.substr(0, plain.size() / 2), 4096, 0), false}};
  const auto direct = [](const Source &source, RowSink &sink) {
    return decodePngDirect(source, sink) == PngDirect::Done;
  };
  for (const auto &c : cases) {
    writeBytes(file(c.name), c.file);
    const auto decoded = decodeWith(file(c.name), direct);
    ASSERT_EQ(decoded.has_value(), c.hashed) << c.name;
    if (decoded) {
      EXPECT_EQ(decoded->samples(), pixels) << c.name;
    }
  }
}

// A row handed over with the row above it reuses the sums of the stretches that repeat it: the
// thumbnail is the same as from plain rows, for every layout (CMYK is converted before the
// kernel), with and without a cut at the top, and after a span of another layout in between.
TEST(ThumbnailSink, RowsThatRepeatTheRowAboveAddUpAsPlainRows) {
  std::uint32_t seed = 777;
  const auto noise = [&seed] { return static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24); };
  constexpr int kWidth = 50, kHeight = 20;
  for (const Channels channels : {Channels::Gray, Channels::GrayAlpha, Channels::Rgb, Channels::Rgba, Channels::Cmyk})
    for (const int inset : {0, 3}) {
      const auto bytes = static_cast<std::size_t>(channelCount(channels) * kWidth);
      std::vector<std::vector<std::uint8_t>> rows(kHeight, std::vector<std::uint8_t>(bytes));
      for (int y = 0; y < kHeight; ++y) {
        auto &row = rows[static_cast<std::size_t>(y)];
        if (y % 4 == 0) {
          for (auto &b : row)
            b = noise();
        } else {
          row = rows[static_cast<std::size_t>(y - 1)];
          row[static_cast<std::size_t>(y * 37) % bytes] ^= 0x5A; // one stretch differs
        }
      }
      RowFormat format;
      format.width = kWidth;
      format.height = kHeight;
      format.channels = channels;
      ThumbnailSink plain(inset), reused(inset);
      ASSERT_TRUE(plain.begin(format) && reused.begin(format));
      for (int y = 0; y < kHeight; ++y) {
        const auto *row = rows[static_cast<std::size_t>(y)].data();
        plain.row(y, kWidth, row);
        if (y == 10) // a lone pixel first: the next whole row has nothing to reuse
          reused.pixels(y, 0, 1, 1, row);
        if (y == 0 || y == 10)
          reused.pixels(y, y == 10 ? 1 : 0, 1, y == 10 ? kWidth - 1 : kWidth,
                        row + (y == 10 ? static_cast<std::size_t>(channelCount(channels)) : 0));
        else
          reused.rowBelow(y, kWidth, row, rows[static_cast<std::size_t>(y - 1)].data());
      }
      EXPECT_EQ(plain.thumbnail(), reused.thumbnail()) << channelCount(channels) << " channels, inset " << inset;
    }
}

// Large 8-bit colour images are summed through a red-green table: the same cells as the
// double-precision reference, with and without alpha.
TEST(ThumbnailSink, LargeColourImagesMatchTheReference) {
  std::uint32_t seed = 99;
  const auto noise = [&seed] { return static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24); };
  constexpr int kWidth = 1031, kHeight = 1024;
  for (const Channels channels : {Channels::Rgb, Channels::Rgba}) {
    RowFormat format;
    format.width = kWidth;
    format.height = kHeight;
    format.channels = channels;
    ThumbnailSink fast(0);
    ReferenceSink reference(0);
    ASSERT_TRUE(fast.begin(format) && reference.begin(format));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(kWidth * channelCount(channels)));
    for (int y = 0; y < kHeight; ++y) {
      // Red, green and blue each ramp over a different axis, so that a swap shows.
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t *pixel = row.data() + static_cast<std::size_t>(x * channelCount(channels));
        pixel[0] = static_cast<std::uint8_t>(x * 255 / kWidth);
        pixel[1] = static_cast<std::uint8_t>(y * 255 / kHeight);
        pixel[2] = noise();
        if (channels == Channels::Rgba)
          pixel[3] = static_cast<std::uint8_t>(128 + noise() / 2);
      }
      fast.row(y, kWidth, row.data());
      reference.row(y, kWidth, row.data());
    }
    EXPECT_EQ(fast.thumbnail(), reference.thumbnail()) << channelCount(channels) << " channels";
  }
}

// A BMP of each layout decodes to the same picture as Qt's reader gives.
TEST_F(Hashing, BmpLayoutsMatchQt) {
  QImage source(61, 23, QImage::Format_ARGB32);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 61; ++x)
      source.setPixel(x, y, qRgb((x * 4) % 256, (y * 11) % 256, (x * y) % 256));
  const std::vector<std::pair<std::string, QImage>> layouts = {
      {"rgb24.bmp", source.convertToFormat(QImage::Format_RGB888)},
      {"rgb32.bmp", source.convertToFormat(QImage::Format_RGB32)},
      {"indexed8.bmp", source.convertToFormat(QImage::Format_Indexed8)},
      {"mono.bmp", source.convertToFormat(QImage::Format_Mono)},
  };
  for (const auto &[name, image] : layouts) {
    ASSERT_TRUE(image.save(QString::fromStdString(file(name)), "BMP")) << name;
    const QImage back(QString::fromStdString(file(name)));
    ASSERT_FALSE(back.isNull()) << name;
    writePng(file(name + ".png"), [&] {
      Pixels p = makePixels(61, 23, 3);
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 61; ++x) {
          const QRgb rgb = back.pixel(x, y);
          p.at(x, y, 0) = static_cast<std::uint16_t>(qRed(rgb));
          p.at(x, y, 1) = static_cast<std::uint16_t>(qGreen(rgb));
          p.at(x, y, 2) = static_cast<std::uint16_t>(qBlue(rgb));
        }
      return p;
    }());
    EXPECT_EQ(fastThumbnail(file(name), 0), fastThumbnail(file(name + ".png"), 0)) << name;
  }
}

// --- The real corpus (fetched by bench/hashing/fetch_corpus.sh; skipped when absent) ---

fs::path corpusDir() { return fs::path(QUILLMAR_CORPUS_DIR); }

std::vector<fs::path> corpusFiles() {
  std::vector<fs::path> files;
  if (fs::is_directory(corpusDir()))
    for (const auto &entry : fs::directory_iterator(corpusDir()))
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Bit-identical, except lossy WebP, which skips the deblocking filter and may be a bit off.
TEST(HashingCorpus, FastPathMatchesTheReference) {
  const auto files = corpusFiles();
  if (files.empty())
    GTEST_SKIP() << "no corpus in " << corpusDir() << " (bench/hashing/fetch_corpus.sh fetches it)";
  int identical = 0, thumbnailsIdentical = 0;
  for (const auto &path : files) {
    const auto fast = fastThumbnail(path, 0), reference = referenceThumbnail(path, 0);
    ASSERT_TRUE(fast && reference) << path;
    const auto fastHash = hashText(differenceBits(*fast)), referenceHash = hashText(differenceBits(*reference));
    const int apart = bitsApart(fastHash, referenceHash);
    EXPECT_LE(apart, path.extension() == ".webp" ? 1 : 0) << path;
    identical += apart == 0;
    thumbnailsIdentical += *fast == *reference;
    std::printf("%-34s fast %s reference %s %d bits apart\n", path.filename().c_str(), fastHash.c_str(),
                referenceHash.c_str(), apart);
  }
  std::printf("bit-identical hashes: %d of %zu; identical thumbnails: %d\n", identical, files.size(),
              thumbnailsIdentical);
}

TEST(HashingCorpus, NearDuplicatesStayWithinFourBits) {
  const auto files = corpusFiles();
  if (files.empty())
    GTEST_SKIP() << "no corpus in " << corpusDir();
  const fs::path dir = fs::temp_directory_path() / ("quillmar-near-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int checked = 0;
  for (const auto &path : files) {
    const auto ext = path.extension();
    if (ext != ".jpg" && ext != ".png")
      continue;
    QImage image(QString::fromStdString(path.string()));
    if (image.isNull() || image.width() < 500 || image.hasAlphaChannel())
      continue; // photos and opaque pictures; icons and cut-outs are not near-duplicate material
    const auto original = dHash(path, 0);
    ASSERT_TRUE(original) << path;
    const std::string recoded = (dir / "recoded.jpg").string(), half = (dir / "half.png").string();
    ASSERT_TRUE(image.save(QString::fromStdString(recoded), "JPEG", 75));
    ASSERT_TRUE(image.scaled(image.width() / 2, image.height() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .save(QString::fromStdString(half), "PNG"));
    EXPECT_LE(bitsApart(*original, dHash(recoded, 0).value_or("")), 4) << path << " re-encoded at quality 75";
    EXPECT_LE(bitsApart(*original, dHash(half, 0).value_or("")), 4) << path << " at half size";
    ++checked;
  }
  fs::remove_all(dir);
  EXPECT_GT(checked, 5);
}

} // namespace
} // namespace quillmar::hashing::testing

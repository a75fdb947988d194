// The screen commands' logic against a scripted screen: regions on the displays, the area
// filter against a plain reference, the files they write, the hash "dhash" gives them, and the
// settle rule with a blinking caret.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "main/capture/encode.h"
#include "main/capture/image.h"
#include "main/capture/region.h"
#include "main/capture/screen_commands.h"
#include "main/capture/settle.h"
#include "main/hashing/dhash.h"
#include "main/platform/pixel_rows.h"
#include "tests/support/fakes.h"
#include "tests/support/image_reference.h"
#include "tests/support/run_command.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using capture::Size;
using nlohmann::json;
using platform::CaptureDisplay;
using platform::Rect;
using platform::RgbImage;

// Fills every byte of the picture from one generator, so a size and a seed fix it completely.
// Tests lean on that: the settle test scripts noise(64, 48, 3) and later builds it again to
// compute the hash it expects.
RgbImage noise(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  RgbImage image = RgbImage::black(width, height);
  for (std::uint8_t &b : image.rgb)
    b = static_cast<std::uint8_t>(random());
  return image;
}

// Integer division turns pixels into cells, and a cell is white when its column and row add up to
// an even number. With cell 3, (2, 0) lies in cell 0 + 0 and is white, (3, 0) in 1 + 0 and is
// black, (3, 3) in 1 + 1 and is white again. The top left cell is therefore white at any cell
// size.
RgbImage checkerboard(int width, int height, int cell) {
  RgbImage image = RgbImage::black(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if ((x / cell + y / cell) % 2 == 0)
        for (std::size_t c = 0; c < 3; ++c)
          image.rgb[image.at(x, y) + c] = 255;
  return image;
}

// A temporary folder of the test's own, removed with everything in it.
class Folder {
public:
  Folder() {
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/capture_test.XXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// Takes the length from the file system first and then reads that many bytes. Binary mode keeps
// picture data as it is on disk, and file_size throws when the file is missing, which fails the
// test at that point.
std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(std::filesystem::file_size(path)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

// The left display covers x -1024 to 0 and y -200 to 568, the main one x 0 to 1280 and y 0 to 800.
// Displays are tested one by one and the result is the box around the parts they cover: the region
// across both keeps y -200 to 100 over its whole width, although the main display begins at y 0.
// The gap at x -500, y 600 lies inside the box around both displays but on neither, so it gives
// nothing.
TEST(CaptureRegion, TheAskedRegionCutToTheDisplays) {
  // A main display at the origin and one left of it, 200 points higher.
  const std::vector<CaptureDisplay> two = {{{0, 0, 1280, 800}, 1, true}, {{-1024, -200, 1024, 768}, 1, false}};
  struct Case {
    const char *name;
    std::optional<Rect> asked;
    std::vector<CaptureDisplay> displays;
    std::optional<Rect> captured;
  };
  const Case cases[] = {
      {"the main display by default", std::nullopt, two, Rect{0, 0, 1280, 800}},
      {"the first display when none is main", std::nullopt, {{{5, 6, 70, 80}, 2, false}}, Rect{5, 6, 70, 80}},
      {"within one display", Rect{10, 20, 30, 40}, two, Rect{10, 20, 30, 40}},
      {"partly off the right edge", Rect{1200, 700, 200, 200}, two, Rect{1200, 700, 80, 100}},
      {"across both, with a negative origin", Rect{-100, -300, 300, 400}, two, Rect{-100, -200, 300, 300}},
      {"entirely off", Rect{2000, 0, 10, 10}, two, std::nullopt},
      {"in the gap of an L-shaped layout", Rect{-500, 600, 100, 100}, two, std::nullopt},
      {"without displays", std::nullopt, {}, std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(capture::onDisplays(c.asked, c.displays), c.captured) << c.name;
}

// A value here means that the request is well formed, not that it names a region: the line with no
// keys at all is valid too. A negative origin and a fractional size are accepted, while a size of
// zero or below is refused on either axis. The request lines themselves must decode, since the
// result is dereferenced unchecked.
TEST(CaptureRegion, AllFourKeysOrNoneAndASizeAboveZero) {
  struct Case {
    const char *line;
    bool valid;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"c"})", true},
      {R"({"id":1,"cmd":"c","x":-5,"y":0,"dx":0.5,"dy":1})", true},
      {R"({"id":1,"cmd":"c","x":1,"y":2,"dx":3})", false},
      {R"({"id":1,"cmd":"c","dx":3,"dy":4})", false},
      {R"({"id":1,"cmd":"c","x":1,"y":2,"dx":0,"dy":4})", false},
      {R"({"id":1,"cmd":"c","x":1,"y":2,"dx":3,"dy":-4})", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(capture::askedRegion(*service::decodeRequest(c.line)).has_value(), c.valid) << c.line;
}

TEST(CaptureImage, FitsWithinTheLimitsKeepingTheAspectNeverEnlarging) {
  struct Case {
    Size native;
    std::optional<std::int64_t> maxW, maxH;
    Size fitted;
  };
  // The smaller of the two ratios decides, and the other side is rounded to the nearest pixel:
  // 1366 x 768 into 1280 x 800 scales by 1280 / 1366, and 768 becomes 719.6, so 720. A missing
  // limit leaves its axis free: with only a width of 100, 2160 * 100 / 3840 = 56.25 gives 56. A
  // side never falls below one pixel, which is why 1000 x 10 into 1 x 1 stays 1 high.
  const Case cases[] = {
      {{1920, 1080}, 1280, 800, {1280, 720}},
      {{1920, 1200}, 1280, 800, {1280, 800}},
      {{1366, 768}, 1280, 800, {1280, 720}},
      {{800, 600}, 1280, 800, {800, 600}},
      {{3840, 2160}, std::nullopt, 540, {960, 540}},
      {{3840, 2160}, 100, std::nullopt, {100, 56}},
      {{1000, 10}, 1, 1, {1, 1}},
      {{10, 1000}, 3, 3, {1, 3}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(capture::fitSize(c.native, c.maxW, c.maxH), c.fitted)
        << c.native.width << "x" << c.native.height << " into " << c.maxW.value_or(-1) << "x" << c.maxH.value_or(-1);
}

TEST(CaptureImage, ShrinksByAveragingTheAreaEachPixelCovers) {
  struct Case {
    const char *name;
    RgbImage in;
    Size out;
  };
  // The ratios are picked so that output pixels straddle source pixels or cells. From 96 to 64
  // each output pixel covers 1.5 source pixels, so one of them has to be split by weight; cells of
  // 3 halved put the second output pixel over columns 2 and 3, one of each colour.
  const Case cases[] = {
      {"a checkerboard of 1-pixel cells to 2/3", checkerboard(96, 60, 1), {64, 40}},
      {"a checkerboard of 3-pixel cells to 1/2", checkerboard(90, 60, 3), {45, 30}},
      {"noise by an odd ratio in each axis", noise(101, 77, 5), {37, 29}},
      {"noise down to one pixel", noise(13, 11, 6), {1, 1}},
      {"noise in one axis only", noise(50, 20, 7), {50, 7}},
  };
  for (const Case &c : cases) {
    RgbImage out;
    capture::shrink(c.in, c.out, out);
    ASSERT_EQ(out.width, c.out.width) << c.name;
    ASSERT_EQ(out.height, c.out.height) << c.name;
    EXPECT_EQ(differencesFromAreaFilter(c.in, out), 0) << c.name;
  }
  // A checkerboard of single pixels halved is an even grey: averaged, not sampled.
  RgbImage grey;
  capture::shrink(checkerboard(64, 64, 1), {32, 32}, grey);
  // Each output pixel covers two white and two black pixels: 2 * 255 / 4 = 127.5, which has to
  // round up to 128. Picking single pixels instead would give 0 or 255.
  EXPECT_EQ(std::count(grey.rgb.begin(), grey.rgb.end(), 128), static_cast<long>(grey.rgb.size()));
  // At the same size the pixels are the screen's.
  const RgbImage same = noise(33, 17, 8);
  // The output image still holds the 32 x 32 grey from above, so this also shows that shrink
  // replaces both the size and the content of an image that is used again.
  capture::shrink(same, {33, 17}, grey);
  EXPECT_EQ(grey.rgb, same.rgb);
}

// A desktop's kind of picture: flat areas, a few colours repeated along rows and down columns
// (windows, text), with a little noise where glyphs are.
RgbImage screenLike(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  RgbImage image = RgbImage::black(width, height);
  const std::uint8_t colours[4][3] = {{30, 30, 30}, {240, 240, 240}, {52, 101, 164}, {200, 60, 60}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Colour blocks are 40 pixels wide and 25 high, and each step to the right or down moves on
      // to the next of the four colours: (0, 0) has the first, (40, 0) and (0, 25) the second,
      // (160, 0) the first again.
      const std::uint8_t *colour = colours[(x / 40 + y / 25) % 4];
      // Text is imitated by boxes of 5 x 9 pixels on a grid of 7 x 14, in which about one pixel in
      // three is noise. The generator is asked only inside a box, and three more times for each
      // noisy pixel, so changing the order of these conditions changes every picture made from a
      // given seed.
      const bool glyph = (y % 14) < 9 && (x % 7) < 5 && random() % 3 == 0;
      for (std::size_t c = 0; c < 3; ++c)
        image.rgb[image.at(x, y) + c] = glyph ? static_cast<std::uint8_t>(random()) : colour[c];
    }
  return image;
}

TEST(CaptureImage, TheFastFilterGivesThePlainOnesPixels) {
  // Sizes whose reduced ratios take the fast path (1920 to 1280 is 3:2) and sizes that do not
  // (1366 to 1280 is 683:640 across), odd widths, one axis only, down to one pixel, and ratios at
  // the edges of the 16-bit sums and of the division (130 rows into 1 leaves the fast path).
  struct Case {
    Size in, out;
  };
  const Case cases[] = {
      {{1920, 1080}, {1280, 720}}, {{1366, 768}, {1280, 720}}, {{3840, 2160}, {1280, 720}}, {{641, 479}, {427, 319}},
      {{101, 77}, {37, 29}},       {{333, 10}, {111, 10}},     {{10, 333}, {10, 111}},      {{257, 129}, {1, 1}},
      {{128, 128}, {1, 1}},        {{130, 17}, {1, 1}},        {{2047, 3}, {2, 1}},         {{4099, 5}, {4098, 4}},
      {{7, 640}, {3, 5}},          {{999, 997}, {998, 996}},
  };
  // Both kinds of picture go through each size: noise gives the sums arbitrary values, the
  // screen-like one long runs of equal pixels. The comparison is for equal bytes, so a rounding
  // difference of 1 in a single channel fails.
  for (const Case &c : cases)
    for (const RgbImage &in : {noise(c.in.width, c.in.height, 11), screenLike(c.in.width, c.in.height, 12)}) {
      RgbImage fast, plain;
      capture::shrink(in, c.out, fast);
      capture::shrinkPlain(in, c.out, plain);
      ASSERT_EQ(fast.width, c.out.width);
      ASSERT_EQ(fast.height, c.out.height);
      EXPECT_EQ(fast.rgb, plain.rgb) << c.in.width << "x" << c.in.height << " to " << c.out.width << "x"
                                     << c.out.height;
    }
  // Every size from 1 to 24 each way, out of an image of 24 x 17 of noise.
  const RgbImage small = noise(24, 17, 13);
  // The loops stop at the image's own width and height, which covers all 408 sizes that do not
  // enlarge it, the last being the unchanged 24 x 17.
  for (int w = 1; w <= 24; ++w)
    for (int h = 1; h <= 17; ++h) {
      RgbImage fast, plain;
      capture::shrink(small, {w, h}, fast);
      capture::shrinkPlain(small, {w, h}, plain);
      EXPECT_EQ(fast.rgb, plain.rgb) << "24x17 to " << w << "x" << h;
    }
}

TEST(CaptureEncode, PngsOfEveryKindOfRowDecodeToTheImage) {
  // The encoder's matches reach the pixel to the left, the row above (out of the window's reach
  // beyond 10922 pixels a row) and any earlier place: flat images give runs longer than a match,
  // screens repeated rows, noise none at all; and images too small for a match.
  struct Case {
    const char *name;
    RgbImage image;
  };
  // A row is 3000 equal bytes, far more than the 258 that one deflate match can cover, so a run
  // has to be carried on over several matches.
  RgbImage flat = RgbImage::black(1000, 300);
  std::fill(flat.rgb.begin(), flat.rgb.end(), std::uint8_t{77});
  RgbImage stripes = screenLike(640, 200, 21);
  for (int y = 100; y < 200; ++y) // the lower half repeats the upper
    std::copy_n(stripes.rgb.begin() + static_cast<long>(stripes.at(0, y - 100)), stripes.stride(),
                stripes.rgb.begin() + static_cast<long>(stripes.at(0, y)));
  // Deflate looks back at most 32768 bytes. A row of 11000 pixels takes 33000, so its row above is
  // out of reach, whereas at 1920 pixels a row takes 5760 and several rows above can be matched.
  // The images of one and two pixels hold 3 and 6 bytes, and the column has rows of only 3.
  const Case cases[] = {
      {"one pixel", noise(1, 1, 3)},
      {"two pixels", noise(2, 1, 4)},
      {"a flat image", flat},
      {"a screen", screenLike(1920, 1080, 22)},
      {"a screen whose rows lie beyond the window", screenLike(11000, 6, 23)},
      {"rows that repeat", stripes},
      {"noise", noise(257, 129, 24)},
      {"a column", screenLike(1, 3000, 25)},
  };
  for (const Case &c : cases) {
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(capture::encodePng(c.image, png)) << c.name;
    const auto decoded = decodePng(png);
    // Stops the test here when decoding fails, because the lines below dereference the result.
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->width, c.image.width) << c.name;
    EXPECT_EQ(decoded->height, c.image.height) << c.name;
    EXPECT_TRUE(decoded->rgb == c.image.rgb) << c.name;
  }
}

TEST(CapturePixels, RowsOf32BitPixelsBecomeRgbInEitherOrder) {
  // Lengths around the shuffle's four pixels a load and the six it needs in reach, and a screen's.
  for (const std::size_t pixels : std::vector<std::size_t>{0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 13, 17, 1366, 1920})
    for (const bool redFirst : {false, true}) {
      // Used only as a store of bytes: two rows of n + 1 pixels hold 6n + 6 bytes, enough for the
      // 4n + 1 that n four-byte pixels and the shifted start need, even when n is 0.
      const RgbImage source = noise(static_cast<int>(pixels) + 1, 2, static_cast<unsigned>(pixels));
      const std::uint8_t *in = source.rgb.data() + 1; // unaligned on purpose
      // Both buffers end in 16 spare bytes of 0xAB. Since the whole vectors are compared, a write
      // past the last pixel shows up as a difference, and with 0 pixels nothing at all may change.
      std::vector<std::uint8_t> out(pixels * 3 + 16, 0xAB), expected(pixels * 3 + 16, 0xAB);
      for (std::size_t i = 0; i < pixels; ++i) {
        // The plain form of the conversion: green stays in the middle, the fourth byte is dropped,
        // and red and blue trade places by order. The bytes 10, 20, 30, 40 become 10, 20, 30 with
        // red first and 30, 20, 10 otherwise.
        expected[3 * i] = in[4 * i + (redFirst ? 0 : 2)];
        expected[3 * i + 1] = in[4 * i + 1];
        expected[3 * i + 2] = in[4 * i + (redFirst ? 2 : 0)];
      }
      platform::rgbFrom32(in, out.data(), pixels, redFirst);
      EXPECT_EQ(out, expected) << pixels << " pixels, red first " << redFirst << " (nothing written past them)";
    }
}

TEST(CaptureEncode, PngAndJpegDecodeToTheImage) {
  for (const RgbImage &image : {noise(1, 1, 1), noise(317, 203, 2), checkerboard(640, 480, 7)}) {
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(capture::encodePng(image, png));
    const auto decoded = decodePng(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, image.width);
    EXPECT_EQ(decoded->height, image.height);
    EXPECT_EQ(decoded->rgb, image.rgb) << "a PNG is lossless";

    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(capture::encodeJpeg(image, 90, jpeg));
    Folder folder;
    ASSERT_TRUE(capture::writeWhole(folder.path / "a.jpg", jpeg));
    // JPEG loses detail, so the pixels cannot be compared as they are for the PNG. That the hash
    // function can read the file back is taken as the proof that it decodes.
    EXPECT_TRUE(hashing::dHash(folder.path / "a.jpg", 0)) << "a JPEG that decodes";
  }
}

TEST(CaptureEncode, Base64AsTheStandardWritesIt) {
  // The lengths go through all three remainders by 3: one byte left over gives two padding signs,
  // two give one, none gives none. For "f", the bits 01100110 split into 011001 and 10 filled up
  // with zeros, which are Z and g.
  const std::pair<const char *, const char *> cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                                                         {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
  for (const auto &[plain, coded] : cases)
    EXPECT_EQ(capture::base64(std::vector<std::uint8_t>(plain, plain + std::strlen(plain))), coded) << plain;
}

TEST(CaptureEncode, AWriteReplacesThePathWholeAndNeverFollowsALink) {
  // The link and the file it points to are checked separately, because writing through the link
  // would leave it in place and change "kept", while the new text would still be read back under
  // both names.
  Folder folder;
  const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
  const auto target = folder.path / "target";
  std::ofstream(target) << "kept";
  const auto link = folder.path / "link.png";
  std::filesystem::create_symlink(target, link);

  EXPECT_TRUE(capture::writeWhole(link, bytes));
  EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link itself is replaced";
  EXPECT_EQ(readFile(link), "new");
  EXPECT_EQ(readFile(target), "kept") << "the link's target is never written";

  const auto file = folder.path / "shot.png";
  // The stream is a temporary, closed and flushed at the end of this statement, so the old text is
  // on disk before the write. It is longer than the new bytes on purpose: overwriting it in place
  // without cutting it would leave a tail behind "new".
  std::ofstream(file) << "an older and longer picture";
  EXPECT_TRUE(capture::writeWhole(file, bytes));
  EXPECT_EQ(readFile(file), "new");

  std::filesystem::create_directory(folder.path / "folder");
  // Four paths that cannot become a file: one in a folder that does not exist, an existing folder,
  // the same with a trailing slash, and an empty path. Each has to come back as false rather than
  // throw.
  const std::string refused[] = {(folder.path / "missing" / "x.png").string(), (folder.path / "folder").string(),
                                 (folder.path / "folder").string() + "/", ""};
  for (const std::string &path : refused)
    EXPECT_FALSE(capture::writeWhole(path, bytes)) << path;
  // Nothing is left behind by the writes, done or refused.
  std::size_t entries = 0;
  // Names with this prefix are counted as leftovers of a write; each match adds 1 to the sum.
  for (const auto &entry : std::filesystem::directory_iterator(folder.path))
    entries += entry.path().filename().string().starts_with(".quillmar-");
  EXPECT_EQ(entries, 0U);
}

TEST(CaptureHash, EqualsTheDhashOfThePngOfTheSamePixels) {
  Folder folder;
  // The file has to be a PNG for the hashes to be equal, since a lossy format would change the
  // pixels before they are hashed. The sizes run from a picture of only 3 x 2 up to a full screen.
  // All of them go to the same path, so each write must fully replace the one before.
  for (const RgbImage &image : {noise(9, 8, 3), noise(1920, 1080, 4), checkerboard(1280, 800, 37), noise(3, 2, 5)}) {
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(capture::encodePng(image, png));
    ASSERT_TRUE(capture::writeWhole(folder.path / "shot.png", png));
    EXPECT_EQ(capture::imageHash(image), hashing::dHash(folder.path / "shot.png", 0))
        << image.width << "x" << image.height;
  }
}

TEST(CaptureImage, ThePointerIsDrawnOverThePixelsWhereItLies) {
  platform::Capture shot{RgbImage::black(10, 10), {100, 100, 5, 5}, 2.0};
  // A 2 x 1 picture: opaque white, then half-transparent red (premultiplied).
  const platform::PointerImage pointer{2, 1, {0xFFFFFFFF, 0x80800000}, 101, 102.5, 2.0};
  // The pointer's position is in points, and the capture has 2 pixels to a point from its origin
  // at (100, 100): (101 - 100) * 2 = 2 and (102.5 - 100) * 2 = 5. The second colour is already
  // multiplied by its alpha, so over black its red of 0x80 stays 128; multiplying once more would
  // give about 64.
  capture::drawPointer(shot, pointer);
  const auto pixel = [&](int x, int y) {
    const std::size_t at = shot.image.at(x, y);
    return std::vector<int>{shot.image.rgb[at], shot.image.rgb[at + 1], shot.image.rgb[at + 2]};
  };
  EXPECT_EQ(pixel(2, 5), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(pixel(3, 5), (std::vector<int>{128, 0, 0}));
  EXPECT_EQ(pixel(4, 5), (std::vector<int>{0, 0, 0}));
  // Partly outside: what lies inside is drawn, nothing else is touched.
  capture::drawPointer(shot, {2, 1, {0xFFFFFFFF, 0xFFFFFFFF}, 104.5, 99, 2.0});
  // This pointer lands at x (104.5 - 100) * 2 = 9 and y (99 - 100) * 2 = -2, above the first row,
  // so the corner pixel stays black.
  EXPECT_EQ(pixel(9, 0), (std::vector<int>{0, 0, 0}));
}

// A region of 100 x 100 points with a caret at (50, 50) that is 2 x 20 points, and a black band
// over its top three rows when asked.
RgbImage frame(bool caret, int value = 40, bool band = false) {
  RgbImage image = RgbImage::black(100, 100);
  // The band is made by starting the fill three rows further down, which leaves the top rows black
  // as they were created.
  std::fill(image.rgb.begin() + (band ? static_cast<long>(image.stride() * 3) : 0), image.rgb.end(),
            static_cast<std::uint8_t>(value));
  if (caret)
    for (int y = 50; y < 70; ++y)
      for (int x = 50; x < 52; ++x)
        for (std::size_t c = 0; c < 3; ++c)
          image.rgb[image.at(x, y) + c] = 255;
  return image;
}

TEST(CaptureSettle, ACaretThatBlinksIsNoChangeAndAnythingElseIs) {
  struct Event {
    int at; // ms after the start
    RgbImage picture;
  };
  struct Case {
    const char *name;
    std::vector<Event> events;
    int lastChange; // ms after the start
  };
  // Differs from the picture without a caret in one pixel, smaller than a caret but away from the
  // place where the caret blinks. Size alone must therefore not excuse a change.
  RgbImage otherCaret = frame(false);
  for (std::size_t c = 0; c < 3; ++c)
    otherCaret.rgb[otherCaret.at(10, 10) + c] = 200;
  const RgbImage wide = frame(true, 40, true);
  // Every case starts from the picture with the caret on. The first two show that the last change
  // can move back: when the caret goes off at 500 that counts as a change, but once it returns at
  // 1000 both were a blink and the time falls back to 0. A blink after a real change falls back to
  // that change, at 300. Coming back after only 20 ms is not taken for a blink.
  const Case cases[] = {
      {"a steady caret", {{500, frame(false)}, {1000, frame(true)}, {1500, frame(false)}, {2000, frame(true)}}, 0},
      {"a caret that went off and has not come back yet", {{500, frame(false)}}, 500},
      {"a third picture in the caret's box", {{500, frame(false)}, {1000, frame(true)}, {1500, frame(true, 41)}}, 1500},
      {"a change elsewhere, caret-sized", {{500, frame(false)}, {1000, frame(true)}, {1500, otherCaret}}, 1500},
      {"a change larger than a caret", {{500, frame(false)}, {1000, frame(true)}, {1200, wide}}, 1200},
      {"toggles faster than a caret blinks", {{500, frame(false)}, {520, frame(true)}}, 520},
      {"a caret blinking after a change",
       {{300, wide}, {800, frame(false, 40, true)}, {1300, wide}, {1800, frame(false, 40, true)}},
       300},
  };
  for (const Case &c : cases) {
    // Times are made up and handed in with each picture, so the cases run without sleeping and do
    // not depend on the machine's speed.
    const auto start = capture::Clock::time_point{} + 1h;
    capture::SettleTracker tracker(frame(true), 1.0, start);
    for (const Event &e : c.events)
      tracker.observe(e.picture, start + std::chrono::milliseconds(e.at));
    EXPECT_EQ(tracker.lastChange() - start, std::chrono::milliseconds(c.lastChange)) << c.name;
  }
}

class ScreenCommands : public ::testing::Test {
protected:
  // The desktop holds plain pointers to the fakes beside it in the fixture. GoogleTest builds a
  // new fixture for each test, so a fake that one test sets to fail does not affect the next. The
  // displays lie side by side, from x -32 to 0 and from 0 to 64, both 48 high.
  ScreenCommands() {
    desktop.mainThread = &mainThread;
    desktop.permissions = &permissions;
    desktop.capture = &screen;
    screen.displayList = {{{0, 0, 64, 48}, 1, true}, {{-32, 0, 32, 48}, 1, false}};
    screen.screen = noise(64, 48, 11);
  }
  json run(service::Handler handler, const std::string &line) {
    return json::parse(runCommand(handler, line, desktop));
  }
  InlineMainThread mainThread;
  FakePermissions permissions;
  FakeCapture screen;
  platform::Desktop desktop;
};

TEST_F(ScreenCommands, ScreenshotChecksInOrderAndAnswersTheFirstFailure) {
  struct Case {
    const char *line;
    const char *error;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"screenshot","x":1,"y":1})", "bad_region"},
      {R"({"id":1,"cmd":"screenshot","format":"gif"})", "bad_format"},
      {R"({"id":1,"cmd":"screenshot","format":"jpeg","quality":0})", "bad_format"},
      {R"({"id":1,"cmd":"screenshot","max_w":0})", "bad_format"},
      {R"({"id":1,"cmd":"screenshot","overlays":false})", "overlays_unavailable"},
      {R"({"id":1,"cmd":"screenshot","x":100,"y":0,"dx":5,"dy":5})", "region_off_screen"},
      {R"({"id":1,"cmd":"screenshot","path":"/nonexistent-folder/x.png"})", "write_failed"},
  };
  // The whole answer is compared, so a failure must carry nothing besides "ok" and "error".
  for (const Case &c : cases)
    EXPECT_EQ(run(capture::handleScreenshot, c.line), (json{{"ok", false}, {"error", c.error}})) << c.line;
  screen.failCapture = true;
  EXPECT_EQ(run(capture::handleScreenshot, R"({"id":1,"cmd":"screenshot"})")["error"], "screenshot_failed");
  // The request also lacks half of its region and the screen is still set to fail, so this answer
  // shows that the permission is checked before both.
  permissions.screenRecording = false;
  EXPECT_EQ(run(capture::handleScreenshot, R"({"id":1,"cmd":"screenshot","x":1,"y":1})")["error"],
            "screen_recording_denied");
  EXPECT_EQ(run(capture::handleWaitSettled, R"({"id":1,"cmd":"wait_settled"})")["error"], "screen_recording_denied");
}

TEST_F(ScreenCommands, ScreenshotAnswersTheRegionTheScaleAndThePixels) {
  const json full = run(capture::handleScreenshot, R"({"id":1,"cmd":"screenshot","x":-8,"y":4,"dx":80,"dy":20})");
  // The region asked for runs from x -8 to 72, but the displays end at 64, which leaves 72 of the
  // 80 points. "data" is copied from the answer itself, so this comparison covers every other
  // field and the pixels are checked separately below.
  EXPECT_EQ(full, (json{{"ok", true},
                        {"w", 72},
                        {"h", 20},
                        {"x", -8.0},
                        {"y", 4.0},
                        {"dx", 72.0},
                        {"dy", 20.0},
                        {"scale", 1.0},
                        {"format", "png"},
                        {"data", full["data"]}}));
  const auto image = decodePng(unbase64(full["data"]));
  ASSERT_TRUE(image);
  // Pixel (u, v) is the point (x + u / scale, y + v / scale): (0, 10) is the screen's (0, 14).
  EXPECT_EQ(image->rgb[image->at(8, 10)], screen.screen.rgb[screen.screen.at(0, 14)]);

  // With no region the main display's 64 x 48 is taken, and a width of at most 32 halves it to 32
  // x 24.
  const json fitted = run(capture::handleScreenshot, R"({"id":1,"cmd":"screenshot","max_w":32,"format":"jpeg"})");
  EXPECT_EQ(fitted["w"], 32);
  EXPECT_EQ(fitted["h"], 24);
  EXPECT_EQ(fitted["scale"], 0.5);
  EXPECT_EQ(fitted["format"], "jpeg");

  // With "cursor", the pointer's picture where it lies; without, the screen's own pixels.
  screen.pointerImage = platform::PointerImage{1, 1, {0xFF0000FF}, 2, 3, 1};
  const auto pixelAt = [&](const std::string &line, int x, int y) {
    const auto png = decodePng(unbase64(run(capture::handleScreenshot, line)["data"]));
    const std::size_t at = png->at(x, y);
    return std::vector<int>{png->rgb[at], png->rgb[at + 1], png->rgb[at + 2]};
  };
  EXPECT_EQ(pixelAt(R"({"id":1,"cmd":"screenshot","cursor":true})", 2, 3), (std::vector<int>{0, 0, 255}));
  const std::size_t under = screen.screen.at(2, 3);
  EXPECT_EQ(pixelAt(R"({"id":1,"cmd":"screenshot"})", 2, 3),
            (std::vector<int>{screen.screen.rgb[under], screen.screen.rgb[under + 1], screen.screen.rgb[under + 2]}));

  // Without the overlays: taken down, captured and put back, all in one hand-off to the main
  // thread.
  screen.canHide = true;
  // The requests above have already been recorded, so the list is emptied and the count of
  // hand-offs noted to leave only those of the next request.
  screen.calls.clear();
  const int handOffs = mainThread.syncCalls;
  EXPECT_EQ(run(capture::handleScreenshot, R"({"id":1,"cmd":"screenshot","overlays":false})")["ok"], true);
  EXPECT_EQ(screen.calls, (std::vector<std::string>{"displays", "hide", "capture", "show"}));
  EXPECT_EQ(mainThread.syncCalls, handOffs + 2); // the displays, then the capture

  Folder folder;
  const std::string path = (folder.path / "shot.png").string();
  const json written = run(capture::handleScreenshot, R"({"id":1,"cmd":"screenshot","path":")" + path + R"("})");
  EXPECT_EQ(written["path"], path);
  EXPECT_FALSE(written.contains("data"));
  const std::string bytes = readFile(path);
  // 64 * 48 * 3 is the main display at full size. Only the length is compared, so the pointer
  // picture set earlier makes no difference.
  EXPECT_EQ(decodePng(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))->rgb.size(), 64U * 48 * 3);
}

TEST_F(ScreenCommands, WaitSettledAfterTheLastChangeOrAtTheTimeout) {
  // The first hash is too short, the second has 16 characters but ends in one that is not a hex
  // digit.
  EXPECT_EQ(run(capture::handleWaitSettled, R"({"id":1,"cmd":"wait_settled","hash":"12"})"),
            (json{{"ok", false}, {"error", "bad_hash"}}));
  EXPECT_EQ(run(capture::handleWaitSettled, R"({"id":1,"cmd":"wait_settled","hash":"000000000000000g"})")["error"],
            "bad_hash");

  // Three changes 40 ms apart, then quiet: settled 60 ms after the last.
  screen.script = {{40ms, noise(64, 48, 1)}, {40ms, noise(64, 48, 2)}, {40ms, noise(64, 48, 3)}};
  json r = run(capture::handleWaitSettled, R"({"id":1,"cmd":"wait_settled","quiet_ms":60,"timeout_ms":2000})");
  EXPECT_EQ(r["settled"], true);
  EXPECT_EQ(r["changed"], true);
  // The third change comes no earlier than 3 * 40 = 120 ms, and the 60 ms of quiet start again at
  // each change, so 180 ms is the least possible. There is no upper bound here, as a busy machine
  // may take longer.
  EXPECT_GE(r["waited_ms"].get<int>(), 180);
  EXPECT_EQ(r["hash"], capture::imageHash(noise(64, 48, 3)));
  // The watch on the screen has to be ended before the command answers.
  EXPECT_EQ(screen.calls.back(), "unwatch");

  // Changing faster than the quiet time until the timeout.
  screen.next = 0;
  screen.script.clear();
  // 20 changes 20 ms apart go on for 400 ms, twice the timeout, and never leave the 100 ms of
  // quiet. The answer must come before they run out, hence the bound of 400 below.
  for (unsigned i = 0; i < 20; ++i)
    screen.script.push_back({20ms, noise(64, 48, 100 + i)});
  r = run(capture::handleWaitSettled, R"({"id":1,"cmd":"wait_settled","quiet_ms":100,"timeout_ms":200})");
  EXPECT_EQ(r["settled"], false);
  EXPECT_LT(r["waited_ms"].get<int>(), 400);

  // First the change away from the host's hash: none comes, so the wait times out unchanged.
  screen.next = 0;
  screen.script.clear();
  const std::string now = capture::imageHash(screen.screen);
  r = run(capture::handleWaitSettled,
          R"({"id":1,"cmd":"wait_settled","quiet_ms":10,"timeout_ms":100,"hash":")" + now + R"("})");
  // The time waited varies from run to run and is copied from the answer; all the other fields are
  // exact. A timeout is still an "ok" answer, with "settled" false.
  EXPECT_EQ(r,
            (json{{"ok", true}, {"settled", false}, {"changed", false}, {"waited_ms", r["waited_ms"]}, {"hash", now}}));
  // It comes: then the quiet time after it.
  const RgbImage changed = checkerboard(64, 48, 8);
  // The screen first keeps the hash that the request names, and changes after 30 ms. The 10 ms of
  // quiet pass well before that, so a wait that ignored the hash would settle on the old picture
  // and fail the checks below.
  screen.script = {{30ms, changed}};
  r = run(capture::handleWaitSettled,
          R"({"id":1,"cmd":"wait_settled","quiet_ms":10,"timeout_ms":1000,"bits":4,"hash":")" + now + R"("})");
  EXPECT_EQ(r["settled"], true);
  EXPECT_EQ(r["changed"], true);
  EXPECT_EQ(r["hash"], capture::imageHash(changed));

  screen.canWatch = false;
  EXPECT_EQ(run(capture::handleWaitSettled, R"({"id":1,"cmd":"wait_settled"})")["error"], "wait_failed");
}

} // namespace
} // namespace quillmar::testing

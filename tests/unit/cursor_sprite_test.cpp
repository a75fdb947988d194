// The arrow on a platform sprite, against a recording sprite: each look painted and sent once
// with the arrow's pixels, glides that only move, pulse frames that only switch, fades that
// reshape or set the opacity, and a new sprite when the compositing manager comes or goes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "main/overlays/cursor_overlay.h"
#include "main/overlays/cursor_view.h"
#include "main/overlays/qt_overlay_window.h"
#include "main/overlays/sprite_cursor_window.h"
#include "tests/support/event_loop.h"

namespace quillmar::overlays {
namespace {

using namespace std::chrono_literals;
using platform::RootRect;
using testing::turnUntil;

// Made on the first call and shared by all tests of the process, as Qt allows one application
// object at a time. argc and argv are static because QGuiApplication keeps referring to them for
// as long as it lives. The offscreen platform needs no display, and the message handler discards
// Qt's log output.
QGuiApplication &application() {
  static QGuiApplication *app = [] {
    static int argc = 3;
    static char name[] = "cursor_sprite_test", flag[] = "-platform", platform[] = "offscreen";
    static char *argv[] = {name, flag, platform, nullptr};
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

// Records what the window asks of its sprite, in order.
class RecordingSprite final : public platform::OverlaySprite {
public:
  explicit RecordingSprite(bool translucent) : translucent_(translucent) {}
  // Holds copies, because the spans passed to keep() only refer to the caller's memory.
  struct Kept {
    std::vector<std::uint32_t> pixels;
    int width, height;
    std::vector<RootRect> shape;
  };
  bool translucent() const override { return translucent_; }
  std::uint64_t id() const override { return 7; }
  // The image number is its index in `kept`: the first is 0, the next 1. Nothing is erased from
  // `kept`, so numbers are not reused and its size counts every image sent so far, dropped ones
  // included.
  int keep(std::span<const std::uint32_t> pixels, int width, int height, std::span<const RootRect> shape) override {
    kept.push_back({{pixels.begin(), pixels.end()}, width, height, {shape.begin(), shape.end()}});
    calls.push_back("keep");
    return static_cast<int>(kept.size() - 1);
  }
  // Only notes the number, so that show() can fail a test that uses a dropped image; it leaves no
  // entry in `calls`.
  void drop(int image) override { dropped.insert(image); }
  void show(int image) override {
    EXPECT_FALSE(dropped.contains(image));
    shown.push_back(image);
    calls.push_back("show");
  }
  void reshape(std::span<const RootRect> shape) override {
    reshapes.emplace_back(shape.begin(), shape.end());
    calls.push_back("reshape");
  }
  void setOpacity(double opacity) override {
    opacities.push_back(opacity);
    calls.push_back("opacity");
  }
  void place(const RootRect &frame) override {
    placed.push_back(frame);
    calls.push_back("place");
  }
  void move(int x, int y) override {
    moves.emplace_back(x, y);
    calls.push_back("move");
  }
  void raise() override {
    mapped = true;
    calls.push_back("raise");
  }
  void unmap() override {
    mapped = false;
    calls.push_back("unmap");
  }

  bool translucent_;
  std::vector<Kept> kept;
  std::set<int> dropped;
  std::vector<int> shown;
  std::vector<std::vector<RootRect>> reshapes;
  std::vector<double> opacities;
  std::vector<RootRect> placed;
  std::vector<std::pair<int, int>> moves;
  std::vector<std::string> calls;
  bool mapped = false;
};

// A screen space that makes recording sprites and keeps the newest.
class SpriteScreen final : public platform::ScreenSpace {
public:
  platform::GlobalSpace globalSpace() override { return {}; }
  bool compositing() override { return composite; }
  // The caller owns the sprite; `sprite` is a plain pointer for the tests to look through, valid
  // for as long as the caller keeps that sprite.
  std::unique_ptr<platform::OverlaySprite> makeSprite(bool translucent) override {
    auto made = std::make_unique<RecordingSprite>(translucent);
    sprite = made.get();
    ++made_;
    return made;
  }
  bool composite = false;
  RecordingSprite *sprite = nullptr;
  int made_ = 0;
};

// Every test runs twice. The parameter says whether the screen is compositing: true expects a
// translucent sprite faded by opacity, false an opaque one cut to a shape.
class SpriteCursor : public ::testing::TestWithParam<bool> {
protected:
  // The application comes first, since Qt's event loop needs it, and compositing is set before the
  // window is made, so the window meets no other value.
  void SetUp() override {
    application();
    screen.composite = GetParam();
    window = SpriteCursorWindow::make(screen);
    ASSERT_NE(window, nullptr);
  }
  // Goes through the screen each time, so after a replacement it gives the new sprite. It needs
  // one to have been made, which showArrow() sees to.
  RecordingSprite &sprite() { return *screen.sprite; }
  // Placed at (100, 100), opaque, on the screen.
  void showArrow(const Frame &frame = {100, 100, kCursorWidth, kCursorHeight}) {
    window->setFrame(frame);
    window->setAlpha(1.0);
    window->orderFront();
  }
  // Declared before the window so that it is destroyed after it; the window was made from this
  // screen.
  SpriteScreen screen;
  std::unique_ptr<SpriteCursorWindow> window;
  // The rings gone and their frames played: the sprite's records may be read.
  std::function<bool()> settled = [this] { return window->ringCount() == 0 && !window->playing(); };
};

// The arrow as it has always been drawn: filled black, then a 2-point mitred outline in the accent.
QImage referenceArrow(double scale = 1.0) {
  const int w = static_cast<int>(kCursorWidth * scale), h = static_cast<int>(kCursorHeight * scale);
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(scale, scale);
  painter.fillPath(arrowPath(), Qt::black);
  QPen outline(accentColor(), 2.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  outline.setMiterLimit(5.0);
  painter.strokePath(arrowPath(), outline);
  return image;
}

std::vector<RootRect> rects(const QRegion &region) {
  std::vector<RootRect> out;
  for (const QRect &r : region)
    out.push_back({r.x(), r.y(), r.width(), r.height()});
  return out;
}

// The pixels of a shape, for comparing shapes whatever their rectangles.
std::set<std::pair<int, int>> pixelsOf(const std::vector<RootRect> &shape) {
  std::set<std::pair<int, int>> pixels;
  for (const RootRect &r : shape)
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x)
        pixels.emplace(x, y);
  return pixels;
}

// Compares what was sent with an arrow painted here independently, pixel by pixel, at both scales
// on the same window.
TEST_P(SpriteCursor, ArrowIsSentOnceWithThePixelsAndShapeTheToolkitWindowShowed) {
  for (const double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    showArrow({100, 100, static_cast<int>(kCursorWidth * scale), static_cast<int>(kCursorHeight * scale), scale});
    ASSERT_TRUE(sprite().mapped);
    const RecordingSprite::Kept &arrow = sprite().kept.back();
    EXPECT_EQ(sprite().shown.back(), static_cast<int>(sprite().kept.size() - 1));
    const QImage reference = referenceArrow(scale);
    ASSERT_EQ(arrow.width, reference.width());
    ASSERT_EQ(arrow.height, reference.height());
    // Undoes the premultiplication: a shaped window has no blending, so its colours are compared
    // as plain ones, and the dither is computed from the same image.
    const QImage straight = reference.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < reference.height(); ++y)
      for (int x = 0; x < reference.width(); ++x) {
        // Pixels lie row after row: with a width of 20, pixel (3, 2) is at index 43.
        const std::uint32_t sent = arrow.pixels[static_cast<std::size_t>(y * arrow.width + x)];
        if (GetParam()) {
          // Translucent: the premultiplied pixels as they are.
          ASSERT_EQ(sent, reference.pixel(x, y)) << x << "," << y;
        } else if (qAlpha(straight.pixel(x, y)) == 255) {
          // Shaped: the colours as they show, opaque.
          ASSERT_EQ(sent & 0xffffffu, straight.pixel(x, y) & 0xffffffu) << x << "," << y;
        }
      }
    // Compares sets of pixels, since the same area can be cut into rectangles in more than one
    // way.
    EXPECT_EQ(pixelsOf(arrow.shape), pixelsOf(rects(ditheredShape(straight, 1.0, QPoint(0, 0)))));
    EXPECT_TRUE(pixelsOf(arrow.shape).contains({static_cast<int>(10 * scale), static_cast<int>(10 * scale)}))
        << "the tip";
  }
  // Back at scale 1 the arrow is painted anew, and the looks of scale 2 are forgotten.
  EXPECT_EQ(sprite().kept.size(), 2u);
  EXPECT_TRUE(sprite().dropped.contains(0));
}

TEST_P(SpriteCursor, GlideMovesTheWindowAndSendsNoPixels) {
  showArrow();
  const std::size_t kept = sprite().kept.size(), shown = sprite().shown.size();
  bool arrived = false;
  window->animateFrame({400, 300, kCursorWidth, kCursorHeight}, 0.15, Curve::EaseInEaseOut, [&] { arrived = true; });
  // Checked before the event loop turns: frame() must tell the present position, not the target of
  // the glide.
  EXPECT_EQ(window->frame(), (Frame{100, 100, kCursorWidth, kCursorHeight})) << "where the window is now";
  ASSERT_TRUE(turnUntil([&] { return arrived; }, 1s));
  const auto &moves = sprite().moves;
  ASSERT_GE(moves.size(), 4u) << "frames between";
  EXPECT_EQ(moves.back(), std::make_pair(400, 300));
  for (std::size_t i = 1; i < moves.size(); ++i)
    EXPECT_LE(moves[i - 1].first, moves[i].first) << "forward only";
  // The record halfway through the list must still be short of the target; a glide that jumped
  // there at once and repeated it would pass the order check above.
  EXPECT_LT(moves[moves.size() / 2].first, 400) << "no jump to the end";
  EXPECT_EQ(sprite().kept.size(), kept);
  EXPECT_EQ(sprite().shown.size(), shown);
  EXPECT_EQ(window->frame(), (Frame{400, 300, kCursorWidth, kCursorHeight}));

  // A new glide takes over from where the window is; the older one still reports its end.
  bool first = false, second = false;
  window->animateFrame({100, 100, kCursorWidth, kCursorHeight}, 0.4, Curve::EaseInEaseOut, [&] { first = true; });
  // The condition is never true, so this just lets the event loop run for about 50 ms, well inside
  // the 400 ms glide.
  turnUntil([] { return false; }, 50ms);
  const Frame midway = window->frame();
  window->animateFrame({400, 100, kCursorWidth, kCursorHeight}, 0.15, Curve::EaseInEaseOut, [&] { second = true; });
  // No turn of the event loop lies between the second call and this check, so the older glide's
  // callback must have run by the time that call returns.
  EXPECT_TRUE(first);
  ASSERT_TRUE(turnUntil([&] { return second; }, 1s));
  EXPECT_LT(midway.x, 400);
  EXPECT_EQ(sprite().moves.back(), std::make_pair(400, 100));
}

TEST_P(SpriteCursor, PulseSwitchesKeptLooksAndEndsOnTheArrow) {
  showArrow();
  // The arrow's image number, to recognise it again when the pulse is over.
  const int arrow = sprite().shown.back();
  window->pulse();
  EXPECT_EQ(window->ringCount(), 1u);
  ASSERT_TRUE(turnUntil(settled, 1s));
  const std::size_t looks = sprite().kept.size();
  EXPECT_GE(sprite().shown.size(), 15u) << "frames of the pulse";
  // Bounds the images by the pulse's frame count plus a little: each frame is painted at most
  // about once, however often it is shown.
  EXPECT_LE(looks, static_cast<std::size_t>(kPulseFrames) + 2);
  EXPECT_EQ(sprite().shown.back(), arrow) << "the arrow alone once the ring has faded";
  EXPECT_TRUE(sprite().moves.empty()) << "a pulse does not move the window";

  // A second pulse shows only looks kept by the first.
  window->pulse();
  ASSERT_TRUE(turnUntil(settled, 1s));
  EXPECT_LE(sprite().kept.size(), looks + 2) << "at most the first frames it skipped before";

  // Looks of one frame have the pixels painted at that frame.
  const int frame = 10;
  QImage reference(kCursorWidth, kCursorHeight, QImage::Format_ARGB32_Premultiplied);
  reference.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is read below; the painting must be
    // finished by then.
    QPainter painter(&reference);
    painter.setRenderHint(QPainter::Antialiasing);
    paintCursorLook(painter, accentColor(), std::vector<int>{frame});
  }
  bool found = false;
  // Searches all kept looks, as the number a frame was kept under depends on which frames were
  // played. Only the shapes are compared, not the colours.
  for (const RecordingSprite::Kept &k : sprite().kept) {
    const QImage straight = reference.convertToFormat(QImage::Format_ARGB32);
    found = found || pixelsOf(k.shape) == pixelsOf(rects(ditheredShape(straight, 1.0, QPoint(0, 0))));
  }
  EXPECT_TRUE(found) << "the ring's frame " << frame << " among the kept looks";
}

TEST_P(SpriteCursor, TwoRingsShowBothAndArePaintedOncePerPair) {
  showArrow();
  window->pulse();
  // Starts the second ring about 100 ms into the first, so that both are on screen together for a
  // while.
  turnUntil([] { return false; }, 100ms);
  window->pulse();
  ASSERT_TRUE(turnUntil(settled, 2s));
  const std::size_t looks = sprite().kept.size();
  // One ring alone has at most one look per frame, so more looks than that prove that pairs were
  // painted. The upper bound shows that pairs are not painted without limit.
  EXPECT_GT(looks, static_cast<std::size_t>(kPulseFrames)) << "looks with both rings";
  EXPECT_LT(looks, 3u * static_cast<std::size_t>(kPulseFrames));
}

TEST_P(SpriteCursor, FadeSetsTheOpacityOrDithersTheShapeWithoutSendingPixels) {
  showArrow();
  const std::size_t kept = sprite().kept.size();
  // The arrow's full shape, taken before the fade as the measure for the cut shapes.
  const std::vector<RootRect> own = sprite().kept.back().shape;
  bool faded = false;
  window->animateAlpha(0.0, 0.1, Curve::Default, [&] { faded = true; });
  ASSERT_TRUE(turnUntil([&] { return faded; }, 1s));
  EXPECT_EQ(window->alpha(), 0.0);
  EXPECT_EQ(sprite().kept.size(), kept);
  if (GetParam()) {
    ASSERT_GE(sprite().opacities.size(), 3u);
    // Sorted when read backwards means the opacity never rises during the fade: 0.8, 0.4, 0.0
    // passes, while 0.4, 0.8, 0.0 fails. Equal neighbours are allowed.
    EXPECT_TRUE(std::is_sorted(sprite().opacities.rbegin(), sprite().opacities.rend()));
    EXPECT_EQ(sprite().opacities.back(), 0.0);
    EXPECT_TRUE(sprite().reshapes.empty());
  } else {
    ASSERT_GE(sprite().reshapes.size(), 3u);
    EXPECT_TRUE(sprite().reshapes.back().empty()) << "nothing shows at opacity 0";
    // The cut halfway through the fade: of 5 reshapes the one at index 2. It must have lost pixels
    // already, so the shape thins out step by step rather than vanishing at the end.
    const std::size_t middle = pixelsOf(sprite().reshapes[sprite().reshapes.size() / 2]).size();
    EXPECT_LT(middle, pixelsOf(own).size());
    EXPECT_TRUE(sprite().opacities.empty());
  }
  window->orderOut();
  EXPECT_FALSE(sprite().mapped);
  EXPECT_FALSE(window->isVisible());

  // Shown again: opaque, with the arrow's own shape.
  sprite().calls.clear();
  window->setFrame({300, 300, kCursorWidth, kCursorHeight});
  window->setAlpha(1.0);
  window->orderFront();
  EXPECT_TRUE(sprite().mapped);
  // Opacity stays with a translucent sprite and has to be set back to 1. A shaped one gets its
  // full shape back by showing the arrow, so the exact list of calls leaves no room for a reshape
  // or a new image.
  if (GetParam())
    EXPECT_EQ(sprite().opacities.back(), 1.0);
  else
    EXPECT_EQ(sprite().calls, (std::vector<std::string>{"move", "show", "raise"}));
}

// The steps of a show played from frames planned with it: no call at their times.
TEST_P(SpriteCursor, PlannedPulseBeginsOnTimeOrGoesWithTheNextShow) {
  showArrow();
  const int arrow = sprite().shown.back();
  const auto before = std::chrono::steady_clock::now();
  window->pulseLater(0.1, false);
  turnUntil([] { return false; }, 40ms);
  // On a busy machine the 40 ms wait can run past the pulse's start at 100 ms, and a ring would
  // then be right. The check is made only while at least 10 ms remain.
  if (std::chrono::steady_clock::now() - before < 90ms) {
    (void)window->playing(); // the frames played so far are seen through the player's hold
    EXPECT_EQ(sprite().shown.back(), arrow) << "no ring before its time";
  }
  ASSERT_TRUE(turnUntil(settled, 2s));
  EXPECT_GE(sprite().shown.size(), 15u) << "frames of the pulse";
  EXPECT_EQ(sprite().shown.back(), arrow);

  // A pulse after a glide begins where the glide ends.
  sprite().calls.clear();
  window->animateFrame({300, 100, kCursorWidth, kCursorHeight}, 0.15, Curve::EaseInEaseOut, {});
  // With true, the delay counts from the end of the glide, so 0 means as soon as the window
  // arrives.
  window->pulseLater(0, true);
  ASSERT_TRUE(turnUntil(settled, 2s));
  // The glide sends no show, so the first one since the list was cleared marks the start of the
  // ring; any move after it would mean the two overlapped.
  const auto firstShow = std::find(sprite().calls.begin(), sprite().calls.end(), "show");
  ASSERT_NE(firstShow, sprite().calls.end());
  EXPECT_EQ(std::find(firstShow, sprite().calls.end(), "move"), sprite().calls.end()) << "no move after the ring";
  EXPECT_EQ(sprite().moves.back(), std::make_pair(300, 100));

  // The next show's first call drops a pulse that has not begun.
  const std::size_t shown = sprite().shown.size();
  window->pulseLater(0.1, false);
  window->setFrame({320, 100, kCursorWidth, kCursorHeight});
  EXPECT_EQ(window->ringCount(), 0u);
  // Waits well past the 100 ms at which the dropped pulse would have begun, so a ring that was
  // still planned would show up in the count.
  turnUntil([] { return false; }, 300ms);
  EXPECT_EQ(sprite().shown.size(), shown) << "no ring shown";
}

TEST_P(SpriteCursor, FadeOutOrdersTheWindowOutUnlessAShowComes) {
  showArrow();
  // Waits 0.05 s, then fades for 0.1 s, so the window should be gone after about 0.15 s and is
  // still visible right after the call.
  window->fadeOutAfter(0.05, 0.1, Curve::Default);
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(turnUntil([&] { return !window->isVisible(); }, 1s));
  // The window may count as hidden before the last frames have been played; the sprite's records
  // are read once playing has ended.
  ASSERT_TRUE(turnUntil(settled, 1s));
  EXPECT_FALSE(sprite().mapped);
  EXPECT_EQ(sprite().calls.back(), "unmap") << "after the last frame of the fade";
  EXPECT_EQ(window->alpha(), 0.0);

  // A show before the fade begins drops it: nothing changes, the window stays.
  showArrow();
  // Counted after the arrow is shown again, because showing it may itself set the opacity; from
  // here on any increase comes from the fade.
  const std::size_t reshapes = sprite().reshapes.size(), opacities = sprite().opacities.size();
  window->fadeOutAfter(0.1, 0.1, Curve::Default);
  turnUntil([] { return false; }, 30ms);
  window->setFrame({150, 100, kCursorWidth, kCursorHeight});
  // The fade would have run from 100 to 200 ms, and this wait ends at about 330 ms, so a fade that
  // was not dropped would have left its traces.
  turnUntil([] { return false; }, 300ms);
  ASSERT_TRUE(turnUntil(settled, 1s));
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(sprite().mapped);
  EXPECT_EQ(window->alpha(), 1.0);
  EXPECT_EQ(sprite().reshapes.size(), reshapes);
  EXPECT_EQ(sprite().opacities.size(), opacities);

  // A glide in the middle of a fade keeps the window in; the fade runs on.
  window->fadeOutAfter(0, 0.2, Curve::Default);
  turnUntil([] { return false; }, 50ms);
  window->animateFrame({200, 100, kCursorWidth, kCursorHeight}, 0.15, Curve::EaseInEaseOut, {});
  // Both the fade and the glide end about 200 ms after the fade was asked for; this wait lasts
  // until about 350 ms.
  turnUntil([] { return false; }, 300ms);
  ASSERT_TRUE(turnUntil(settled, 1s));
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(sprite().mapped);
  // Alpha 0 on a window that is still visible and mapped: the glide cancels the ordering out, not
  // the fade.
  EXPECT_EQ(window->alpha(), 0.0);
}

TEST_P(SpriteCursor, ShapeAtEachOpacityIsTheToolkitWindowsDither) {
  if (GetParam())
    GTEST_SKIP() << "translucent: the compositor blends, nothing is cut";
  showArrow();
  const QImage straight = referenceArrow().convertToFormat(QImage::Format_ARGB32);
  // From nearly opaque to nearly nothing. Full opacity is left out, as the arrow's own shape is
  // compared at 1.0 in the first test.
  for (const double alpha : {0.95, 0.7, 0.5, 0.33, 0.1, 0.02}) {
    window->setAlpha(alpha);
    // Reading the last element of an empty list is undefined, so the test stops here if setAlpha
    // sent no shape. The shape is expected at once, without a turn of the event loop.
    ASSERT_FALSE(sprite().reshapes.empty());
    EXPECT_EQ(pixelsOf(sprite().reshapes.back()), pixelsOf(rects(ditheredShape(straight, alpha, QPoint(0, 0)))))
        << alpha;
  }
}

TEST_P(SpriteCursor, ACompositorComingOrGoingMakesASpriteOfTheOtherKind) {
  showArrow();
  // Kept only to compare addresses; it must not be read through once the window has replaced its
  // sprite.
  RecordingSprite *first = screen.sprite;
  // Ordering front again with compositing unchanged must keep the same sprite.
  window->orderFront();
  EXPECT_EQ(screen.made_, 1);
  screen.composite = !GetParam();
  window->orderFront();
  ASSERT_EQ(screen.made_, 2);
  ASSERT_NE(screen.sprite, first);
  EXPECT_EQ(sprite().translucent(), !GetParam());
  // The new sprite knows nothing of the old one, so it has to be given the frame, the arrow's
  // image and its mapping again.
  EXPECT_EQ(sprite().placed.back(), (RootRect{100, 100, kCursorWidth, kCursorHeight}));
  EXPECT_EQ(sprite().kept.size(), 1u) << "the arrow sent to the new window";
  EXPECT_TRUE(sprite().mapped);
}

// The second argument names the two runs, so a failure reads "shaped" or "translucent" instead of
// an index.
INSTANTIATE_TEST_SUITE_P(ShapedAndTranslucent, SpriteCursor, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "translucent" : "shaped"; });

} // namespace
} // namespace quillmar::overlays

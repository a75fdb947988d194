// The presence frame on platform sprites, against recording sprites: the four strips painted
// with the pixels of one whole drawing of the frame, placed on its edges; a move that only moves
// them; a new size or label painted anew with the old images dropped only once replaced; the
// opacity, the order in and out, and a glide on the toolkit's clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "main/overlays/presence_view.h"
#include "main/overlays/sprite_presence_window.h"
#include "tests/support/event_loop.h"

namespace quillmar::overlays {
namespace {

using namespace std::chrono_literals;
using platform::RootRect;

QApplication &application() {
  static QApplication *app = [] {
    static int argc = 3;
    static char name[] = "presence_sprite_test", flag[] = "-platform", platform[] = "offscreen";
    static char *argv[] = {name, flag, platform, nullptr};
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return new QApplication(argc, argv);
  }();
  return *app;
}

// What the window asks of one sprite.
class RecordingSprite final : public platform::OverlaySprite {
public:
  struct Kept {
    std::vector<std::uint32_t> pixels;
    int width, height;
  };
  bool translucent() const override { return true; }
  std::uint64_t id() const override { return 1; }
  int keep(std::span<const std::uint32_t> pixels, int width, int height, std::span<const RootRect>) override {
    EXPECT_EQ(pixels.size(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    kept.push_back({{pixels.begin(), pixels.end()}, width, height});
    return static_cast<int>(kept.size()); // handles from 1
  }
  void drop(int image) override {
    EXPECT_NE(image, shown) << "the image shown was dropped";
    dropped.insert(image);
  }
  void show(int image) override {
    EXPECT_FALSE(dropped.contains(image));
    shown = image;
  }
  void reshape(std::span<const RootRect>) override {}
  void setOpacity(double value) override { opacity = value; }
  void place(const RootRect &frame) override { placed = frame; }
  void move(int x, int y) override {
    placed.x = x, placed.y = y;
    ++moves;
  }
  void raise() override { mapped = true; }
  void unmap() override { mapped = false; }

  std::vector<Kept> kept;
  std::set<int> dropped;
  int shown = 0;
  double opacity = 1.0;
  RootRect placed;
  int moves = 0;
  bool mapped = false;
};

class SpriteScreen final : public platform::ScreenSpace {
public:
  platform::GlobalSpace globalSpace() override { return {}; }
  bool compositing() override { return true; }
  bool toolkitWindowsShow() override { return false; }
  std::unique_ptr<platform::OverlaySprite> makeSprite(bool) override {
    auto made = std::make_unique<RecordingSprite>();
    sprites.push_back(made.get());
    return made;
  }
  std::vector<RecordingSprite *> sprites;
};

// The frame drawn whole, as a window of its size would show it.
QImage wholeDrawing(const Frame &frame, const std::string &label) {
  QWidget host;
  PresenceView view(&host);
  view.setLabel(QString::fromStdString(label), false);
  view.setScale(frame.scale);
  view.setFrameSize(QSizeF(frame.width, frame.height) / frame.scale);
  QImage image(frame.width, frame.height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.scale(frame.scale, frame.scale);
  view.draw(painter);
  return image;
}

class PresenceSprites : public ::testing::Test {
protected:
  void SetUp() override {
    application();
    window = SpritePresenceWindow::make(screen);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(screen.sprites.size(), 4U);
  }
  // Each strip's sprite: placed on the frame where presenceStrips puts it, showing its newest
  // image, which holds the whole drawing's pixels there; the empty strips unmapped.
  void expectStrips(const Frame &frame, const std::string &label, bool shown) {
    const QImage whole = wholeDrawing(frame, label);
    const auto strips = presenceStrips(frame.width, frame.height, frame.scale);
    for (std::size_t i = 0; i < 4; ++i) {
      const RecordingSprite &s = *screen.sprites[i];
      if (strips[i].isEmpty()) {
        EXPECT_FALSE(s.mapped) << i;
        continue;
      }
      EXPECT_EQ(s.mapped, shown) << i;
      EXPECT_EQ(s.placed,
                (RootRect{frame.x + strips[i].x(), frame.y + strips[i].y(), strips[i].width(), strips[i].height()}))
          << i;
      ASSERT_EQ(s.shown, static_cast<int>(s.kept.size())) << i;
      const RecordingSprite::Kept &k = s.kept.back();
      ASSERT_EQ(k.width, strips[i].width());
      ASSERT_EQ(k.height, strips[i].height());
      const QImage part = whole.copy(strips[i]);
      int differing = 0;
      for (int y = 0; y < k.height; ++y)
        for (int x = 0; x < k.width; ++x)
          differing += k.pixels[static_cast<std::size_t>(y * k.width + x)] != part.pixel(x, y) ? 1 : 0;
      EXPECT_EQ(differing, 0) << "strip " << i;
    }
  }
  int keeps() const {
    int n = 0;
    for (const RecordingSprite *s : screen.sprites)
      n += static_cast<int>(s->kept.size());
    return n;
  }
  SpriteScreen screen;
  std::unique_ptr<SpritePresenceWindow> window;
};

TEST_F(PresenceSprites, StripsHoldTheWholeDrawingAndAMoveOnlyMovesThem) {
  const Frame frame{100, 50, 400, 300, 1.0};
  window->setFrameAndLabel(frame, "Working");
  window->orderFront();
  expectStrips(frame, "Working", true);
  EXPECT_EQ(window->painted(), 1);
  // The same size and label elsewhere: moved, nothing painted or kept.
  const int before = keeps();
  const Frame moved{130, 70, 400, 300, 1.0};
  window->setFrameAndLabel(moved, "Working");
  EXPECT_EQ(keeps(), before);
  EXPECT_EQ(window->painted(), 1);
  expectStrips(moved, "Working", true);
  for (const RecordingSprite *s : screen.sprites)
    EXPECT_EQ(s->moves, 1);
}

TEST_F(PresenceSprites, ANewSizeScaleOrLabelIsPaintedAnewAndTheOldImagesDropped) {
  struct Case {
    Frame frame;
    std::string label;
  };
  const Case cases[] = {
      {{100, 50, 400, 300, 1.0}, "Working"},
      {{100, 50, 600, 200, 1.0}, "Working"},          // another size
      {{100, 50, 600, 200, 1.0}, "Almost done"},      // another label
      {{200, 100, 1200, 400, 2.0}, "Almost done"},    // another scale
      {{10, 10, 30, 30, 1.0}, "Working"},             // too small for its side strips
      {{0, 0, 1280, 800, 1.0}, "Quillmar is working"} // a whole screen
  };
  int painted = 0;
  for (const Case &c : cases) {
    window->setFrameAndLabel(c.frame, c.label);
    window->orderFront();
    EXPECT_EQ(window->painted(), ++painted) << c.label;
    expectStrips(c.frame, c.label, true);
    // Only each strip's newest image is kept on the window system.
    for (const RecordingSprite *s : screen.sprites)
      for (int image = 1; image < static_cast<int>(s->kept.size()); ++image)
        EXPECT_TRUE(s->dropped.contains(image)) << c.label << " image " << image;
  }
}

TEST_F(PresenceSprites, OpacityOrderAndGlideReachEveryStrip) {
  const Frame frame{100, 50, 400, 300, 1.0};
  window->setFrameAndLabel(frame, "Working");
  EXPECT_FALSE(window->isVisible());
  for (const RecordingSprite *s : screen.sprites)
    EXPECT_FALSE(s->mapped);
  window->orderFront();
  window->setAlpha(0.5);
  for (const RecordingSprite *s : screen.sprites) {
    EXPECT_TRUE(s->mapped);
    EXPECT_EQ(s->opacity, 0.5);
  }
  window->orderOut();
  EXPECT_FALSE(window->isVisible());
  for (const RecordingSprite *s : screen.sprites)
    EXPECT_FALSE(s->mapped);
  window->orderFront();

  // A glide moves the strips over its time and reports once, where it ends; a fade likewise.
  const Frame to{300, 250, 400, 300, 1.0};
  int glided = 0, faded = 0;
  const auto start = std::chrono::steady_clock::now();
  window->animateFrame(to, 0.2, Curve::EaseInEaseOut, [&] { ++glided; });
  window->animateAlpha(1.0, 0.2, Curve::Default, [&] { ++faded; });
  EXPECT_TRUE(testing::turnUntil([&] { return glided == 1 && faded == 1; }, 2000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  EXPECT_EQ(window->frame(), to);
  EXPECT_GT(screen.sprites[0]->moves, 2);
  expectStrips(to, "Working", true);
  for (const RecordingSprite *s : screen.sprites)
    EXPECT_EQ(s->opacity, 1.0);
  EXPECT_EQ(window->painted(), 1);
}

} // namespace
} // namespace quillmar::overlays

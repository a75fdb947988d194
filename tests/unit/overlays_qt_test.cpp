// The overlay windows on Qt's offscreen platform: recipe, shape, pulse rings, real timers, and
// the two presence commands.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBitmap>
#include <QPainter>
#include <QScreen>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>

#include "main/overlays/cursor_overlay.h"
#include "main/overlays/cursor_view.h"
#include "main/overlays/presence_overlay.h"
#include "main/overlays/presence_view.h"
#include "main/overlays/qt_overlays.h"
#include "main/overlays/qt_windows.h"
#include "main/overlays/scheduled_cursor_window.h"
#include "tests/support/event_loop.h"
#include "tests/support/fakes.h"

// Under the leak sanitizer: fontconfig keeps a cache for the life of the process on purpose.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace quillmar::overlays {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::turnUntil;

// The offscreen platform with one 1920 x 1200 screen at the origin, quiet about what it cannot do.
QApplication &application() {
  static QApplication *app = [] {
    static const std::string config = "/tmp/overlays_qt_test_" + std::to_string(getpid()) + ".json";
    std::ofstream(config) << R"({"screens":[{"name":"A","x":0,"y":0,"width":1920,"height":1200,)"
                          << R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
    static std::string platform = "offscreen:configfile=" + config;
    static int argc = 3;
    static char name[] = "overlays_qt_test", flag[] = "-platform";
    static char *argv[] = {name, flag, platform.data(), nullptr};
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
      if (type != QtDebugMsg && type != QtWarningMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
    });
    auto *created = new QApplication(argc, argv);
    std::remove(config.c_str());
    return created;
  }();
  return *app;
}

bool holds(const std::vector<platform::RootRect> &shape, int x, int y) {
  for (const platform::RootRect &r : shape)
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)
      return true;
  return false;
}

class OverlayWindows : public ::testing::Test {
protected:
  void SetUp() override { application(); }
};

TEST_F(OverlayWindows, RecipeBypassesTheWindowManagerAndTakesNoInput) {
  testing::FixedScreen screen;
  QtCursorWindow window(screen);
  const Qt::WindowFlags flags = window.widget->windowFlags();
  for (const Qt::WindowType flag : {Qt::X11BypassWindowManagerHint, Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                    Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput})
    EXPECT_TRUE(flags.testFlag(flag)) << flag;
  EXPECT_EQ(window.widget->windowType(), Qt::Tool);
  EXPECT_TRUE(window.widget->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(window.widget->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_FALSE(window.isVisible());
}

TEST_F(OverlayWindows, WithoutCompositorTheShapeIsTheArrowAndDithersWithOpacity) {
  testing::FixedScreen screen;
  QtCursorWindow window(screen);
  window.setFrame({490, 290, 48, 56});
  window.setAlpha(1.0);
  window.orderFront();
  const QRegion shape = window.widget->mask();
  EXPECT_TRUE(shape.contains(QPoint(10, 10))) << "the tip";
  EXPECT_TRUE(shape.contains(QPoint(12, 25))) << "the body";
  for (const QPoint outside : {QPoint(0, 0), QPoint(40, 5), QPoint(47, 55), QPoint(5, 30), QPoint(25, 15)})
    EXPECT_FALSE(shape.contains(outside)) << outside.x() << "," << outside.y();

  auto area = [](const QRegion &region) {
    int pixels = 0;
    for (const QRect &r : region)
      pixels += r.width() * r.height();
    return pixels;
  };
  const int full = area(shape);
  window.setAlpha(0.5);
  const int half = area(window.widget->mask());
  EXPECT_NEAR(half, full / 2, full / 8);
  window.setAlpha(0.0);
  EXPECT_FALSE(window.widget->mask().isEmpty()) << "an empty mask would show the whole window";
  EXPECT_FALSE(window.widget->mask().intersects(QRect(0, 0, 48, 56)));
}

TEST_F(OverlayWindows, AtScaleTwoTheArrowIsPlacedDrawnAndShapedToThePixel) {
  testing::FixedScreen screen;
  screen.exact = true;
  QtCursorWindow window(screen);
  // An odd corner, which Qt's own units cannot name at ratio 2.
  window.setFrame({981, 581, 96, 112, 2.0});
  window.setAlpha(1.0);
  window.orderFront();
  ASSERT_FALSE(screen.placed.empty());
  EXPECT_EQ(screen.placed.back(), (platform::RootRect{981, 581, 96, 112}));
  ASSERT_TRUE(screen.shape.has_value());
  EXPECT_TRUE(holds(*screen.shape, 20, 20)) << "the tip, 10 points in";
  EXPECT_TRUE(holds(*screen.shape, 24, 50)) << "the body";
  for (const auto &[x, y] : {std::pair{0, 0}, std::pair{12, 40}, std::pair{80, 10}, std::pair{95, 111},
                             std::pair{10, 60}, std::pair{50, 30}})
    EXPECT_FALSE(holds(*screen.shape, x, y)) << x << "," << y;
  EXPECT_TRUE(window.widget->mask().isEmpty()) << "the window system shapes it, not Qt's mask";

  screen.composite = true;
  window.orderFront();
  EXPECT_FALSE(screen.shape.has_value()) << "with a compositor the whole window shows, translucent";
}

TEST_F(OverlayWindows, WithCompositorTheWindowIsUnshapedAndUsesItsOpacity) {
  testing::FixedScreen screen;
  screen.composite = true;
  QtCursorWindow window(screen);
  window.setFrame({0, 0, 48, 56});
  window.setAlpha(0.4);
  window.orderFront();
  EXPECT_TRUE(window.widget->mask().isEmpty());
  EXPECT_NEAR(window.widget->windowOpacity(), 0.4, 0.01);
}

TEST_F(OverlayWindows, RingsAreRemovedHalfASecondAfterTheirPulse) {
  testing::FixedScreen screen;
  QtCursorWindow window(screen);
  window.setFrame({0, 0, 48, 56});
  window.orderFront();
  const auto first = Clock::now();
  for (int i = 0; i < 20; ++i)
    window.pulse();
  EXPECT_EQ(window.view->ringCount(), 20u);
  ASSERT_TRUE(turnUntil([&] { return window.view->ringCount() == 0; }, 1s));
  EXPECT_GE(Clock::now() - first, 500ms);
  EXPECT_FALSE(window.widget->mask().contains(QPoint(2, 2))) << "no ring left in the shape";
}

TEST_F(OverlayWindows, RingScalesAboutTheTipAndFades) {
  testing::FixedScreen screen;
  QtCursorWindow window(screen);
  window.setFrame({0, 0, 48, 56});
  window.orderFront();
  const QRegion arrowOnly = window.widget->mask();
  window.pulse();
  // Early in the pulse the ring is small and dense around the tip; at its end it is gone.
  ASSERT_TRUE(turnUntil([&] { return window.widget->mask() != arrowOnly; }, 200ms));
  EXPECT_TRUE(turnUntil(
      [&] {
        return window.widget->mask().contains(QPoint(10 + 16, 10)) ||
               window.widget->mask().contains(QPoint(10 + 17, 10));
      },
      450ms))
      << "the ring reaches its full 34-point size";
  ASSERT_TRUE(turnUntil([&] { return window.view->ringCount() == 0; }, 1s));
  EXPECT_EQ(window.widget->mask(), arrowOnly);
}

TEST_F(OverlayWindows, CursorOnRealTimersPulsesThenFadesOut) {
  testing::FixedScreen screen;
  QtScheduler scheduler;
  QtCursorWindow *window = nullptr;
  CursorOverlay overlay(screen, [&] {
    auto w = std::make_unique<QtCursorWindow>(screen);
    window = w.get();
    return std::make_unique<ScheduledCursorWindow>(std::move(w), scheduler);
  });
  const auto start = Clock::now();
  EXPECT_EQ(overlay.show(500, 300, true), 120000u);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->widget->geometry(), QRect(490, 290, 48, 56));
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(turnUntil([&] { return window->view->ringCount() == 1; }, 500ms));
  EXPECT_GE(Clock::now() - start, 95ms);

  // A glide of 520 points: the window moves through the frames between, then arrives and pulses.
  EXPECT_EQ(overlay.show(1020, 300, true), 250000u);
  const QRect from = window->widget->geometry();
  ASSERT_TRUE(turnUntil([&] { return window->widget->geometry().x() > from.x() + 50; }, 300ms));
  EXPECT_LT(window->widget->geometry().x(), 1010) << "no jump to the end";
  ASSERT_TRUE(turnUntil([&] { return window->widget->geometry().x() == 1010; }, 400ms));
  ASSERT_TRUE(turnUntil([&] { return !window->isVisible(); }, 2500ms));
  // Hidden 1.4 s after the newest show plus the 0.25 s fade, not after the first one's.
  EXPECT_GE(Clock::now() - start, 1600ms);
  EXPECT_LT(window->alpha(), 0.01);
}

// The arrow as it has always been drawn: filled black, then a 2-point mitred outline in the accent.
QImage referenceArrow() {
  QImage image(kCursorWidth, kCursorHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(arrowPath(), Qt::black);
  QPen outline(accentColor(), 2.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  outline.setMiterLimit(5.0);
  painter.strokePath(arrowPath(), outline);
  return image;
}

TEST_F(OverlayWindows, KeptArrowHasTheSamePixelsAsOneDrawnEachTime) {
  testing::FixedScreen screen;
  QtCursorWindow window(screen);
  window.setFrame({0, 0, kCursorWidth, kCursorHeight});
  for (int round = 0; round < 2; ++round) { // the first draw keeps the look, the second copies it
    QImage drawn(kCursorWidth, kCursorHeight, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    window.view->draw(painter);
    painter.end();
    EXPECT_EQ(drawn, referenceArrow()) << "round " << round;
  }
  // Without a compositor the window shows the same pixels, opaque, through its shape.
  window.orderFront();
  const QImage shown = window.view->rendered();
  const QImage reference = referenceArrow().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(shown.size(), reference.size());
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (qAlpha(reference.pixel(x, y)) == 255) {
        ASSERT_EQ(shown.pixel(x, y), reference.pixel(x, y)) << x << "," << y;
      }
}

TEST_F(OverlayWindows, GlideMovesTheWindowAndFadeReshapesItWithoutRepainting) {
  for (const bool composite : {false, true}) {
    SCOPED_TRACE(composite ? "with a compositor" : "without a compositor");
    testing::FixedScreen screen;
    screen.composite = composite;
    QtCursorWindow window(screen);
    window.setFrame({100, 100, kCursorWidth, kCursorHeight});
    window.orderFront();
    ASSERT_TRUE(turnUntil([&] { return window.widget->paints() > 0; }, 1s)) << "the arrow is painted once";
    turnUntil([] { return false; }, 50ms);
    const int painted = window.widget->paints();

    bool arrived = false;
    window.animateFrame({400, 300, kCursorWidth, kCursorHeight}, 0.15, Curve::EaseInEaseOut, [&] { arrived = true; });
    ASSERT_TRUE(turnUntil([&] { return arrived; }, 1s));
    EXPECT_EQ(window.widget->geometry().topLeft(), QPoint(400, 300));
    EXPECT_EQ(window.widget->paints(), painted) << "a glide moves the window";

    const QRegion shape = window.widget->mask();
    bool faded = false;
    window.animateAlpha(0.0, 0.1, Curve::Default, [&] { faded = true; });
    ASSERT_TRUE(turnUntil([&] { return faded; }, 1s));
    turnUntil([] { return false; }, 50ms);
    EXPECT_EQ(window.widget->paints(), painted) << "a fade changes the opacity or the shape, not the pixels";
    if (!composite) {
      EXPECT_NE(window.widget->mask(), shape);
    }

    window.setAlpha(1.0);
    turnUntil([] { return false; }, 50ms);
    const int shown = window.widget->paints();
    window.pulse();
    EXPECT_TRUE(turnUntil([&] { return window.widget->paints() > shown + 5; }, 1s)) << "a pulse paints its frames";
  }
}

class PresenceCommands : public ::testing::Test {
protected:
  void SetUp() override {
    application();
    desktop.screen = &screen();
    overlays().fill(desktop);
  }
  void TearDown() override { overlays().presence.hide(); }

  static testing::FixedScreen &screen() {
    static testing::FixedScreen s;
    return s;
  }
  // One pair of overlays for the whole test program, as in the agent.
  static QtOverlays &overlays() {
    static QtOverlays *made = new QtOverlays(screen());
    return *made;
  }
  QtPresenceWindow *window() { return static_cast<QtPresenceWindow *>(overlays().presence.window.get()); }
  service::Response run(const service::Request &request) {
    service::Command command{request, 0, desktop};
    return request.cmd == "presence_show" ? handlePresenceShow(command) : handlePresenceHide(command);
  }
  static service::Request show(std::optional<double> x, std::optional<double> y, std::optional<double> dx,
                               std::optional<double> dy, std::optional<std::string> text = std::nullopt) {
    service::Request r;
    r.cmd = "presence_show";
    r.x = x;
    r.y = y;
    r.dx = dx;
    r.dy = dy;
    r.text = std::move(text);
    return r;
  }
  platform::Desktop desktop;
};

// Runs first in this suite (declaration order): nothing exists yet.
TEST_F(PresenceCommands, HideBeforeAnyShowAnswersOkAndCreatesNothing) {
  service::Request hide;
  hide.cmd = "presence_hide";
  EXPECT_EQ(run(hide).dump(), R"({"ok":true})");
  EXPECT_EQ(window(), nullptr);
  const std::string needs = R"j({"ok":false,"error":"presence_show needs x, y, dx (width), dy (height)"})j";
  EXPECT_EQ(run(show(std::nullopt, 1, 2, 3)).dump(), needs);
  EXPECT_EQ(run(show(1, std::nullopt, 2, 3)).dump(), needs);
  EXPECT_EQ(run(show(1, 2, std::nullopt, 3)).dump(), needs);
  EXPECT_EQ(run(show(1, 2, 3, std::nullopt, "label")).dump(), needs);
  EXPECT_EQ(window(), nullptr) << "a refused show leaves the overlay as it was";
}

// The rectangle the strips with a part in the frame span, and whether any of them covers `p`.
QRect stripsSpan(const QtPresenceWindow &window) {
  QRect span;
  for (std::size_t i = 0; i < window.strips.size(); ++i)
    if (window.used[i])
      span |= window.strips[i]->geometry();
  return span;
}
bool stripsCover(const QtPresenceWindow &window, QPoint p) {
  for (std::size_t i = 0; i < window.strips.size(); ++i)
    if (window.used[i] && window.strips[i]->geometry().contains(p))
      return true;
  return false;
}

TEST_F(PresenceCommands, ShowFramesTheRegionWithTheLabelInItsStrips) {
  EXPECT_EQ(run(show(100, 50, 800, 600)).dump(), R"({"ok":true})");
  ASSERT_NE(window(), nullptr);
  QtPresenceWindow *first = window();
  EXPECT_EQ(stripsSpan(*first), QRect(100, 50, 800, 600));
  EXPECT_EQ(first->used, (std::array{true, true, true, true}));
  EXPECT_FALSE(stripsCover(*first, QPoint(500, 350))) << "nothing covers the inside";
  EXPECT_TRUE(first->isVisible());
  for (PresenceView *view : first->views)
    EXPECT_EQ(view->label(), "Quillmar is controlling this computer");

  EXPECT_EQ(run(show(900, 50, -800, 600, "")).dump(), R"({"ok":true})");
  EXPECT_EQ(window(), first);
  EXPECT_EQ(stripsSpan(*first), QRect(100, 50, 800, 600));
  EXPECT_EQ(first->view->label(), "");

  run(show(10, 20, 300, 200, "Working"));
  EXPECT_EQ(stripsSpan(*first), QRect(10, 20, 300, 200));
  EXPECT_EQ(first->view->label(), "Working");

  // Too low for sides: the top band and the bottom band cover it all.
  run(show(10, 20, 300, 50));
  EXPECT_EQ(stripsSpan(*first), QRect(10, 20, 300, 50));
  EXPECT_EQ(first->used, (std::array{true, true, false, false}));
  EXPECT_FALSE(first->strips[2]->isVisible());
  EXPECT_TRUE(stripsCover(*first, QPoint(160, 45)));

  service::Request hide;
  hide.cmd = "presence_hide";
  EXPECT_EQ(run(hide).dump(), R"({"ok":true})");
  EXPECT_FALSE(first->isVisible());
  for (const auto &strip : first->strips)
    EXPECT_FALSE(strip->isVisible());
}

TEST_F(PresenceCommands, AHugeRegionMapsOnlyWhatOfItsEdgesIsOnTheScreens) {
  const QRect screens = QGuiApplication::primaryScreen()->virtualGeometry();
  // Every edge off the screens: nothing of the frame shows on them.
  run(show(-1e6, -1e6, 2e6, 2e6));
  EXPECT_EQ(window()->frame(), (Frame{-32768, -32768, 65535, 65535}));
  for (const auto &strip : window()->strips)
    EXPECT_FALSE(strip->geometry().intersects(screens)) << strip->geometry().x() << "," << strip->geometry().y();
  // Left and right off the screens, top and bottom on them: the two bands, as wide as the screens.
  run(show(-1e6, 100, 2e6, 500));
  EXPECT_EQ(window()->strips[0]->geometry(), QRect(0, 100, screens.width(), window()->strips[0]->height()));
  EXPECT_EQ(window()->strips[1]->geometry().bottom(), 599);
  EXPECT_EQ(window()->strips[1]->geometry().width(), screens.width());
  EXPECT_FALSE(window()->strips[2]->geometry().intersects(screens));
}

// A show sets the frame and the label together: the top strip shows the label it was given,
// whether the frame grew, moved or stayed, and whether the label changed or not.
TEST_F(PresenceCommands, TheTopStripShowsTheLabelOfEachShow) {
  struct Case {
    Frame frame;
    const char *label;
  };
  const Case cases[] = {{{0, 0, 400, 300, 1.0}, "One"},   {{0, 0, 400, 300, 1.0}, "Two"},
                        {{50, 50, 400, 300, 1.0}, "Two"}, {{0, 0, 500, 300, 1.0}, "Three"},
                        {{0, 0, 500, 300, 1.0}, "Three"}, {{0, 0, 500, 300, 1.0}, ""}};
  testing::FixedScreen s;
  QtPresenceWindow shown(s);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    shown.setFrameAndLabel(c.frame, c.label);
    QtPresenceWindow fresh(s);
    fresh.setFrame(c.frame);
    fresh.setLabel(c.label);
    EXPECT_EQ(shown.view->label(), c.label);
    EXPECT_EQ(shown.view->rendered(), fresh.view->rendered());
  }
}

// A frame drawn in strips shows what one window painted over the whole frame would show, pixel
// for pixel: the same colours, the same shape, and nothing drawn outside the strips. The strips
// paint their corners and the pill and copy the rest along; the reference here is one painting of
// the whole frame. Frames larger than the screen map only their part on it, which starts at odd
// pixels of the frame when the frame starts off the screen.
TEST_F(PresenceCommands, StripsShowThePixelsOfOneWholeWindow) {
  struct Case {
    int x, y, width, height;
    double scale;
    const char *label;
  };
  const Case cases[] = {{0, 0, 800, 600, 1.0, "Quillmar is controlling this computer"},
                        {0, 0, 301, 203, 1.5, "Working"},
                        {0, 0, 1000, 95, 2.0, "Busy"},
                        {0, 0, 120, 40, 1.0, "A label much wider than the frame itself"},
                        {0, 0, 1920, 1200, 1.0, "Quillmar is controlling this computer"},
                        {7, 3, 1701, 1103, 2.0, "Quillmar is controlling this computer"},
                        {-517, -301, 3001, 2003, 1.0, "Working"},
                        {-1001, -999, 3333, 2222, 2.0, "Quillmar is controlling this computer"},
                        {-3, -5, 2500, 1101, 1.5, ""},
                        {11, 13, 1900, 150, 1.0,
                         "A label long enough to reach close to the corners of a wide frame, "
                         "so that only a little repeats beside it"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + " at " + std::to_string(c.scale));
    testing::FixedScreen s;
    const Frame frame{c.x, c.y, c.width, c.height, c.scale};
    // The reference: the whole frame painted at once, shown opaque where the dither lets it show.
    auto *view = new PresenceView(nullptr);
    view->setLabel(c.label, false);
    view->setFrameSize(QSizeF(c.width, c.height) / c.scale);
    QImage drawn(c.width, c.height, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
      QPainter painter(&drawn);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setRenderHint(QPainter::TextAntialiasing);
      painter.scale(c.scale, c.scale);
      view->draw(painter);
    }
    delete view;
    const QImage straight = drawn.convertToFormat(QImage::Format_ARGB32);
    const QImage pixels = straight.convertToFormat(QImage::Format_RGB32);
    // The pixels that show, pixel by pixel.
    QRegion shape;
    {
      std::vector<QRect> runs;
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          if (qAlpha(straight.pixel(x, y)) / 255.0 > ditherThreshold(x, y)) {
            if (!runs.empty() && runs.back().y() == y && runs.back().right() == x - 1)
              runs.back().setRight(x);
            else
              runs.emplace_back(x, y, 1, 1);
          }
      shape.setRects(runs.data(), static_cast<int>(runs.size()));
    }

    QtPresenceWindow strips(s);
    strips.setFrame(frame);
    strips.setLabel(c.label);
    QRegion covered;
    for (std::size_t i = 0; i < strips.strips.size(); ++i) {
      if (!strips.used[i])
        continue;
      // Where the strip lies in the frame: its part on the screen.
      const QRect part = strips.strips[i]->geometry().translated(-c.x, -c.y);
      covered += part;
      const QImage mine = strips.views[i]->rendered();
      ASSERT_EQ(mine.size(), part.size());
      EXPECT_EQ(mine, pixels.copy(part)) << "strip " << i;
      // (Compared as sets of pixels: a region's rectangles may be split differently. A strip
      // wholly off the screen keeps one pixel, its shape one outside it.)
      const QRegion mask = strips.strips[i]->mask().intersected(QRect(QPoint(0, 0), part.size()));
      EXPECT_TRUE(mask.translated(part.topLeft()).xored(shape.intersected(part)).isEmpty()) << "strip " << i;
    }
    // Nothing shows outside the strips on the screen, and not even a translucent pixel of the glow
    // lies there.
    const QRect screen = QRect(0, 0, 1920, 1200).translated(-c.x, -c.y);
    EXPECT_TRUE(shape.intersected(screen).subtracted(covered).isEmpty()) << "shown outside the strips";
    int outside = 0;
    const QRect inside = screen.intersected(drawn.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
      for (int x = inside.left(); x <= inside.right(); ++x)
        if (qAlpha(drawn.pixel(x, y)) != 0 && !covered.contains(QPoint(x, y)))
          ++outside;
    EXPECT_EQ(outside, 0) << "drawn outside the strips";
  }
}

// The pill's blue pixels in the middle row of the pill, leftmost and rightmost.
std::pair<int, int> pillExtent(PresenceView &view, int width) {
  QImage image(width, 60, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  view.draw(painter);
  painter.end();
  const int row = static_cast<int>(PresenceView::pillRect(width, view.label()).center().y());
  int left = -1, right = -1;
  // Inside the border and the glow, which are blue as well.
  for (int x = 13; x < width - 13; ++x) {
    const QRgb p = image.pixel(x, row);
    if (qAlpha(p) > 200 && qBlue(p) > qRed(p) + 60) {
      if (left < 0)
        left = x;
      right = x;
    }
  }
  return {left, right};
}

TEST_F(PresenceCommands, PillIsCentredTenPointsBelowTheTopAndFitsTheLabel) {
  testing::FixedScreen s;
  QtPresenceWindow window(s);
  window.setFrame({0, 0, 801, 60});
  for (const char *label : {"Quillmar is controlling this computer", "",
                            "A label much wider than the frame itself, so wide "
                            "that the pill runs off both of its sides"}) {
    window.setLabel(label);
    const QRectF pill = PresenceView::pillRect(801, QString::fromUtf8(label));
    EXPECT_DOUBLE_EQ(pill.top(), 10);
    EXPECT_NEAR(pill.center().x(), 400.5, 1e-9);
    const auto [left, right] = pillExtent(*window.view, 801);
    if (pill.left() >= 0) {
      EXPECT_NEAR(left, pill.left(), 1.5) << label;
      EXPECT_NEAR(right, pill.right(), 1.5) << label;
    } else {
      EXPECT_EQ(left, 13) << "cut off at the left edge";
      EXPECT_EQ(right, 801 - 14) << "cut off at the right edge";
    }
  }
  EXPECT_DOUBLE_EQ(PresenceView::pillRect(801, "").width(), 24);
}

// The frame's window made ahead, before any show: drawn for a frame over the primary screen with
// the default label and not shown; a first show of that frame shows those very pixels, another
// frame is drawn anew, and once the window is made preparing again does nothing.
TEST(PresencePrepared, TheScreensFrameIsDrawnAheadAndAFirstShowOfItDrawsNothingAnew) {
  application();
  testing::FixedScreen screen;
  PresenceOverlay presence(screen, [&screen] { return std::make_unique<QtPresenceWindow>(screen); });
  presence.prepare();
  auto *window = static_cast<QtPresenceWindow *>(presence.window.get());
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->isVisible());
  const QScreen *primary = QGuiApplication::primaryScreen();
  const QSize size = primary->geometry().size() * primary->devicePixelRatio();
  EXPECT_EQ(window->frame(), (Frame{0, 0, size.width(), size.height()}));
  const qint64 drawn = window->views[0]->rendered().cacheKey();
  EXPECT_FALSE(window->views[0]->rendered().isNull());

  presence.show({0, 0, static_cast<double>(size.width()), static_cast<double>(size.height())},
                std::string(kPresenceDefaultLabel));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->views[0]->rendered().cacheKey(), drawn) << "the show drew the frame again";

  presence.prepare();
  EXPECT_EQ(presence.window.get(), window);
  EXPECT_TRUE(window->isVisible());
  presence.show({10, 10, 300, 200}, "Working");
  EXPECT_NE(window->views[0]->rendered().cacheKey(), drawn);
  presence.hide();
}

} // namespace
} // namespace quillmar::overlays

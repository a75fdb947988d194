// The real agent's screenshot and wait_settled on Xvfb with openbox and real clients: pixels
// as xwd and the server give them, scaled by the area filter, on two monitors and at 200 %, and
// waits that end when the screen rests, never while it moves, whatever a caret does.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/image_reference.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::RgbImage;

// The buffer is sized from the file before reading. file_size throws when the path doesn't exist,
// so a picture that was never written fails the test here, not later as an empty image.
std::vector<std::uint8_t> readBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::filesystem::file_size(path)));
  in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The pixels of a root rectangle, read by the test's own connection.
RgbImage rootPixels(const XServer &server, int x, int y, int width, int height) {
  // A connection apart from the agent's, so the expected pixels don't pass through the code under
  // test. The rectangle is in device pixels and must lie wholly on the root, or XGetImage fails
  // with BadMatch.
  Display *d = XOpenDisplay(server.display().c_str());
  XImage *image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  RgbImage out = RgbImage::black(width, height);
  for (int py = 0; py < height; ++py)
    for (int px = 0; px < width; ++px) {
      const unsigned long pixel = XGetPixel(image, px, py);
      const std::size_t at = out.at(px, py);
      // Assumes red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the casts drop the
      // higher bits. 0x204060 becomes 0x20, 0x40, 0x60.
      out.rgb[at] = static_cast<std::uint8_t>(pixel >> 16);
      out.rgb[at + 1] = static_cast<std::uint8_t>(pixel >> 8);
      out.rgb[at + 2] = static_cast<std::uint8_t>(pixel);
    }
  // Frees the pixel data along with the XImage.
  XDestroyImage(image);
  XCloseDisplay(d);
  return out;
}

// `xwd -root` read back: a 32-bit ZPixmap after its header and colour table.
RgbImage xwdRoot(const XServer &server) {
  const std::string dump = server.run({"xwd", "-root", "-silent"});
  // Reads the i-th 32-bit word of the header, most significant byte first. That order holds for
  // the header alone; the pixels have their own, given in word 7.
  const auto field = [&](std::size_t i) {
    const auto *p = reinterpret_cast<const unsigned char *>(dump.data()) + 4 * i;
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  };
  const std::uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7);
  const std::uint32_t bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
  // The loops below step 4 bytes per pixel, so another depth would be misread. An EXPECT, because
  // ASSERT macros can't be used in a function that returns a value.
  EXPECT_EQ(bitsPerPixel, 32U);
  // The header's length varies, as the window's name is part of it, so it is taken from word 0.
  // Each colour entry takes 12 bytes: a header of 104 bytes and 256 colours would put the pixels
  // at 104 + 3072 = 3176.
  const std::size_t data = headerSize + 12 * std::size_t{colours};
  RgbImage out = RgbImage::black(static_cast<int>(width), static_cast<int>(height));
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Rows are bytesPerLine apart, which may be more than 4 * width when rows are padded.
      const auto *p = reinterpret_cast<const unsigned char *>(dump.data()) + data + y * bytesPerLine + 4 * x;
      // With LSBFirst the bytes 60 40 20 00 (hex) give 0x00204060; in the other order the same
      // pixel is stored as 00 20 40 60.
      const std::uint32_t v =
          byteOrder == LSBFirst
              ? (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0])
              : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3]);
      const std::size_t at = out.at(static_cast<int>(x), static_cast<int>(y));
      out.rgb[at] = static_cast<std::uint8_t>(v >> 16);
      out.rgb[at + 1] = static_cast<std::uint8_t>(v >> 8);
      out.rgb[at + 2] = static_cast<std::uint8_t>(v);
    }
  return out;
}

// Fills the root's background with a checkerboard of `cell`-pixel squares.
void checkerRoot(const XServer &server, int cell) {
  Display *d = XOpenDisplay(server.display().c_str());
  const Window root = DefaultRootWindow(d);
  const int w = DisplayWidth(d, 0), h = DisplayHeight(d, 0);
  const Pixmap pixmap = XCreatePixmap(d, root, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                      static_cast<unsigned>(DefaultDepth(d, 0)));
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  // A new pixmap has undefined contents, so it is filled whole with the dark colour first and the
  // light squares go on top.
  XSetForeground(d, gc, 0x204060);
  XFillRectangle(d, pixmap, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XSetForeground(d, gc, 0xF0E0D0);
  // Odd rows start one cell further right. With cell 3, the row at y 0 has squares at x 0, 6, 12
  // and the row at y 3 at x 3, 9, 15.
  for (int y = 0; y < h; y += cell)
    for (int x = (y / cell) % 2 * cell; x < w; x += 2 * cell)
      XFillRectangle(d, pixmap, gc, x, y, static_cast<unsigned>(cell), static_cast<unsigned>(cell));
  // Setting the background repaints nothing by itself; XClearWindow makes it visible. The server
  // keeps the pixmap for as long as the window uses it, so our own handle can be freed straight
  // away.
  XSetWindowBackgroundPixmap(d, root, pixmap);
  XClearWindow(d, root);
  XFreeGC(d, gc);
  XFreePixmap(d, pixmap);
  // Waits until the server has carried out the requests, so the pattern is on the screen before
  // the caller goes on.
  XSync(d, False);
  XCloseDisplay(d);
}

// Each test gets its own 1280 x 800 server and its own folder. The agents and clients are locals
// of the test bodies, so they are destroyed before TearDown removes the folder and before the
// server member goes.
class Screenshot : public ::testing::Test {
protected:
  Screenshot() : server({1280, 800, true}) {}
  // The 30 s are above the longest timeout_ms used here (15000), which a wait_settled may spend in
  // full before it answers.
  json call(Agent &agent, const std::string &line) { return agent.call(line, 30s); }
  std::string file(const char *name) { return (folder / name).string(); }
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/screenshot_test.XXXXXX";
    folder = mkdtemp(name);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  // A terminal with a screenful of small text, drawn and resting.
  std::unique_ptr<Process> terminal(Agent &agent, const std::string &geometry, const std::string &extra = "") {
    // The hash of the screen before xterm starts goes into the second wait, whose answer must then
    // say that the screen changed. 400 ms of quiet alone could be met by the still empty screen.
    const json blank = call(agent, R"({"id":1,"cmd":"wait_settled","quiet_ms":0})");
    // The sleep keeps the shell, and with it the window, alive after the listing. `extra` is
    // pasted into the shell command before it, so it must end with its own separator.
    auto xterm = server.spawn({"xterm", "-geometry", geometry, "-fa", "DejaVu Sans Mono", "-fs", "7", "-e", "sh", "-c",
                               "ls -la /usr/bin | head -60; " + extra + "sleep 600"});
    const json settled = call(agent, R"({"id":2,"cmd":"wait_settled","quiet_ms":400,"timeout_ms":15000,"bits":2,)"
                                     R"("hash":")" +
                                         blank["hash"].get<std::string>() + R"("})");
    EXPECT_EQ(settled["settled"], true) << settled;
    EXPECT_EQ(settled["changed"], true) << settled;
    return xterm;
  }
  XServer server;
  std::filesystem::path folder;
};

TEST_F(Screenshot, PixelsAtScaleOneAreWhatXwdReadsAndTheHashIsTheirDhash) {
  Agent agent(server.display());
  auto xterm = terminal(agent, "100x40+40+30");
  const json shot = call(agent, R"({"id":3,"cmd":"screenshot","path":")" + file("full.png") + R"("})");
  ASSERT_EQ(shot["ok"], true) << shot;
  // The whole object is compared, so a field too many or too few fails as well. json compares
  // integers and floating-point numbers by value: 1280 and 1280.0 are equal here.
  EXPECT_EQ(shot, (json{{"ok", true},
                        {"w", 1280},
                        {"h", 800},
                        {"x", 0.0},
                        {"y", 0.0},
                        {"dx", 1280.0},
                        {"dy", 800.0},
                        {"scale", 1.0},
                        {"format", "png"},
                        {"path", file("full.png")},
                        {"id", 3}}));
  const auto image = decodePng(readBytes(file("full.png")));
  ASSERT_TRUE(image);
  // Read after the screenshot was taken, so the two agree only because terminal() returned with
  // the screen at rest.
  const RgbImage xwd = xwdRoot(server);
  // Compared as a bool, so that a failure prints the message and not the contents of two vectors
  // of 3,072,000 bytes.
  EXPECT_EQ(image->rgb == xwd.rgb, true) << "the screenshot differs from xwd -root";

  // The settled region's hash is the dhash of the screenshot saved as PNG.
  const json settled = call(agent, R"({"id":4,"cmd":"wait_settled","quiet_ms":100})");
  EXPECT_EQ(settled["hash"], call(agent, R"({"id":5,"cmd":"dhash","path":")" + file("full.png") + R"("})")["hash"]);
  // The same has to hold for a part of the screen: the wait and the picture are given the same 333
  // x 77 region at (30, 20).
  const json part =
      call(agent, R"({"id":6,"cmd":"screenshot","x":30,"y":20,"dx":333,"dy":77,"path":")" + file("part.png") + R"("})");
  EXPECT_EQ(call(agent, R"({"id":7,"cmd":"wait_settled","quiet_ms":50,"x":30,"y":20,"dx":333,"dy":77})")["hash"],
            call(agent, R"({"id":8,"cmd":"dhash","path":")" + file("part.png") + R"("})")["hash"]);

  // The answer's data and a JPEG decode too.
  const json data = call(agent, R"({"id":9,"cmd":"screenshot","x":40,"y":30,"dx":203,"dy":100})");
  const auto decoded = decodePng(unbase64(data["data"]));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgb, rootPixels(server, 40, 30, 203, 100).rgb);
  // JPEG is lossy, so its pixels aren't compared; that dhash accepts the file shows it can be
  // decoded.
  const json jpeg =
      call(agent, R"({"id":10,"cmd":"screenshot","format":"jpeg","quality":60,"path":")" + file("shot.jpg") + R"("})");
  EXPECT_EQ(jpeg["format"], "jpeg");
  EXPECT_EQ(call(agent, R"({"id":11,"cmd":"dhash","path":")" + file("shot.jpg") + R"("})")["ok"], true);
}

TEST_F(Screenshot, ScaledToFitByTheAreaFilterTextAndCheckerboardAlike) {
  checkerRoot(server, 3);
  Agent agent(server.display());
  auto xterm = terminal(agent, "60x20+700+400");
  // The tighter limit decides: 853 / 1280 is about 0.666, while 800 / 800 would allow 1. The
  // height follows as 800 * 853 / 1280 = 533.125, so 533. An output pixel covers about 1.5 source
  // pixels, so edges of the 3-pixel squares fall inside output pixels and have to be blended.
  const json shot =
      call(agent, R"({"id":3,"cmd":"screenshot","max_w":853,"max_h":800,"path":")" + file("fit.png") + R"("})");
  EXPECT_EQ(shot["w"], 853);
  EXPECT_EQ(shot["h"], 533);
  EXPECT_DOUBLE_EQ(shot["scale"].get<double>(), 853.0 / 1280);
  const auto image = decodePng(readBytes(file("fit.png")));
  ASSERT_TRUE(image);
  EXPECT_EQ(differencesFromAreaFilter(rootPixels(server, 0, 0, 1280, 800), *image), 0);
}

TEST_F(Screenshot, RegionsOnTwoMonitorsLeftOfThePrimaryAndPartlyOff) {
  // LEFT at root x 0, the primary RIGHT at root x 640: LEFT lies at x -640 in points.
  int status = 0;
  // Sizes are pixels/millimetres and the asterisk marks the primary. Both monitors are defined
  // before the agent starts, so it finds them at its launch.
  server.run({"xrandr", "--setmonitor", "LEFT", "640/170x800/212+0+0", "screen"}, &status);
  ASSERT_EQ(status, 0);
  server.run({"xrandr", "--setmonitor", "*RIGHT", "640/170x800/212+640+0", "none"}, &status);
  ASSERT_EQ(status, 0);
  Agent agent(server.display());
  auto xterm = terminal(agent, "100x30+400+100");
  // x, y, dx and dy are the expected answer in points, after clipping; rootX and rootY are where
  // that area starts in root pixels. Points count from the primary's corner, so rootX is x + 640.
  struct Case {
    const char *region;
    double x, y, dx, dy;
    int rootX, rootY;
  };
  // No region means the primary alone. The second case crosses the border between the monitors.
  // The third is cut at the right and bottom: 600 + 100 stops at 640, leaving 40, and 700 + 200
  // stops at 800, leaving 100. The fourth is cut at the left and top: -700 to -600 keeps the 40
  // from -640 on, and -50 to 50 keeps 50.
  const Case cases[] = {
      {"", 0, 0, 640, 800, 640, 0},
      {R"(,"x":-100,"y":100,"dx":200,"dy":100)", -100, 100, 200, 100, 540, 100},
      {R"(,"x":600,"y":700,"dx":100,"dy":200)", 600, 700, 40, 100, 1240, 700},
      {R"(,"x":-700,"y":-50,"dx":100,"dy":100)", -640, 0, 40, 50, 0, 0},
  };
  for (const Case &c : cases) {
    const json shot = call(agent, std::string(R"({"id":3,"cmd":"screenshot")") + c.region + "}");
    ASSERT_EQ(shot["ok"], true) << c.region << shot;
    EXPECT_EQ((std::vector<double>{shot["x"], shot["y"], shot["dx"], shot["dy"]}),
              (std::vector<double>{c.x, c.y, c.dx, c.dy}))
        << c.region;
    const auto image = decodePng(unbase64(shot["data"]));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgb, rootPixels(server, c.rootX, c.rootY, static_cast<int>(c.dx), static_cast<int>(c.dy)).rgb)
        << c.region;
  }
  // The desktop spans x -640 to 640, so 700 and -900 have no overlap with it at all. That is an
  // error, unlike the partly visible regions above.
  EXPECT_EQ(call(agent, R"({"id":4,"cmd":"screenshot","x":700,"y":0,"dx":10,"dy":10})"),
            (json{{"ok", false}, {"error", "region_off_screen"}, {"id", 4}}));
  EXPECT_EQ(call(agent, R"({"id":5,"cmd":"wait_settled","x":-900,"y":0,"dx":10,"dy":10})")["error"],
            "region_off_screen");
}

TEST_F(Screenshot, AtTwoHundredPercentTheImageIsInDevicePixels) {
  Agent agent(server.display(), {{"QT_SCALE_FACTOR", "2"}});
  auto xterm = terminal(agent, "80x30+10+10");
  // Requests are in points and the image in pixels: 100 x 50 points become 200 x 100 pixels, and
  // the point (10, 10) is root pixel (20, 20).
  const json shot = call(agent, R"({"id":3,"cmd":"screenshot","x":10,"y":10,"dx":100,"dy":50})");
  EXPECT_EQ((std::vector<double>{shot["w"], shot["h"], shot["scale"], shot["dx"]}),
            (std::vector<double>{200, 100, 2, 100}));
  const auto image = decodePng(unbase64(shot["data"]));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgb, rootPixels(server, 20, 20, 200, 100).rgb);
  // The whole desktop is 640 x 400 points; fitted to 320 wide it is one pixel per point again.
  const json fitted = call(agent, R"({"id":4,"cmd":"screenshot","max_w":640})");
  EXPECT_EQ((std::vector<double>{fitted["w"], fitted["h"], fitted["scale"], fitted["dx"]}),
            (std::vector<double>{640, 400, 1, 640}));
}

TEST_F(Screenshot, AWrittenPathIsReplacedWholeAndABadOneIsRefused) {
  Agent agent(server.display());
  std::ofstream(file("shot.png")) << "an older file";
  EXPECT_EQ(call(agent, R"({"id":1,"cmd":"screenshot","path":")" + file("shot.png") + R"("})")["ok"], true);
  const auto image = decodePng(readBytes(file("shot.png")));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1280);
  // The folder `none` doesn't exist, so the file can't be created there.
  EXPECT_EQ(call(agent, R"({"id":2,"cmd":"screenshot","path":")" + file("none/shot.png") + R"("})"),
            (json{{"ok", false}, {"error", "write_failed"}, {"id", 2}}));
  // The one entry is shot.png. A temporary file left by either call, or a `none` folder made on
  // the way, would raise the count.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder))
    ++entries;
  EXPECT_EQ(entries, 1U) << "nothing but the screenshot is left in the folder";
}

TEST_F(Screenshot, WaitSettledNotWhileAnAnimationRunsYetDespiteABlinkingCaret) {
  Agent agent(server.display());
  // A terminal whose text keeps scrolling: never settled, and the wait lasts its timeout.
  auto scrolling = server.spawn(
      {"xterm", "-geometry", "80x20+10+10", "-e", "sh", "-c", "while :; do date +%s.%N; sleep 0.05; done"});
  // Gives xterm time to appear and scroll; before that, an empty screen could satisfy the 300 ms
  // of quiet.
  std::this_thread::sleep_for(500ms);
  json r = call(agent, R"({"id":1,"cmd":"wait_settled","quiet_ms":300,"timeout_ms":1500})");
  EXPECT_EQ(r["settled"], false) << r;
  // The wait may not give up before its timeout; the upper bound leaves a second for a slow
  // machine.
  EXPECT_GE(r["waited_ms"].get<int>(), 1500);
  EXPECT_LT(r["waited_ms"].get<int>(), 2500);
  // The scrolling has to be gone before the next part, which is about the caret alone.
  scrolling->kill(SIGKILL);
  scrolling->wait();

  // A terminal whose caret blinks every 250 ms, with focus: the region changes, yet it settles
  // for a quiet time four times as long.
  auto blinking = server.spawn({"xterm", "-geometry", "40x10+200+200", "-bc", "-bcn", "250", "-bcf", "250", "-e", "sh",
                                "-c", "printf 'ready'; sleep 600"});
  r = call(agent, R"({"id":2,"cmd":"wait_settled","quiet_ms":500,"timeout_ms":10000})");
  ASSERT_EQ(r["settled"], true) << r;
  // Proves that the caret really blinks, since settling would show nothing otherwise. Twenty
  // rounds of 60 ms last at least 1200 ms, more than two full blinks of 500 ms.
  bool blinked = false;
  const json first = call(agent, R"({"id":3,"cmd":"screenshot","x":200,"y":200,"dx":300,"dy":200})");
  for (int i = 0; i < 20 && !blinked; ++i) {
    std::this_thread::sleep_for(60ms);
    blinked = call(agent, R"({"id":4,"cmd":"screenshot","x":200,"y":200,"dx":300,"dy":200})")["data"] != first["data"];
  }
  ASSERT_TRUE(blinked) << "the caret never blinked";
  r = call(agent, R"({"id":5,"cmd":"wait_settled","quiet_ms":1000,"timeout_ms":6000})");
  EXPECT_EQ(r["settled"], true) << r;
  // Well under the timeout of 6000, so the wait ended because the screen counted as settled.
  EXPECT_LT(r["waited_ms"].get<int>(), 3000) << r;
}

TEST_F(Screenshot, TheCursorIsDrawnIntoTheImageWhenAsked) {
  Agent agent(server.display());
  auto xterm = terminal(agent, "80x30+10+10");
  ASSERT_EQ(call(agent, R"({"id":3,"cmd":"mouse","kind":"move","x":300,"y":200})")["ok"], true);
  // Once the arrow has faded the two pictures around the pointer differ by the pointer alone.
  std::this_thread::sleep_for(2500ms);
  // The region runs from (290, 190) to (330, 230) and so holds the pointer at (300, 200).
  const std::string around = R"("x":290,"y":190,"dx":40,"dy":40)";
  const json without = call(agent, R"({"id":4,"cmd":"screenshot",)" + around + "}");
  const json with = call(agent, R"({"id":5,"cmd":"screenshot","cursor":true,)" + around + "}");
  EXPECT_NE(with["data"], without["data"]);
  // A third picture without the pointer equals the first, so the difference came from the cursor
  // option and not from a change on the screen.
  EXPECT_EQ(call(agent, R"({"id":6,"cmd":"screenshot",)" + around + "}")["data"], without["data"]);
}

TEST_F(Screenshot, TheArrowAndTheFrameAreInTheImageUnlessLeftOut) {
  Agent agent(server.display());
  auto xterm = terminal(agent, "80x24+100+100");
  // Holds both the frame, from (80, 80) to (480, 380), and the pointer at (300, 300). The pictures
  // are compared as base64, which relies on equal pixels being encoded to equal bytes.
  const std::string region = R"("x":50,"y":50,"dx":700,"dy":500)";
  const json before = call(agent, R"({"id":3,"cmd":"screenshot",)" + region + "}");
  ASSERT_EQ(call(agent, R"({"id":4,"cmd":"presence_show","x":80,"y":80,"dx":400,"dy":300})")["ok"], true);
  ASSERT_EQ(call(agent, R"({"id":5,"cmd":"mouse","kind":"move","x":300,"y":300})")["ok"], true);
  const json with = call(agent, R"({"id":6,"cmd":"screenshot",)" + region + "}");
  EXPECT_NE(with["data"], before["data"]);
  // Left out: the terminal as it was below them, to the pixel; then they are back.
  const json without = call(agent, R"({"id":7,"cmd":"screenshot","overlays":false,)" + region + "}");
  EXPECT_EQ(without["data"], before["data"]);
  EXPECT_NE(call(agent, R"({"id":8,"cmd":"screenshot",)" + region + "}")["data"], before["data"]);
}

// A plain TEST, as neither a server nor a folder is needed. The agent has to start all the same
// and answer both commands with an error and their id.
TEST(ScreenshotWithoutDisplay, IsDeniedAsTheScreenCannotBeRead) {
  Agent agent("");
  EXPECT_EQ(agent.call(R"({"id":1,"cmd":"screenshot"})"),
            (json{{"ok", false}, {"error", "screen_recording_denied"}, {"id", 1}}));
  EXPECT_EQ(agent.call(R"({"id":2,"cmd":"wait_settled"})"),
            (json{{"ok", false}, {"error", "screen_recording_denied"}, {"id", 2}}));
}

} // namespace
} // namespace quillmar::testing

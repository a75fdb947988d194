// The cursor overlay's window on a platform sprite: every look drawn once, shown by switching.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QColor>
#include <QEasingCurve>
#include <QImage>
#include <QObject>

#include "main/overlays/overlay_window.h"
#include "main/platform/overlay_sprite.h"
#include "main/platform/screen_space.h"
#include "main/platform/sprite_player.h"

namespace quillmar::overlays {

// The arrow on a window the platform owns (platform::OverlaySprite). A look is what the arrow
// shows at one moment: the arrow alone, or with each playing ring at the frame of its pulse
// nearest its age. Each look is painted once per size, with the same painting as CursorView, and
// kept on the window system; a frame of the pulse then switches the image shown, a glide moves
// the window, and a fade sets the opacity (translucent) or cuts the kept pixels to the dithered
// shape of the opacity (shaped), none of them painting. The frames are computed here, on the main
// thread, whenever an animation starts, stops or changes: every frame on the 16 ms grid until
// nothing plays, each with the few requests it makes. A platform::SpritePlayer plays them from a
// thread of its own; the main thread hears of it only when a glide or a fade that has a `done`
// has ended. A show's pulse is planned with the other frames (pulseLater), and the fade that
// orders the window out is planned by the player's thread when its time comes (fadeOutAfter):
// nothing of the window wakes the main thread at their times. Main thread only, but for that
// fade's planning, which holds the player as every other use of the window's state does.
class SpriteCursorWindow final : public CursorWindow {
public:
  using Clock = std::chrono::steady_clock;

  // Null when the screen space has no sprites (no X server, or the toolkit's own windows serve).
  static std::unique_ptr<SpriteCursorWindow> make(platform::ScreenSpace &screen);
  ~SpriteCursorWindow() override;

  bool isVisible() const override;
  double alpha() const override;
  Frame frame() const override;
  void setFrame(const Frame &frame) override;
  void setAlpha(double alpha) override;
  void orderFront() override;
  void orderOut() override;
  void animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) override;
  void animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) override;
  void pulse() override;
  void pulseLater(double seconds, bool afterGlide) override;
  void fadeOutAfter(double delay, double seconds, Curve curve) override;

  // The sprite's window id, the rings still on the arrow (younger than their lifetime), whether
  // frames are left to play, and the looks painted so far (for the tests and the benchmarks).
  // The sprite's records may be read once nothing is left to play.
  std::uint64_t windowId() const { return sprite_->id(); }
  std::size_t ringCount() const;
  bool playing() const;
  int painted() const { return painted_; }
  platform::OverlaySprite &sprite() { return *sprite_; }

private:
  SpriteCursorWindow(platform::ScreenSpace &screen, std::unique_ptr<platform::OverlaySprite> sprite);

  // A pixel that shows at some opacity, with what decides at which (see ditheredShape).
  using Shape = std::shared_ptr<const std::vector<platform::RootRect>>;
  struct DitherPixel {
    int x, y;
    double opacity;   // the pixel's own, 0 to 1
    double threshold; // of its place in the pattern
  };
  struct Look {
    int image = -1;
    QImage straight;                       // straight alpha
    std::vector<platform::RootRect> shape; // at opacity 1
    std::vector<DitherPixel> dither;       // row by row, made on the look's first fade
    // Its shapes at the opacities faded through so far: a fade planned on its own grid goes
    // through the same ones every time.
    std::map<double, Shape> faded;
  };
  // The look's shape at the window's opacity: the pixels ditheredShape gives, in runs.
  static Shape fadedShape(Look &look, double alpha);
  struct Animation {
    Clock::time_point start;
    double seconds = 0;
    QEasingCurve curve;
    std::function<void()> done;
    std::size_t endFrame = SIZE_MAX; // the frame of the timeline that ends it
    bool ordersOut = false;          // a fade that unmaps the window at its end
    // The value at `now` along the curve, and whether it has ended.
    double progress(Clock::time_point now, bool &ended) const;
  };
  struct Ring {
    std::uint64_t id;
    Clock::time_point start;
  };
  // What the sprite shows: after the frames played so far, or after each planned frame.
  struct Shown {
    bool mapped = false;
    int x = 0, y = 0;
    double alpha = 1.0;
    std::optional<std::vector<int>> look; // the look shown
    Shape reshaped;                       // a fade's shape shown instead of the look's, if any
  };
  // The requests one change makes (each part at its "none" value makes none).
  struct Change {
    int show = -1;
    Shape shape;
    double opacity = -1;
  };
  // The `done` callbacks of ended animations, called once the player is no longer held.
  using Dones = std::vector<std::function<void()>>;

  // The ring frames showing at `now` (sorted), the arrow alone being none.
  std::vector<int> lookAt(Clock::time_point now) const;
  // Whether a ring plays at `now`, or (orLater) is still to begin.
  bool ringsPlay(Clock::time_point now, bool orLater = true) const;
  Look &look(const std::vector<int> &key);
  // Into `change`: the look for `key` when `shown` shows another, and the opacity `shown` has
  // applied (the translucent window's own, or the shaped one's dither).
  void lookChange(Shown &shown, std::vector<int> key, Change &change);
  void alphaChange(Shown &shown, Change &change);
  // Makes a change's requests now, on the main thread.
  void apply(const Change &change);
  // Shows the look for `now` when it is not the one shown.
  void showLook(Clock::time_point now);
  // The state after the frames played; animations whose last frame played end (into `dones`),
  // rings past their lifetime go.
  void sync(const platform::SpritePlayer::Hold &hold, Dones &dones);
  const Shown &shownNow(const platform::SpritePlayer::Hold &hold) const;
  // Computes the frames from the next one on the grid until nothing plays, and hands them over.
  void plan(const platform::SpritePlayer::Hold &hold);
  // The time of the first frame to plan: on the grid of the frames playing or just played.
  Clock::time_point firstDue(const platform::SpritePlayer::Hold &hold, Clock::time_point now) const;
  // The first frame of a timeline that replaces one still playing: what the sprite shows now.
  void restate(Clock::time_point now, const Shown &shown, platform::SpriteTimeline &timeline);
  // `due`, or the first frame of the grid once a pulse still to begin does.
  Clock::time_point untilPulse(Clock::time_point due) const;
  // The frame at `due` of the glide, the look and the fade into `timeline`, `shown` after it;
  // `gliding` and `fading` turn false at the frame that ends each.
  void planFrame(Clock::time_point due, Shown &shown, bool &gliding, bool &fading, platform::SpriteTimeline &timeline);
  // A glide or a fade ended on the player's thread: their `done` called here.
  void settle();
  void setFrameHeld(const Frame &frame);
  // A compositing manager came or went: a new sprite of the other kind, placed and shown.
  void refreshCompositing(const platform::SpritePlayer::Hold &hold);
  void place();
  // A show's first call: the pulse and the fade planned before and not begun go, and a fade that
  // runs ends with the window ordered in.
  void keepForNewShow();
  // On the player's thread, at the time of the fade planned by fadeOutAfter: its frames planned.
  void beginPlannedFade();
  void stopGlide(Dones &dones);
  void stopFade(Dones &dones);
  static void keep(Dones &dones, std::function<void()> done);
  static void run(Dones &dones);

  platform::ScreenSpace &screen_;
  std::unique_ptr<platform::OverlaySprite> sprite_;
  const QColor accent_;
  Frame frame_;                             // the glide's end while it runs
  bool compositing_ = false;                // what the sprite was made for
  std::map<std::vector<int>, Look> looks_;  // for the frame's size and scale
  std::set<std::vector<int>> plannedLooks_; // looks the frames being planned show
  Shown current_;                           // after the frames played (as of the last sync)
  Shown planBase_;                          // before the first planned frame
  std::vector<Shown> plannedStates_;        // after each planned frame
  int fromX_ = 0, fromY_ = 0;
  std::optional<Animation> glide_;
  double fadeFrom_ = 1.0, fadeTo_ = 1.0;
  std::optional<Animation> fade_;
  struct PlannedFade {
    Clock::time_point start;
    double seconds;
    Curve curve;
  };
  std::optional<PlannedFade> plannedFade_;    // not begun yet
  std::optional<Clock::time_point> gridFrom_; // where the next plan's frames keep time from
  std::vector<Ring> rings_;
  std::uint64_t nextRing_ = 0;
  int painted_ = 0;
  QObject context_; // for the player's reports, gone with the window
  // Last: its thread stops before anything it uses goes.
  mutable platform::SpritePlayer player_;
};

} // namespace quillmar::overlays

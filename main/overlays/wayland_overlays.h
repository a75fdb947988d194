// The process's two overlays on a Wayland compositor's layer shell, drawn by the same views as
// on X11. Qt runs offscreen there: it paints, and the layer surfaces show what it painted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QRect>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include "main/overlays/cursor_overlay.h"
#include "main/overlays/presence_overlay.h"
#include "main/overlays/qt_overlay_window.h"
#include "main/platform/desktop.h"
#include "main/platform/wayland/wayland_layers.h"

namespace quillmar::overlays {

class CursorView;
class PresenceView;

// The global space in the compositor's layout: the main output's corner, one logical pixel a
// point (the compositor scales for its outputs). Compositing always: surfaces are blended.
class LayoutSpace final : public platform::ScreenSpace {
public:
  explicit LayoutSpace(platform::wayland::LayerShell &shell) : shell_(shell) {}
  platform::GlobalSpace globalSpace() override;
  bool compositing() override { return true; }

private:
  platform::wayland::LayerShell &shell_;
};

// One overlay window on layer surfaces: keeps the frame (in layout pixels) and the opacity, runs
// the glide and the fade, and paints its view into the surfaces' buffers at every step. The
// frame shows whole, or as the parts that `Parts` cuts it into (each its own surfaces), which
// together hold everything the view draws.
class LayerOverlay {
public:
  // The parts of a frame, in pixels from its corner; an empty one shows nothing.
  using Parts = std::function<std::vector<QRect>(const Frame &frame)>;

  explicit LayerOverlay(platform::wayland::LayerShell &shell, Parts parts = nullptr);
  ~LayerOverlay();

  // The content view, made on `host()` by the caller and owned by it.
  QWidget *host() { return &host_; }
  void setView(OverlayView *view) { view_ = view; }

  bool visible() const { return visible_; }
  double alpha() const { return alpha_; }
  Frame frame() const { return frame_; }
  void setFrame(const Frame &frame);
  void setAlpha(double alpha);
  void orderFront();
  void orderOut();
  void animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done);
  void animateAlpha(double to, double seconds, Curve curve, std::function<void()> done);

  // The view's drawing changed: painted again now.
  void changed() { update(true); }
  // Paints again every frame while `playing` says so, then once more.
  void play(std::function<bool()> playing);

  // Frames committed with new pixels, over all parts.
  std::uint64_t frames() const;

private:
  void update(bool repaint);
  void paint(std::uint8_t *pixels, int width, int height, int stride, int scale, int offsetX, int offsetY);
  void hideAll();
  void stopGlide();
  void stopFade();

  platform::wayland::LayerShell &shell_;
  Parts parts_;
  std::vector<std::unique_ptr<platform::wayland::LayerWindow>> layers_; // one a part
  QWidget host_;                                                        // never shown: the views' parent
  OverlayView *view_ = nullptr;
  Frame frame_;
  double alpha_ = 1.0;
  bool visible_ = false;
  QVariantAnimation glide_;
  Frame glideFrom_, glideTo_;
  std::function<void()> glideDone_;
  QVariantAnimation fade_;
  std::function<void()> fadeDone_;
  QTimer frames_;
  std::function<bool()> playing_;
};

// The interface of a window on top of a LayerOverlay.
template <class Base> class LayerSurfaceWindow : public Base {
public:
  explicit LayerSurfaceWindow(platform::wayland::LayerShell &shell, LayerOverlay::Parts parts = nullptr)
      : overlay(shell, std::move(parts)) {}
  bool isVisible() const override { return overlay.visible(); }
  double alpha() const override { return overlay.alpha(); }
  Frame frame() const override { return overlay.frame(); }
  void setFrame(const Frame &frame) override { overlay.setFrame(frame); }
  void setAlpha(double alpha) override { overlay.setAlpha(alpha); }
  void orderFront() override { overlay.orderFront(); }
  void orderOut() override { overlay.orderOut(); }
  void animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) override {
    overlay.animateFrame(to, seconds, curve, std::move(done));
  }
  void animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) override {
    overlay.animateAlpha(to, seconds, curve, std::move(done));
  }

  LayerOverlay overlay;
};

class LayerCursorWindow final : public LayerSurfaceWindow<ArrowWindow> {
public:
  explicit LayerCursorWindow(platform::wayland::LayerShell &shell);
  void pulse() override;
  CursorView *view; // owned by the overlay's host
};

class LayerPresenceWindow final : public LayerSurfaceWindow<PresenceWindow> {
public:
  explicit LayerPresenceWindow(platform::wayland::LayerShell &shell);
  void setLabel(const std::string &label) override;
  PresenceView *view; // owned by the overlay's host
};

// Both controllers on the layer shell. Made on the main thread after the application object;
// nothing shows before the first show.
class WaylandOverlays {
public:
  // Null when the compositor offers no layer shell (or cannot be reached).
  static std::unique_ptr<WaylandOverlays> open();

  // Points the desktop's cursor and presence frame at these overlays.
  void fill(platform::Desktop &desktop);

private:
  explicit WaylandOverlays(std::unique_ptr<platform::wayland::LayerShell> shell);

  std::unique_ptr<platform::wayland::LayerShell> shell_;
  QSocketNotifier events_;

public:
  LayoutSpace space;
  QtScheduler scheduler;
  CursorOverlay cursor;
  PresenceOverlay presence;
};

} // namespace quillmar::overlays

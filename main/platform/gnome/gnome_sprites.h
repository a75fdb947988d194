// The overlays' sprites on GNOME: images kept in the shell by the agent's Shell extension, shown
// by click-through actors above every window, and the global space they are placed in.
#pragma once

#include <cstdint>
#include <memory>

#include "main/platform/gnome/gnome_bus.h"
#include "main/platform/overlay_sprite.h"
#include "main/platform/screen_space.h"
#include "main/platform/wayland/wayland_outputs.h"

namespace quillmar::platform::gnome {

// One sprite of the extension's (SpriteNew and the calls after it), the agent's own: the shell
// answers only the bus connection that made it, and takes it off the screen once that
// connection ends. Always translucent: the stage blends it. Each request is a call that the shell
// has carried out when it returns. Any thread (one at a time, as OverlaySprite asks).
class GnomeSprite final : public OverlaySprite {
public:
  // Null when the extension is not there or refuses another sprite.
  static std::unique_ptr<GnomeSprite> make(Bus &bus);
  ~GnomeSprite() override;

  bool translucent() const override { return true; }
  std::uint64_t id() const override { return id_; }
  int keep(std::span<const std::uint32_t> pixels, int width, int height, std::span<const RootRect> shape) override;
  void drop(int image) override;
  void show(int image) override;
  void reshape(std::span<const RootRect> shape) override { (void)shape; }
  void setOpacity(double opacity) override;
  void place(const RootRect &frame) override;
  void move(int x, int y) override;
  void raise() override;
  void unmap() override;

private:
  GnomeSprite(Bus &bus, std::uint32_t id) : bus_(bus), id_(id) {}
  void call(const char *method, GVariant *parameters);

  Bus &bus_;
  std::uint32_t id_;
};

// The global space in mutter's layout, which the stage's pixels are: the main monitor's corner,
// one logical pixel a point (the shell scales for its monitors), always composited. Sprites come
// from the extension (the arrow on one, the frame's strips on four); without it there are none,
// and the toolkit's offscreen windows serve, showing nothing. Main thread only.
class GnomeScreenSpace final : public ScreenSpace {
public:
  GnomeScreenSpace(Bus &bus, wayland::WaylandDisplays &displays) : bus_(bus), displays_(displays) {}
  GlobalSpace globalSpace() override;
  bool compositing() override { return true; }
  // The agent's toolkit runs offscreen on GNOME.
  bool toolkitWindowsShow() override { return false; }
  std::unique_ptr<OverlaySprite> makeSprite(bool translucent) override;

private:
  Bus &bus_;
  wayland::WaylandDisplays &displays_;
};

} // namespace quillmar::platform::gnome

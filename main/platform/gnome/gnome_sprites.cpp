// Sprite requests as calls to the Shell extension.
#include "main/platform/gnome/gnome_sprites.h"

#include <gio/gio.h>

#include "main/platform/gnome/shell_extension.h"

namespace quillmar::platform::gnome {

namespace {

constexpr const char *kPath = "/org/quillmar/Shell";
constexpr const char *kInterface = "org.quillmar.Shell1";

} // namespace

std::unique_ptr<GnomeSprite> GnomeSprite::make(Bus &bus) {
  Variant answer = bus.call(ShellExtension::kName, kPath, kInterface, "SpriteNew", nullptr, "(u)");
  guint32 id = 0;
  if (answer)
    g_variant_get(answer.get(), "(u)", &id);
  if (id == 0)
    return nullptr;
  return std::unique_ptr<GnomeSprite>(new GnomeSprite(bus, id));
}

GnomeSprite::~GnomeSprite() { call("SpriteFree", g_variant_new("(u)", id_)); }

void GnomeSprite::call(const char *method, GVariant *parameters) {
  bus_.call(ShellExtension::kName, kPath, kInterface, method, parameters, "(b)");
}

int GnomeSprite::keep(std::span<const std::uint32_t> pixels, int width, int height, std::span<const RootRect> shape) {
  (void)shape; // translucent: the pixels' alpha decides what shows
  GVariant *bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.data(), pixels.size_bytes(), 1);
  Variant answer = bus_.call(ShellExtension::kName, kPath, kInterface, "SpriteKeep",
                             g_variant_new("(uii@ay)", id_, width, height, bytes), "(u)");
  guint32 image = 0;
  if (answer)
    g_variant_get(answer.get(), "(u)", &image);
  return static_cast<int>(image);
}

void GnomeSprite::drop(int image) { call("SpriteDrop", g_variant_new("(uu)", id_, static_cast<guint32>(image))); }

void GnomeSprite::show(int image) { call("SpriteShow", g_variant_new("(uu)", id_, static_cast<guint32>(image))); }

void GnomeSprite::setOpacity(double opacity) { call("SpriteOpacity", g_variant_new("(ud)", id_, opacity)); }

void GnomeSprite::place(const RootRect &frame) {
  call("SpritePlace", g_variant_new("(uiiii)", id_, frame.x, frame.y, frame.width, frame.height));
}

void GnomeSprite::move(int x, int y) { call("SpriteMove", g_variant_new("(uii)", id_, x, y)); }

void GnomeSprite::raise() { call("SpriteRaise", g_variant_new("(u)", id_)); }

void GnomeSprite::unmap() { call("SpriteUnmap", g_variant_new("(u)", id_)); }

GlobalSpace GnomeScreenSpace::globalSpace() {
  const std::vector<wayland::OutputInfo> outputs = displays_.outputs();
  const wayland::OutputInfo *main = wayland::mainOutput(outputs);
  if (main == nullptr)
    return {};
  return {main->x, main->y, 1.0};
}

std::unique_ptr<OverlaySprite> GnomeScreenSpace::makeSprite(bool translucent) {
  (void)translucent; // the stage always blends
  return GnomeSprite::make(bus_);
}

} // namespace quillmar::platform::gnome

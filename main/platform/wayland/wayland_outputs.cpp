// Outputs through wl_output and xdg-output: logical place, size and scale.
#include "main/platform/wayland/wayland_outputs.h"

#include <algorithm>

#include <wayland-client.h>

#include "xdg-output-client.h"

namespace quillmar::platform::wayland {

struct Outputs::Output {
  wl_output *output = nullptr;
  zxdg_output_v1 *xdg = nullptr;
  OutputInfo info;
  bool placed = false; // the logical position arrived
  bool sized = false;  // the logical size arrived
  std::int32_t modeWidth = 0, modeHeight = 0;
  std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
  std::int32_t integerScale = 1;

  ~Output() {
    if (xdg != nullptr)
      zxdg_output_v1_destroy(xdg);
    if (output != nullptr) {
      if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
        wl_output_release(output);
      else
        wl_output_destroy(output);
    }
  }

  // Buffer pixels per logical pixel: the current mode against the logical size (which also
  // covers fractional scales), else the integer scale the output states.
  void updateScale() {
    const bool turned = (transform & 1) != 0; // 90 and 270 degrees, flipped or not
    const std::int32_t across = turned ? modeHeight : modeWidth;
    if (across > 0 && info.width > 0)
      info.scale = static_cast<double>(across) / info.width;
    else
      info.scale = integerScale;
  }
};

namespace {

const wl_output_listener kOutputListener = {
    .geometry = [](void *data, wl_output *, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                   const char *, const char *,
                   std::int32_t transform) { static_cast<Outputs::Output *>(data)->transform = transform; },
    .mode =
        [](void *data, wl_output *, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
          if ((flags & WL_OUTPUT_MODE_CURRENT) == 0)
            return;
          auto *o = static_cast<Outputs::Output *>(data);
          o->modeWidth = width;
          o->modeHeight = height;
        },
    .done = [](void *data, wl_output *) { static_cast<Outputs::Output *>(data)->updateScale(); },
    .scale = [](void *data, wl_output *,
                std::int32_t factor) { static_cast<Outputs::Output *>(data)->integerScale = factor; },
    .name = [](void *data, wl_output *, const char *name) { static_cast<Outputs::Output *>(data)->info.name = name; },
    .description = [](void *, wl_output *, const char *) {},
};

const zxdg_output_v1_listener kXdgOutputListener = {
    .logical_position =
        [](void *data, zxdg_output_v1 *, std::int32_t x, std::int32_t y) {
          auto *o = static_cast<Outputs::Output *>(data);
          o->info.x = x;
          o->info.y = y;
          o->placed = true;
        },
    .logical_size =
        [](void *data, zxdg_output_v1 *, std::int32_t width, std::int32_t height) {
          auto *o = static_cast<Outputs::Output *>(data);
          o->info.width = width;
          o->info.height = height;
          o->sized = true;
          o->updateScale();
        },
    .done = [](void *data, zxdg_output_v1 *) { static_cast<Outputs::Output *>(data)->updateScale(); },
    .name = [](void *data, zxdg_output_v1 *,
               const char *name) { static_cast<Outputs::Output *>(data)->info.name = name; },
    .description = [](void *, zxdg_output_v1 *, const char *) {},
};

} // namespace

const OutputInfo *mainOutput(const std::vector<OutputInfo> &outputs) {
  for (const OutputInfo &o : outputs)
    if (o.x == 0 && o.y == 0)
      return &o;
  return outputs.empty() ? nullptr : &outputs.front();
}

Outputs::Outputs(Connection &connection) : connection_(connection) {
  if (const auto manager = connection_.find("zxdg_output_manager_v1"))
    manager_ = static_cast<zxdg_output_manager_v1 *>(connection_.bind(*manager, &zxdg_output_manager_v1_interface, 3));
  for (const Connection::Global &g : connection_.globals())
    add(g);
  connection_.onGlobal([this](const Connection::Global &g) { add(g); },
                       [this](std::uint32_t name) {
                         outputs_.erase(name);
                         std::erase(order_, name);
                       });
}

Outputs::~Outputs() {
  connection_.onGlobal(nullptr, nullptr);
  outputs_.clear();
  if (manager_ != nullptr)
    zxdg_output_manager_v1_destroy(manager_);
}

void Outputs::add(const Connection::Global &global) {
  if (global.interface != "wl_output" || manager_ == nullptr)
    return;
  auto output = std::make_unique<Output>();
  output->info.id = global.name;
  // Version 4 adds the name event; xdg-output names the output from version 2 on as well.
  output->output = static_cast<wl_output *>(connection_.bind(global, &wl_output_interface, 4));
  wl_output_add_listener(output->output, &kOutputListener, output.get());
  output->xdg = zxdg_output_manager_v1_get_xdg_output(manager_, output->output);
  zxdg_output_v1_add_listener(output->xdg, &kXdgOutputListener, output.get());
  order_.push_back(global.name);
  outputs_[global.name] = std::move(output);
}

std::vector<OutputInfo> Outputs::known() const {
  std::vector<OutputInfo> list;
  for (const DisplayId id : order_) {
    const Output &o = *outputs_.at(id);
    if (o.placed && o.sized && o.info.width > 0 && o.info.height > 0)
      list.push_back(o.info);
  }
  return list;
}

std::vector<OutputInfo> Outputs::read() {
  if (!connection_.roundtrip())
    return {};
  // An output announced during the round trip gets its description in a second one.
  if (std::any_of(outputs_.begin(), outputs_.end(), [](const auto &o) { return !o.second->sized; }) &&
      !connection_.roundtrip())
    return {};
  return known();
}

wl_output *Outputs::output(DisplayId id) const {
  const auto found = outputs_.find(id);
  return found == outputs_.end() ? nullptr : found->second->output;
}

WaylandDisplays::WaylandDisplays(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)), outputs_(std::make_unique<Outputs>(*connection_)) {}

WaylandDisplays::~WaylandDisplays() { outputs_.reset(); }

std::vector<OutputInfo> WaylandDisplays::outputs() {
  std::lock_guard lock(mutex_);
  return outputs_->read();
}

std::uint32_t WaylandDisplays::activeDisplayCount() { return static_cast<std::uint32_t>(outputs().size()); }

std::uint32_t WaylandDisplays::activeDisplays(std::span<DisplayId> out) {
  std::uint32_t filled = 0;
  for (const OutputInfo &o : outputs()) {
    if (filled == out.size())
      break;
    out[filled++] = o.id;
  }
  return filled;
}

DisplayId WaylandDisplays::mainDisplay() {
  const std::vector<OutputInfo> list = outputs();
  const OutputInfo *main = mainOutput(list);
  return main != nullptr ? main->id : 0;
}

Rect WaylandDisplays::bounds(DisplayId display) {
  const std::vector<OutputInfo> list = outputs();
  const OutputInfo *main = mainOutput(list);
  for (const OutputInfo &o : list)
    if (o.id == display)
      return {static_cast<double>(o.x - main->x), static_cast<double>(o.y - main->y), static_cast<double>(o.width),
              static_cast<double>(o.height)};
  return {};
}

std::vector<ScreenScale> WaylandDisplays::screens() {
  std::vector<ScreenScale> list;
  for (const OutputInfo &o : outputs())
    list.push_back({o.id, o.scale});
  return list;
}

} // namespace quillmar::platform::wayland

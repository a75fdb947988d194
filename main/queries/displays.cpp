// The display list: counted, listed, then each display's bounds and scale.
#include "main/queries/displays.h"

#include <algorithm>

namespace quillmar::queries {

std::vector<DisplayEntry> listDisplays(platform::DisplaySource &displays) {
  const std::uint32_t counted = displays.activeDisplayCount();
  if (counted == 0)
    return {};
  // Sized by the first call's count, so a display that appears before the second call has no slot
  // and stays out of this answer.
  std::vector<platform::DisplayId> ids(counted, 0);
  // A display can go away between the two calls: only what the second call filled is used.
  const std::uint32_t filled = displays.activeDisplays(ids);
  // Read once so that every entry is compared with the same id; if that id is not among those
  // listed, no entry is marked main.
  const platform::DisplayId mainId = displays.mainDisplay();
  // Bounds the loop by both numbers: with 3 counted and 2 filled, the third slot still holds its
  // initial 0 and must not become an entry.
  const std::size_t n = std::min<std::size_t>(filled, ids.size());
  std::vector<DisplayEntry> entries;
  entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const platform::DisplayId id = ids[i];
    entries.push_back({id, displays.bounds(id), backingScale(displays, id), id == mainId});
  }
  return entries;
}

double backingScale(platform::DisplaySource &displays, platform::DisplayId display) {
  // A screen that names no display is passed over, so it can't lend its scale to another.
  for (const platform::ScreenScale &screen : displays.screens())
    if (screen.display && *screen.display == display)
      return screen.scale;
  return 1.0;
}

service::Response handleDisplays(const service::Command &command) {
  // Starts as an explicit array because a default-constructed JSON value is null: without displays
  // the answer carries [] instead.
  auto list = nlohmann::ordered_json::array();
  for (const DisplayEntry &d : listDisplays(*command.desktop.displays))
    list.push_back({{"id", d.id},
                    {"x", d.bounds.x},
                    {"y", d.bounds.y},
                    {"w", d.bounds.w},
                    {"h", d.bounds.h},
                    {"scale", d.scale},
                    {"main", d.main}});
  service::Response r = service::okResponse();
  r["displays"] = std::move(list);
  return r;
}

} // namespace quillmar::queries

// Starting headless phoc for the tests; readiness and focus read through an agent, never slept on.
#include "tests/support/phoc.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"

namespace quillmar::testing {

namespace {

nlohmann::json ask(Agent &agent, const char *cmd) {
  return agent.call(nlohmann::json({{"id", 1}, {"cmd", cmd}}).dump());
}

} // namespace

Phoc::Phoc(const std::vector<Output> &outputs) {
  char dir[] = "/tmp/quillmar-phoc-XXXXXX";
  if (mkdtemp(dir) == nullptr)
    throw std::runtime_error("cannot make a runtime folder for phoc");
  dir_ = dir;
  StartGuard guard(dir_, phoc_);
  std::vector<std::string> argv = asNobodyUnderRoot(dir_);
  {
    // phoc makes its seat for the first input device or for Xwayland. Headless there is no
    // device, so Xwayland is on: lazily, started only when an X client connects (none does).
    std::ofstream config(dir_ + "/phoc.ini");
    config << "[core]\nxwayland=true\n";
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const Output &o = outputs[i];
      config << "[output:HEADLESS-" << i + 1 << "]\nmode=" << o.width << "x" << o.height << "\nx=" << o.x
             << "\ny=" << o.y << "\nscale=" << o.scale << "\n";
    }
  }
  argv.insert(argv.end(), {"phoc", "-C", dir_ + "/phoc.ini"});
  Process::Options p;
  // Its settings stay in memory and its home is the runtime folder: nothing is written elsewhere.
  p.setEnv = {{"XDG_RUNTIME_DIR", dir_},        {"HOME", dir_},
              {"XDG_CONFIG_HOME", dir_},        {"GSETTINGS_BACKEND", "memory"},
              {"WLR_BACKENDS", "headless"},     {"WLR_HEADLESS_OUTPUTS", std::to_string(outputs.size())},
              {"WLR_LIBINPUT_NO_DEVICES", "1"}, {"WLR_RENDERER", "pixman"}};
  p.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK"};
  p.pipeStdin = false;
  p.pipeStdout = false;
  p.quietStderr = true;
  p.newSession = true;
  phoc_ = std::make_unique<Process>(argv, p);

  // Ready once its socket is there and an agent sees every output.
  const bool ready = waitFor(
      [&] {
        if (!std::filesystem::exists(dir_ + "/wayland-0"))
          return false;
        env_ = {{"XDG_RUNTIME_DIR", dir_}, {"WAYLAND_DISPLAY", "wayland-0"}};
        auto agent = std::make_unique<Agent>("", env_);
        const nlohmann::json displays = ask(*agent, "displays")["displays"];
        if (!displays.is_array() || displays.size() != outputs.size())
          return false;
        watcher_ = std::move(agent);
        return true;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(20));
  if (!ready)
    throw std::runtime_error("phoc did not start");
  guard.started();
}

Phoc::~Phoc() {
  watcher_.reset();
  phoc_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void Phoc::waitForFocus(int, const std::string &title, const char *what) const {
  nlohmann::json last;
  const bool focused = waitFor(
      [&] {
        last = ask(*watcher_, "windows");
        for (const nlohmann::json &w : last["windows"])
          if (w.value("focused", false) && w.value("title", "") == title)
            return true;
        return false;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(20));
  if (!focused)
    throw std::runtime_error(std::string(what) + " did not get the focus: " + last.dump());
}

} // namespace quillmar::testing

// Starting headless sway for the tests; synchronised through its own IPC, never slept on.
#include "tests/support/sway.h"

#include <csignal>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include <pwd.h>
#include <unistd.h>

namespace quillmar::testing {

namespace {

// The focused node of a sway tree, or null.
const nlohmann::json *focusedNode(const nlohmann::json &node) {
  // Depth first, tiled children before floating ones. The result points into the caller's tree and
  // is valid only as long as that tree.
  if (node.value("focused", false))
    return &node;
  for (const char *children : {"nodes", "floating_nodes"})
    if (node.contains(children))
      for (const nlohmann::json &child : node[children])
        if (const nlohmann::json *found = focusedNode(child))
          return found;
  return nullptr;
}

} // namespace

Sway::Sway(const Options &options) {
  char dir[] = "/tmp/quillmar-sway-XXXXXX";
  if (mkdtemp(dir) == nullptr)
    throw std::runtime_error("cannot make a runtime folder for sway");
  dir_ = dir;
  StartGuard guard(dir_, sway_);
  std::vector<std::string> argv = asNobodyUnderRoot(dir_);
  {
    std::ofstream config(dir_ + "/config");
    // With Xwayland, sway names its display in the environment of what it starts: a child lets
    // the test's user in (X access control admits only the server's own user), then writes the
    // display down (through a rename, so that it is read whole).
    if (options.xwayland) {
      const passwd *self = getpwuid(geteuid());
      if (self == nullptr)
        throw std::runtime_error("the test's user has no name");
      config << "xwayland enable\nexec sh -c 'xhost +si:localuser:" << self->pw_name
             << " >/dev/null && echo $DISPLAY > " << dir_ << "/display.new && mv " << dir_ << "/display.new " << dir_
             << "/display'\n";
    } else
      config << "xwayland disable\n";
    config << "default_border none\ndefault_floating_border none\nfocus_follows_mouse no\n";
    for (std::size_t i = 0; i < options.outputs.size(); ++i) {
      const Output &o = options.outputs[i];
      config << "output HEADLESS-" << i + 1 << " resolution " << o.width << "x" << o.height << " position " << o.x
             << " " << o.y << " scale " << o.scale << "\n";
    }
    for (const std::string &line : options.config)
      config << line << "\n";
  }
  argv.insert(argv.end(), {"sway", "-c", dir_ + "/config"});
  Process::Options p;
  p.setEnv = {{"XDG_RUNTIME_DIR", dir_},
              {"WLR_BACKENDS", "headless"},
              {"WLR_HEADLESS_OUTPUTS", std::to_string(options.outputs.size())},
              {"WLR_LIBINPUT_NO_DEVICES", "1"},
              {"WLR_RENDERER", "pixman"}};
  p.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK"};
  p.pipeStdin = false;
  p.pipeStdout = false;
  p.quietStderr = true;
  p.newSession = true;
  sway_ = std::make_unique<Process>(argv, p);

  // Ready once its Wayland socket and IPC socket are there and the IPC answers.
  const bool ready = waitFor(
      [&] {
        std::string display, ipc;
        for (const auto &entry : std::filesystem::directory_iterator(dir_)) {
          const std::string name = entry.path().filename();
          if (!entry.is_socket())
            continue;
          if (name.starts_with("wayland-"))
            display = name;
          else if (name.starts_with("sway-ipc."))
            ipc = entry.path();
        }
        if (display.empty() || ipc.empty())
          return false;
        env_ = {{"XDG_RUNTIME_DIR", dir_}, {"WAYLAND_DISPLAY", display}, {"SWAYSOCK", ipc}};
        const nlohmann::json outputs = message("get_outputs");
        if (!outputs.is_array() || outputs.size() != options.outputs.size())
          return false;
        if (!options.xwayland)
          return true;
        std::ifstream file(dir_ + "/display");
        return static_cast<bool>(std::getline(file, xDisplay_)) && !xDisplay_.empty();
      },
      std::chrono::seconds(30), std::chrono::milliseconds(20));
  if (!ready)
    throw std::runtime_error("sway did not start");
  // The X server answers once an X client can open it.
  if (options.xwayland &&
      !waitFor(
          [&] {
            int status = -1;
            runCommand({"sh", "-c", "xdpyinfo -display " + xDisplay_ + " >/dev/null 2>&1"}, {}, &status);
            return status == 0;
          },
          std::chrono::seconds(30), std::chrono::milliseconds(50)))
    throw std::runtime_error("sway's Xwayland did not start");
  guard.started();
}

Sway::~Sway() {
  // Kills and reaps the process first, so that it no longer uses the folder being removed. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  sway_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void Sway::kill() {
  sway_->kill(SIGKILL);
  sway_->wait();
}

nlohmann::json Sway::message(const std::string &type) const {
  int status = -1;
  const std::string out = runCommand({"swaymsg", "-r", "-t", type}, env_, &status);
  // Two kinds of failure: null when swaymsg reports an error, a discarded value when its output is
  // not valid JSON. focusedPid tests for both before it walks the tree.
  if (status != 0)
    return nullptr;
  return nlohmann::json::parse(out, nullptr, false);
}

int Sway::focusedPid() const {
  const nlohmann::json tree = message("get_tree");
  if (tree.is_discarded() || tree.is_null())
    return 0;
  const nlohmann::json *node = focusedNode(tree);
  // A focused node without a pid, such as an empty workspace, also gives 0.
  return node != nullptr ? node->value("pid", 0) : 0;
}

void Sway::waitForFocus(int pid, const char *what) const {
  // Each poll runs swaymsg anew, so the real interval is 20 ms plus the time of that command.
  if (!waitFor([&] { return focusedPid() == pid; }, std::chrono::seconds(60), std::chrono::milliseconds(20)))
    throw std::runtime_error(std::string(what) + " did not get the focus");
}

} // namespace quillmar::testing

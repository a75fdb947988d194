// Starting headless KWin for the tests; ready once an agent is offered its fake input.
#include "tests/support/kwin.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <csignal>

#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {

namespace {

// Makes the missing parent folders too, which is how data/applications comes about. The temporary
// stream closes at the end of its statement, so the text is in the file when this returns.
void writeFile(const std::string &path, const std::string &text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

} // namespace

Kwin::Kwin(const Options &options) {
  char dir[] = "/tmp/quillmar-kwin-XXXXXX";
  if (mkdtemp(dir) == nullptr)
    throw std::runtime_error("cannot make a folder for KWin");
  dir_ = dir;
  const std::string runtime = dir_ + "/run", home = dir_ + "/home", config = dir_ + "/config", data = dir_ + "/data",
                    cache = dir_ + "/cache";
  // `config` is not listed because creating config/xkb/symbols creates it on the way.
  for (const std::string &d : {runtime, home, config + "/xkb/symbols", data, cache})
    std::filesystem::create_directories(d);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  writeFile(config + "/kwinrc", "[Windows]\nPlacement=Maximizing\n");
  writeFile(config + "/kxkbrc", "[Layout]\nLayoutList=" + options.layout + "\nUse=true\n");
  // canonical() resolves symbolic links, because KWin matches Exec against the executable path of
  // the running client; it throws when the agent binary is missing.
  writeFile(data + "/applications/quillmar-test-agent.desktop",
            "[Desktop Entry]\nType=Application\nName=Quillmar\nNoDisplay=true\nExec=" +
                std::filesystem::canonical(agentBinary()).string() +
                "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n" +
                (options.screenshots ? "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n" : ""));

  runAs_ = asNobodyUnderRoot(dir_);
  env_ = {{"XDG_RUNTIME_DIR", runtime}, {"HOME", home},
          {"XDG_CONFIG_HOME", config},  {"XDG_DATA_HOME", data},
          {"XDG_CACHE_HOME", cache},    {"WAYLAND_DISPLAY", "kwin"}};

  // The binary carries cap_sys_resource; where that cannot be exec'd, a plain copy can.
  std::string binary = "/usr/bin/kwin_wayland";
  // The status starts as a failure, so only a run that reports 0 keeps the installed binary.
  int status = -1;
  run({binary, "--version"}, &status);
  if (status != 0) {
    binary = dir_ + "/kwin_wayland";
    std::filesystem::copy_file("/usr/bin/kwin_wayland", binary);
    // These bits are 0715. The copy belongs to the test's user, so under root nobody runs it
    // through the bits for others.
    std::filesystem::permissions(binary, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  }
  // The session's bus address is written where the clients read it; the desktop file is in the
  // service cache before KWin starts.
  const std::string script = "echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" + dir_ + "/bus.part' && mv '" + dir_ +
                             "/bus.part' '" + dir_ + "/bus' && kbuildsycoca5 >/dev/null 2>&1; exec '" + binary +
                             "' --virtual --width " + std::to_string(options.width) + " --height " +
                             std::to_string(options.height) + " --socket kwin --no-lockscreen";
  std::vector<std::string> argv = runAs_;
  argv.insert(argv.end(), {"dbus-run-session", "--", "sh", "-c", script});
  Process::Options p;
  p.setEnv = env_;
  // With KWIN_WAYLAND_NO_PERMISSION_CHECKS inherited, KWin would let the agent in whatever the
  // desktop file says, and the tests would no longer cover that authorisation.
  p.unsetEnv = {"DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS", "KWIN_WAYLAND_NO_PERMISSION_CHECKS"};
  p.pipeStdin = false;
  p.pipeStdout = false;
  p.quietStderr = true;
  // The destructor signals a whole process group by this process's pid.
  p.newSession = true;
  kwin_ = std::make_unique<Process>(argv, p);

  const bool ready = waitFor(
      [&] {
        if (!std::filesystem::exists(dir_ + "/bus") || !std::filesystem::exists(runtime + "/kwin"))
          return false;
        std::string address;
        std::getline(std::ifstream(dir_ + "/bus"), address);
        // agent() copies `env_`, so the address has to be in it first. Each attempt starts a new
        // agent, which is gone again at the end of the statement.
        env_["DBUS_SESSION_BUS_ADDRESS"] = address;
        const nlohmann::json answer = agent()->call(R"({"id":1,"cmd":"preflight"})");
        // value() throws on anything but an object, hence the check before it; an answer without
        // the field counts as not ready.
        return answer.is_object() && answer.value("accessibility", false);
      },
      std::chrono::seconds(60), std::chrono::milliseconds(100));
  if (!ready)
    throw std::runtime_error("KWin did not start, or did not offer the agent its fake input");
}

Kwin::~Kwin() {
  // The whole session goes: dbus-run-session, its bus, KWin and what the bus started.
  const pid_t group = kwin_->pid();
  ::kill(-group, SIGTERM);
  // The leader gets up to five seconds to end by itself; the SIGKILL after it takes whatever is
  // left in the group.
  kwin_->wait(std::chrono::seconds(5));
  ::kill(-group, SIGKILL);
  kwin_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

// insert() keeps keys that are already present, so `more` can add variables but not replace the
// session's: a HOME passed here has no effect.
std::unique_ptr<Agent> Kwin::agent(const std::map<std::string, std::string> &more) const {
  std::map<std::string, std::string> env = env_;
  env.insert(more.begin(), more.end());
  return std::make_unique<Agent>("", env, runAs_);
}

} // namespace quillmar::testing

// Starting headless GNOME for the tests: synchronised through its session bus, never slept on.
#include "tests/support/gnome.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

namespace quillmar::testing {

namespace {

// The variables a client of the session must not inherit from the test's own.
const std::vector<std::string> kUnset = {
    "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "SWAYSOCK"};

// Hands `path` and everything below it to `user`. The iterator yields only what is inside, so the
// folder itself needs a call of its own afterwards. lchown changes a symbolic link itself rather
// than the file it points to.
void giveTo(const std::filesystem::path &path, const passwd *user) {
  for (const auto &entry : std::filesystem::recursive_directory_iterator(path))
    if (lchown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0)
      throw std::runtime_error("cannot give " + entry.path().string() + " to the session's user");
  if (lchown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
    throw std::runtime_error("cannot give " + path.string() + " to the session's user");
}

} // namespace

Gnome::Gnome(const Options &options) {
  char dir[] = "/tmp/quillmar-gnome-XXXXXX";
  if (mkdtemp(dir) == nullptr)
    throw std::runtime_error("cannot make a folder for GNOME");
  dir_ = dir;
  // Whatever fails from here on takes the folder and the session with it.
  try {
    start(options);
    waitUntilReady(options);
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so the cleanup is called here by
    // hand.
    stop();
    throw;
  }
}

void Gnome::start(const Options &options) {
  namespace fs = std::filesystem;
  for (const char *sub : {"run", "home", "config", "data", "scratch"})
    fs::create_directory(dir_ + "/" + sub);
  fs::permissions(dir_ + "/run", fs::perms::owner_all);
  scratch_ = dir_ + "/scratch";
  if (!options.extensionsFolder.empty()) {
    fs::create_directories(dir_ + "/data/gnome-shell/extensions");
    fs::copy(options.extensionsFolder, dir_ + "/data/gnome-shell/extensions",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  // Under root the folder changes owner before the session starts, and the same ids go into the
  // setpriv prefix that start(), spawn() and run() put before their commands.
  if (geteuid() == 0) {
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr)
      throw std::runtime_error("no user nobody");
    giveTo(dir_, nobody);
    asUser_ = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
               "--clear-groups"};
  }
  env_ = {{"XDG_RUNTIME_DIR", dir_ + "/run"},
          {"HOME", dir_ + "/home"},
          {"XDG_CONFIG_HOME", dir_ + "/config"},
          {"XDG_DATA_HOME", dir_ + "/data"},
          {"WAYLAND_DISPLAY", "gnome-0"}};

  // The session: settings written before the compositor starts (dconf runs in the session), then
  // PipeWire, then the compositor; the session bus's address is written down (through a rename)
  // once the bus is up.
  std::string settings =
      "gsettings set org.gnome.desktop.input-sources sources \"[('xkb', '" + options.layout + "')]\"; ";
  // The value is quoted twice: single quotes for GVariant's strings, double quotes for the shell.
  // The uuids a@x and b@y give ['a@x', 'b@y'], and no extensions give [].
  if (options.shell) {
    std::string list;
    for (const std::string &uuid : options.extensions)
      list += (list.empty() ? "'" : ", '") + uuid + "'";
    settings += "gsettings set org.gnome.shell enabled-extensions \"[" + list + "]\"; ";
    settings += "gsettings set org.gnome.shell disable-user-extensions false; ";
  }
  const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
  // The socket name is fixed so that waitUntilReady() can look for run/gnome-0 and clients can be
  // told it in advance.
  const std::string compositor =
      options.shell ? "gnome-shell --headless --wayland --virtual-monitor " + size + " --wayland-display gnome-0"
                    : "mutter --headless --wayland" + std::string(options.xwayland ? "" : " --no-x11") +
                          " --virtual-monitor " + size + " --wayland-display gnome-0";
  const std::string inner = "echo \"$DBUS_SESSION_BUS_ADDRESS\" > " + dir_ + "/run/bus.new && mv " + dir_ +
                            "/run/bus.new " + dir_ + "/run/bus; " + settings + "pipewire & exec " + compositor;
  std::string outer;
  // The test's own system bus address is unset for the session, and this export puts the private
  // one in its place; dbus-run-session and what it starts inherit it.
  if (options.shell)
    outer = "dbus-daemon --session --address=unix:path=" + dir_ + "/run/system_bus --nofork --nopidfile & " +
            "export DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir_ + "/run/system_bus; ";
  // The session's commands go in a script of their own: the settings' values hold quotes.
  {
    // The inner block closes the stream, which flushes the script before the session reads it.
    std::ofstream script(dir_ + "/session.sh");
    script << inner << "\n";
  }
  outer += "exec dbus-run-session -- sh " + dir_ + "/session.sh";
  // The script was written after giveTo() ran, so it needs its own change of owner.
  if (geteuid() == 0 &&
      lchown((dir_ + "/session.sh").c_str(), getpwnam("nobody")->pw_uid, getpwnam("nobody")->pw_gid) != 0)
    throw std::runtime_error("cannot give the session's script to nobody");
  std::vector<std::string> argv = asUser_;
  argv.insert(argv.end(), {"sh", "-c", outer});
  Process::Options p;
  p.setEnv = env_;
  // gnome-0 is for the clients; it does not exist until the compositor creates it, so the session
  // itself starts without the variable while `env_` keeps it.
  p.setEnv.erase("WAYLAND_DISPLAY");
  p.unsetEnv = kUnset;
  p.pipeStdin = false;
  p.pipeStdout = false;
  p.quietStderr = std::getenv("QUILLMAR_GNOME_LOG") == nullptr;
  // stop() signals the negative pid, which means a process group, so the session has to lead one.
  p.newSession = true;
  session_ = std::make_unique<Process>(argv, p);
}

void Gnome::waitUntilReady(const Options &options) {
  namespace fs = std::filesystem;

  const bool ready = waitFor(
      [&] {
        if (!fs::exists(dir_ + "/run/gnome-0"))
          return false;
        std::ifstream bus(dir_ + "/run/bus");
        std::string address;
        if (!std::getline(bus, address) || address.empty())
          return false;
        // hasName() goes through run(), which passes `env_`, so the address has to be stored
        // before the names are asked for.
        env_["DBUS_SESSION_BUS_ADDRESS"] = address;
        return hasName("org.gnome.Mutter.RemoteDesktop") && hasName("org.gnome.Mutter.ScreenCast") &&
               (!options.shell || hasName("org.gnome.Shell"));
      },
      std::chrono::seconds(60), std::chrono::milliseconds(50));
  if (!ready)
    throw std::runtime_error("GNOME did not start");
  if (options.xwayland) {
    // mutter names its Xwayland's display in the environment it gives what it starts; the
    // display's lock file names the server's process.
    const bool found = waitFor(
        [&] {
          for (int n = 0; n < 64; ++n) {
            std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
            long pid = 0;
            if (!(lock >> pid))
              continue;
            // The lock is mutter's (it reserves the display before it starts the server).
            std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
            // The entries are separated by NUL bytes, which a std::string can hold. `dir_` is
            // unique to this session, so finding its runtime folder singles out its own server: a
            // match through /tmp/.X3-lock gives ":3".
            std::string vars((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
            if (vars.find("XDG_RUNTIME_DIR=" + dir_ + "/run") != std::string::npos) {
              xDisplay_ = ":" + std::to_string(n);
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
    if (!found)
      throw std::runtime_error("GNOME's Xwayland did not start");
    // The file's suffix varies, so it is found by prefix; with no match `xAuthority_` stays empty
    // and nothing is thrown.
    for (const auto &entry : fs::directory_iterator(dir_ + "/run"))
      if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth."))
        xAuthority_ = entry.path();
  }
}

Gnome::~Gnome() { stop(); }

// Runs from the destructor or from the constructor's catch, where `session_` is still null if
// start() threw before launching it. The processes are killed before their folder is removed.
void Gnome::stop() {
  // Everything the session started is in its process group (bus-activated services included).
  if (session_) {
    ::kill(-session_->pid(), SIGKILL);
    session_.reset();
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::unique_ptr<Process> Gnome::spawn(const std::vector<std::string> &argv, bool pipeStdout) const {
  std::vector<std::string> full = asUser_;
  full.insert(full.end(), argv.begin(), argv.end());
  Process::Options p;
  // WAYLAND_DISPLAY and the bus address are in both `env_` and `kUnset`, so a client finds the
  // session only if Process applies `setEnv` after `unsetEnv`.
  p.setEnv = env_;
  p.unsetEnv = kUnset;
  p.pipeStdin = false;
  p.pipeStdout = pipeStdout;
  p.quietStderr = true;
  return std::make_unique<Process>(full, p);
}

std::string Gnome::run(const std::vector<std::string> &argv, int *status) const {
  std::vector<std::string> full = asUser_;
  full.insert(full.end(), argv.begin(), argv.end());
  std::map<std::string, std::string> env = env_;
  return runCommand(full, env, status);
}

bool Gnome::hasName(const std::string &name) const {
  int status = -1;
  // gdbus prints (true,) or (false,). A failed call, as when the bus does not answer yet, leaves a
  // non-zero status and counts as no owner.
  const std::string out = run({"gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                               "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner", name},
                              &status);
  return status == 0 && out.find("true") != std::string::npos;
}

} // namespace quillmar::testing

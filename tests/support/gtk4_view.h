// The GTK 4 text view of tests/integration/gtk4_text_client.c on a private compositor.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "tests/support/compositor.h"
#include "tests/support/typing.h"

namespace quillmar::testing {

// Started with `binary` against `session` (as the session's user), once it has the focus.
class Gtk4View {
public:
  Gtk4View(const WaylandSession &session, const std::string &binary) {
    char dir[] = "/tmp/quillmar-gtk4-XXXXXX";
    if (mkdtemp(dir) == nullptr)
      throw std::runtime_error("cannot make a folder for the text view");
    dir_ = dir;
    file_ = dir_ + "/typed";
    // A client of another user's session (nobody's, under root) writes into a folder of theirs.
    if (!session.runAs().empty() && chown(dir_.c_str(), 65534, 65534) != 0)
      throw std::runtime_error("cannot give the folder to nobody");
    process_ =
        session.spawn({"env", "GDK_BACKEND=wayland", "GSK_RENDERER=cairo", "GSETTINGS_BACKEND=memory", binary, file_});
    using namespace std::chrono_literals;
    if (!testing::waitFor([&] { return std::filesystem::exists(file_); }, 60s))
      throw std::runtime_error("the text view did not get the focus");
  }
  ~Gtk4View() {
    process_.reset();
    std::filesystem::remove_all(dir_);
  }
  Gtk4View(const Gtk4View &) = delete;
  Gtk4View &operator=(const Gtk4View &) = delete;

  const std::string &file() const { return file_; }
  int pid() const { return process_->pid(); }
  // The text once it holds at least `size` bytes, or once it stopped changing for `quiet`.
  std::string waitFor(std::size_t size, std::chrono::milliseconds quiet = std::chrono::seconds(10)) const {
    return waitForFile(file_, size, quiet);
  }

private:
  std::string dir_;
  std::string file_;
  std::unique_ptr<Process> process_;
};

} // namespace quillmar::testing

// Typing into a terminal under Xvfb, shared by the keyboard tests and the typing benchmark.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "tests/support/x_property.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {

// `characters` characters of words in ASCII, Latin-1 and characters that no usual keymap holds
// (more distinct ones than a server has spare keycodes), with spaces, tabs and a line feed
// about every 60 characters. UTF-8.
inline std::string mixedText(std::size_t characters = 2000) {
  const std::vector<std::string> pieces = {
      "the",   "quick", "brown", "fox",  "jumps", "over",  "lazy",  "dog", "Typing", "42", "x=y+1;", "(a,b)",
      "#!?",   "~`^",   "@home", "100%", "[ok]",  "{}",    "<tag>", "a|b", "\"q\"",  "'s", "_-_",    "café",
      "naïve", "Ölçü",  "ß",     "Æble", "ñ",     "¿qué?", "±½",    "©®",  "×÷",     "µ¶", "€",      "→",
      "←",     "↑",     "↓",     "✓",    "★",     "♥",     "αβγ",   "δλ",  "πΩ",     "жщ", "яю",     "漢字",
      "日本",  "語",    "中文",  "한국", "어",    "😀",     "🎉",     "🚀",   "‰",      "•",  "…",      "—",
      "“”",    "ŁŹ",    "ěř",    "ğış",  "ő",     "ŷ",     "₂",
  };
  std::string out;
  std::uint32_t state = 12345;
  std::size_t count = 0, line = 0;
  const auto add = [&](const std::string &s) {
    for (const char c : s)
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        ++count;
        ++line;
      }
    out += s;
  };
  while (count < characters) {
    state = state * 1103515245U + 12345U;
    const std::string &piece = pieces[(state >> 8) % pieces.size()];
    std::size_t length = 0;
    for (const char c : piece)
      length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (count + length + 1 > characters) {
      while (count < characters)
        add("z");
      break;
    }
    add(piece);
    if (line > 60) {
      add("\n");
      line = 0;
    } else {
      add((state >> 20) % 11 == 0 ? "\t" : " ");
    }
  }
  return out;
}

using namespace std::chrono_literals;

inline std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a terminal passes on for typed text: every line break one LF (the tty turns the
// Return key's CR into LF).
inline std::string asTerminalBytes(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A connection of the test's own to the private server.
class Client {
public:
  explicit Client(const std::string &display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr)
      throw std::runtime_error("cannot open " + display);
  }
  ~Client() { XCloseDisplay(display_); }
  Display *display() const { return display_; }

  // The keycodes the server reports held down.
  std::vector<int> heldKeys() const {
    char keys[32];
    XQueryKeymap(display_, keys);
    std::vector<int> held;
    for (int i = 0; i < 256; ++i)
      if ((keys[i / 8] >> (i % 8)) & 1)
        held.push_back(i);
    return held;
  }

  // The process that owns the window holding the input focus (by its _NET_WM_PID), or 0.
  pid_t focusedProcess() const {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot)
      return 0;
    const std::vector<unsigned long> pid = readProperty(display_, focus, "_NET_WM_PID", XA_CARDINAL);
    return pid.size() == 1 ? static_cast<pid_t>(pid[0]) : 0;
  }

private:
  Display *display_;
};

// An xterm whose shell runs `cat > FILE` with the tty out of line mode, so that every typed byte
// reaches the file at once and no line length limit applies.
class Terminal {
public:
  Terminal(const XServer &server, const Client &client) {
    char dir[] = "/tmp/quillmar-kb-XXXXXX";
    dir_ = mkdtemp(dir);
    file_ = dir_ + "/typed";
    process_ = server.spawn(
        {"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-e", "sh", "-c", "stty -icanon -echo; exec cat > " + file_});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Typing may start once cat holds the tty and the X input focus is on this xterm's window.
    // The active-window property alone is no sign: openbox leaves it naming a window that has
    // gone, such as the probe that found it ready.
    while (!std::filesystem::exists(file_) || client.focusedProcess() != process_->pid()) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("xterm did not start with focus");
      std::this_thread::sleep_for(10ms);
    }
  }
  ~Terminal() {
    process_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The file once it holds at least `size` bytes, or once it stopped growing for `quiet`.
  std::string waitFor(std::size_t size, std::chrono::milliseconds quiet = 20s) const {
    std::string content = readFile(file_);
    auto lastGrowth = std::chrono::steady_clock::now();
    while (content.size() < size && std::chrono::steady_clock::now() - lastGrowth < quiet) {
      std::this_thread::sleep_for(5ms);
      std::string now = readFile(file_);
      if (now.size() != content.size())
        lastGrowth = std::chrono::steady_clock::now();
      content = std::move(now);
    }
    return content;
  }

  Process &process() { return *process_; }

private:
  std::string dir_;
  std::string file_;
  std::unique_ptr<Process> process_;
};

} // namespace quillmar::testing

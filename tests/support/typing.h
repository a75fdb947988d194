// Typing into a terminal under Xvfb, shared by the keyboard tests and the typing benchmark.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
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

// The UTF-8 bytes of `c`, a character of the Basic Multilingual Plane.
inline std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The code points of UTF-8 text (a cut sequence at the end gives what it has).
inline std::u32string codePoints(const std::string &utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? c : c & (0xFF >> (length + 1));
    for (int k = 1; k < length && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
    out += cp;
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// The wrong characters of a typed text: the edit distance between it and the expected one.
inline std::size_t editDistance(const std::u32string &a, const std::u32string &b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// 250 distinct CJK characters, each twice, in two passes: 500 characters and a line feed.
inline std::string distinctCjk() {
  std::string text;
  for (int pass = 0; pass < 2; ++pass)
    for (char32_t i = 0; i < 250; ++i)
      text += utf8(0x4E00 + i * 7);
  return text + "\n";
}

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

  // The process that owns the window holding the input focus (by the _NET_WM_PID of the focus
  // window or of its nearest ancestor that has one), or 0.
  pid_t focusedProcess() const {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    const Window root = DefaultRootWindow(display_);
    for (Window w = focus; w != None && w != PointerRoot && w != root;) {
      const std::vector<unsigned long> pid = readProperty(display_, w, "_NET_WM_PID", XA_CARDINAL);
      if (pid.size() == 1 && pid[0] != 0)
        return static_cast<pid_t>(pid[0]);
      Window parent = None, treeRoot = None;
      Window *children = nullptr;
      unsigned n = 0;
      if (XQueryTree(display_, w, &treeRoot, &parent, &children, &n) == 0)
        return 0;
      if (children != nullptr)
        XFree(children);
      w = parent;
    }
    return 0;
  }

private:
  Display *display_;
};

// The file once it holds at least `size` bytes, or once it stopped growing for `quiet`.
inline std::string waitForFile(const std::string &file, std::size_t size, std::chrono::milliseconds quiet) {
  std::string content = readFile(file);
  auto lastGrowth = std::chrono::steady_clock::now();
  while (content.size() < size && std::chrono::steady_clock::now() - lastGrowth < quiet) {
    std::this_thread::sleep_for(5ms);
    std::string now = readFile(file);
    if (now.size() != content.size())
      lastGrowth = std::chrono::steady_clock::now();
    content = std::move(now);
  }
  return content;
}

// A client that writes what is typed into it to a file, started with the input focus.
class TypingTarget {
public:
  virtual ~TypingTarget() { std::filesystem::remove_all(dir_); }

  // The file once it holds at least `size` bytes, or once it stopped growing for `quiet`.
  std::string waitFor(std::size_t size, std::chrono::milliseconds quiet = 20s) const {
    return waitForFile(file_, size, quiet);
  }

  Process &process() { return *process_; }

protected:
  TypingTarget() {
    char dir[] = "/tmp/quillmar-kb-XXXXXX";
    dir_ = mkdtemp(dir);
    file_ = dir_ + "/typed";
  }

  // Typing may start once the client has created the file and the X input focus is on its
  // window. The active-window property alone is no sign: openbox leaves it naming a window
  // that has gone, such as the probe that found it ready.
  void waitUntilReady(const Client &client, const char *what) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(file_) || client.focusedProcess() != process_->pid()) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error(std::string(what) + " did not start with focus (file " +
                                 (std::filesystem::exists(file_) ? "made" : "missing") + ", focus on process " +
                                 std::to_string(client.focusedProcess()) + ")");
      std::this_thread::sleep_for(10ms);
    }
  }

  std::string dir_;
  std::string file_;
  std::unique_ptr<Process> process_;
};

// An xterm whose shell runs `cat > FILE` with the tty out of line mode, so that every typed byte
// reaches the file at once and no line length limit applies.
class Terminal : public TypingTarget {
public:
  Terminal(const XServer &server, const Client &client) {
    process_ = server.spawn(
        {"env", "LC_ALL=C.UTF-8", "xterm", "-u8", "-e", "sh", "-c", "stty -icanon -echo; exec cat > " + file_});
    waitUntilReady(client, "xterm");
  }
  ~Terminal() override { process_.reset(); }
};

// The GTK 3 text view of tests/integration/gtk_text_client.c (`binary`), which writes its
// whole text to the file; `slowMs` milliseconds of work per key event make it fall behind.
class GtkEditor : public TypingTarget {
public:
  GtkEditor(const XServer &server, const Client &client, const std::string &binary, unsigned slowMs = 0) {
    process_ = server.spawn({"env", "LC_ALL=C.UTF-8", binary, file_, std::to_string(slowMs)});
    waitUntilReady(client, "the GTK text view");
  }
  ~GtkEditor() override { process_.reset(); }
};

// A test client run as `binary FILE` that writes its whole text to FILE (the Qt 5 editor of
// tests/integration/qt_text_client.cpp, the window of silent_ping_client.c); `what` names it in
// the error when it does not start with the focus.
class TextClient : public TypingTarget {
public:
  TextClient(const XServer &server, const Client &client, const std::string &binary, const char *what) {
    process_ = server.spawn({"env", "LC_ALL=C.UTF-8", binary, file_});
    waitUntilReady(client, what);
  }
  ~TextClient() override { process_.reset(); }
};

} // namespace quillmar::testing

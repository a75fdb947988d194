// wev's report of the events its window gets, read line by line.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "tests/support/process.h"

namespace quillmar::testing {

// Over the stdout of `stdbuf -oL wev`.
class WevEvents {
public:
  explicit WevEvents(std::unique_ptr<Process> process) : process_(std::move(process)) {}

  // Reads lines until one of the first object of `interface` (wl_pointer, wl_keyboard) matches
  // `pattern`; the lines before it are dropped. False after 10 s without one.
  bool expect(const std::string &interface, const std::string &pattern) {
    using namespace std::chrono_literals;
    const std::regex wanted(pattern);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto line = process_->readLine(100ms);
      if (!line)
        continue;
      // wev binds two pointers; only the first one's lines count.
      static const std::regex head(R"(^\[(\d+):\s*(\w+)\] (.*)$)");
      std::smatch m;
      std::string text = *line;
      if (std::regex_match(text, m, head)) {
        if (m[2] != interface)
          continue;
        const std::string object = m[1];
        if (objects_.emplace(interface, object).first->second != object)
          continue;
        last_ = m[3];
        if (std::regex_search(last_, wanted))
          return true;
      } else if (!last_.empty() && std::regex_search(text, wanted)) {
        return true; // a continuation line (the keysym, the modifier names)
      }
    }
    return false;
  }

  Process &process() { return *process_; }

private:
  std::unique_ptr<Process> process_;
  std::map<std::string, std::string> objects_;
  std::string last_;
};

} // namespace quillmar::testing

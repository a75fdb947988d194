// wev's report of the events its window gets, read line by line (the Wayland tests' target).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// How a desktop passes on the agent's pointer: the motion wev reports for (640.5, 399.25), and
// the axis lines of a wheel of 2 lines up and 1 left.
struct PointerReport {
  std::string fractionalMotion;
  std::vector<std::string> wheelSteps;
};

// Through `call` (an agent's request counter: name and fields to the answer without its id): a
// left click at (100, 120), a right one at (640.5, 399.25), the wheel, a drag with Shift held,
// ctrl+shift+a and Return; each checked in wev's report, modifiers held exactly for their event.
template <class Call> void expectPointerAndKeys(WevEvents &wev, Call &call, const PointerReport &report) {
  const nlohmann::json ok = {{"ok", true}};
  ASSERT_EQ(call("mouse", {{"x", 100}, {"y", 120}}), ok);
  EXPECT_TRUE(wev.expect("wl_pointer", R"(motion: .*x, y: 100\.0+, 120\.0+)"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 1)"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 0)"));

  ASSERT_EQ(call("mouse", {{"x", 640.5}, {"y", 399.25}, {"kind", "right"}}), ok);
  EXPECT_TRUE(wev.expect("wl_pointer", report.fractionalMotion));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 273 \(right\), state: 1)"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 273 \(right\), state: 0)"));

  ASSERT_EQ(call("scroll", {{"x", 50}, {"y", 60}, {"dy", 2}, {"dx", -1}}), ok);
  for (const std::string &step : report.wheelSteps)
    EXPECT_TRUE(wev.expect("wl_pointer", step)) << step;

  ASSERT_EQ(call("drag", {{"points", {{200, 200}, {300, 250}, {400, 300}}}, {"modifiers", {"shift"}}}), ok);
  EXPECT_TRUE(wev.expect("wl_keyboard", "depressed: 00000001"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 1)"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(motion: .*x, y: 400\.0+, 300\.0+)"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 0)"));
  EXPECT_TRUE(wev.expect("wl_keyboard", "depressed: 00000000"));

  ASSERT_EQ(call("key", {{"key", "a"}, {"modifiers", {"ctrl", "shift"}}}), ok);
  EXPECT_TRUE(wev.expect("wl_keyboard", "depressed: 00000005"));
  EXPECT_TRUE(wev.expect("wl_keyboard", R"(key: .*key: 38; state: 1)"));
  EXPECT_TRUE(wev.expect("wl_keyboard", R"(sym: A )"));
  EXPECT_TRUE(wev.expect("wl_keyboard", "depressed: 00000000"));
  ASSERT_EQ(call("key", {{"key", "return"}}), ok);
  EXPECT_TRUE(wev.expect("wl_keyboard", R"(key: .*key: 36; state: 1)"));
  EXPECT_TRUE(wev.expect("wl_keyboard", R"(key: .*key: 36; state: 0)"));
}

} // namespace quillmar::testing

// The agent on the Xwayland of a Wayland session it has no backend for: no command answers ok
// for input that only the X clients of Xwayland would receive.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/sway.h"

namespace quillmar::testing {
namespace {

using nlohmann::json;

// sway's Xwayland stands for any compositor's: the agent is given its DISPLAY alone, so it
// reaches the session only through Xwayland.
TEST(Xwayland, InputAndScreenAreDeniedWithTheReason) {
  Sway sway({.outputs = {Sway::Output{}}, .config = {}, .xwayland = true});
  ASSERT_FALSE(sway.xDisplay().empty());
  Agent agent(sway.xDisplay(), {{"XDG_RUNTIME_DIR", sway.env().at("XDG_RUNTIME_DIR")}});
  const json preflight = agent.call(R"({"id":1,"cmd":"preflight"})");
  EXPECT_EQ(preflight["accessibility"], false);
  EXPECT_EQ(preflight["screen_recording"], false);
  EXPECT_NE(preflight.value("missing", "").find("Xwayland"), std::string::npos) << preflight;
  const char *inputs[] = {
      R"({"id":2,"cmd":"mouse","x":300,"y":300})",
      R"({"id":2,"cmd":"type","text":"hi"})",
      R"({"id":2,"cmd":"key","key":"return"})",
      R"({"id":2,"cmd":"scroll","x":300,"y":300,"dy":-2})",
      R"({"id":2,"cmd":"drag","points":[[10,10],[50,50]]})",
  };
  for (const char *line : inputs) {
    const json answer = agent.call(line);
    EXPECT_EQ(answer["ok"], false) << line;
    EXPECT_EQ(answer["error"], "accessibility_denied") << line;
    EXPECT_EQ(answer["missing"], preflight["missing"]) << line;
  }
  // The displays are still Xwayland's outputs: a query, not a claim of delivery.
  const json displays = agent.call(R"({"id":3,"cmd":"displays"})");
  ASSERT_EQ(displays["displays"].size(), 1U) << displays;
  EXPECT_EQ(displays["displays"][0]["w"], 1280.0);
}

} // namespace
} // namespace quillmar::testing

// The agent on headless GNOME (mutter alone where that suffices): backend choice, displays, and
// input into real Wayland clients (foot running `cat`, wev).
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/gnome.h"

namespace quillmar::testing {
namespace {

using nlohmann::json;

// Given only DISPLAY, the agent reaches GNOME through its Xwayland: no input is claimed.
TEST(GnomeXwayland, AnAgentGivenOnlyTheXDisplayClaimsNoInput) {
  Gnome::Options options;
  options.xwayland = true;
  Gnome gnome(options);
  ASSERT_FALSE(gnome.xDisplay().empty());
  Agent agent(gnome.xDisplay(), {{"XAUTHORITY", gnome.xAuthority()}});
  const json preflight = agent.call(R"({"id":1,"cmd":"preflight"})");
  EXPECT_EQ(preflight["accessibility"], false) << preflight;
  EXPECT_NE(preflight.value("missing", "").find("Xwayland"), std::string::npos) << preflight;
  const json typed = agent.call(R"({"id":2,"cmd":"type","text":"hi"})");
  EXPECT_EQ(typed["error"], "accessibility_denied") << typed;
}

} // namespace
} // namespace quillmar::testing

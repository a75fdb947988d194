// preflight, request_access and the accessibility gate against a recording permission source.
#include <gtest/gtest.h>

#include "main/permissions/permissions.h"
#include "main/service/request.h"
#include "tests/support/desktop_fixture.h"

namespace quillmar::permissions {
namespace {

using Fixture = testing::DesktopFixture;

TEST(Permissions, PreflightAsksScreenFirstAndAnswersThreeKeys) {
  Fixture f;
  f.permissions.screenRecording = true;
  f.permissions.accessibility = false;
  EXPECT_EQ(f.run(handlePreflight, R"({"id":1,"cmd":"preflight","kind":"ax","x":3})"),
            R"({"ok":true,"screen_recording":true,"accessibility":false})");
  EXPECT_EQ(f.permissions.calls, (std::vector<std::string>{"hasScreenRecording", "hasAccessibility"}));
}

TEST(Permissions, RequestAccessRecognisesOnlyTheTwoExactKinds) {
  struct Case {
    const char *line;
    const char *response;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"request_access"})", R"({"ok":true,"granted":false})", {}},
      {R"({"id":1,"cmd":"request_access","kind":"Screen"})", R"({"ok":true,"granted":false})", {}},
      {R"({"id":1,"cmd":"request_access","kind":"AX"})", R"({"ok":true,"granted":false})", {}},
      {R"({"id":1,"cmd":"request_access","kind":"screen_recording"})", R"({"ok":true,"granted":false})", {}},
      {R"({"id":1,"cmd":"request_access","kind":""})", R"({"ok":true,"granted":false})", {}},
      {R"({"id":1,"cmd":"request_access","kind":"ax"})", R"({"ok":true,"granted":true})", {"requestAccessibility"}},
      {R"({"id":1,"cmd":"request_access","kind":"screen"})",
       R"({"ok":true,"granted":true})",
       {"requestScreenRecording"}},
  };
  for (const Case &c : cases) {
    Fixture f;
    EXPECT_EQ(f.run(handleRequestAccess, c.line), c.response) << c.line;
    EXPECT_EQ(f.permissions.calls, c.calls) << c.line;
  }
}

TEST(Permissions, GateDeniesWithoutAccessibilityAndPassesWithIt) {
  Fixture f;
  const auto request = service::decodeRequest(R"({"id":1,"cmd":"mouse"})");
  ASSERT_TRUE(request);
  const service::Command command{*request, 0, f.desktop};
  f.permissions.accessibility = false;
  const auto denied = accessibilityGate(command);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->dump(), R"({"ok":false,"error":"accessibility_denied"})");
  f.permissions.accessibility = true;
  EXPECT_FALSE(accessibilityGate(command));
  EXPECT_EQ(f.permissions.calls, (std::vector<std::string>{"hasAccessibility", "hasAccessibility"}));
}

// A desktop that knows what it lacks (Xwayland without a backend for its compositor, GNOME
// without the agent's extension) says so beside preflight's answer; the gate says it only when
// it denies.
TEST(Permissions, DeniedAnswersCarryTheDesktopsReason) {
  struct Case {
    bool accessibility;
    bool screen;
    const char *missing;
    const char *preflight;
    const char *gate; // empty: the gate lets the command go on
  };
  const Case cases[] = {
      {false, false, "no backend",
       R"({"ok":true,"screen_recording":false,"accessibility":false,"missing":"no backend"})",
       R"({"ok":false,"error":"accessibility_denied","missing":"no backend"})"},
      {true, false, "no backend", R"({"ok":true,"screen_recording":false,"accessibility":true,"missing":"no backend"})",
       ""},
      {false, true, "", R"({"ok":true,"screen_recording":true,"accessibility":false})",
       R"({"ok":false,"error":"accessibility_denied"})"},
      {true, true, "no extension",
       R"({"ok":true,"screen_recording":true,"accessibility":true,"missing":"no extension"})", ""},
      {true, true, "", R"({"ok":true,"screen_recording":true,"accessibility":true})", ""},
  };
  for (const Case &c : cases) {
    Fixture f;
    f.permissions.accessibility = c.accessibility;
    f.permissions.screenRecording = c.screen;
    f.permissions.missingText = c.missing;
    EXPECT_EQ(f.run(handlePreflight, R"({"id":1,"cmd":"preflight"})"), c.preflight);
    const auto request = service::decodeRequest(R"({"id":1,"cmd":"type","text":"a"})");
    ASSERT_TRUE(request);
    const auto denied = accessibilityGate(service::Command{*request, 0, f.desktop});
    EXPECT_EQ(denied ? denied->dump() : "", c.gate) << c.preflight;
  }
}

} // namespace
} // namespace quillmar::permissions

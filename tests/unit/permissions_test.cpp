// preflight, request_access and the accessibility gate against a recording permission source.
#include <gtest/gtest.h>

#include "main/permissions/permissions.h"
#include "main/service/request.h"
#include "tests/support/desktop_fixture.h"

namespace quillmar::permissions {
namespace {

using Fixture = testing::DesktopFixture;

// The two answers differ so that swapped keys would show, and the request carries a kind and a
// coordinate that must make no difference.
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
  // Any other kind, a missing or empty one included, still answers ok but not granted, and must
  // not reach the permission source, as the empty call lists check. Matching is case-sensitive.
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
    // A fresh fixture per case keeps one case's recorded calls out of the next.
    Fixture f;
    EXPECT_EQ(f.run(handleRequestAccess, c.line), c.response) << c.line;
    EXPECT_EQ(f.permissions.calls, c.calls) << c.line;
  }
}

TEST(Permissions, GateDeniesWithoutAccessibilityAndPassesWithIt) {
  Fixture f;
  const auto request = service::decodeRequest(R"({"id":1,"cmd":"mouse"})");
  // The request is dereferenced below, so a failed decode has to end the test here.
  ASSERT_TRUE(request);
  const service::Command command{*request, 0, f.desktop};
  f.permissions.accessibility = false;
  // The gate returns the finished error response when access is denied and nothing when the
  // command may go on.
  const auto denied = accessibilityGate(command);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->dump(), R"({"ok":false,"error":"accessibility_denied"})");
  // The same command now passes: the gate asks the source on every call and keeps no earlier
  // answer, hence two recorded calls.
  f.permissions.accessibility = true;
  EXPECT_FALSE(accessibilityGate(command));
  EXPECT_EQ(f.permissions.calls, (std::vector<std::string>{"hasAccessibility", "hasAccessibility"}));
}

} // namespace
} // namespace quillmar::permissions

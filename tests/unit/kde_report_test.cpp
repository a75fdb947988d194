// The reports of KWin's scripts: the clients and the pointer read, and a report refused whole
// when a client's id is not of the form KWin gives its windows.
#include <gtest/gtest.h>

#include "main/platform/kde/kde_windows.h"

namespace quillmar::platform::kde {
namespace {

// Checks how a JSON report of windows and pointer position is parsed. A helper builds a report
// with two clients around a chosen id, so the same text serves for a successful read and for
// refusals caused by the id alone. parseReport gives an empty result for anything it refuses, and
// therefore the tests assert the result before they look inside.
constexpr const char *kId = "{0a1b2c3d-4e5f-6789-abcd-ef0123456789}";

// The id is pasted in unescaped, so the caller must supply text that is valid inside a JSON
// string. The second client always has a good id, and its empty caption and desktop file name must
// not cause a refusal.
std::string reportWith(const std::string &id) {
  return R"({"clients":[{"id":")" + id +
         R"(","caption":"Doc — Editor","resourceClass":"editor","desktopFileName":"org.example.Editor","pid":42,)"
         R"("x":10,"y":20.5,"w":640,"h":480,"active":true,"minimized":false},)"
         R"({"id":"{00000000-0000-0000-0000-000000000001}","caption":"","resourceClass":"wev","desktopFileName":"",)"
         R"("pid":7,"x":0,"y":0,"w":1280,"h":800,"active":false,"minimized":true}],"cursor":{"x":321,"y":234.5}})";
}

// Fractions have to survive, as 20.5 and 234.5 show.
TEST(KwinReport, ReadsTheClientsInOrderAndThePointer) {
  const auto report = parseReport(reportWith(kId));
  ASSERT_TRUE(report);
  ASSERT_EQ(report->clients.size(), 2U);
  const KwinReport::Client &front = report->clients[0];
  EXPECT_EQ(front.id, kId);
  EXPECT_EQ(front.caption, "Doc — Editor");
  EXPECT_EQ(front.resourceClass, "editor");
  EXPECT_EQ(front.desktopFileName, "org.example.Editor");
  EXPECT_EQ(front.pid, 42);
  EXPECT_EQ(front.frame, (Rect{10, 20.5, 640, 480}));
  EXPECT_TRUE(front.active);
  EXPECT_FALSE(front.minimized);
  EXPECT_FALSE(report->clients[1].active);
  EXPECT_TRUE(report->clients[1].minimized);
  EXPECT_EQ(report->cursor, (GlobalPoint{321, 234.5}));
}

// No open windows is a valid answer, distinct from a failed parse.
TEST(KwinReport, AnEmptyListIsAReport) {
  const auto report = parseReport(R"({"clients":[],"cursor":{"x":0,"y":0}})");
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->clients.empty());
}

TEST(KwinReport, RefusesAnythingElse) {
  // The id must match in full: braces, hexadecimal groups of 8, 4, 4, 4 and 12 digits, and nothing
  // after. One case has 11 digits in the last group, another a "g". The id with escaped quotes is
  // still valid JSON, so it is the check of the id that refuses it, not the parser.
  const std::string refused[] = {
      "not json",
      "[]",
      R"({"clients":{},"cursor":{"x":0,"y":0}})",
      R"({"clients":[1],"cursor":{"x":0,"y":0}})",
      R"({"clients":[]})",
      reportWith(""),
      reportWith("0a1b2c3d-4e5f-6789-abcd-ef0123456789"),
      reportWith("{0a1b2c3d-4e5f-6789-abcd-ef012345678}"),
      reportWith("{0a1b2c3d-4e5f-6789-abcd-ef0123456789}x"),
      reportWith(R"({0a1b2c3d-4e5f-6789-abcd-ef0123456789}\"); workspace.activeClient = null; (\")"),
      reportWith("{0g1b2c3d-4e5f-6789-abcd-ef0123456789}"),
  };
  for (const std::string &text : refused)
    EXPECT_FALSE(parseReport(text)) << text;
}

} // namespace
} // namespace quillmar::platform::kde

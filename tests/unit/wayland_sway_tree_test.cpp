// The views of a sway tree: which are shown, and in which order from front to back.
#include <gtest/gtest.h>

#include "main/platform/wayland/sway_ipc.h"

namespace quillmar::platform::wayland {
namespace {

// Two outputs; the first shows workspace 1 (two tiled views, two floating ones listed bottom
// to top, the focus on the tiled right one) and hides workspace 2; the scratchpad holds one.
constexpr const char *kTree = R"({"type":"root","nodes":[
  {"type":"output","name":"__i3","nodes":[{"type":"workspace","name":"__i3_scratch","nodes":[],
    "floating_nodes":[{"type":"floating_con","pid":9,"app_id":"hidden","rect":{"x":1,"y":1,"width":9,"height":9}}]}]},
  {"type":"output","name":"A","current_workspace":"1","nodes":[
    {"type":"workspace","name":"1","nodes":[
      {"type":"con","nodes":[
        {"type":"con","pid":11,"app_id":"left","focused":false,"visible":true,"rect":{"x":0,"y":0,"width":640,"height":800}},
        {"type":"con","pid":12,"app_id":"right","focused":true,"visible":true,"rect":{"x":640,"y":0,"width":640,"height":800}}]}],
     "floating_nodes":[
        {"type":"floating_con","pid":13,"app_id":"low","rect":{"x":10,"y":20,"width":300,"height":200}},
        {"type":"floating_con","pid":14,"name":"no app id","rect":{"x":30,"y":40,"width":100,"height":100}}]},
    {"type":"workspace","name":"2","nodes":[
      {"type":"con","pid":15,"app_id":"elsewhere","rect":{"x":0,"y":0,"width":1280,"height":800}}]}]},
  {"type":"output","name":"B","current_workspace":"3","nodes":[
    {"type":"workspace","name":"3","nodes":[
      {"type":"con","pid":16,"app_id":"second","visible":true,"rect":{"x":1280,"y":0,"width":800,"height":600}}]}]}]})";

TEST(SwayTree, ShownViewsFrontToBack) {
  const auto views = viewsOfTree(kTree);
  ASSERT_TRUE(views);
  const std::vector<SwayView> expected = {
      {12, "right", 640, 0, 640, 800, true, ""},    {14, "", 30, 40, 100, 100, false, "no app id"},
      {13, "low", 10, 20, 300, 200, false, ""},     {11, "left", 0, 0, 640, 800, false, ""},
      {16, "second", 1280, 0, 800, 600, false, ""},
  };
  EXPECT_EQ(*views, expected);
}

TEST(SwayTree, RefusesWhatIsNoTree) {
  EXPECT_FALSE(viewsOfTree("not json"));
  EXPECT_FALSE(viewsOfTree("[1,2]"));
  EXPECT_EQ(viewsOfTree(R"({"type":"root"})"), std::vector<SwayView>{});
}

} // namespace
} // namespace quillmar::platform::wayland

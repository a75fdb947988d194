// Recording fakes of the platform interfaces, and a sink that keeps response lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/overlays/cursor_presenter.h"
#include "main/platform/desktop.h"
#include "main/platform/events.h"
#include "main/platform/main_thread.h"
#include "main/platform/permissions.h"
#include "main/service/response.h"

namespace quillmar::testing {

// Keeps every line written.
class CaptureSink final : public service::LineSink {
public:
  void writeLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Runs every hand-off inline and records that it happened.
class InlineMainThread final : public platform::MainThread {
public:
  void runSync(const std::function<void()> &work) override {
    ++syncCalls;
    work();
  }
  void post(std::function<void()> work) override {
    ++posted;
    work();
  }
  void quit() override { ++quits; }
  int syncCalls = 0;
  int posted = 0;
  int quits = 0;
};

// Answers with fixed values and records the calls, in order.
class FakePermissions final : public platform::PermissionSource {
public:
  bool hasAccessibility() override {
    calls.emplace_back("hasAccessibility");
    return accessibility;
  }
  bool hasScreenRecording() override {
    calls.emplace_back("hasScreenRecording");
    return screenRecording;
  }
  bool requestAccessibility() override {
    calls.emplace_back("requestAccessibility");
    return accessibility;
  }
  bool requestScreenRecording() override {
    calls.emplace_back("requestScreenRecording");
    return screenRecording;
  }
  bool accessibility = true;
  bool screenRecording = true;
  std::vector<std::string> calls;
};

// Records every event, pause and finish in order; creation can be made to fail from the n-th
// `create` call on (counting from 1), or for one event type.
class RecordingPoster final : public platform::EventPoster {
public:
  struct Call {
    enum class Kind { Post, Pause, Finish } kind;
    platform::InputEvent event; // Post
    std::uint32_t microseconds; // Pause
    bool operator==(const Call &) const = default;
  };

  bool create(const platform::InputEvent &event) override {
    ++creates;
    if (failFromCreate != 0 && creates >= failFromCreate)
      return false;
    if (failType && *failType == event.type)
      return false;
    return true;
  }
  void post(const platform::InputEvent &event) override { calls.push_back({Call::Kind::Post, event, 0}); }
  void pause(std::uint32_t microseconds) override { calls.push_back({Call::Kind::Pause, {}, microseconds}); }
  void finish() override { calls.push_back({Call::Kind::Finish, {}, 0}); }

  // Only the posted events, in order.
  std::vector<platform::InputEvent> events() const {
    std::vector<platform::InputEvent> out;
    for (const Call &c : calls)
      if (c.kind == Call::Kind::Post)
        out.push_back(c.event);
    return out;
  }

  std::vector<Call> calls;
  int creates = 0;
  int failFromCreate = 0;
  std::optional<platform::EventType> failType;
};

// Returns fixed waits and records each show as (x, y, click).
class FakeCursor final : public overlays::CursorPresenter {
public:
  struct Show {
    double x, y;
    bool click;
    bool operator==(const Show &) const = default;
  };
  std::uint32_t show(double x, double y, bool click) override {
    shows.push_back({x, y, click});
    return wait;
  }
  std::vector<Show> shows;
  std::uint32_t wait = 120000;
};

} // namespace quillmar::testing

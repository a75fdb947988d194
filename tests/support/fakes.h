// Recording fakes of the platform interfaces, and a sink that keeps response lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "main/platform/desktop.h"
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

} // namespace quillmar::testing

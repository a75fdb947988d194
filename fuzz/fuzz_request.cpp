// Fuzzes the road from one input line to its response: reading, repair, decoding, routing and
// every command, on the desktop of a machine without any display.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>
#include <nlohmann/json.hpp>

#include "main/input/key_names.h"
#include "main/main/agent.h"
#include "main/main/command_table.h"
#include "main/main/line_reader.h"
#include "main/main/reader_loop.h"
#include "main/platform/headless/headless_backend.h"
#include "main/platform/qt/qt_main_thread.h"
#include "main/service/request.h"
#include "main/service/text.h"
#include "tests/support/request_reference.h"

namespace {

class Collect final : public quillmar::service::LineSink {
public:
  void writeLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

struct World {
  quillmar::platform::Desktop desktop;
  quillmar::platform::headless::HeadlessBackend backend;
  quillmar::QtParts qtParts;
  Collect sink;
  quillmar::service::Dispatcher dispatcher;
  World() : dispatcher(quillmar::commandTable(), quillmar::input::modifierFlags, desktop, sink) {
    backend.fill(desktop);
    qtParts.fill(desktop);
  }
};

World *world = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static int argc = 3;
  static char name[] = "fuzz", flag[] = "-platform", platform[] = "offscreen";
  static char *argv[] = {name, flag, platform, nullptr};
  new QApplication(argc, argv); // the fuzz thread is the main thread: hand-offs run inline
  world = new World();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  // Split like the reader does, so that CR LF handling and several lines are covered too.
  std::size_t consumed = 0;
  quillmar::LineReader reader([&](char *buffer, std::size_t capacity) -> ssize_t {
    const std::size_t n = std::min(capacity, input.size() - consumed);
    std::copy_n(input.data() + consumed, n, buffer);
    consumed += n;
    return static_cast<ssize_t>(n);
  });
  while (auto raw = reader.next()) {
    world->sink.lines.clear();
    quillmar::serveLine(*raw, world->dispatcher, *world->desktop.mainThread);
    const std::string text = quillmar::service::repairUtf8(*raw);
    const std::string_view trimmed = quillmar::service::trimLine(text);
    const bool blank = trimmed.empty();
    // The one-pass decoder reads every line as the decoder of the whole document does.
    if (quillmar::service::decodeRequest(trimmed) != quillmar::testing::decodeRequestByDocument(trimmed))
      std::abort();
    // A blank line gets nothing; every other line exactly one line of valid JSON with an id.
    if (world->sink.lines.size() != (blank ? 0u : 1u))
      std::abort();
    for (const std::string &line : world->sink.lines) {
      if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
        std::abort();
      const auto parsed = nlohmann::json::parse(line, nullptr, false);
      if (!parsed.is_object() || !parsed.contains("id") || !parsed.contains("ok"))
        std::abort();
    }
  }
  return 0;
}

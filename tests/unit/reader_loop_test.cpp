// The reader loop: line splitting, routing between threads, answers in order, end of input.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "main/main/line_reader.h"
#include "main/main/reader_loop.h"
#include "tests/support/fakes.h"

namespace quillmar {
namespace {

// A read function that hands out the given pieces one per call, failing with EINTR between
// them, then reports the end of input (or an error).
LineReader::ReadFn pieces(std::vector<std::string> parts, bool endWithError = false) {
  auto state = std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(parts), 0);
  auto interrupted = std::make_shared<bool>(false);
  return [state, interrupted, endWithError](char *buffer, std::size_t size) -> ssize_t {
    if (!*interrupted) {
      *interrupted = true;
      errno = EINTR;
      return -1;
    }
    *interrupted = false;
    auto &[list, next] = *state;
    if (next == list.size()) {
      if (endWithError) {
        errno = EIO;
        return -1;
      }
      return 0;
    }
    std::string &part = list[next];
    const std::size_t n = std::min(size, part.size());
    std::copy_n(part.data(), n, buffer);
    part.erase(0, n);
    if (part.empty())
      ++next;
    return static_cast<ssize_t>(n);
  };
}

std::vector<std::string> allLines(LineReader &reader) {
  std::vector<std::string> lines;
  while (auto line = reader.next())
    lines.push_back(*line);
  return lines;
}

TEST(LineReader, SplitsAtLfAndDropsCrBeforeIt) {
  struct Case {
    std::vector<std::string> parts;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a\r\nb\r\n"}, {"a", "b"}},
      {{"a\r", "\nb"}, {"a", "b"}}, // CR LF split across reads; last line without LF
      {{"a\rb\n"}, {"a\rb"}},       // a lone CR stays in the line
      {{"\n\n"}, {"", ""}},
      {{"ab", "cd", "", "ef\n"}, {"abcd"}}, // an empty read is the end: "ef" never arrives
      {{}, {}},
      {{"x\r"}, {"x\r"}},
  };
  for (const Case &c : cases) {
    LineReader reader(pieces(c.parts));
    EXPECT_EQ(allLines(reader), c.lines);
  }
}

TEST(LineReader, ReadErrorEndsInputAfterTheLastLine) {
  LineReader reader(pieces({"one\ntwo"}, /*endWithError=*/true));
  EXPECT_EQ(allLines(reader), (std::vector<std::string>{"one", "two"}));
}

TEST(LineReader, LongLinesSurviveManyReads) {
  const std::string big(300000, 'x');
  LineReader reader(pieces({big.substr(0, 100000), big.substr(100000), "\nz\n"}));
  EXPECT_TRUE(allLines(reader) == (std::vector<std::string>{big, "z"}));
}

TEST(LineReader, ALineArrivesWhenItsReadReturnsOrWhenAskedForIfItWaited) {
  using Clock = std::chrono::steady_clock;
  // Two lines in one read, then a third that takes a slow read to come.
  std::vector<Clock::time_point> reads;
  int calls = 0;
  LineReader reader([&](char *buffer, std::size_t) -> ssize_t {
    const std::string part = ++calls == 1 ? "a\nb\n" : calls == 2 ? "c\n" : "";
    if (calls == 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::copy(part.begin(), part.end(), buffer);
    reads.push_back(Clock::now());
    return static_cast<ssize_t>(part.size());
  });
  ASSERT_EQ(reader.next(), "a");
  const Clock::time_point first = reader.arrived();
  EXPECT_GE(first, reads.at(0));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Clock::time_point asked = Clock::now();
  ASSERT_EQ(reader.next(), "b");
  EXPECT_GE(reader.arrived(), asked) << "a line that waited arrives when it is asked for";
  ASSERT_EQ(reader.next(), "c");
  EXPECT_GE(reader.arrived(), reads.at(1)) << "a line that had to be read arrives with its read";
}

TEST(LineReader, LinesOverTheBoundComeBackEmptyAndMarkedWithoutBeingHeld) {
  struct Case {
    std::vector<std::string> parts;
    std::vector<std::pair<std::string, bool>> lines; // text, overlong
  };
  const std::string big(40, 'x');
  const Case cases[] = {
      {{"0123456789\n"}, {{"0123456789", false}}},          // exactly the bound
      {{"0123456789\r\n"}, {{"0123456789", false}}},        // the CR is not counted
      {{"01234567890\nok\n"}, {{"", true}, {"ok", false}}}, // one byte over
      {{big.substr(0, 7), big.substr(7), "\nok"}, {{"", true}, {"ok", false}}},
      {{big}, {{"", true}}}, // over the bound and no LF before the end
  };
  for (const Case &c : cases) {
    LineReader reader(pieces(c.parts), 10);
    std::vector<std::pair<std::string, bool>> lines;
    while (auto line = reader.next())
      lines.emplace_back(*line, reader.overlong());
    EXPECT_EQ(lines, c.lines) << c.parts.front();
  }
}

TEST(LineReader, ANonBlockingInputWithoutDataIsWaitedOutNotTheEnd) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  LineReader reader(fds[0]);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::write(fds[1], "late\n", 5), 5);
    ::close(fds[1]);
  });
  EXPECT_EQ(reader.next(), std::optional<std::string>("late"));
  EXPECT_EQ(reader.next(), std::nullopt);
  writer.join();
  ::close(fds[0]);
}

service::Response echoThread(const service::Command &command) {
  service::Response r = service::okResponse();
  r["cmd"] = command.request.cmd;
  return r;
}

std::uint64_t noFlags(const std::optional<std::vector<std::string>> &) { return 0; }

const service::CommandEntry kTable[] = {{"ping", service::handlePing, service::Thread::Reader},
                                        {"displays", echoThread, service::Thread::Main},
                                        {"open_app", echoThread, service::Thread::Main}};

TEST(ServeLine, RoutesAnswersAndIgnoresAsSpecified) {
  struct Case {
    std::string line;
    std::string response; // "" for no output
    int syncCalls;
  };
  const Case cases[] = {
      {"{\"id\":1,\"cmd\":\"ping\"}", "{\"ok\":true,\"version\":1,\"id\":1}\n", 0},
      {" \t {\"id\":1,\"cmd\":\"ping\"}\xE2\x80\xA8 ", "{\"ok\":true,\"version\":1,\"id\":1}\n", 0},
      {"{\"id\":2,\"cmd\":\"displays\"}", "{\"ok\":true,\"cmd\":\"displays\",\"id\":2}\n", 1},
      {"{\"id\":2,\"cmd\":\"Displays\"}", "{\"ok\":false,\"error\":\"unknown_command:Displays\",\"id\":2}\n", 0},
      {"{\"id\":3,\"cmd\":\"open_app\"}", "{\"ok\":true,\"cmd\":\"open_app\",\"id\":3}\n", 1},
      {"{\"id\":4,\"cmd\":\"a\xFF\"}", "{\"ok\":false,\"error\":\"unknown_command:a\xEF\xBF\xBD\",\"id\":4}\n", 0},
      {"not json", std::string(service::kBadRequestLine), 0},
      {std::string("{\"id\":1,\"cmd\":\"ping\"}\0garbage", 29), std::string(service::kBadRequestLine), 0},
      {std::string("{\"id\":1,\"cmd\":\"displays\"}\0", 26), std::string(service::kBadRequestLine), 0},
      {std::string(" \0 ", 3), std::string(service::kBadRequestLine), 0},
      {"{\"id\":5}", std::string(service::kBadRequestLine), 0},
      {"{\"id\":6,\"cmd\":\"displays\",\"x\":\"1\"}", std::string(service::kBadRequestLine), 0},
      {"   \t  ", "", 0},
      {"", "", 0},
  };
  for (const Case &c : cases) {
    testing::CaptureSink sink;
    testing::InlineMainThread main;
    platform::Desktop desktop;
    service::Dispatcher dispatcher(kTable, noFlags, desktop, sink);
    serveLine(c.line, dispatcher, main);
    EXPECT_EQ(main.syncCalls, c.syncCalls) << c.line;
    if (c.response.empty())
      EXPECT_TRUE(sink.lines.empty()) << c.line;
    else
      EXPECT_EQ(sink.lines, std::vector<std::string>{c.response}) << c.line;
  }
}

// A main thread of its own, built on the standard library: a queue served by one thread until
// quit, so that the hand-offs really cross threads (and the thread sanitizer sees them).
class ThreadedMainThread final : public platform::MainThread {
public:
  ThreadedMainThread() : thread_([this] { loop(); }) {}
  ~ThreadedMainThread() override { thread_.join(); }

  void runSync(const std::function<void()> &work) override {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    post([&] {
      work();
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    cv_.notify_one();
  }
  void quit() override { quit_ = true; }
  std::thread::id id() const { return thread_.get_id(); }

private:
  void loop() {
    while (!quit_) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false; // only touched on the loop's own thread
  std::thread thread_;
};

// Records on which thread each line was written, with no lock: any overlap of two writes
// would be a data race on `lines`.
class ThreadRecordingSink final : public service::LineSink {
public:
  void writeLine(std::string_view line) override { lines.emplace_back(std::string(line), std::this_thread::get_id()); }
  std::vector<std::pair<std::string, std::thread::id>> lines;
};

TEST(ReaderLoop, AnswersAMixedBurstInOrderOnTheRightThreadsThenQuits) {
  std::string input;
  const int n = 2000;
  for (int i = 0; i < n; ++i)
    input += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"" + (i % 3 == 0 ? "displays" : "ping") + "\"}\n";
  ThreadRecordingSink sink;
  platform::Desktop desktop;
  std::thread::id readerId;
  {
    ThreadedMainThread main;
    service::Dispatcher dispatcher(kTable, noFlags, desktop, sink);
    std::thread reader([&] {
      readerId = std::this_thread::get_id();
      LineReader lines(pieces({input.substr(0, 5000), input.substr(5000)}));
      runReaderLoop(lines, dispatcher, main);
    });
    reader.join();
    const auto mainId = main.id();
    // The main thread's destructor joins it: the loop ends only through the posted quit.
    ASSERT_EQ(sink.lines.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const std::string id = "\"id\":" + std::to_string(i) + "}";
      EXPECT_NE(sink.lines[static_cast<std::size_t>(i)].first.find(id), std::string::npos) << i;
      EXPECT_EQ(sink.lines[static_cast<std::size_t>(i)].second, i % 3 == 0 ? mainId : readerId) << i;
    }
  }
}

} // namespace
} // namespace quillmar

// The main thread's hand-offs when the toolkit gives up in the middle of one: the reader's wait
// ends, and later work is served without the event loop until quit.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "main/platform/qt/qt_main_thread.h"

namespace quillmar::platform::qt {
namespace {

using namespace std::chrono_literals;

TEST(QtMainThread, WorkGivenUpByTheToolkitEndsItsWaitAndLaterWorkIsServedWithoutTheLoop) {
  int argc = 1;
  char name[] = "qt_main_thread_test";
  char *argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QtMainThread mainThread;
  std::atomic<bool> gaveUp{false}, servedLater{false};
  std::promise<void> readerDone;
  std::thread reader([&] {
    // The toolkit ends the loop inside this work, as its exit does when its display is gone: the
    // work never finishes while the agent serves.
    mainThread.runSync([&] {
      gaveUp = true;
      mainThread.serveWithoutLoop();
    });
    mainThread.runSync([&] { servedLater = true; });
    mainThread.post([&] { mainThread.quit(); });
    readerDone.set_value();
  });
  std::shared_future<void> done = readerDone.get_future().share();
  // A reader that never came back from the first hand-off would hold the test for good: the main
  // thread is told to quit after a while regardless.
  std::thread watchdog([&, done] {
    if (done.wait_for(10s) != std::future_status::ready)
      mainThread.post([&] { mainThread.quit(); });
  });
  QCoreApplication::exec();
  watchdog.join();
  const bool readerReturned = done.wait_for(0s) == std::future_status::ready;
  EXPECT_TRUE(readerReturned) << "the wait for the work given up never ended";
  if (readerReturned)
    reader.join();
  else
    reader.detach();
  EXPECT_TRUE(gaveUp);
  EXPECT_TRUE(servedLater);
}

} // namespace
} // namespace quillmar::platform::qt

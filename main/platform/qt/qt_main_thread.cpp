// Blocking and queued invocations on the application object.
#include "main/platform/qt/qt_main_thread.h"

#include <condition_variable>
#include <mutex>

#include <QCoreApplication>
#include <QThread>

namespace quillmar::platform::qt {

void QtMainThread::runSync(const std::function<void()> &work) {
  QCoreApplication *app = QCoreApplication::instance();
  if (QThread::currentThread() == app->thread()) {
    work();
    return;
  }
  // The wait uses the standard library's primitives rather than a blocking queued connection
  // so that the hand-over is visible to the thread sanitizer.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  QMetaObject::invokeMethod(
      app,
      [&] {
        work();
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_one();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return finished; });
}

void QtMainThread::post(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void QtMainThread::quit() { QCoreApplication::exit(0); }

} // namespace quillmar::platform::qt

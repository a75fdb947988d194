// Blocking and queued invocations on the application object.
#include "main/platform/qt/qt_main_thread.h"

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
  enqueue([&] {
    work();
    std::lock_guard lock(mutex);
    finished = true;
    done.notify_one();
  });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return finished; });
}

void QtMainThread::post(std::function<void()> work) { enqueue(std::move(work)); }

void QtMainThread::quit() {
  quit_ = true;
  QCoreApplication::exit(0);
}

void QtMainThread::enqueue(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  if (withoutLoop_)
    queued_.notify_one();
  else
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this] { drain(); }, Qt::QueuedConnection);
}

void QtMainThread::drain() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty())
        return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

void QtMainThread::serveWithoutLoop() {
  while (!quit_) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      withoutLoop_ = true;
      queued_.wait(lock, [&] { return !queue_.empty(); });
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

} // namespace quillmar::platform::qt

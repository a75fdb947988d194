// Blocking and queued invocations on the application object.
#include "main/platform/qt/qt_main_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <utility>

namespace quillmar::platform::qt {

void QtMainThread::Waiter::finish() {
  std::lock_guard lock(mutex);
  finished = true;
  done.notify_one();
}

void QtMainThread::runSync(const std::function<void()> &work) {
  QCoreApplication *app = QCoreApplication::instance();
  if (QThread::currentThread() == app->thread()) {
    work();
    return;
  }
  // The wait uses the standard library's primitives rather than a blocking queued connection
  // so that the hand-over is visible to the thread sanitizer.
  auto waiter = std::make_shared<Waiter>();
  enqueue({work, waiter});
  std::unique_lock lock(waiter->mutex);
  waiter->done.wait(lock, [&] { return waiter->finished; });
}

void QtMainThread::post(std::function<void()> work) { enqueue({std::move(work), nullptr}); }

void QtMainThread::quit() {
  quit_ = true;
  QCoreApplication::exit(0);
}

void QtMainThread::enqueue(Work work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  if (withoutLoop_)
    queued_.notify_one();
  else
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this] { drain(); }, Qt::QueuedConnection);
}

void QtMainThread::runOne(Work &work) {
  std::shared_ptr<Waiter> outer = std::exchange(running_, work.waiter);
  work.run();
  running_ = std::move(outer);
  if (work.waiter)
    work.waiter->finish();
}

void QtMainThread::drain() {
  for (;;) {
    Work work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty())
        return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    runOne(work);
  }
}

void QtMainThread::serveWithoutLoop() {
  // The work in progress, if any, stays where the toolkit left it and never returns: its caller
  // goes on without it. (Its frame is never resumed, so what it refers to may go.)
  if (std::shared_ptr<Waiter> abandoned = std::exchange(running_, nullptr))
    abandoned->finish();
  while (!quit_) {
    Work work;
    {
      std::unique_lock lock(mutex_);
      withoutLoop_ = true;
      queued_.wait(lock, [&] { return !queue_.empty(); });
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    runOne(work);
  }
}

} // namespace quillmar::platform::qt

// A small Qt window for the tests: prints each press, double click and release it receives.
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

// Covers the area given on the command line; prints "ready" once it has been painted.
class ClickCounter final : public QWidget {
public:
  ClickCounter() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {}

protected:
  void paintEvent(QPaintEvent *) override {
    if (!ready_) {
      ready_ = true;
      say("ready");
    }
  }
  void mousePressEvent(QMouseEvent *e) override { say("press", e); }
  void mouseDoubleClickEvent(QMouseEvent *e) override { say("double", e); }
  void mouseReleaseEvent(QMouseEvent *e) override { say("release", e); }

private:
  static void say(const char *what, QMouseEvent *e = nullptr) {
    if (e == nullptr)
      std::printf("%s\n", what);
    else
      std::printf("%s %d\n", what, static_cast<int>(e->button()));
    std::fflush(stdout);
  }
  bool ready_ = false;
};

} // namespace

// click_counter X Y WIDTH HEIGHT
int main(int argc, char **argv) {
  QApplication app(argc, argv);
  if (argc != 5)
    return 2;
  ClickCounter window;
  window.setGeometry(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  window.show();
  return QApplication::exec();
}

// A Qt plain text editor for the typing tests, built against Qt 5 (qt5_text_client) and Qt 6
// (qt6_text_client): what is typed into it is written to FILE.
//
//   qt5_text_client FILE
//   qt6_text_client [--input-method] FILE
//
// FILE is created empty once the editor has the keyboard focus, and rewritten (whole, through a
// rename) whenever the text changed and the event loop is idle. Qt 5 answers the window
// manager's pings its own way (to the root window's StructureNotify listeners), which is what
// the X11 typing tests need it for. With --input-method the editor keeps Qt's input method (on
// Wayland, the compositor's text input), through which an input method's commits arrive.
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

void writeFile(const QString &path, const QString &text) {
  QFile part(path + ".part");
  if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return;
  part.write(text.toUtf8());
  part.close();
  std::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(path).constData());
}

} // namespace

int main(int argc, char **argv) {
  const bool inputMethod = argc == 3 && std::strcmp(argv[1], "--input-method") == 0;
  if (argc != (inputMethod ? 3 : 2)) {
    std::fprintf(stderr, "usage: %s [--input-method] FILE\n", argv[0]);
    return 2;
  }
  // Without one, the keys' characters reach the editor as the keymap gives them.
  if (!inputMethod)
    qputenv("QT_IM_MODULE", "none");
  const QString path = QString::fromLocal8Bit(argv[argc - 1]);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QPlainTextEdit editor;
  editor.setWindowTitle("qt_text_client");
  editor.resize(600, 400);
  QTimer pending;
  pending.setSingleShot(true);
  pending.setInterval(0);
  QObject::connect(&pending, &QTimer::timeout, [&] { writeFile(path, editor.toPlainText()); });
  QObject::connect(&editor, &QPlainTextEdit::textChanged, [&] { pending.start(); });
  bool announced = false;
  QObject::connect(&app, &QApplication::focusChanged, [&](QWidget *, QWidget *now) {
    if (now == &editor && !announced) {
      announced = true;
      writeFile(path, QString());
    }
  });
  editor.show();
  editor.activateWindow();
  editor.setFocus();
  return QApplication::exec();
}

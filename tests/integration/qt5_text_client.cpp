// A Qt 5 plain text editor for the typing tests: what is typed into it is written to FILE.
//
//   qt5_text_client FILE
//
// FILE is created empty once the editor has the keyboard focus, and rewritten (whole, through a
// rename) whenever the text changed and the event loop is idle. Qt 5 answers the window
// manager's pings its own way (to the root window's StructureNotify listeners), which is what
// the typing tests need it for.
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>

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
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  // No input method: the keys' characters reach the editor as the keymap gives them.
  qputenv("QT_IM_MODULE", "none");
  QApplication app(argc, argv);
  const QString path = QString::fromLocal8Bit(argv[1]);
  QPlainTextEdit editor;
  editor.setWindowTitle("qt5_text_client");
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

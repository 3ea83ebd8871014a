// The windows' tests: a fresh drive root per test, with its own location,
// STATUS and data-variables databanks, a cluster-nodes folder and the console
// service's input interface file; the modules as at process start; helpers
// to find a window's controls by name and to read the commands sent.
#pragma once

#include <QAction>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "ui/window.h"

namespace Testing {

class UiRoot {
 public:
  UiRoot();
  ~UiRoot();
  UiRoot(const UiRoot&) = delete;
  UiRoot& operator=(const UiRoot&) = delete;

  static constexpr const char* Status = "C:\\STATUS";
  static constexpr const char* DataVariables = "C:\\Data variables";
  static constexpr const char* Nodes = "C:\\Nodes";
  static constexpr const char* Input = "C:\\Console\\Input.txt";
  static constexpr const char* LocalID = "Win_Tavel";

  // Host path of a system path; whole content of a host file ("" when
  // missing); writes a host file.
  std::string Host(const std::string& systemPath) const;
  static std::string ReadHost(const std::string& hostPath);
  static void WriteHost(const std::string& hostPath, const std::string& bytes);
  std::string ProgramFile(const std::string& name) const;

  // The command lines (the last line of each entry) in the console
  // service's input interface file, oldest first.
  std::vector<std::string> Commands() const;
  // The entries' whole texts, source line included.
  std::vector<std::string> Entries() const;

  std::string root;
};

// Starts the program's window as the program does (Load, then shown).
std::unique_ptr<Gui::Window> OpenWindow();

// The control `name` of the top-level window `window` (not of another window
// that is its child object); null when there is none.
template <class T>
T* Control(QWidget* window, const char* name) {
  for (T* control : window->findChildren<T*>(name))
    if (control->window() == window) return control;
  return nullptr;
}
QTimer* TimerOf(QObject* window, const char* name);
QAction* Action(QObject* window, const char* name);

// What a modal message box showed.
struct BoxAnswer {
  bool shown = false;
  QString title, text;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};
// Answers the next modal message box by clicking `button`, or by pressing
// Enter for QMessageBox::NoButton, noting in `seen` what it showed.
void AnswerNextBox(QMessageBox::StandardButton button, BoxAnswer* seen);

// The request command for one part of a report.
std::string Request(const std::string& partWord, const std::string& number);

}  // namespace Testing

// Texts and lists of texts in failure messages.
namespace QTest {
template <>
inline char* toString(const std::string& text) {
  return QTest::toString(
      QString::fromLatin1(text.data(), qsizetype(text.size())));
}
template <>
inline char* toString(const std::vector<std::string>& texts) {
  QStringList list;
  for (const std::string& text : texts)
    list << QString::fromLatin1(text.data(), qsizetype(text.size()));
  return QTest::toString("[" + list.join("] [") + "]");
}
}  // namespace QTest

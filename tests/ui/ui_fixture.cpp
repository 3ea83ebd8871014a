/*
 * Builds the per-test world for the window tests and reads back what the program wrote. The UiRoot
 * constructor makes a fresh drive root, resets the File, STATUS and IO modules, creates the nodes
 * and console folders and points the location databank at the fixture's databanks. The destructor
 * clears the platform hooks, resets the modules again and removes the root. The free functions
 * open a window as the program does, find named children, turn the console input file into entries
 * and commands, and answer the next modal message box from a queued timer.
 */
#include "tests/ui/ui_fixture.h"

#include <stdlib.h>

#include <QApplication>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/data.h"
#include "file/file.h"
#include "io/io.h"
#include "platform/platform.h"
#include "status/status.h"
#include "tests/support/drive_root.h"

namespace Testing {

UiRoot::UiRoot() : root(CreateDriveRoot()) {
  unsetenv("OVK_STATUS_WAIT_SECONDS");
  File::ResetForTesting();
  STATUS::ResetForTesting();
  IO::ResetForTesting();
  std::filesystem::create_directories(Host(Nodes));
  std::filesystem::create_directories(Host("C:\\Console"));
  // Only the location databank entries are written; the input file is not created, so reading it
  // before anything is sent gives "".
  Data::Set(Data::LocationDatabank, "STATUS", Status);
  Data::Set(Data::LocationDatabank, "OVKC Data variables", DataVariables);
  Data::Set(Data::LocationDatabank, "OVKC Cluster Nodes", Nodes);
  Data::Set(Data::LocationDatabank, "OVKC PO Input", Input);
  Data::Set(Status, "Local ID", LocalID);
  Data::Set(Status, "Pulse", "1000");
}

// Runs the constructor's steps in reverse: hooks are cleared first, then the modules are reset,
// then the root is removed.
UiRoot::~UiRoot() {
  Platform::SetMessageBoxHook(nullptr);
  Platform::SetProcessEventsHook(nullptr);
  Platform::SetWaitDialogHooks({});
  IO::ResetForTesting();
  STATUS::ResetForTesting();
  File::ResetForTesting();
  RemoveDriveRoot(root);
}

std::string UiRoot::Host(const std::string& systemPath) const {
  return Platform::HostPath(systemPath);
}

// A file that cannot be opened yields no characters, so the result is "".
std::string UiRoot::ReadHost(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void UiRoot::WriteHost(const std::string& hostPath, const std::string& bytes) {
  // Binary and truncating, so the bytes are written exactly as given, CRLF included, and replace
  // any earlier content.
  std::ofstream(hostPath, std::ios::binary | std::ios::trunc) << bytes;
}

std::string UiRoot::ProgramFile(const std::string& name) const {
  return Host(Platform::ProgramFolder() + "\\" + name);
}

// Each line starting with "---" opens a new entry; lines before the first such line are dropped;
// the lines of one entry are joined with CRLF, so "---", "SOURCE", "CMD" give the single entry
// "SOURCE\r\nCMD".
std::vector<std::string> UiRoot::Entries() const {
  std::vector<std::string> entries;
  const std::string queue = ReadHost(Host(Input));
  for (const Platform::Line& line : Platform::SplitLines(queue)) {
    if (line.text.substr(0, 3) == "---")
      entries.emplace_back();
    else if (!entries.empty())
      entries.back() +=
          (entries.back().empty() ? "" : "\r\n") + std::string(line.text);
  }
  return entries;
}

std::vector<std::string> UiRoot::Commands() const {
  std::vector<std::string> commands;
  for (const std::string& entry : Entries())
    commands.push_back(entry.substr(entry.rfind('\n') + 1));
  return commands;
}

std::unique_ptr<Gui::Window> OpenWindow() {
  auto window = std::make_unique<Gui::Window>();
  window->Open();
  return window;
}

QTimer* TimerOf(QObject* window, const char* name) {
  return window->findChild<QTimer*>(name);
}

QAction* Action(QObject* window, const char* name) {
  return window->findChild<QAction*>(name);
}

void AnswerNextBox(QMessageBox::StandardButton button, BoxAnswer* seen) {
  // Runs from the event loop; while no message box is modal yet it queues itself again, so it
  // waits for the box to appear.
  QTimer::singleShot(0, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return AnswerNextBox(button, seen);
    seen->shown = true;
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    seen->buttons = box->standardButtons();
    // The default is recorded only when the box has one; otherwise it stays NoButton.
    if (box->defaultButton())
      seen->defaultButton = box->standardButton(box->defaultButton());
    if (button == QMessageBox::NoButton)
      QTest::keyClick(box, Qt::Key_Return);
    else
      box->button(button)->click();
  });
}

std::string Request(const std::string& partWord, const std::string& number) {
  return "Shell: return, data: set,ReportTMP" + partWord + ", (data:Report" +
         number + partWord + ")";
}

}  // namespace Testing

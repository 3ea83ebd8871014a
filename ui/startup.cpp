// Start-up and shut-down: the order in which the window brings up and takes
// down every subsystem.
#include <QApplication>
#include <QSocketNotifier>

#include "data/data.h"
#include "file/file.h"
#include "io/io.h"
#include "platform/platform.h"
#include "status/status.h"
#include "ui/dlbox.h"
#include "ui/hooks.h"
#include "ui/modify.h"
#include "ui/window.h"

namespace Gui {

void Window::Load() {
  // The STATUS client may show a message box, wait for a program or ask for
  // pending events from its first call on.
  InstallPlatformHooks();
  IO::RotateConsoleLog(false);
  // A peer that holds a lock makes the window wait, boundedly: its log says
  // on what.
  IO::RecordLockGiveUps();
  // Both dialogs are created hidden and live until shut-down.
  modifyBox_ = new ModifyBox(this);
  dlBox_ = new DLBox(this);
  Data::InitDatabankAccess();
  File::InitInterfaceFileAccess();
  STATUS::LocateStatusDatabank();
  STATUS::RegisterApplication(ApplicationName);
  STATUS::RegisterInformation(ApplicationName, "ID", Caption);
  STATUS::RegisterInformation(ApplicationName, "Author", AuthorName);
  LocateDatabanks();
  dlBox_->FillComputerList();
  RestoreStateAndShow();
}

void Window::Open() {
  // From here on a signal to end waits in the pipe until the event loop runs,
  // so start-up is never cut off between registering and unregistering.
  const int endSignals = Platform::RouteEndSignals();
  Load();
  if (!isVisible()) show();
  EndWhenAsked(endSignals);
}

// The end of the program by signal or by the end of the desktop session runs
// the same shut-down as closing the window, in the event loop.
void Window::EndWhenAsked(int endSignals) {
  if (endSignals >= 0) {
    auto* notifier =
        new QSocketNotifier(endSignals, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
      Platform::TakeEndSignal();
      close();
    });
  }
  // The session manager asks before it ends the session; the program has
  // nothing to save, and its registration must not outlive it.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { close(); });
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { Unload(); });
}

void Window::Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  STATUS::UnregisterApplication(ApplicationName);
  delete modifyBox_;
  modifyBox_ = nullptr;
  delete dlBox_;
  dlBox_ = nullptr;
  // No file is held open between operations, so none is left to close. The
  // program ends even while a dialog is shown.
  QCoreApplication::quit();
}

}  // namespace Gui

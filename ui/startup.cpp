// Start-up and shut-down: the order in which the window brings up and takes
// down every subsystem.
#include <QCoreApplication>

#include "data/data.h"
#include "file/file.h"
#include "io/io.h"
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

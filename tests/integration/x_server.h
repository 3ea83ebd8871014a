// A real X server for the window's end-to-end tests: Xvfb on a display of
// its own, driven through xdotool and photographed through xwd.
#pragma once

#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace Testing {

// The programs the tests in an X server need that are not in PATH, joined
// by blanks; "" when every one is there.
std::string MissingXPrograms();

class XServer {
 public:
  // Starts Xvfb on a display it picks itself among the free ones. `scratch`
  // is a folder for the output of the programs run.
  explicit XServer(const std::string& scratch);

  // ":N" once the server is up, "" when it did not start.
  const std::string& display() const { return display_; }

  // Starts openbox on the display and waits until it manages the screen
  // (it has announced itself on the root window), at most `seconds`. False
  // when it did not come up.
  bool StartWindowManager(double seconds);

  // Runs xdotool on this display; its standard output.
  std::string Xdotool(const std::vector<std::string>& arguments);

  // The id of the shown top-level window named exactly `name`, waiting for
  // it at most `seconds`; "" when there is none. With `shownOnly` false a
  // window that is not on the screen (minimised) is found too.
  std::string AwaitWindow(const std::string& name, double seconds,
                          bool shownOnly = true);

  // The window's state as the window manager has set it on the window
  // (WM_STATE): 1 normal, 3 minimised (iconic); 0 when there is none.
  int ManagedState(const std::string& window);

  // Moves the keyboard focus to the window, as a click on its frame would.
  void Focus(const std::string& window);
  // Clicks at a point of the window, in pixels from its top-left corner.
  void Click(const std::string& window, int x, int y);
  // Presses keys in turn (xdotool key names: "Down", "Return", "ctrl+a").
  void Keys(const std::vector<std::string>& keys);
  // Types a text.
  void Type(const std::string& text);

  // Asks the window to close, as the close button of a window manager does
  // (WM_DELETE_WINDOW). False when the request could not be sent.
  bool Close(const std::string& window);

  // The window's picture as the X server holds it (xwd); a null image when
  // it could not be taken or read.
  QImage Photograph(const std::string& window);

 private:
  std::unique_ptr<Child> xvfb_, windowManager_;
  std::string display_, scratch_;
};

}  // namespace Testing

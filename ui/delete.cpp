// Deletion of the report the main window shows.
#include "data/data.h"
#include "platform/platform.h"
#include "ui/codepage.h"
#include "ui/dlbox.h"
#include "ui/window.h"

namespace Gui {
namespace {

// The message box's style: Yes and No, a warning icon, No the default.
constexpr int YesNo = 4, Exclamation = 48, SecondButtonDefault = 256;
constexpr int Yes = 6, No = 7;

// The report's own key first, then its parts.
constexpr const char* ReportKeySuffixes[] = {
    "", " title", " TDS", " information", " problem", " goal", " to do"};

}  // namespace

void Window::DeleteReport() {
  const std::string prompt =
      "Are you sure you wish to remove Report" + Encode(ReportNumber()) + "?";
  if (Platform::MessageBox(prompt, "Are you sure?",
                           YesNo + Exclamation + SecondButtonDefault,
                           No) != Yes)
    return;
  const std::string report = "Report" + Encode(ReportNumber());
  for (const char* suffix : ReportKeySuffixes)
    Data::RemoveEntry(dataVariablesPath_, report + suffix);
  if (dlBox_) dlBox_->Download();
}

}  // namespace Gui

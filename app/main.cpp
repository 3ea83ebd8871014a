// ovk-report: the report exchange window.
#include <QApplication>

#include "platform/platform.h"
#include "tools/version.h"
#include "ui/codepage.h"
#include "ui/window.h"

int main(int argc, char* argv[]) {
  // Answered before Qt starts, so it needs no display.
  if (Version::Answered(argc, argv, "ovk-report")) return 0;
  QApplication application(argc, argv);
  // Text is Windows-1250 unless the cluster uses another code page.
  const std::string codePage = Platform::Current().Variable("OVK_CODE_PAGE");
  if (!codePage.empty()) Gui::SetCodePage(QString::fromStdString(codePage));
  Gui::Window window;
  window.Open();
  return application.exec();
}

// The download dialog ("Download Report"): the user chooses a computer of the
// cluster and a four-character report number and fetches that report into
// the main window. Nothing is read from the other computer directly: the
// dialog records the request in the data-variables databank ("ReportTMP",
// "ReportTMP author"), removes the six temporary part keys, empties the view
// and asks the chosen computer's console service for each part, which the
// console services answer by setting the part's "ReportTMP" key here; the
// main window's Reader tick shows each part as it arrives. Four characters in
// the number entry bring a preview of the title and date stamp the same way.
//
// Created hidden at start-up and destroyed at shut-down; in between shown
// modeless by the main window's "Create/Download" and hidden by Download. It
// has no close box: only Download hides it.
#pragma once

#include <QDialog>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;

namespace Gui {

class AutoLabel;
class Window;

class DLBox : public QDialog {
  Q_OBJECT

 public:
  explicit DLBox(Window* window);

  // Fills the computer combo once: the own computer's ID first, then each
  // file of the folder the location databank names under "OVKC Cluster
  // Nodes" (in name order, letter case aside) whose "INTERNAL FLAG",
  // trimmed and in upper case, is "EXISTS!". The own computer is chosen. A
  // missing or unreadable folder leaves the own computer alone.
  void FillComputerList();

  // Download: "ReportTMP" := the number entry, "ReportTMP author" := the
  // computer combo's text, the six part keys removed, the main window's view
  // emptied, the six part requests sent (title, date stamp, information,
  // problem, goal, tasks list), the number shown in the main window, the
  // dialog hidden. The number is not checked.
  void Download();

  // Refresh: removes "ReportTMP title" and "ReportTMP TDS" and empties the
  // two preview labels. Sends nothing.
  void Refresh();

  // The number entry receives a number: the one the Reader tick has just
  // read (the first of the dialog's two steps in the tick), or the one the
  // title editor confirms. A four-character number brings the preview.
  void ReceiveNumber(const QString& number);

  // The second: each empty preview label (title, then date) is filled from
  // "ReportTMP title" and "ReportTMP TDS".
  void FillLinkLabels();

  // Without a close box, Escape and the window manager's close do nothing.
  void reject() override {}

 protected:
  // The number entry's key filter.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void NumberChange();
  void SendRequest(const char* partWord);
  bool KeepsTypedCharacter(int code) const;
  std::string DataVariables() const;

  Window* window_;
  QComboBox* tNode_ = nullptr;
  QListWidget* lstNode_ = nullptr;
  QLineEdit* tNumEntry_ = nullptr;
  AutoLabel* lLinkDate_ = nullptr;
  QLabel* lLinkTitle_ = nullptr;
};

}  // namespace Gui

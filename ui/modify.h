// The modify dialog ("Modify"): where reports are written. One editor frame
// per part of a report (title with number and date stamp, information, tasks
// list, problem, goal), all on one spot. Each entry of the main window's
// "Modify" menu opens the dialog with one frame, filled from what the main
// window shows; OK stores the part under "Report" + number + part word in
// this computer's data-variables databank and then performs the download
// dialog's Download, so the view shows the report as it now stands. Cancel
// stores nothing.
//
// Created hidden at start-up and destroyed at shut-down; in between shown
// modeless by the menu and hidden by an OK or Cancel. It has no close box.
// Qt object names are the controls' names; each frame holds its own button
// named "cCancel".
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>

#include "platform/platform.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace Gui {

class Window;

// Today's date as a report's date stamp "DDMMMYY": the day as two digits,
// the locale's abbreviated month name (in the system's code page), the
// year's last two digits; 27 May 2003 in an English locale is "27May03".
std::string DateStamp(const Platform::Env::Time& today);

// The value the tasks editor stores: the text followed by " []", so a stored
// list ends in an empty bracket pair that closes its last task; a text that,
// trimmed of blanks, already ends in "[]" is stored as it is, so confirming
// a list unchanged does not add another pair.
std::string TasksValue(const std::string& text);

class ModifyBox : public QDialog {
  Q_OBJECT

 public:
  // The editors, one frame each.
  enum class Editor { Title, Information, ToDo, Problem, Goal };

  explicit ModifyBox(Window* window);

  // A "Modify" menu entry: shows the dialog modeless, fills the editor from
  // the main window's view, makes its frame visible and puts it on top of
  // the frames opened before (which stay visible beneath it; the frames are
  // opaque), and gives the focus to its box. The title
  // editor takes the number label and the title label (with the blank the
  // view puts before a title); the number change runs even when the number
  // field already held that number, so the check box and OK always match
  // the databank. The other editors take the text of their view box.
  void OpenEditor(Editor editor);

  // The number field's change: "Update date stamp" is ticked exactly when
  // the number holds no title in the data-variables databank; OK is enabled
  // exactly when the number has four characters.
  void NumberChange();

  // Title OK, in this order: the title frame hidden; "Current####" := the
  // number in the settings databank; the number shown in the main window
  // and put into the download dialog's number entry (four characters bring
  // its preview); "Report" + number + " title" := the title as typed; when
  // ticked, "Report" + number + " TDS" := today's date stamp; the dialog
  // hidden; the Download.
  void TitleOK();

  // The OK of the information, tasks, problem or goal editor, in this order:
  // its frame hidden; "Report" + the number the main window shows + the part
  // word (" information", " to do", " problem", " Goal") := the box's text
  // (an empty text removes the key; the tasks list as TasksValue gives it);
  // the dialog hidden; the Download.
  void PartOK(Editor editor);

  // Every frame hidden, then the dialog. Nothing is stored.
  void Cancel();

  // Without a close box, Escape and the window manager's close do nothing.
  void reject() override {}

 protected:
  // The editors' key filters.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Typed { Accepted, Discarded, Commits };

  void BuildTitleFrame();
  void BuildPartFrame(Editor editor);
  QGroupBox* AddFrame(Editor editor, const char* name, const QString& caption);
  void AddButtons(QGroupBox* frame, const char* okName,
                  std::function<void()> onOK);
  void FillTitleEditor();
  Typed Filter(const QObject* box, int code) const;
  Editor EditorOf(const QObject* box) const;
  void Download();
  std::string DataVariables() const;

  Window* window_;
  std::array<QGroupBox*, 5> frames_{};
  std::array<QPlainTextEdit*, 5> boxes_{};  // none for the title editor
  QLineEdit *tTitle_ = nullptr, *tNumber_ = nullptr;
  QCheckBox* chkUpDate_ = nullptr;
  QPushButton* cTitleOK_ = nullptr;
};

}  // namespace Gui

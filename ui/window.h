// The main window: the program's only entry point.
//
// It shows one report (number, author computer, title, date stamp,
// information, problem, goal, tasks list, and the task addressed to this
// computer) and carries the menus from which the download dialog, the modify
// dialog and deletion are reached. Its Load runs the whole start-up before
// the window is first shown; closing it runs the shut-down and ends the
// program. Qt object names are the controls' names, so tests and the
// dialogs find them by name.
//
// The `Reader` timer fills every field of the view that is still empty from
// its "ReportTMP" key of the data-variables databank; a field is refilled
// only after something (the download) has emptied it. The `Blink` timer
// blinks the my-tasks box while it has the focus.
#pragma once

#include <QMainWindow>
#include <string>

class QAction;
class QLabel;
class QPlainTextEdit;

namespace Gui {

class AutoLabel;
class BlinkingTextBox;
class DLBox;
class ModifyBox;
class Ticker;

// Registration and caption of the program.
inline constexpr const char* ApplicationName = "Report";
inline constexpr const char* Caption = "OVK Report exchange utility v105";
inline constexpr const char* AuthorName = "Tarmel of Quorvix";

class Window : public QMainWindow {
  Q_OBJECT

 public:
  explicit Window(QWidget* parent = nullptr);
  ~Window() override;

  // ------------------------------------------------ start-up and shut-down

  // The start-up, in this order: the platform's user-interface hooks are
  // installed (before the STATUS client first runs); the console log is
  // reset; the dialogs are created hidden; the store and the interface files
  // are initialised; the STATUS databank is located (size guard included);
  // "Report" is registered with its "ID" and "Author"; the settings and
  // data-variables databanks are located; the download dialog's computer
  // list is filled; the stored window state is restored, the caption set,
  // and the window shown (not when it starts minimised; then Open shows it).
  void Load();
  // Load, then shows the window when start-up left it hidden. From then on
  // SIGTERM, SIGINT and SIGHUP, the session manager's request before the
  // session ends, and the application's quitting run the shut-down as
  // closing the window does (a signal that arrives during Load is handled
  // once the event loop runs).
  void Open();

  // The settings databank and the data-variables databank as located at
  // start-up; empty before (the latter also when the location databank
  // names none).
  const std::string& SettingsPath() const { return settingsPath_; }
  const std::string& DataVariablesPath() const { return dataVariablesPath_; }

  // The dialogs from start-up to shut-down, null otherwise.
  DLBox* DownloadBox() const { return dlBox_; }
  ModifyBox* ModifyDialog() const { return modifyBox_; }

  // ---------------------------------------------------------- report view

  // One tick of `Reader`: the interval is set to the STATUS pulse (0 stops
  // the timer, a pulse below 0 or above 65535 is not applied); every empty
  // field is filled from its key (the author label's empty state is "[]",
  // the title label's a caption of blanks, the title shown after one blank);
  // a report number read while the number label was empty goes on to the
  // download dialog; the problem and goal boxes with their captions are
  // shown exactly while they hold text; an empty tasks list is filled; last,
  // the download dialog fills its empty preview labels.
  void ReaderTimer();

  // One blink of the my-tasks box: `Blink` stops ticking, the text takes
  // the colour of the background for 0.5 s and then turns red; 0.7 s later
  // `Blink` gets its interval of 1000 ms back (still disabled when the box
  // lost the focus meanwhile). Returns at once; timers do the pauses.
  void BlinkTimer();

  // Empties the view as a download does: the my-tasks box, the title and
  // date labels, the information, problem, goal and tasks boxes in this
  // order; the author label returns to "[]".
  void EmptyView();

  // Sets the number label (as a download does).
  void SetReportNumber(const QString& number);

  // What the view shows, as the modify dialog's editors are filled from it:
  // the number label, the title label (with the blank the view puts before
  // a title), and the text of the view's box named `box` ("tInfo", "tToDo",
  // "tProblem" or "tGoal"; empty for another name).
  QString ReportNumber() const;
  QString ReportTitle() const;
  QString BoxText(const char* box) const;

  // ------------------------------------------------------------- deletion

  // "Delete": asks "Are you sure you wish to remove Report" + the number
  // shown + "?" under the title "Are you sure?" (Yes and No, No the default,
  // warning icon). Only on Yes: "Report" + number and its six part keys
  // (" title", " TDS", " information", " problem", " goal", " to do") are
  // removed from the data-variables databank in this order, then the
  // download dialog's Download runs.
  void DeleteReport();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildView();
  void BuildMenus();
  // Places and sets up one of the view's text boxes: `box`, or a new plain
  // one when it is null.
  QPlainTextEdit* AddTextBox(const char* name, int left, int top, int width,
                             int height, QPlainTextEdit* box = nullptr);

  // The window's own start-up and closing steps.
  void LocateDatabanks();
  void RestoreStateAndShow();
  void SaveWindowState();
  void EndWhenAsked(int endSignals);
  void Unload();

  // Steps of the tick.
  std::string Value(const char* key) const;
  void FillNumber();
  void FillAuthor();
  void FillTitle();
  void FillLabel(AutoLabel* label, const char* key);
  void FillBox(QPlainTextEdit* box, const char* key);
  static void ShowWhileFilled(QPlainTextEdit* box, QLabel* caption);
  void ExtractMyTask();

  std::string settingsPath_, dataVariablesPath_;
  bool unloaded_ = false;

  QWidget* frame1_ = nullptr;
  AutoLabel *lProblem_ = nullptr, *lGoal_ = nullptr;
  AutoLabel *lRepNumber_ = nullptr, *lRepTitle_ = nullptr, *lNode_ = nullptr,
            *lRepDate_ = nullptr;
  QPlainTextEdit *tInfo_ = nullptr, *tProblem_ = nullptr, *tGoal_ = nullptr,
                 *tToDo_ = nullptr;
  BlinkingTextBox* tMyToDo_ = nullptr;
  Ticker *reader_ = nullptr, *blink_ = nullptr;
  // Children: they go with the window at the latest.
  DLBox* dlBox_ = nullptr;
  ModifyBox* modifyBox_ = nullptr;
};

}  // namespace Gui

// The report view: the Reader tick that fills it, the focus border of its
// boxes, the blink of the my-tasks box and the extraction of the own task.
#include <QEvent>
#include <QFocusEvent>
#include <QPlainTextEdit>
#include <QTimer>

#include "data/data.h"
#include "data/text.h"
#include "status/status.h"
#include "ui/codepage.h"
#include "ui/controls.h"
#include "ui/dlbox.h"
#include "ui/my_task.h"
#include "ui/window.h"

namespace Gui {
namespace {

constexpr int BlinkInterval = 1000;
constexpr int HiddenMilliseconds = 500, RedMilliseconds = 700;

// Sets a box's text only when it differs, so its Change follows a real change
// as on the original platform.
void SetBoxText(QPlainTextEdit* box, const QString& text) {
  if (box->toPlainText() != text) box->setPlainText(text);
}

// True for the text of a label that counts as empty: nothing or blanks only.
bool IsBlank(const QString& text) { return Text::Trim(Encode(text)).empty(); }

// The window's own focus moves: a window that is activated or left, and a
// menu that opens, do not move the focus between its controls.
bool MovesFocusWithin(const QEvent* event) {
  const auto reason = static_cast<const QFocusEvent*>(event)->reason();
  return reason != Qt::ActiveWindowFocusReason &&
         reason != Qt::PopupFocusReason;
}

}  // namespace

std::string Window::Value(const char* key) const {
  return Data::Query(dataVariablesPath_, key);
}

// ------------------------------------------------------------ Reader tick

void Window::ReaderTimer() {
  // From the next tick on. An interval of 0 stops the timer (a Qt timer of
  // 0 would fire without pause); one it cannot hold is refused.
  reader_->SetInterval(STATUS::GetPulse());
  FillNumber();
  FillAuthor();
  FillTitle();
  FillLabel(lRepDate_, "ReportTMP TDS");
  FillBox(tInfo_, "ReportTMP information");
  FillBox(tProblem_, "ReportTMP problem");
  ShowWhileFilled(tProblem_, lProblem_);
  FillBox(tGoal_, "ReportTMP goal");
  ShowWhileFilled(tGoal_, lGoal_);
  FillBox(tToDo_, "ReportTMP to do");
  if (dlBox_) dlBox_->FillLinkLabels();
}

void Window::FillNumber() {
  if (!lRepNumber_->text().isEmpty()) return;
  const QString number = Decode(Value("ReportTMP"));
  lRepNumber_->SetCaption(number);
  // While no number is stored the entry keeps what the user is typing.
  if (dlBox_ && !number.isEmpty()) dlBox_->ReceiveNumber(number);
}

void Window::FillAuthor() {
  if (lNode_->text() != "[]") return;
  lNode_->SetCaption("[" + Decode(Text::Trim(Value("ReportTMP author"))) + "]");
}

void Window::FillTitle() {
  if (!IsBlank(lRepTitle_->text())) return;
  lRepTitle_->SetCaption(" " + Decode(Value("ReportTMP title")));
}

void Window::FillLabel(AutoLabel* label, const char* key) {
  if (label->text().isEmpty()) label->SetCaption(Decode(Value(key)));
}

void Window::FillBox(QPlainTextEdit* box, const char* key) {
  if (box->toPlainText().isEmpty()) SetBoxText(box, Decode(Value(key)));
}

void Window::ShowWhileFilled(QPlainTextEdit* box, QLabel* caption) {
  const bool filled = !box->toPlainText().isEmpty();
  box->setVisible(filled);
  caption->setVisible(filled);
}

// ------------------------------------------------------- my-tasks extraction

void Window::ExtractMyTask() {
  const std::string tasks = Encode(tToDo_->toPlainText());
  if (tasks.empty()) return;
  std::string task;
  if (FindMyTask(tasks, STATUS::GetLocalID(), &task))
    SetBoxText(tMyToDo_, Decode("** " + task + " **"));
}

// ------------------------------------------------------------------ blink

// The text takes the colour of the box's background (button face) by
// showing the background where it stands, and is red again when shown.
void Window::BlinkTimer() {
  blink_->SetInterval(0);
  tMyToDo_->SetTextHidden(true);
  QTimer::singleShot(HiddenMilliseconds, this, [this] {
    tMyToDo_->SetTextHidden(false);
    QTimer::singleShot(RedMilliseconds, this,
                       [this] { blink_->SetInterval(BlinkInterval); });
  });
}

// ------------------------------------------------------------------ focus

bool Window::eventFilter(QObject* watched, QEvent* event) {
  const bool in = event->type() == QEvent::FocusIn;
  if ((in || event->type() == QEvent::FocusOut) && MovesFocusWithin(event)) {
    if (watched == tMyToDo_)
      blink_->SetEnabled(in);
    else if (watched == tInfo_ || watched == tProblem_ || watched == tGoal_ ||
             watched == tToDo_)
      static_cast<QPlainTextEdit*>(watched)->setFrameStyle(
          in ? QFrame::StyledPanel | QFrame::Sunken : QFrame::NoFrame);
  }
  return QMainWindow::eventFilter(watched, event);
}

// --------------------------------------------------------------- download

void Window::EmptyView() {
  SetBoxText(tMyToDo_, "");
  lRepTitle_->SetCaption("");
  lRepDate_->SetCaption("");
  for (QPlainTextEdit* box : {tInfo_, tProblem_, tGoal_, tToDo_})
    SetBoxText(box, "");
  lNode_->SetCaption("[]");
}

void Window::SetReportNumber(const QString& number) {
  lRepNumber_->SetCaption(number);
}

// ------------------------------------------------------ for the editors

QString Window::ReportNumber() const { return lRepNumber_->text(); }

QString Window::ReportTitle() const { return lRepTitle_->text(); }

QString Window::BoxText(const char* box) const {
  for (const QPlainTextEdit* view : {tInfo_, tToDo_, tProblem_, tGoal_})
    if (view->objectName() == box) return view->toPlainText();
  return QString();
}

}  // namespace Gui

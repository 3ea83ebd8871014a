/*
 * Backs the platform layer's user-interface hooks with Qt. The message box splits a style number
 * into a button set (low three bits), an icon (bits 0x70) and a default button (bits 8 and 9),
 * then maps the pressed Qt button back to an answer number. The wait dialog lives in one shared
 * WaitState: ShowWaitDialog creates it on first use and clears the cancelled flag,
 * WaitDialogCancelled polls that flag, and CloseWaitDialog deletes the dialog. The first two
 * process events only through ProcessDialogEvents, which drops timer events aimed outside the
 * dialog.
 */
#include "ui/hooks.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "ui/codepage.h"

namespace Gui {
namespace {

// ------------------------------------------------------------ message box

struct Button {
  QMessageBox::StandardButton button;
  int answer;
};
constexpr Button Ok{QMessageBox::Ok, 1}, Cancel{QMessageBox::Cancel, 2},
    Abort{QMessageBox::Abort, 3}, Retry{QMessageBox::Retry, 4},
    Ignore{QMessageBox::Ignore, 5}, Yes{QMessageBox::Yes, 6},
    No{QMessageBox::No, 7};

// The buttons of each style number 0 to 5, in their order on the box.
const std::vector<std::vector<Button>> ButtonSets = {
    {Ok},      {Ok, Cancel},   {Abort, Retry, Ignore}, {Yes, No, Cancel},
    {Yes, No}, {Retry, Cancel}};

QMessageBox::Icon IconOf(int style) {
  // Only bits 0x70 count, so 52 (48 plus a button set) is still a warning, while a value such as
  // 80 shows no icon.
  switch (style & 0x70) {
    case 16:
      return QMessageBox::Critical;
    case 32:
      return QMessageBox::Question;
    case 48:
      return QMessageBox::Warning;
    case 64:
      return QMessageBox::Information;
  }
  return QMessageBox::NoIcon;
}

int ShowMessageBox(const std::string& text, const std::string& title,
                   int style) {
  // Style 308 (4 + 48 + 256) gives set 4, Yes and No, and a default index of (308 >> 8) & 3 = 1,
  // which is No. Set numbers 6 and 7 fall back to OK alone.
  const size_t set =
      size_t(style & 7) < ButtonSets.size() ? size_t(style & 7) : 0;
  const std::vector<Button>& buttons = ButtonSets[set];
  QMessageBox box(IconOf(style), Decode(title), Decode(text),
                  QMessageBox::NoButton, QApplication::activeWindow());
  box.setObjectName("MessageBox");
  for (const Button& b : buttons) box.addButton(b.button);
  const size_t first = size_t((style >> 8) & 3);
  // A default index past the end of the set falls back to the first button, so 512 with OK and
  // Cancel makes OK the default.
  box.setDefaultButton(buttons[first < buttons.size() ? first : 0].button);
  const int chosen = box.exec();
  for (const Button& b : buttons)
    if (b.button == chosen) return b.answer;
  // Closed without a button: the cancelling one, else the only one.
  return buttons.size() == 1 ? buttons[0].answer : Cancel.answer;
}

// ------------------------------------------------------------ wait dialog

struct WaitState {
  // A QPointer reads as null once the dialog is deleted, so the checks below see that it is gone.
  QPointer<QDialog> dialog;
  bool cancelled = false;
};
WaitState& Wait() {
  static WaitState state;
  return state;
}

// Holds back timer events of everything but the wait dialog, so processing
// events answers the dialog's user and runs nothing else.
class DialogOnly : public QObject {
 public:
  explicit DialogOnly(QObject* dialog) : dialog_(dialog) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Timer) return false;
    // The walk goes up through the parents, so timers of the dialog's own children also pass. A
    // consumed timer event runs no timeout for that tick.
    for (QObject* o = watched; o; o = o->parent())
      if (o == dialog_) return false;
    return true;
  }

 private:
  QObject* dialog_;
};

void ProcessDialogEvents() {
  if (!Wait().dialog) return;
  // The filter lives on the stack and is removed before it goes out of scope.
  DialogOnly filter(Wait().dialog);
  qApp->installEventFilter(&filter);
  QCoreApplication::processEvents();
  qApp->removeEventFilter(&filter);
}

QDialog* MakeWaitDialog() {
  auto* dialog =
      new QDialog(QApplication::activeWindow(),
                  Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  dialog->setObjectName("WaitDialog");
  dialog->setWindowTitle("OVK STATUS subsystem");
  dialog->setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(dialog);
  auto* label = new QLabel(dialog);
  label->setObjectName("text");
  label->setWordWrap(true);
  label->setMinimumWidth(320);
  layout->addWidget(label);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
  layout->addWidget(buttons);
  // Cancel only sets the flag; the dialog stays on screen until CloseWaitDialog deletes it.
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog,
                   [] { Wait().cancelled = true; });
  // Escape or the window manager's close end the wait as Cancel does.
  QObject::connect(dialog, &QDialog::rejected, dialog,
                   [] { Wait().cancelled = true; });
  return dialog;
}

void ShowWaitDialog(const std::string& text) {
  if (!Wait().dialog) Wait().dialog = MakeWaitDialog();
  // Each new wait starts uncancelled, even when the dialog is reused.
  Wait().cancelled = false;
  Wait().dialog->findChild<QLabel*>("text")->setText(Decode(text));
  Wait().dialog->show();
  Wait().dialog->raise();
  ProcessDialogEvents();
}

bool WaitDialogCancelled() {
  ProcessDialogEvents();
  return Wait().cancelled;
}

void CloseWaitDialog() {
  // Deleting through a null QPointer does nothing; the next ShowWaitDialog builds a new dialog.
  delete Wait().dialog;
  Wait().cancelled = false;
}

}  // namespace

void InstallPlatformHooks() {
  Platform::SetMessageBoxHook(ShowMessageBox);
  // Unlike the wait dialog's polling, this processes every pending event, timers included.
  Platform::SetProcessEventsHook([] { QCoreApplication::processEvents(); });
  Platform::SetWaitDialogHooks(
      {ShowWaitDialog, WaitDialogCancelled, CloseWaitDialog});
}

}  // namespace Gui

// The main window itself: its controls, menus and focus order, locating its
// databanks, and its state kept across runs.
#include "ui/window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QLayout>
#include <QMenuBar>
#include <QPlainTextEdit>

#include "data/data.h"
#include "data/text.h"
#include "platform/platform.h"
#include "ui/controls.h"
#include "ui/dlbox.h"
#include "ui/look.h"
#include "ui/modify.h"

namespace Gui {
namespace {

constexpr int ClientWidth = 11055, ClientHeight = 6735;
constexpr int DefaultInterval = 1000;

// The window state as the settings databank stores it.
enum StoredState { Normal = 0, Minimised = 1, Maximised = 2 };

int StoredStateOf(Qt::WindowStates state) {
  if (state & Qt::WindowMinimized) return Minimised;
  if (state & Qt::WindowMaximized) return Maximised;
  return Normal;
}

// A design caption label: placed, given its font and colour, fitted. Opaque:
// the report's labels stand on the plain window, and a long title that runs
// into the author label is hidden by it rather than drawn through it.
AutoLabel* AddLabel(QWidget* parent, const char* name, const QString& caption,
                    QRect twips, const QFont& font,
                    Qt::Alignment alignment = Qt::AlignLeft) {
  auto* label = new AutoLabel(caption, parent, alignment, true);
  label->setObjectName(name);
  label->setFont(font);
  Place(label, twips.x(), twips.y(), twips.width(), twips.height());
  label->SetCaption(caption);
  return label;
}

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 256})
    icon.addFile(QString(":/ovk-report/icon-%1.png").arg(size));
  return icon;
}

void Colour(QWidget* widget, unsigned int number) {
  SetTextColour(widget, WindowsColour(number, widget));
}

// The "Modify" menu: one entry per editor of the modify dialog.
struct ModifyEntry {
  const char* name;
  const char* caption;
  ModifyBox::Editor editor;
};
constexpr ModifyEntry ModifyEntries[] = {
    {"mMTitle", "Report title, ####", ModifyBox::Editor::Title},
    {"mMInformation", "Information", ModifyBox::Editor::Information},
    {"mMToDo", "Tasks list", ModifyBox::Editor::ToDo},
    {"mMProblem", "Problem describtion", ModifyBox::Editor::Problem},
    {"mMGoal", "Goal describtion", ModifyBox::Editor::Goal}};

}  // namespace

Window::Window(QWidget* parent) : QMainWindow(parent) {
  setObjectName("Window");
  setWindowTitle("OVK Project");
  // A fixed single border with a minimise box and no maximise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setWindowIcon(ApplicationIcon());
  BuildMenus();
  BuildView();
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  // The fixed size is taken now, not when first shown: under a window
  // manager that late resize undoes a minimised state set at start-up.
  layout()->activate();

  reader_ =
      new Ticker(this, "Reader", DefaultInterval, [this] { ReaderTimer(); });
  blink_ =
      new Ticker(frame1_, "Blink", DefaultInterval, [this] { BlinkTimer(); });
}

Window::~Window() = default;

void Window::BuildMenus() {
  // No entry has a shortcut key.
  QMenu* report = menuBar()->addMenu("Report");
  report->setObjectName("mReport");
  QAction* download = report->addAction("Create/Download");
  download->setObjectName("mRDownload");
  QAction* remove = report->addAction("Delete");
  remove->setObjectName("mRDelete");

  QMenu* modify = menuBar()->addMenu("Modify");
  modify->setObjectName("mModify");
  for (const ModifyEntry& entry : ModifyEntries) {
    QAction* action = modify->addAction(entry.caption);
    action->setObjectName(entry.name);
    connect(action, &QAction::triggered, this, [this, editor = entry.editor] {
      if (modifyBox_) modifyBox_->OpenEditor(editor);
    });
  }

  connect(download, &QAction::triggered, this, [this] {
    if (!dlBox_) return;
    dlBox_->show();
    dlBox_->raise();
    dlBox_->activateWindow();
  });
  connect(remove, &QAction::triggered, this, [this] { DeleteReport(); });
}

QPlainTextEdit* Window::AddTextBox(const char* name, int left, int top,
                                   int width, int height, QPlainTextEdit* box) {
  if (!box) box = new QPlainTextEdit(frame1_);
  box->setObjectName(name);
  Place(box, left, top, width, height);
  box->setReadOnly(true);
  box->setFocusPolicy(Qt::StrongFocus);
  box->setFrameStyle(QFrame::NoFrame);
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  box->setFont(PlainFont(DefaultPoints));
  SetBackground(box, WindowsColour(ButtonFace, box));
  box->installEventFilter(this);
  return box;
}

void Window::BuildView() {
  auto* client = new QWidget(this);
  client->setObjectName("client");
  client->setFixedSize(Pixels(ClientWidth), Pixels(ClientHeight));
  setCentralWidget(client);

  frame1_ = new QWidget(client);
  frame1_->setObjectName("Frame1");
  Place(frame1_, 120, 480, 10935, 6135);

  const QFont caption = HeavyFont(12, {.bold = true, .underline = true});
  Colour(
      AddLabel(frame1_, "Label1", "Information:", {0, 0, 1800, 345}, caption),
      DarkGreen);
  tInfo_ = AddTextBox("tInfo", 120, 360, 7935, 3735);
  lProblem_ =
      AddLabel(frame1_, "lProblem", "Problem:", {8280, 0, 1305, 345}, caption);
  Colour(lProblem_, Red);
  tProblem_ = AddTextBox("tProblem", 8400, 360, 2415, 2415);
  lGoal_ = AddLabel(frame1_, "lGoal", "Goal:", {8280, 2880, 765, 345}, caption);
  Colour(lGoal_, Blue);
  tGoal_ = AddTextBox("tGoal", 8400, 3240, 2415, 2775);
  Colour(AddLabel(frame1_, "Label4", "Tasks:", {0, 4200, 990, 345}, caption),
         Yellow);
  tToDo_ = AddTextBox("tToDo", 120, 4560, 7935, 855);
  tMyToDo_ = new BlinkingTextBox(frame1_);
  AddTextBox("tMyToDo", 120, 5520, 7935, 495, tMyToDo_);
  tMyToDo_->setFont(PlainFont(9.75, {.bold = true}));
  Colour(tMyToDo_, Red);

  const QFont number = HeavyFont(15.75, {.bold = true});
  AddLabel(client, "Label5", "Report", {120, 0, 1245, 450}, number);
  lRepNumber_ = AddLabel(client, "lRepNumber", "", {1440, 0, 135, 450}, number);
  lRepTitle_ = AddLabel(client, "lRepTitle", "", {2400, 0, 90, 405},
                        HeavyFont(14.25, {.italic = true}));
  lNode_ = AddLabel(client, "lNode", "[]", {7995, 0, 225, 405},
                    HeavyFont(14.25), Qt::AlignHCenter);
  lRepDate_ = AddLabel(client, "lRepDate", "", {10860, 0, 120, 405},
                       HeavyFont(14.25, {.bold = true}), Qt::AlignRight);

  // Frame1 comes first but takes no focus, so the my-tasks box has the
  // focus when the window is first shown.
  QWidget::setTabOrder(tMyToDo_, tInfo_);
  QWidget::setTabOrder(tInfo_, tToDo_);
  QWidget::setTabOrder(tToDo_, tProblem_);
  QWidget::setTabOrder(tProblem_, tGoal_);
  tMyToDo_->setFocus();

  connect(tToDo_, &QPlainTextEdit::textChanged, this,
          [this] { ExtractMyTask(); });
}

// ------------------------------------------------------------- databanks

void Window::LocateDatabanks() {
  settingsPath_ = Data::Query(Data::LocationDatabank, "Report settings");
  if (settingsPath_.empty()) {
    // Joined as text: the folder is not checked for a trailing backslash.
    settingsPath_ = Platform::ProgramFolder() + "\\" + ApplicationName + ".cfg";
    Data::Set(Data::LocationDatabank, "Report settings", settingsPath_);
  }
  dataVariablesPath_ =
      Data::Query(Data::LocationDatabank, "OVKC Data variables");
}

// ------------------------------------------------------------ window state

void Window::RestoreStateAndShow() {
  const int stored =
      Text::LeadingWholeNumber(Data::Query(settingsPath_, "Window state"));
  if (stored == Minimised)
    setWindowState(Qt::WindowMinimized);
  else if (stored == Maximised)
    setWindowState(Qt::WindowMaximized);
  setWindowTitle(Caption);
  if (stored == Minimised) return;  // shown minimised once start-up is over
  show();
  Platform::ProcessEvents();
}

void Window::SaveWindowState() {
  Data::Set(settingsPath_, "Window state",
            std::to_string(StoredStateOf(windowState())));
}

void Window::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  SaveWindowState();
}

void Window::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) SaveWindowState();
}

// ---------------------------------------------------------------- closing

void Window::closeEvent(QCloseEvent* event) {
  event->accept();
  Unload();
}

}  // namespace Gui

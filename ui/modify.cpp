#include "ui/modify.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdio>

#include "data/data.h"
#include "data/text.h"
#include "ui/codepage.h"
#include "ui/dlbox.h"
#include "ui/look.h"
#include "ui/pieces.h"
#include "ui/window.h"

namespace Gui {
namespace {

constexpr int NumberLength = 4;
constexpr int EditorCount = 5;

int Index(ModifyBox::Editor editor) { return int(editor); }

// The editors of the report's texts: their frame, instructions, box, OK and
// the part word they store under. The box has the name of the main window's
// box it is filled from.
struct PartEditor {
  ModifyBox::Editor editor;
  const char* frame;
  const char* caption;
  const char* label;
  const char* instructions;
  QRect labelTwips;
  bool autoSize;
  const char* box;
  QRect boxTwips;
  const char* ok;
  const char* partWord;
};

// In the stacking order of their frames at start, the last on top (the title
// frame lies beneath them all); an editor that opens puts its frame on top.
const PartEditor PartEditors[] = {
    {ModifyBox::Editor::Goal,
     "fGoal",
     "Goal",
     "Label3",
     "Enter your goal describtion below and press Enter or click \"OK\" when "
     "done. If you wish not to have a goal describtion in your report, leave "
     "the box below blank.",
     {240, 360, 6780, 435},
     false,
     "tGoal",
     {240, 960, 6855, 1815},
     "cGoalOK",
     // With a capital G; the store matches keys regardless of case.
     " Goal"},
    {ModifyBox::Editor::Problem,
     "fProblem",
     "Problem",
     "Label2",
     "Enter your problem describtion below and press Enter or click \"OK\" "
     "when done. If you wish not to have a problem describtion in your "
     "report, leave the box below blank.",
     {240, 360, 6780, 435},
     false,
     "tProblem",
     {240, 960, 6855, 1815},
     "cProblemOK",
     " problem"},
    {ModifyBox::Editor::Information,
     "fInfo",
     "Information",
     "Label1",
     "Enter your information below and press Enter or click \"OK\" when done.",
     {240, 360, 5010, 195},
     true,
     "tInfo",
     {240, 720, 6855, 2055},
     "cInfoOK",
     " information"},
    {ModifyBox::Editor::ToDo,
     "fToDo",
     "Tasks list",
     "Label4",
     "Enter your tasks list below. Put the name of each person who should "
     "preform the task into square brackets at the begining of a task (e.g.: "
     "\"[Win_Tavel] Create the engine. [Win_Brisko] Create the GUI.\"). When "
     "done, press Enter or click \"OK\".",
     {240, 360, 6780, 615},
     false,
     "tToDo",
     {240, 1200, 6855, 1575},
     "cToDoOK",
     " to do"},
};

const PartEditor& PartEditorOf(ModifyBox::Editor editor) {
  for (const PartEditor& part : PartEditors)
    if (part.editor == editor) return part;
  return PartEditors[0];
}

std::string TwoDigits(int number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02d", number % 100);
  return digits;
}

QLineEdit* AddLine(QWidget* parent, const char* name, QRect twips) {
  auto* line = new QLineEdit(parent);
  line->setObjectName(name);
  Place(line, twips.x(), twips.y(), twips.width(), twips.height());
  return line;
}

QPlainTextEdit* AddBox(QWidget* parent, const char* name, QRect twips) {
  auto* box = new QPlainTextEdit(parent);
  box->setObjectName(name);
  Place(box, twips.x(), twips.y(), twips.width(), twips.height());
  box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab moves on to the buttons, as in the other text boxes.
  box->setTabChangesFocus(true);
  return box;
}

}  // namespace

std::string DateStamp(const Platform::Env::Time& today) {
  // The locale's name comes in the locale's own encoding.
  const std::string month =
      Encode(QString::fromLocal8Bit(Platform::MonthAbbreviation(today.month)));
  return TwoDigits(today.day) + month + TwoDigits(today.year);
}

std::string TasksValue(const std::string& text) {
  const std::string trimmed = Text::Trim(text);
  const bool closed =
      trimmed.size() >= 2 && trimmed.compare(trimmed.size() - 2, 2, "[]") == 0;
  return closed ? text : text + " []";
}

ModifyBox::ModifyBox(Window* window) : QDialog(window), window_(window) {
  setObjectName("ModifyBox");
  setWindowTitle("Modify");
  // Fixed single border; no control box, no maximise box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setModal(false);
  setFont(PlainFont(DefaultPoints));
  setFixedSize(TwipRect(0, 0, 7575, 3735).size());
  BuildTitleFrame();
  for (const PartEditor& part : PartEditors) BuildPartFrame(part.editor);
}

std::string ModifyBox::DataVariables() const {
  return window_->DataVariablesPath();
}

// ------------------------------------------------------------------ frames

QGroupBox* ModifyBox::AddFrame(Editor editor, const char* name,
                               const QString& caption) {
  auto* frame = new QGroupBox(caption, this);
  frame->setObjectName(name);
  Place(frame, 120, 120, 7335, 3495);
  // Opaque: a frame on top hides the captions and texts of those beneath.
  frame->setAutoFillBackground(true);
  frame->hide();
  frames_[Index(editor)] = frame;
  return frame;
}

void ModifyBox::AddButtons(QGroupBox* frame, const char* okName,
                           std::function<void()> onOK) {
  QPushButton* cancel =
      AddButton(frame, "cCancel", "Cancel", {4440, 2880, 1215, 375});
  QPushButton* ok = AddButton(frame, okName, "OK", {5760, 2880, 1215, 375});
  connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
  connect(ok, &QPushButton::clicked, this, std::move(onOK));
}

void ModifyBox::BuildTitleFrame() {
  QGroupBox* frame = AddFrame(Editor::Title, "fTitle", "Title, number (####)");
  AddWrappedLabel(frame, "Label5", "Enter your report's title below.",
                  {240, 360, 6780, 435});
  tTitle_ = AddLine(frame, "tTitle", {240, 600, 6855, 285});
  AddWrappedLabel(
      frame, "Label7",
      "Enter a 4 digit (####) report number below:", {240, 1080, 3735, 255});
  tNumber_ = AddLine(frame, "tNumber", {360, 1320, 2055, 285});
  AddWrappedLabel(frame, "Label9",
                  "Tip: 0000 is recomened as the first/newest report",
                  {2520, 1320, 4575, 255}, Qt::AlignRight);
  AddWrappedLabel(frame, "Label8",
                  "Check the box below if you wish to set the report's date "
                  "stamp to today.",
                  {240, 1800, 6855, 255});
  chkUpDate_ = new QCheckBox("Update date stamp", frame);
  chkUpDate_->setObjectName("chkUpDate");
  Place(chkUpDate_, 360, 2040, 3615, 255);
  AddWrappedLabel(frame, "Label6", "...and click \"OK\" when done.",
                  {360, 2520, 6735, 255}, Qt::AlignRight);
  AddButtons(frame, "cTitleOK", [this] { TitleOK(); });
  cTitleOK_ = frame->findChild<QPushButton*>("cTitleOK");

  for (QLineEdit* line : {tTitle_, tNumber_}) line->installEventFilter(this);
  connect(tNumber_, &QLineEdit::textChanged, this, [this] { NumberChange(); });
}

void ModifyBox::BuildPartFrame(Editor editor) {
  const PartEditor& part = PartEditorOf(editor);
  QGroupBox* frame = AddFrame(editor, part.frame, part.caption);
  if (part.autoSize)
    AddLabel(frame, part.label, part.instructions, part.labelTwips);
  else
    AddWrappedLabel(frame, part.label, part.instructions, part.labelTwips);
  QPlainTextEdit* box = AddBox(frame, part.box, part.boxTwips);
  box->installEventFilter(this);
  boxes_[Index(editor)] = box;
  AddButtons(frame, part.ok, [this, editor] { PartOK(editor); });
}

// ----------------------------------------------------------------- editors

void ModifyBox::OpenEditor(Editor editor) {
  show();
  raise();
  activateWindow();
  if (editor == Editor::Title)
    FillTitleEditor();
  else
    boxes_[Index(editor)]->setPlainText(
        window_->BoxText(PartEditorOf(editor).box));
  // The chosen frame on top, so the box that takes the focus is the one
  // the user sees and types into.
  frames_[Index(editor)]->show();
  frames_[Index(editor)]->raise();
  if (editor == Editor::Title)
    tTitle_->setFocus();
  else
    boxes_[Index(editor)]->setFocus();
}

void ModifyBox::FillTitleEditor() {
  const QString number = window_->ReportNumber();
  if (tNumber_->text() == number)
    NumberChange();
  else
    tNumber_->setText(number);  // its change runs NumberChange
  tTitle_->setText(window_->ReportTitle());
}

void ModifyBox::NumberChange() {
  const std::string title = Data::Query(
      DataVariables(), "Report" + Encode(tNumber_->text()) + " title");
  chkUpDate_->setChecked(Text::Trim(title).empty());
  cTitleOK_->setEnabled(tNumber_->text().size() == NumberLength);
}

// --------------------------------------------------------------------- OK

void ModifyBox::TitleOK() {
  frames_[Index(Editor::Title)]->hide();
  const QString number = tNumber_->text();
  const std::string report = "Report" + Encode(number);
  Data::Set(window_->SettingsPath(), "Current####", Encode(number));
  window_->SetReportNumber(number);
  if (DLBox* dlBox = window_->DownloadBox()) dlBox->ReceiveNumber(number);
  Data::Set(DataVariables(), report + " title", Encode(tTitle_->text()));
  if (chkUpDate_->isChecked())
    Data::Set(DataVariables(), report + " TDS",
              DateStamp(Platform::Current().Now()));
  hide();
  Download();
}

void ModifyBox::PartOK(Editor editor) {
  if (editor == Editor::Title) return;
  frames_[Index(editor)]->hide();
  const PartEditor& part = PartEditorOf(editor);
  const std::string text = Encode(boxes_[Index(editor)]->toPlainText());
  Data::Set(DataVariables(),
            "Report" + Encode(window_->ReportNumber()) + part.partWord,
            editor == Editor::ToDo ? TasksValue(text) : text);
  hide();
  Download();
}

void ModifyBox::Download() {
  if (DLBox* dlBox = window_->DownloadBox()) dlBox->Download();
}

void ModifyBox::Cancel() {
  for (QGroupBox* frame : frames_) frame->hide();
  hide();
}

// ------------------------------------------------------------- key filters

ModifyBox::Editor ModifyBox::EditorOf(const QObject* box) const {
  for (int i = 0; i < EditorCount; ++i)
    if (boxes_[i] == box) return Editor(i);
  return Editor::Title;
}

// Backspace always passes; Enter and line feed never do, and in the boxes of
// the report's texts they commit the editor, as those boxes take no typed
// line breaks; "=" and "," never pass; in the number field any other
// character only while it holds fewer than four characters (counted before
// it is inserted, whatever is selected). Pasted text passes no filter.
ModifyBox::Typed ModifyBox::Filter(const QObject* box, int code) const {
  if (code == Backspace) return Typed::Accepted;
  if (code == CarriageReturn || code == LineFeed)
    return EditorOf(box) == Editor::Title ? Typed::Discarded : Typed::Commits;
  if (code == '=' || code == ',') return Typed::Discarded;
  if (box == tNumber_ && tNumber_->text().size() >= NumberLength)
    return Typed::Discarded;
  return Typed::Accepted;
}

bool ModifyBox::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int code = TypedCharacter(static_cast<QKeyEvent*>(event));
    const Typed typed = code >= 0 ? Filter(watched, code) : Typed::Accepted;
    if (typed == Typed::Commits) PartOK(EditorOf(watched));
    if (typed != Typed::Accepted) return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace Gui

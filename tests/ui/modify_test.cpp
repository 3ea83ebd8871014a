// The modify dialog: the editors filled from the view, the number field's
// change, each OK storing its part and downloading, Cancel, the key filters,
// the date stamp and the tasks list's closing bracket pair.
#include "ui/modify.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <clocale>
#include <map>

#include "data/data.h"
#include "tests/ui/ui_fixture.h"

using Testing::Control;
using Testing::Request;
using Testing::UiRoot;

namespace {

// The ID every expected request is addressed to; SendTo puts it between square brackets, so a
// change to UiRoot::LocalID changes every expected command at once.
const std::string Own = UiRoot::LocalID;

// The real environment on 27 May 2003.
class May27Env : public Platform::Env {
 public:
  // Starts from the platform's real time and overwrites only the year, month and day, so the
  // time-of-day fields stay real while every date stamp made during a test comes out as "27May03".
  Time Now() override {
    Time now = Platform::Env::Now();
    now.year = 2003;
    now.month = 5;
    now.day = 27;
    return now;
  }
};

// Builds a command in the form root_->Commands() records it, e.g. SendTo("x") gives "SENDTO [" +
// Own + "] x".
std::string SendTo(const std::string& command) {
  return "SENDTO [" + Own + "] " + command;
}

// The six requests of a download of `number`.
std::vector<std::string> DownloadOf(const std::string& number) {
  // The order is significant because the vectors are compared element by element: title, TDS,
  // information, problem, goal, to do, each part written with its leading space.
  std::vector<std::string> commands;
  for (const char* part :
       {" title", " TDS", " information", " problem", " goal", " to do"})
    commands.push_back(SendTo(Request(part, number)));
  return commands;
}

// The first two requests of a download only; a new number is expected to send this preview and
// then a full download, eight commands in all.
std::vector<std::string> PreviewOf(const std::string& number) {
  return {SendTo(Request(" title", number)), SendTo(Request(" TDS", number))};
}

// The left vector is taken by value, so the copy gets b appended and the caller's vectors are left
// unchanged; this lets expectations be written as PreviewOf(n) + DownloadOf(n).
std::vector<std::string> operator+(std::vector<std::string> a,
                                   const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// Qt Test fixture: each private slot is a test, and init and cleanup run around every one, so no
// stored key, recorded command or window is carried from one test into the next.
class ModifyBoxTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<UiRoot> root_;
  std::unique_ptr<Gui::Window> window_;
  // Set by Open from window_; every helper that looks into the dialog needs Open to have run
  // first.
  Gui::ModifyBox* box_ = nullptr;
  // Installed as the current platform environment by init and removed by cleanup, so it must live
  // as long as the fixture.
  May27Env env_;

  static void Set(const std::string& key, const std::string& value) {
    Data::Set(UiRoot::DataVariables, key, value);
  }
  static std::string Value(const std::string& key) {
    return Data::Query(UiRoot::DataVariables, key);
  }
  // The raw text behind the data store; tests search it for whole "key=value\r\n" records to check
  // a key's exact spelling or that a key is gone entirely.
  std::string Stored() const {
    return UiRoot::ReadHost(root_->Host(UiRoot::DataVariables));
  }
  void Open() {
    window_ = Testing::OpenWindow();
    box_ = window_->ModifyDialog();
  }
  // Runs the window's reader timer once by hand, so each test decides exactly when the view picks
  // up changes to the ReportTMP keys.
  void Tick() { window_->ReaderTimer(); }
  // The view shows report `number` with what its keys hold: the number is
  // read first (its preview removes the title and date keys, as a download
  // does), then the parts arrive, as the console service answers.
  void Show(const std::string& number) {
    Set("ReportTMP", number);
    Tick();
    // Copies each stored part into its ReportTMP key; for "0001" the value of "Report0001 title"
    // goes to "ReportTMP title", and so on for the other five parts.
    for (const char* part :
         {" title", " TDS", " information", " problem", " goal", " to do"})
      Set(std::string("ReportTMP") + part, Value("Report" + number + part));
    // The second tick shows the parts that the first tick's preview had cleared.
    Tick();
  }
  // Finds a window action by object name and triggers it as the menu would, e.g. "mMTitle" brings
  // up the title frame.
  void Menu(const char* entry) {
    Testing::Action(window_.get(), entry)->trigger();
  }
  QGroupBox* Frame(const char* name) { return Control<QGroupBox>(box_, name); }
  QLineEdit* Line(const char* name) { return Control<QLineEdit>(box_, name); }
  QPlainTextEdit* Editor(const char* name) {
    return Control<QPlainTextEdit>(box_, name);
  }
  // Searches the main window rather than the dialog; names repeat between the two, as "tInfo"
  // names both a view and an editor holding different text, so the search root decides which
  // widget is meant.
  QPlainTextEdit* View(const char* name) {
    return Control<QPlainTextEdit>(window_.get(), name);
  }
  QCheckBox* UpdateDate() { return Control<QCheckBox>(box_, "chkUpDate"); }
  QPushButton* Button(const char* name) {
    return Control<QPushButton>(box_, name);
  }
  // A real mouse click, so the button reacts as it would to the user, and a disabled button does
  // nothing.
  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  QString ShownNumber() {
    return Control<QLabel>(window_.get(), "lRepNumber")->text();
  }
  // isVisible is also false while the dialog itself is hidden, so this checks the frames'
  // effective visibility.
  bool AllFramesHidden() {
    for (const char* frame : {"fTitle", "fInfo", "fToDo", "fProblem", "fGoal"})
      if (Frame(frame)->isVisible()) return false;
    return true;
  }

 private slots:
  // Fixes the time locale once for the whole run, so locale-dependent time formatting gives the
  // same text on every machine.
  void initTestCase() { std::setlocale(LC_TIME, "C"); }
  void init() {
    root_ = std::make_unique<UiRoot>();
    Platform::SetCurrent(&env_);
  }
  void cleanup() {
    // Teardown runs in reverse order of setup: the window goes first, then the environment is
    // cleared, then the root.
    window_.reset();
    Platform::SetCurrent(nullptr);
    root_.reset();
  }

  void controlsHaveTheirNamesAndCaptions() {
    Open();
    QVERIFY(box_->isHidden());
    QCOMPARE(box_->windowTitle(), QString("Modify"));
    QVERIFY(!(box_->windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(box_->windowFlags() & Qt::WindowMaximizeButtonHint));
    // Five frames on one spot, in their stacking order, the last on top.
    QStringList frames;
    // children() lists direct children in stacking order, bottom first, so the expected list puts
    // fToDo on top.
    for (QObject* child : box_->children())
      if (auto* frame = qobject_cast<QGroupBox*>(child)) {
        frames << frame->objectName() + ": " + frame->title();
        // All five frames share one rectangle exactly, so only the topmost visible frame can be
        // seen.
        QCOMPARE(frame->geometry(), Frame("fTitle")->geometry());
        QVERIFY(frame->isHidden());
      }
    QCOMPARE(frames, QStringList({"fTitle: Title, number (####)", "fGoal: Goal",
                                  "fProblem: Problem", "fInfo: Information",
                                  "fToDo: Tasks list"}));
    // Label texts are compared literally, spelling included, so any change to a caption breaks
    // this test.
    const std::vector<std::pair<const char*, const char*>> texts = {
        {"Label5", "Enter your report's title below."},
        {"Label7", "Enter a 4 digit (####) report number below:"},
        {"Label9", "Tip: 0000 is recomened as the first/newest report"},
        {"Label8",
         "Check the box below if you wish to set the report's date stamp to "
         "today."},
        {"Label6", "...and click \"OK\" when done."},
        {"Label1",
         "Enter your information below and press Enter or click \"OK\" when "
         "done."},
        {"Label4",
         "Enter your tasks list below. Put the name of each person who should "
         "preform the task into square brackets at the begining of a task "
         "(e.g.: \"[Win_Tavel] Create the engine. [Win_Brisko] Create the "
         "GUI.\"). When done, press Enter or click \"OK\"."},
        {"Label2",
         "Enter your problem describtion below and press Enter or click "
         "\"OK\" when done. If you wish not to have a problem describtion in "
         "your report, leave the box below blank."},
        {"Label3",
         "Enter your goal describtion below and press Enter or click \"OK\" "
         "when done. If you wish not to have a goal describtion in your "
         "report, leave the box below blank."}};
    for (const auto& [name, text] : texts)
      QCOMPARE(Control<QLabel>(box_, name)->text(), QString(text));
    QCOMPARE(UpdateDate()->text(), QString("Update date stamp"));
    // Unchecked at first; typing a number ticks it, as newReportGetsTitleDateAndNumber shows.
    QVERIFY(!UpdateDate()->isChecked());
    // Every frame has its Cancel and its OK.
    const std::vector<std::pair<const char*, const char*>> buttons = {
        {"fTitle", "cTitleOK"},
        {"fInfo", "cInfoOK"},
        {"fToDo", "cToDoOK"},
        {"fProblem", "cProblemOK"},
        {"fGoal", "cGoalOK"}};
    for (const auto& [frame, ok] : buttons) {
      // findChild searches recursively, so each frame must contain its own cCancel somewhere
      // inside it.
      QVERIFY2(Frame(frame)->findChild<QPushButton*>("cCancel"), frame);
      QCOMPARE(Frame(frame)->findChild<QPushButton*>(ok)->text(),
               QString("OK"));
    }
  }

  void titleEditorIsFilledFromTheView() {
    Set("Report0001 title", "Plans");
    Open();
    Show("0001");
    Menu("mMTitle");
    QVERIFY(box_->isVisible());
    // Not modal, so the main window stays usable while the dialog is open.
    QVERIFY(!box_->isModal());
    QVERIFY(Frame("fTitle")->isVisible());
    QCOMPARE(Line("tNumber")->text(), QString("0001"));
    // The stored title is "Plans" but the editor shows it with a leading space;
    // existingNumberKeepsItsDate shows that this space is dropped again when the title is stored.
    QCOMPARE(Line("tTitle")->text(), QString(" Plans"));
    QVERIFY(!UpdateDate()->isChecked());
    QVERIFY(Button("cTitleOK")->isEnabled());
  }

  void numberField_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("okEnabled");
    // OK is enabled only at exactly four characters: "000" plus "7" gives "0007" and enables it, a
    // fifth key is refused, letters are typed but keep OK disabled, "=" and "," are dropped,
    // Backspace takes "0007" down to "000", and Enter changes nothing.
    QTest::newRow("third character") << "00"
                                     << "0"
                                     << "000" << false;
    QTest::newRow("fourth character") << "000"
                                      << "7"
                                      << "0007" << true;
    QTest::newRow("fifth character") << "0007"
                                     << "1"
                                     << "0007" << true;
    QTest::newRow("letter") << "ab"
                            << "c"
                            << "abc" << false;
    QTest::newRow("equals sign") << "1"
                                 << "="
                                 << "1" << false;
    QTest::newRow("comma") << "1"
                           << ","
                           << "1" << false;
    QTest::newRow("backspace") << "0007"
                               << "Backspace"
                               << "000" << false;
    QTest::newRow("Enter") << "0007"
                           << "Enter"
                           << "0007" << true;
  }
  void numberField() {
    QFETCH(QString, before);
    QFETCH(QString, key);
    QFETCH(QString, after);
    QFETCH(bool, okEnabled);
    Open();
    Menu("mMTitle");
    // setText fills the field without key events, so only the single key click below goes through
    // the field's key handling.
    Line("tNumber")->setText(before);
    if (key == "Backspace")
      QTest::keyClick(Line("tNumber"), Qt::Key_Backspace);
    else if (key == "Enter")
      QTest::keyClick(Line("tNumber"), Qt::Key_Return);
    else
      QTest::keyClick(Line("tNumber"), key[0].toLatin1());
    QCOMPARE(Line("tNumber")->text(), after);
    QCOMPARE(Button("cTitleOK")->isEnabled(), okEnabled);
    // Holds for every row, Enter included: no key typed into the number field closes the dialog.
    QVERIFY(box_->isVisible());
  }

  void emptyViewLeavesTitleOKDisabled() {
    Open();
    Menu("mMTitle");
    // With no report shown the number field starts empty, so OK cannot be pressed until four
    // characters are typed.
    QCOMPARE(Line("tNumber")->text(), QString());
    QVERIFY(!Button("cTitleOK")->isEnabled());
  }

  void newReportGetsTitleDateAndNumber() {
    Open();
    Menu("mMTitle");
    QTest::keyClicks(Line("tNumber"), "0002");
    // Typing the four digits ticks the date box by itself, without the user touching it.
    QVERIFY(UpdateDate()->isChecked());
    QTest::keyClicks(Line("tTitle"), "Engine");
    Click(Button("cTitleOK"));

    QCOMPARE(Value("Report0002 title"), std::string("Engine"));
    // The stamp comes from May27Env, so it is fixed however the test clock runs.
    QCOMPARE(Value("Report0002 TDS"), std::string("27May03"));
    QCOMPARE(Data::Query(window_->SettingsPath(), "Current####"),
             std::string("0002"));
    QCOMPARE(ShownNumber(), QString("0002"));
    QCOMPARE(Value("ReportTMP"), std::string("0002"));
    // Preview then full download of "0002": eight commands, with none recorded before them.
    QCOMPARE(root_->Commands(), PreviewOf("0002") + DownloadOf("0002"));
    QVERIFY(box_->isHidden());
    QVERIFY(AllFramesHidden());
  }

  void untickedBoxStoresNoDate() {
    Open();
    Menu("mMTitle");
    QTest::keyClicks(Line("tNumber"), "0003");
    QTest::keyClicks(Line("tTitle"), "Quiet");
    // Unticking after the number has been typed is what leaves TDS unset.
    UpdateDate()->setChecked(false);
    Click(Button("cTitleOK"));
    QCOMPARE(Value("Report0003 title"), std::string("Quiet"));
    QCOMPARE(Value("Report0003 TDS"), std::string());
    QCOMPARE(ShownNumber(), QString("0003"));
  }

  void existingNumberKeepsItsDate() {
    Set("Report0001 title", "Plans");
    Set("Report0001 TDS", "01Jan03");
    Open();
    Show("0001");
    // The number field is left untouched, so the date box stays unticked and "01Jan03" survives
    // although the environment says 27 May 2003.
    Menu("mMTitle");
    Line("tTitle")->setText(" Better plans");
    Click(Button("cTitleOK"));
    QCOMPARE(Value("Report0001 title"), std::string("Better plans"));
    QCOMPARE(Value("Report0001 TDS"), std::string("01Jan03"));
  }

  void enterCommitsATextEditor() {
    Set("Report0001 title", "Plans");
    Open();
    Show("0001");
    // Counts the commands recorded so far, so that only those sent after this point are compared.
    const size_t before = root_->Commands().size();
    Menu("mMTitle");
    // Enter in the one-line title editor commits nothing: the dialog stays up and no command is
    // sent.
    QTest::keyClick(Line("tTitle"), Qt::Key_Return);
    QVERIFY(box_->isVisible());
    QCOMPARE(root_->Commands().size(), before);

    Menu("mMInformation");
    QTest::keyClicks(Editor("tInfo"), "Written");
    QTest::keyClick(Editor("tInfo"), Qt::Key_Return);
    // Right after start-up the number shown is the one stored under.
    QCOMPARE(Value("Report0001 information"), std::string("Written"));
    // The Enter that committed the text adds no line break to the store or to the editor.
    QCOMPARE(Editor("tInfo")->toPlainText(), QString("Written"));
    QVERIFY(box_->isHidden());
    QVERIFY(!Frame("fInfo")->isVisible());
    // The title frame opened before is left as it was.
    QVERIFY(!Frame("fTitle")->isHidden());
    std::vector<std::string> commands = root_->Commands();
    // Drops the earlier commands; the cast gives the iterator arithmetic a signed count.
    commands.erase(commands.begin(), commands.begin() + long(before));
    QCOMPARE(commands, DownloadOf("0001"));
    // Committing the information frame leaves the title unchanged, even though the title frame is
    // still open.
    QCOMPARE(Value("Report0001 title"), std::string("Plans"));
  }

  void textEditorKeys_data() {
    QTest::addColumn<QString>("editor");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("commits");
    QTest::addColumn<QString>("text");
    const int none = Qt::NoModifier, control = Qt::ControlModifier;
    // The title, goal and tasks editors refuse "=" and ","; the title also ignores Ctrl+J; keypad
    // Enter commits the goal, and Ctrl+J or Shift+Enter commits the problem; in every row but the
    // letter row the text stays "a".
    QTest::newRow("title: equals sign")
        << "tTitle" << int(Qt::Key_Equal) << none << false << "a";
    QTest::newRow("title: comma")
        << "tTitle" << int(Qt::Key_Comma) << none << false << "a";
    QTest::newRow("title: line feed")
        << "tTitle" << int(Qt::Key_J) << control << false << "a";
    QTest::newRow("title: letter")
        << "tTitle" << int(Qt::Key_B) << none << false << "ab";
    QTest::newRow("goal: comma")
        << "tGoal" << int(Qt::Key_Comma) << none << false << "a";
    QTest::newRow("goal: keypad Enter")
        << "tGoal" << int(Qt::Key_Enter) << none << true << "a";
    QTest::newRow("problem: line feed")
        << "tProblem" << int(Qt::Key_J) << control << true << "a";
    QTest::newRow("problem: Shift+Enter")
        << "tProblem" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << true
        << "a";
    QTest::newRow("tasks: equals sign")
        << "tToDo" << int(Qt::Key_Equal) << none << false << "a";
  }
  void textEditorKeys() {
    QFETCH(QString, editor);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, commits);
    QFETCH(QString, text);
    const std::map<QString, const char*> menus = {{"tTitle", "mMTitle"},
                                                  {"tGoal", "mMGoal"},
                                                  {"tProblem", "mMProblem"},
                                                  {"tToDo", "mMToDo"}};
    Open();
    Menu(menus.at(editor));
    QWidget* widget = box_->findChild<QWidget*>(editor);
    QTest::keyClick(widget, 'a');
    // The key and modifiers travel as ints in the data table and are cast back to Qt types here.
    QTest::keyClick(widget, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    if (auto* line = qobject_cast<QLineEdit*>(widget))
      QCOMPARE(line->text(), text);
    else
      QCOMPARE(static_cast<QPlainTextEdit*>(widget)->toPlainText(), text);
    // A commit is seen both as the dialog hiding and as commands being sent; no data row commits
    // without both.
    QCOMPARE(box_->isHidden(), commits);
    QCOMPARE(root_->Commands().empty(), !commits);
  }

  void tasksListIsClosedOnce() {
    Open();
    Show("0001");
    Menu("mMToDo");
    QTest::keyClicks(Editor("tToDo"), "[Win_Tavel] Test.");
    Click(Button("cToDoOK"));
    // OK closes the open list by appending " []".
    QCOMPARE(Value("Report0001 to do"), std::string("[Win_Tavel] Test. []"));

    // The answer arrives; the list is opened and confirmed unchanged.
    Set("ReportTMP to do", Value("Report0001 to do"));
    Tick();
    QCOMPARE(View("tMyToDo")->toPlainText(), QString("**  Test.  **"));
    Menu("mMToDo");
    QCOMPARE(Editor("tToDo")->toPlainText(), QString("[Win_Tavel] Test. []"));
    // OK on text that already ends in "[]" stores it unchanged, so repeated confirmations add no
    // second pair.
    Click(Button("cToDoOK"));
    QCOMPARE(Value("Report0001 to do"), std::string("[Win_Tavel] Test. []"));
  }

  void tasksValue_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    // A closing pair counts when the text ends in "[]", trailing blanks ignored and with no blank
    // needed before it; a trailing "[A]" is a name, not a closing pair; empty text becomes " []".
    QTest::newRow("open list") << "[A] Do."
                               << "[A] Do. []";
    QTest::newRow("closed list") << "[A] Do. []"
                                 << "[A] Do. []";
    QTest::newRow("closed, blanks after") << "[A] Do. []  "
                                          << "[A] Do. []  ";
    QTest::newRow("closed without a blank") << "[A] Do.[]"
                                            << "[A] Do.[]";
    QTest::newRow("ends in a name") << "Do. [A]"
                                    << "Do. [A] []";
    QTest::newRow("empty") << ""
                           << " []";
    QTest::newRow("one bracket") << "]"
                                 << "] []";
  }
  void tasksValue() {
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QCOMPARE(Gui::TasksValue(text.toStdString()), stored.toStdString());
  }

  void emptiedEditorRemovesItsKey() {
    Set("Report0001 information", "Old news");
    Set("Report0001 problem", "Too slow");
    Open();
    Show("0001");
    QCOMPARE(View("tInfo")->toPlainText(), QString("Old news"));
    Menu("mMInformation");
    QCOMPARE(Editor("tInfo")->toPlainText(), QString("Old news"));
    Editor("tInfo")->clear();
    Click(Button("cInfoOK"));
    // Clearing the editor removes the key's record from the store rather than storing an empty
    // value, and the other parts are left alone.
    QVERIFY(Stored().find("Report0001 information") == std::string::npos);
    QCOMPARE(Value("Report0001 problem"), std::string("Too slow"));
    QCOMPARE(View("tInfo")->toPlainText(), QString());
    Tick();
    // The view is emptied at once and stays empty after the next reader pass.
    QCOMPARE(View("tInfo")->toPlainText(), QString());
  }

  void goalIsStoredWithACapitalG() {
    Set("Report0001 title", "Plans");
    Open();
    Show("0001");
    Menu("mMGoal");
    QTest::keyClicks(Editor("tGoal"), "Ship it");
    Click(Button("cGoalOK"));
    // The record's key is written with a capital G.
    QVERIFY(Stored().find("Report0001 Goal=Ship it\r\n") != std::string::npos);
    // The download asks for it as " goal".
    std::vector<std::string> commands = root_->Commands();
    // Keeps only the last six commands, the download sent after OK.
    commands.erase(commands.begin(), commands.end() - 6);
    QCOMPARE(commands, DownloadOf("0001"));
  }

  void pastedLineBreaksReachTheStoreAndTheView() {
    QApplication::clipboard()->setText("First line\nSecond, = line");
    Open();
    Show("0001");
    Menu("mMProblem");
    // Ctrl+V pastes the line break into the editor, which the keyboard alone could not enter,
    // since Ctrl+J and Shift+Enter commit.
    QTest::keyClick(Editor("tProblem"), Qt::Key_V, Qt::ControlModifier);
    Click(Button("cProblemOK"));
    QCOMPARE(Value("Report0001 problem"),
             std::string("First line\nSecond, = line"));
    // One line of the databank.
    QVERIFY(
        Stored().find("Report0001 problem=First line\nSecond, = line\r\n") !=
        std::string::npos);

    Set("ReportTMP problem", Value("Report0001 problem"));
    Tick();
    QCOMPARE(View("tProblem")->blockCount(), 2);
    QCOMPARE(View("tProblem")->toPlainText(),
             QString("First line\nSecond, = line"));
  }

  void cancelStoresNothing() {
    Set("Report0001 title", "Plans");
    Set("Report0001 information", "Old news");
    Open();
    Show("0001");
    const std::string before = Stored();
    const size_t commands = root_->Commands().size();
    Menu("mMTitle");
    Menu("mMInformation");
    // Both frames are up, the later one in the stacking order on top.
    QVERIFY(Frame("fTitle")->isVisible() && Frame("fInfo")->isVisible());
    // childAt returns the innermost widget under the point, so the loop climbs parents until it
    // reaches a group box.
    QWidget* top = box_->childAt(Frame("fInfo")->geometry().center());
    while (top && !qobject_cast<QGroupBox*>(top)) top = top->parentWidget();
    QCOMPARE(top, Frame("fInfo"));
    Line("tNumber")->setText("0009");
    Line("tTitle")->setText("Other");
    // Both frames are edited, so the check below shows that Cancel discards every frame's changes,
    // not only those of its own frame.
    Editor("tInfo")->setPlainText("New news");
    Click(Frame("fInfo")->findChild<QPushButton*>("cCancel"));
    QVERIFY(AllFramesHidden());
    QVERIFY(box_->isHidden());
    QCOMPARE(Stored(), before);
    QCOMPARE(root_->Commands().size(), commands);
    QCOMPARE(ShownNumber(), QString("0001"));
    QCOMPARE(View("tInfo")->toPlainText(), QString("Old news"));
    // Cancel writes nothing to the settings either: Current#### stays unset.
    QCOMPARE(Data::Query(window_->SettingsPath(), "Current####"),
             std::string());
  }

  void laterEditorCoversTheEarlier_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("later");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("key");  // where Enter stores the typed text
    // The later editor must hide the earlier one completely and take the focus; the title row has
    // no key because Enter does not commit the title.
    QTest::newRow("goal over information") << "mMInformation"
                                           << "mMGoal"
                                           << "tGoal"
                                           << "Report0001 goal";
    QTest::newRow("problem over tasks") << "mMToDo"
                                        << "mMProblem"
                                        << "tProblem"
                                        << "Report0001 problem";
    QTest::newRow("information over goal") << "mMGoal"
                                           << "mMInformation"
                                           << "tInfo"
                                           << "Report0001 information";
    QTest::newRow("title over tasks") << "mMToDo"
                                      << "mMTitle"
                                      << "tTitle"
                                      << "";
  }
  void laterEditorCoversTheEarlier() {
    QFETCH(QString, first);
    QFETCH(QString, later);
    QFETCH(QString, box);
    QFETCH(QString, key);
    Set("Report0001 title", "Plans");
    Set("Report0001 information", "Old news");
    Set("Report0001 to do", "[Win_Tavel] Test. []");
    Open();
    Show("0001");
    // Without blinking, two grabs of the same screen give identical images.
    QApplication::setCursorFlashTime(0);  // a caret that does not blink
    const QByteArray laterEntry = later.toLatin1();
    Menu(laterEntry);
    // The reference picture: the later editor shown alone, which the Cancel below then hides.
    const QImage alone = box_->grab().toImage();
    Click(box_->findChild<QPushButton*>("cCancel"));

    Menu(first.toLatin1());
    Menu(laterEntry);
    // What the user sees is the later editor alone, and its box has the
    // focus.
    QCOMPARE(box_->grab().toImage(), alone);
    QWidget* focus = box_->focusWidget();
    QVERIFY(focus);
    QCOMPARE(focus->objectName(), box);
    // The widget found at the focus widget's centre must be that widget or a child of it, such as
    // a text editor's viewport, so nothing covers it.
    QWidget* seen = box_->childAt(focus->mapTo(box_, focus->rect().center()));
    QVERIFY(seen == focus || focus->isAncestorOf(seen));
    if (key.isEmpty()) return;
    QTest::keyClicks(focus, " Seen");
    QTest::keyClick(focus, Qt::Key_Return);
    // The typed text is appended to what the editor held, e.g. "Old news" becomes "Old news Seen",
    // so a substring is searched for.
    QVERIFY(Value(key.toStdString()).find("Seen") != std::string::npos);
  }

  void dateStamp_data() {
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<QString>("stamp");
    // Two-digit day, three-letter month, two-digit year: 5 January 2010 gives "05Jan10" and 2000
    // gives "00".
    QTest::newRow("27 May 2003") << 2003 << 5 << 27 << "27May03";
    QTest::newRow("one digit day") << 2010 << 1 << 5 << "05Jan10";
    QTest::newRow("turn of the century") << 2000 << 12 << 31 << "31Dec00";
  }
  void dateStamp() {
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(QString, stamp);
    // The fields after the day are the same in every row; only the date varies.
    QCOMPARE(Gui::DateStamp({year, month, day, 12, 0, 0, 0}),
             stamp.toStdString());
  }
};

// Creates the QApplication that widgets and the clipboard need, then runs every private slot; the
// moc include provides the code Q_OBJECT requires in a .cpp file.
QTEST_MAIN(ModifyBoxTest)
#include "modify_test.moc"

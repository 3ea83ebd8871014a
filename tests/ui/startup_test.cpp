// Start-up and shut-down in their order, and the platform's user-interface
// hooks in Qt: the message box, answered by the test, and the wait dialog.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

#include "data/data.h"
#include "platform/platform.h"
#include "tests/ui/ui_fixture.h"
#include "ui/dlbox.h"
#include "ui/hooks.h"
#include "ui/modify.h"

using Testing::AnswerNextBox;
using Testing::BoxAnswer;
using Testing::UiRoot;

namespace {

// The real environment, noting what the STATUS databank holds at each write
// to the location databank.
class LocationWatch : public Platform::Env {
 public:
  // Holds `root` by reference, so the UiRoot must outlive the watch; `statusPath` is a system path
  // that is turned into a host path at each check.
  LocationWatch(const UiRoot& root, std::string statusPath)
      : root_(root), statusPath_(std::move(statusPath)) {}
  // Before each locked open of the location databank, the whole STATUS databank is copied as it is
  // at that moment; the open itself is left to the base environment, and opens of other files only
  // pass through.
  std::unique_ptr<Platform::LockedFile> OpenLocked(const std::string& path,
                                                   bool create) override {
    if (Platform::HostPath(path) == root_.Host(Data::LocationDatabank))
      statusAtLocationWrites.push_back(
          UiRoot::ReadHost(root_.Host(statusPath_)));
    return Platform::Env::OpenLocked(path, create);
  }
  // One copy per locked open of the location databank, oldest first.
  std::vector<std::string> statusAtLocationWrites;

 private:
  const UiRoot& root_;
  std::string statusPath_;
};

// The keys of a databank's lines, in file order.
std::vector<std::string> KeysOf(const std::string& content) {
  std::vector<std::string> keys;
  for (const Platform::Line& line : Platform::SplitLines(content))
    keys.push_back(Data::KeyOfLine(std::string(line.text)));
  return keys;
}

// True when `line` followed by CRLF occurs anywhere in the text, so a last line with no CRLF is
// not found.
bool Holds(const std::string& databank, const std::string& line) {
  return databank.find(line + "\r\n") != std::string::npos;
}

}  // namespace

// init gives each test function a fresh UiRoot; cleanup destroys the window before the root whose
// destructor removes the drive root.
class StartupTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<UiRoot> root_;
  std::unique_ptr<Gui::Window> window_;

  // Reads `key` from the fixture's STATUS databank through Data::Query.
  std::string Status(const std::string& key) {
    return Data::Query(UiRoot::Status, key);
  }

 private slots:
  void init() { root_ = std::make_unique<UiRoot>(); }
  void cleanup() {
    window_.reset();
    root_.reset();
    // The size-guard test sets this variable; clearing it keeps its long wait out of later tests.
    unsetenv("OVK_STATUS_WAIT_SECONDS");
  }

  // Checks that the location databank keeps its two keys and gains three more in order, and that
  // all of the program's registration in STATUS is in place before "Report settings" is written.
  void locationGainsItsKeysInOrderAndReportRegistersFirst() {
    const std::string location = root_->Host(Data::LocationDatabank);
    UiRoot::WriteHost(location,
                      "OVKC Data variables=C:\\Data variables\r\n"
                      "OVKC Cluster Nodes=C:\\Nodes\r\n");
    // The file was rewritten directly rather than through Data::Set, so the caches are reset
    // before the window reads it.
    Data::ResetCaches();
    // Without a "STATUS" entry the STATUS databank is the temporary
    // folder's, that is TEMP's.
    const std::string status =
        Platform::SystemPath(root_->root + "/tmp") + "\\STATUS";
    // The watch is the current environment only while the window opens; it is unset again before
    // the watch is destroyed at the end of the test.
    LocationWatch watch(*root_, status);
    Platform::SetCurrent(&watch);

    window_ = Testing::OpenWindow();
    Platform::SetCurrent(nullptr);

    // The two keys written above stay first, followed by the three that start-up adds.
    const std::vector<std::string> keys = {
        "OVKC Data variables", "OVKC Cluster Nodes", "Temporary path", "STATUS",
        "Report settings"};
    QCOMPARE(KeysOf(UiRoot::ReadHost(location)), keys);
    // With no entry written for it, "Report settings" becomes Report.cfg in the program folder,
    // and the window uses that same path.
    QCOMPARE(Data::Query(Data::LocationDatabank, "Report settings"),
             Platform::ProgramFolder() + "\\Report.cfg");
    QCOMPARE(window_->SettingsPath(),
             Platform::ProgramFolder() + "\\Report.cfg");
    // The write of "Report settings" is the last to the location databank;
    // the registration was complete before it.
    QVERIFY(!watch.statusAtLocationWrites.empty());
    const std::string before = watch.statusAtLocationWrites.back();
    QVERIFY(Holds(before, "Report running=Yes"));
    QVERIFY(Holds(before, "Report ID=OVK Report exchange utility v105"));
    QVERIFY(Holds(before, "Report Author=Tarmel of Quorvix"));
  }

  // Checks that start-up truncates the console log, and that the first record of the new run is
  // the SET SOURCE command sent once a number is typed.
  void eachStartBeginsAFreshConsoleLog() {
    const std::string log = root_->ProgramFile("Console_use.log");
    UiRoot::WriteHost(log, "01-01-2003 10:00:00.00| old record\r\n");
    window_ = Testing::OpenWindow();
    QVERIFY(UiRoot::ReadHost(log).find("old record") == std::string::npos);

    Gui::DLBox* box = window_->DownloadBox();
    // Typing a four-character number into the download box makes the program send commands, which
    // are logged from the top of the now empty file.
    Testing::Control<QLineEdit>(box, "tNumEntry")->setText("0001");
    const std::string first(
        Platform::SplitLines(UiRoot::ReadHost(log)).at(0).text);
    QVERIFY2(first.find("| Sent [SET SOURCE = Win_Tavel") != std::string::npos,
             first.c_str());
  }

  // With a four-character number stored, one Reader tick sends the title and TDS requests to the
  // program's own computer.
  void storedNumberIsPreviewedFromTheOwnComputer() {
    Data::Set(UiRoot::DataVariables, "ReportTMP", "0001");
    Data::Set(UiRoot::DataVariables, "ReportTMP title", "Stored title");
    Data::Set(UiRoot::DataVariables, "ReportTMP information", "Stored text");
    window_ = Testing::OpenWindow();
    // ReaderTimer is called directly instead of waiting for the timer to fire.
    window_->ReaderTimer();
    // For example, Request(" title", "0001") gives "Shell: return, data: set,ReportTMP title,
    // (data:Report0001 title)".
    const std::vector<std::string> preview = {
        "SENDTO [Win_Tavel] " + Testing::Request(" title", "0001"),
        "SENDTO [Win_Tavel] " + Testing::Request(" TDS", "0001")};
    // Commands() takes the last line of each entry in the input file, oldest first, so both
    // requests must be there in this order.
    QCOMPARE(root_->Commands(), preview);
    // The title waits for the answer; the other parts show at once.
    QCOMPARE(Testing::Control<QLabel>(window_.get(), "lRepTitle")->text(),
             QString(" "));
    QCOMPARE(
        Testing::Control<QPlainTextEdit>(window_.get(), "tInfo")->toPlainText(),
        QString("Stored text"));
  }

  void shutDownUnregistersAndDestroysTheDialogs_data() {
    QTest::addColumn<bool>("quitting");
    QTest::newRow("window closed") << false;
    // As at the end of the desktop session.
    QTest::newRow("application quitting") << true;
  }
  // After either way of ending, "Report running" becomes No while the path, login date and time
  // and the ID are left unchanged, and both dialogs are deleted rather than only hidden.
  void shutDownUnregistersAndDestroysTheDialogs() {
    QFETCH(bool, quitting);
    window_ = Testing::OpenWindow();
    QCOMPARE(Status("Report running"), std::string("Yes"));
    const std::string path = Status("Report path"),
                      date = Status("Report last login date"),
                      time = Status("Report last login time");
    QVERIFY(!path.empty() && !date.empty() && !time.empty());
    // A QPointer turns null when its object is deleted, and that is what the checks at the end
    // rely on.
    QPointer<Gui::DLBox> box = window_->DownloadBox();
    box->show();
    QPointer<Gui::ModifyBox> modify = window_->ModifyDialog();
    Testing::Action(window_.get(), "mMInformation")->trigger();
    QVERIFY(modify->isVisible());

    // With a direct connection, invokeMethod emits aboutToQuit inside this call, so its handlers
    // run without the event loop quitting.
    if (quitting)
      QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection);
    else
      window_->close();

    QCOMPARE(Status("Report running"), std::string("No"));
    QCOMPARE(Status("Report path"), path);
    QCOMPARE(Status("Report last login date"), date);
    QCOMPARE(Status("Report last login time"), time);
    QCOMPARE(Status("Report ID"),
             std::string("OVK Report exchange utility v105"));
    QVERIFY(box.isNull());
    QVERIFY(modify.isNull());
  }

  // Each row gives the style passed to Platform::MessageBox, the button the test clicks, the value
  // the call must return and the default button the box must have.
  void messageBoxIsAnsweredInQt_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("defaultButton");
    QTest::newRow("OK only, exclamation")
        << 48 << int(QMessageBox::Ok) << 1 << int(QMessageBox::Ok);
    QTest::newRow("yes no, second default, yes")
        << 4 + 32 + 256 << int(QMessageBox::Yes) << 6 << int(QMessageBox::No);
    QTest::newRow("yes no cancel, cancel")
        << 3 << int(QMessageBox::Cancel) << 2 << int(QMessageBox::Yes);
    QTest::newRow("abort retry ignore, third default, ignore")
        << 2 + 512 << int(QMessageBox::Ignore) << 5 << int(QMessageBox::Ignore);
  }
  // Platform::MessageBox, after InstallPlatformHooks, shows a QMessageBox and returns only once it
  // is answered; AnswerNextBox is queued first so that it answers from inside the box's modal
  // loop.
  void messageBoxIsAnsweredInQt() {
    QFETCH(int, style);
    QFETCH(int, button);
    QFETCH(int, answer);
    QFETCH(int, defaultButton);
    // The hook stays installed for the rest of this test function; the UiRoot destructor clears
    // it.
    Gui::InstallPlatformHooks();
    BoxAnswer seen;
    AnswerNextBox(QMessageBox::StandardButton(button), &seen);
    // Windows-1250 text, decoded for the box.
    QCOMPARE(Platform::MessageBox("P\xF8"
                                  "ehled?",
                                  "Title", style, -1),
             answer);
    QCOMPARE(seen.text, QString::fromUtf8("Přehled?"));
    QCOMPARE(seen.title, QString("Title"));
    QCOMPARE(int(seen.defaultButton), defaultButton);
  }

  // Start-up meets a STATUS databank that is too large: it must warn in a Qt message box and show
  // a wait dialog that a click ends, and it must then finish.
  void sizeGuardAsksInQtAndItsWaitCanBeEnded() {
    // A STATUS databank over 30 KiB and a repair program that never comes.
    std::string status =
        "Local ID=Win_Tavel\r\nVesker path=C:\\none\\Vesker\r\n";
    // Each filler line is 69 bytes; starting from 48 bytes, 449 lines are added, giving 31029
    // bytes, the first size past 31000.
    while (status.size() <= 31000)
      status += "Filler=" + std::string(60, 'x') + "\r\n";
    UiRoot::WriteHost(root_->Host(UiRoot::Status), status);
    Data::ResetCaches();
    // The wait is given 30 seconds; the timer below ends it early by clicking the dialog's button.
    setenv("OVK_STATUS_WAIT_SECONDS", "30", 1);
    BoxAnswer seen;
    AnswerNextBox(QMessageBox::Ok, &seen);
    bool waitDialogShown = false;
    // Every 10 ms the timer looks at the active modal widget and acts only on the dialog named
    // "WaitDialog". The message box is skipped, and so are later ticks once the dialog has gone.
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog || dialog->objectName() != "WaitDialog") return;
      // findChild returns the first label and the first push button, so the dialog is expected to
      // have one of each.
      waitDialogShown = dialog->findChild<QLabel*>()->text().contains("Vesker");
      dialog->findChild<QPushButton*>()->click();
    });
    cancel.start(10);

    // The warning box and the wait dialog run their own event loops during Open, and that is where
    // both timers fire.
    window_ = Testing::OpenWindow();

    QCOMPARE(seen.title, QString("OVK STATUS subsystem"));
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QVERIFY(waitDialogShown);
    // Start-up went on to the end.
    QVERIFY(window_->isVisible());
    QCOMPARE(Status("Report running"), std::string("Yes"));
    // No modal widget remains, so the wait dialog was closed by the click.
    QVERIFY(!QApplication::activeModalWidget());
  }
};

// QTEST_MAIN creates the application and runs each slot between init and cleanup; the moc include
// is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(StartupTest)
#include "startup_test.moc"

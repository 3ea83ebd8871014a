// Deletion of the report the main window shows: the confirmation, answered
// by the test, the seven keys removed and the download after.
#include <QLabel>
#include <QMessageBox>
#include <QtTest>

#include "data/data.h"
#include "tests/ui/ui_fixture.h"
#include "ui/modify.h"

using Testing::AnswerNextBox;
using Testing::BoxAnswer;
using Testing::Request;
using Testing::UiRoot;

namespace {

// The six part suffixes of a report. Together with the bare report key they are the seven keys a
// delete removes, and their order is also the order of the download requests that follow.
const char* const PartWords[] = {" title",   " TDS",  " information",
                                 " problem", " goal", " to do"};

}  // namespace

class DeleteTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<UiRoot> root_;
  std::unique_ptr<Gui::Window> window_;

  // Writes straight into the data-variables databank of the test root.
  static void Set(const std::string& key, const std::string& value) {
    Data::Set(UiRoot::DataVariables, key, value);
  }
  std::string Stored() const {
    return UiRoot::ReadHost(root_->Host(UiRoot::DataVariables));
  }
  // Report `number` whole, its goal written by the goal editor, and the
  // title of report 0002 beside it.
  void StoreReports(const std::string& number) {
    const std::string report = "Report" + number;
    Set(report, "kept by others");
    for (const char* part : {" title", " TDS", " information", " problem"})
      Set(report + part, "x");
    Set(report + " to do", "[Win_Tavel] Test. []");
    Set("Report0002 title", "Other");
    window_ = Testing::OpenWindow();
    if (!number.empty()) {
      Set("ReportTMP", number);
      window_->ReaderTimer();
    }
    Testing::Action(window_.get(), "mMGoal")->trigger();
    QTest::keyClicks(window_->ModifyDialog()->findChild<QWidget*>("tGoal"),
                     "Ship it");
    QTest::keyClick(window_->ModifyDialog()->findChild<QWidget*>("tGoal"),
                    Qt::Key_Return);
    QVERIFY(Stored().find(report + " Goal=Ship it\r\n") != std::string::npos);
  }
  // The answer is armed before the action fires, so the box is answered as soon as it appears;
  // seen records how the box looked.
  BoxAnswer Delete(QMessageBox::StandardButton answer) {
    BoxAnswer seen;
    AnswerNextBox(answer, &seen);
    Testing::Action(window_.get(), "mRDelete")->trigger();
    return seen;
  }
  // The bare report key is looked up as "Report<number>=" in the file itself, and the six parts
  // through Data::Query.
  bool HoldsAnyKeyOf(const std::string& number) {
    const std::string stored = Stored();
    if (stored.find("Report" + number + "=") != std::string::npos) return true;
    for (const char* part : PartWords)
      if (Data::Query(UiRoot::DataVariables, "Report" + number + part) != "")
        return true;
    return false;
  }

 private slots:
  void init() { root_ = std::make_unique<UiRoot>(); }
  void cleanup() {
    window_.reset();
    root_.reset();
  }

  void answeredNoRemovesNothing_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("No") << int(QMessageBox::No);
    // "Enter at once" answers with no button chosen, which the test expects to count as No.
    QTest::newRow("Enter at once") << int(QMessageBox::NoButton);
  }
  void answeredNoRemovesNothing() {
    QFETCH(int, answer);
    StoreReports("0001");
    const std::string before = Stored();
    // The number of commands sent before the delete, to prove below that a No sends nothing.
    const size_t commands = root_->Commands().size();

    const BoxAnswer seen = Delete(QMessageBox::StandardButton(answer));

    QVERIFY(seen.shown);
    QCOMPARE(seen.text, QString("Are you sure you wish to remove Report0001?"));
    QCOMPARE(seen.title, QString("Are you sure?"));
    QCOMPARE(seen.buttons, QMessageBox::Yes | QMessageBox::No);
    // No is the default button, so a hasty Enter keeps the report.
    QCOMPARE(seen.defaultButton, QMessageBox::No);
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(Stored(), before);
    QCOMPARE(root_->Commands().size(), commands);
  }

  void answeredYesRemovesTheReportAndDownloads() {
    StoreReports("0001");
    const size_t before = root_->Commands().size();

    const BoxAnswer seen = Delete(QMessageBox::Yes);

    QVERIFY(seen.shown);
    QVERIFY(!HoldsAnyKeyOf("0001"));
    QCOMPARE(Data::Query(UiRoot::DataVariables, "Report0002 title"),
             std::string("Other"));
    std::vector<std::string> commands = root_->Commands();
    // Drops the commands sent before the delete, so only the ones it caused are compared.
    commands.erase(commands.begin(), commands.begin() + long(before));
    std::vector<std::string> download;
    // After the delete, each part is requested again from Win_Tavel, one command per part and in
    // PartWords order.
    for (const char* part : PartWords)
      download.push_back("SENDTO [Win_Tavel] " + Request(part, "0001"));
    QCOMPARE(commands, download);
    // The window still shows the number of the report it deleted.
    QCOMPARE(Testing::Control<QLabel>(window_.get(), "lRepNumber")->text(),
             QString("0001"));
  }

  void emptyNumberRemovesTheKeysWithoutOne() {
    // With no number, the report's keys are "Report", "Report title" and so on, and the box says
    // "Report".
    StoreReports("");
    const BoxAnswer seen = Delete(QMessageBox::Yes);
    QCOMPARE(seen.text, QString("Are you sure you wish to remove Report?"));
    QVERIFY(!HoldsAnyKeyOf(""));
    // Report0002 title also starts with "Report", yet it must survive.
    QCOMPARE(Data::Query(UiRoot::DataVariables, "Report0002 title"),
             std::string("Other"));
  }
};

QTEST_MAIN(DeleteTest)
#include "delete_test.moc"

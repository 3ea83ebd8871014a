// The download dialog: the computer list, the number entry's key filter and
// preview, Download and Refresh, and its two steps in the Reader tick.
#include "ui/dlbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <filesystem>

#include "data/data.h"
#include "tests/ui/ui_fixture.h"

using Testing::Control;
using Testing::Request;
using Testing::UiRoot;

namespace {

// The own computer's ID, and another computer of the cluster.
const std::string Own = UiRoot::LocalID;
const std::string Other = "Win_Brisko";

// Gives the command text as it is expected in the console input, for example SendTo("Win_Brisko",
// c) gives "SENDTO [Win_Brisko] c".
std::string SendTo(const std::string& computer, const std::string& command) {
  return "SENDTO [" + computer + "] " + command;
}

// A node file of the cluster folder: its file name and its content.
struct NodeFile {
  const char* name;
  const char* content;
};

}  // namespace

class DLBoxTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<UiRoot> root_;
  std::unique_ptr<Gui::Window> window_;
  Gui::DLBox* box_ = nullptr;

  static void Set(const std::string& key, const std::string& value) {
    Data::Set(UiRoot::DataVariables, key, value);
  }
  static std::string Value(const std::string& key) {
    return Data::Query(UiRoot::DataVariables, key);
  }
  // Opens the main window and keeps its download dialog; each test calls this after storing
  // whatever the dialog should read when it opens.
  void Open() {
    window_ = Testing::OpenWindow();
    box_ = window_->DownloadBox();
  }
  QLineEdit* Entry() { return Control<QLineEdit>(box_, "tNumEntry"); }
  QComboBox* Computer() { return Control<QComboBox>(box_, "tNode"); }
  QString LinkLabel(const char* name) {
    return Control<QLabel>(box_, name)->text();
  }
  QStringList ComputerList() {
    QStringList items;
    for (int i = 0; i < Computer()->count(); ++i)
      items << Computer()->itemText(i);
    return items;
  }
  void Type(const QString& keys) { QTest::keyClicks(Entry(), keys); }
  void ClickDownload() {
    QTest::mouseClick(Control<QPushButton>(box_, "cDownload"), Qt::LeftButton);
  }
  // Writes the node file straight into the cluster-nodes folder of the test root.
  void WriteNode(const std::string& name, const std::string& content) {
    UiRoot::WriteHost(root_->Host(UiRoot::Nodes) + "/" + name, content);
  }

 private slots:
  void init() { root_ = std::make_unique<UiRoot>(); }
  void cleanup() {
    window_.reset();
    root_.reset();
  }

  void computerList_data() {
    QTest::addColumn<int>("layout");
    QTest::addColumn<QStringList>("computers");
    // Row 0 expects the own ID first, then the live nodes in name order. The own ID comes again
    // from its own node file.
    QTest::newRow("live nodes in name order, own ID twice")
        << 0 << QStringList{"Win_Tavel", "Alpha", "delta", "Win_Tavel"};
    QTest::newRow("empty folder") << 1 << QStringList{"Win_Tavel"};
    QTest::newRow("folder missing") << 2 << QStringList{"Win_Tavel"};
    QTest::newRow("no folder named") << 3 << QStringList{"Win_Tavel"};
  }
  void computerList() {
    QFETCH(int, layout);
    QFETCH(QStringList, computers);
    if (layout == 0) {
      // Only nodes whose INTERNAL FLAG reads EXISTS! count, even with spaces around it and letters
      // in any case. Beta is marked DELETED! and Gamma has no flag, so neither appears.
      const std::vector<NodeFile> nodes = {
          {"delta", "INTERNAL FLAG=EXISTS!\r\n"},
          {"Alpha",
           "TDS=10:00:00 01-01-2003\r\nINTERNAL FLAG =  eXists!  \r\n"},
          {"Beta", "INTERNAL FLAG=DELETED!\r\n"},
          {"Gamma", "TDS=10:00:00 01-01-2003\r\n"},
          {"Win_Tavel", "INTERNAL FLAG=EXISTS!\r\n"}};
      for (const NodeFile& node : nodes) WriteNode(node.name, node.content);
    } else if (layout == 2) {
      // Removes the cluster-nodes folder itself while the setting still names it.
      std::filesystem::remove(root_->Host(UiRoot::Nodes));
    } else if (layout == 3) {
      // Removes the setting, so no folder is named at all.
      Data::RemoveEntry(Data::LocationDatabank, "OVKC Cluster Nodes");
    }
    Open();
    QCOMPARE(ComputerList(), computers);
    // Whatever the folder holds, the dialog starts on the own ID.
    QCOMPARE(Computer()->currentText(), QString("Win_Tavel"));
  }

  // A peer filled the cluster-nodes folder an hour ago with 100,000 files
  // that claim to be live computers: the dialog still opens, reads only the
  // node files changed last (the live services refresh theirs) and says so.
  void aFloodedNodesFolderIsReadInPart() {
    const std::string folder = root_->Host(UiRoot::Nodes) + "/";
    const std::string live = "INTERNAL FLAG=EXISTS!\r\n";
    // The first time is the access time and the second the modification time, both set an hour
    // back.
    const struct timespec hourAgo[2] = {{time(nullptr) - 3600, 0},
                                        {time(nullptr) - 3600, 0}};
    for (int n = 0; n < 100000; ++n) {
      const int fd = open((folder + "flood-" + std::to_string(n)).c_str(),
                          O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      QVERIFY(fd >= 0);
      QCOMPARE(write(fd, live.data(), live.size()), ssize_t(live.size()));
      futimens(fd, hourAgo);
      close(fd);
    }
    // The two real nodes are written after the flood, so they are the most recently changed.
    WriteNode("delta", live);
    WriteNode("Alpha", live);
    Open();
    const QStringList computers = ComputerList();
    // The list holds the own ID plus 1000 nodes; the other 99002 are not read.
    QCOMPARE(computers.size(), 1 + 1000);
    QCOMPARE(computers.mid(0, 3), (QStringList{"Win_Tavel", "Alpha", "delta"}));
    // 100002 is the 100000 flood files plus delta and Alpha.
    const QString note =
        "Only the 1000 most recently changed of the 100002 files in " +
        QString(UiRoot::Nodes) + " were read as computers";
    QCOMPARE(Computer()->toolTip(), note);
    QVERIFY(UiRoot::ReadHost(root_->ProgramFile("Console_use.log"))
                .find(note.toStdString()) != std::string::npos);
  }

  void keyFilter_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("after");
    // Rows cover each rule: characters are taken up to four, a fifth is refused even over a
    // selection, and letters count. Backspace always works, '=' and ',' are refused, and a paste
    // below four takes the whole clipboard, even beyond four.
    QTest::newRow("digit") << "" << false << "0"
                           << "0";
    QTest::newRow("fourth character") << "000" << false << "1"
                                      << "0001";
    QTest::newRow("fifth character") << "0001" << false << "5"
                                     << "0001";
    QTest::newRow("fifth over a selection") << "0001" << true << "9"
                                            << "0001";
    QTest::newRow("letter") << "ab1" << false << "c"
                            << "ab1c";
    QTest::newRow("backspace at four") << "0001" << false << "Backspace"
                                       << "000";
    QTest::newRow("backspace beyond four") << "123456" << false << "Backspace"
                                           << "12345";
    QTest::newRow("equals sign") << "" << false << "="
                                 << "";
    QTest::newRow("comma") << "12" << false << ","
                           << "12";
    QTest::newRow("paste below four") << "1" << false << "Ctrl+V"
                                      << "1123456";
    QTest::newRow("paste at four") << "0001" << false << "Ctrl+V"
                                   << "0001";
  }
  void keyFilter() {
    QFETCH(QString, before);
    QFETCH(bool, selected);
    QFETCH(QString, key);
    QFETCH(QString, after);
    // Set before each row, so both paste rows paste "123456".
    QApplication::clipboard()->setText("123456");
    Open();
    Entry()->setText(before);
    if (selected) Entry()->selectAll();
    if (key == "Backspace")
      QTest::keyClick(Entry(), Qt::Key_Backspace);
    else if (key == "Ctrl+V")
      QTest::keyClick(Entry(), Qt::Key_V, Qt::ControlModifier);
    else
      QTest::keyClick(Entry(), key[0].toLatin1());
    QCOMPARE(Entry()->text(), after);
  }

  void enterDoesNothing() {
    Open();
    box_->show();
    Type("12");
    // Return neither changes the text, closes the dialog nor sends anything.
    QTest::keyClick(Entry(), Qt::Key_Return);
    QCOMPARE(Entry()->text(), QString("12"));
    QVERIFY(box_->isVisible());
    QVERIFY(root_->Commands().empty());
  }

  void fourthCharacterBringsThePreview() {
    Set("ReportTMP title", "Old title");
    Set("ReportTMP TDS", "01jan03");
    Open();
    Computer()->setEditText(QString::fromStdString(Other));
    // Three characters send nothing, and the link labels keep their design caption.
    Type("000");
    QVERIFY(root_->Commands().empty());
    QCOMPARE(LinkLabel("lLinkTitle"), QString("Report program complete"));
    // The fourth character empties both link labels and the stored ReportTMP title and TDS, then
    // asks the chosen computer for the title and TDS of that number.
    Type("1");
    QCOMPARE(LinkLabel("lLinkTitle"), QString());
    QCOMPARE(LinkLabel("lLinkDate"), QString());
    QCOMPARE(Value("ReportTMP title"), std::string());
    QCOMPARE(Value("ReportTMP TDS"), std::string());
    const std::vector<std::string> preview = {
        SendTo(Other, Request(" title", "0001")),
        SendTo(Other, Request(" TDS", "0001"))};
    QCOMPARE(root_->Commands(), preview);
    // Each entry starts with the own ID as its source.
    QCOMPARE(root_->Entries()[0].substr(0, 24),
             std::string("SET SOURCE = Win_Tavel\r\n"));

    // The fifth character is refused and Backspace leaves three, and neither sends anything.
    Type("5");
    QTest::keyClick(Entry(), Qt::Key_Backspace);
    QCOMPARE(Entry()->text(), QString("000"));
    QCOMPARE(root_->Commands(), preview);

    // Another computer does not repeat the preview; the next number does.
    Computer()->setEditText("Win_Other");
    QCOMPARE(root_->Commands().size(), size_t(2));
    // Typing back to four characters sends the preview to the computer now chosen, so the last
    // command asks Win_Other for TDS 0002.
    Type("2");
    QCOMPARE(root_->Commands().back(),
             SendTo("Win_Other", Request(" TDS", "0002")));
  }

  void lettersNameTheReport() {
    Open();
    Type("ab12");
    // Letters name a report as digits do, and the default computer is the own ID.
    QCOMPARE(root_->Commands().front(), SendTo(Own, Request(" title", "ab12")));
  }

  void tickLeavesTypingAloneUntilANumberIsStored() {
    Open();
    Type("12");
    // With no ReportTMP stored, the tick leaves the entry as typed.
    window_->ReaderTimer();
    QCOMPARE(Entry()->text(), QString("12"));

    Set("ReportTMP", "0042");
    // A stored number replaces the entry, and reaching four characters this way also sends the
    // preview.
    window_->ReaderTimer();
    QCOMPARE(Entry()->text(), QString("0042"));
    const std::vector<std::string> preview = {
        SendTo(Own, Request(" title", "0042")),
        SendTo(Own, Request(" TDS", "0042"))};
    QCOMPARE(root_->Commands(), preview);
  }

  void download() {
    for (const char* part :
         {" title", " TDS", " information", " problem", " goal", " to do"})
      Set(std::string("ReportTMP") + part, "stale");
    Set("ReportTMP to do", "[Win_Tavel] Mine []");
    Open();
    // The tick shows the own computer's to do: "[Win_Tavel] Mine []" is displayed as "**  Mine
    // **".
    window_->ReaderTimer();
    QCOMPARE(Control<QPlainTextEdit>(window_.get(), "tMyToDo")->toPlainText(),
             QString("**  Mine  **"));
    Testing::Action(window_.get(), "mRDownload")->trigger();
    Computer()->setEditText(QString::fromStdString(Other));
    Entry()->setText("0007");
    // Counted after the number is set, so any preview it caused is left out of the comparison
    // below.
    const size_t previewCommands = root_->Commands().size();

    ClickDownload();

    // Download stores the number and the chosen computer as author, removes every stored part and
    // empties the window's text boxes and labels. It hides the dialog and asks the computer for
    // all six parts in order.
    QCOMPARE(Value("ReportTMP"), std::string("0007"));
    QCOMPARE(Value("ReportTMP author"), Other);
    const std::string stored =
        UiRoot::ReadHost(root_->Host(UiRoot::DataVariables));
    for (const char* part :
         {" title", " TDS", " information", " problem", " goal", " to do"})
      QVERIFY2(stored.find(std::string("ReportTMP") + part + "=") ==
                   std::string::npos,
               part);
    for (const char* name : {"tMyToDo", "tInfo", "tProblem", "tGoal", "tToDo"})
      QVERIFY2(
          Control<QPlainTextEdit>(window_.get(), name)->toPlainText().isEmpty(),
          name);
    QCOMPARE(Control<QLabel>(window_.get(), "lRepTitle")->text(), QString());
    QCOMPARE(Control<QLabel>(window_.get(), "lRepDate")->text(), QString());
    QCOMPARE(Control<QLabel>(window_.get(), "lNode")->text(), QString("[]"));
    QCOMPARE(Control<QLabel>(window_.get(), "lRepNumber")->text(),
             QString("0007"));
    QVERIFY(box_->isHidden());

    std::vector<std::string> commands = root_->Commands();
    commands.erase(commands.begin(), commands.begin() + long(previewCommands));
    std::vector<std::string> expected;
    for (const char* part :
         {" title", " TDS", " information", " problem", " goal", " to do"})
      expected.push_back(SendTo(Other, Request(part, "0007")));
    QCOMPARE(commands, expected);

    // The author label waits for the next tick.
    window_->ReaderTimer();
    QCOMPARE(Control<QLabel>(window_.get(), "lNode")->text(),
             QString("[Win_Brisko]"));
  }

  void typedTextIsEncodedToTheCodePage() {
    Open();
    // "ř" is in Windows-1250, "ĉ" is not.
    Computer()->setEditText(QString::fromUtf8("Kovář-ĉ"));
    Entry()->setText("12");
    ClickDownload();
    // "ř" and "á" become their Windows-1250 bytes and "ĉ" becomes '?'. Download still goes ahead
    // with a two-character number, sending its title request first.
    QCOMPARE(Value("ReportTMP author"), std::string("Kov\xE1\xF8-?"));
    QCOMPARE(root_->Commands().front(),
             SendTo("Kov\xE1\xF8-?", Request(" title", "12")));
  }

  void labelsTakeTheBackgroundTheyStandOn() {
    Open();
    box_->show();
    auto* frame = Control<QWidget>(box_, "Frame1");
    for (QLabel* label : frame->findChildren<QLabel*>()) {
      // The label's top row lies above its text: there, the picture with the
      // label is the picture of the frame without it.
      const QRect top(label->geometry().topLeft(), QSize(label->width(), 1));
      const QImage with = frame->grab(top).toImage();
      label->hide();
      const QImage without = frame->grab(top).toImage();
      label->show();
      // Grabs that strip with the label shown and hidden; if they match, the label paints no
      // background of its own over the frame.
      QVERIFY2(with == without, qPrintable(label->objectName()));
    }
  }

  // A peer that holds the lock of the console input holds the preview's two
  // sends for the bounded wait each; the window's log says what it gave up
  // on, once, and both entries are still written.
  void aLockHeldByAPeerIsLogged() {
    Open();
    const std::string input = root_->Host(UiRoot::Input);
    UiRoot::WriteHost(input, "");
    const int peer = open(input.c_str(), O_RDWR);
    QVERIFY(peer >= 0);
    // A second descriptor in this process holds an exclusive flock on the console input, just as
    // another process would.
    QCOMPARE(flock(peer, LOCK_EX), 0);
    // The fourth character sends the two preview entries, each of which waits out its bounded wait
    // while the lock is still held.
    Type("0001");
    // The lock is released only after typing, so both sends met it.
    close(peer);
    // Both entries are in the input even though the lock was never released to them.
    QCOMPARE(root_->Commands().size(), size_t(2));
    const std::string log =
        UiRoot::ReadHost(root_->ProgramFile("Console_use.log"));
    const std::string record =
        std::string("| Gave up waiting for the lock on ") + UiRoot::Input +
        ", held by another process\r\n";
    const size_t first = log.find(record);
    QVERIFY2(first != std::string::npos, log.c_str());
    // Searching again from just past the first record finds nothing, so the give-up is logged only
    // once.
    QCOMPARE(log.find(record, first + 1), std::string::npos);
  }

  void refreshEmptiesThePreview() {
    Set("ReportTMP title", "Answer");
    Set("ReportTMP TDS", "02feb03");
    Open();
    // The design captions are not empty, so the tick leaves them.
    window_->ReaderTimer();
    QCOMPARE(LinkLabel("lLinkTitle"), QString("Report program complete"));
    QCOMPARE(LinkLabel("lLinkDate"), QString("27may03"));

    // Refresh empties the link labels without sending any request.
    QTest::mouseClick(Control<QPushButton>(box_, "cRefresh"), Qt::LeftButton);
    QCOMPARE(LinkLabel("lLinkTitle"), QString());
    QCOMPARE(LinkLabel("lLinkDate"), QString());
    QVERIFY(root_->Commands().empty());
    window_->ReaderTimer();
    // After Refresh the tick does not bring back the title stored before.
    QCOMPARE(LinkLabel("lLinkTitle"), QString());

    Set("ReportTMP title", "Late answer");
    window_->ReaderTimer();
    // A title stored after Refresh shows on the next tick, while the date stays empty.
    QCOMPARE(LinkLabel("lLinkTitle"), QString("Late answer"));
    QCOMPARE(LinkLabel("lLinkDate"), QString());
  }
};

QTEST_MAIN(DLBoxTest)
#include "dlbox_test.moc"

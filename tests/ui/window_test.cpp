// The main window and its report view: the Reader tick, the my-tasks
// extraction, the pulse, the blink, the focus border and the window state.
#include <QLabel>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QtTest>

#include "data/data.h"
#include "tests/ui/ui_fixture.h"

using Testing::Control;
using Testing::TimerOf;
using Testing::UiRoot;

namespace {

// Whether a picture of the box shows red text.
bool ShowsRed(QWidget* box) {
  // Scans every pixel of a fresh grab and stops at the first one that is strongly red (red above
  // 200, green and blue below 80).
  const QImage picture = box->grab().toImage();
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QColor pixel = picture.pixelColor(x, y);
      if (pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80)
        return true;
    }
  return false;
}

// Records, for the my-tasks box, what each repaint covered and whether the
// box's palette changed (which repaints the whole box with its scroll bar).
class PaintRecorder : public QObject {
 public:
  // The filter goes on the box, its viewport and its scroll bar, so a paint of any of the three is
  // recorded.
  explicit PaintRecorder(QPlainTextEdit* box) {
    box->installEventFilter(this);
    box->viewport()->installEventFilter(this);
    box->verticalScrollBar()->installEventFilter(this);
  }
  // Returns false, so every event still reaches its widget; only the bounding rectangle of each
  // paint region is kept.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange) paletteChanged = true;
    if (event->type() == QEvent::Paint)
      painted.push_back(
          {watched, static_cast<QPaintEvent*>(event)->region().boundingRect()});
    return false;
  }
  struct Paint {
    QObject* widget;
    QRect rect;
  };
  std::vector<Paint> painted;
  bool paletteChanged = false;
};

}  // namespace

// Each test gets a fresh UiRoot from init, and cleanup destroys the window before that root.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<UiRoot> root_;
  std::unique_ptr<Gui::Window> window_;

  // Writes to the fixture's data-variables databank, where the window reads the ReportTMP keys.
  static void Set(const std::string& key, const std::string& value) {
    Data::Set(UiRoot::DataVariables, key, value);
  }
  QString Label(const char* name) {
    return Control<QLabel>(window_.get(), name)->text();
  }
  QPlainTextEdit* Box(const char* name) {
    return Control<QPlainTextEdit>(window_.get(), name);
  }
  void Open() { window_ = Testing::OpenWindow(); }
  // Runs one Reader tick by hand, so each test decides when reads happen.
  void Tick() { window_->ReaderTimer(); }
  // Reads "Window state" from whichever settings databank the window is using.
  std::string StoredState() {
    return Data::Query(window_->SettingsPath(), "Window state");
  }

 private slots:
  void init() { root_ = std::make_unique<UiRoot>(); }
  void cleanup() {
    window_.reset();
    root_.reset();
  }

  // Checks the caption, the title-bar buttons and the icon, the label texts, the menu actions (all
  // without shortcuts) and the focus order.
  void controlsHaveTheirCaptionsAndMenus() {
    Open();
    QCOMPARE(window_->windowTitle(),
             QString("OVK Report exchange utility v105"));
    QVERIFY(!(window_->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window_->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!window_->windowIcon().pixmap(32).isNull());
    QCOMPARE(Label("Label1"), QString("Information:"));
    QCOMPARE(Label("Label4"), QString("Tasks:"));
    QCOMPARE(Label("Label5"), QString("Report"));
    QCOMPARE(Label("lNode"), QString("[]"));
    const std::vector<std::pair<const char*, const char*>> entries = {
        {"mRDownload", "Create/Download"}, {"mRDelete", "Delete"},
        {"mMTitle", "Report title, ####"}, {"mMInformation", "Information"},
        {"mMToDo", "Tasks list"},          {"mMProblem", "Problem describtion"},
        {"mMGoal", "Goal describtion"}};
    for (const auto& [name, caption] : entries) {
      QAction* action = Testing::Action(window_.get(), name);
      QVERIFY2(action, name);
      QCOMPARE(action->text(), QString(caption));
      QVERIFY(action->shortcut().isEmpty());
    }
    // The focus order begins with the my-tasks box.
    QCOMPARE(window_->focusWidget(), Box("tMyToDo"));
    QStringList order;
    // Follows the focus chain from the my-tasks box and keeps only widgets that take Tab focus,
    // until five names are collected.
    for (QWidget* w = Box("tMyToDo"); order.size() < 5;
         w = w->nextInFocusChain())
      if (w->focusPolicy() & Qt::TabFocus) order << w->objectName();
    QCOMPARE(order,
             QStringList({"tMyToDo", "tInfo", "tToDo", "tProblem", "tGoal"}));
  }

  void tickFillsTheView() {
    // Not four characters: a number of four would bring the download
    // dialog's preview, which removes the stored title and date.
    Set("ReportTMP", "42");
    // The author's blanks are dropped in the node label: " Win_Brisko " shows as "[Win_Brisko]".
    Set("ReportTMP author", " Win_Brisko ");
    Set("ReportTMP title", "Plans");
    Set("ReportTMP TDS", "27may03");
    Set("ReportTMP information", "What it is");
    Set("ReportTMP to do", "[Win_Brisko] Create the GUI. []");
    Open();
    Tick();
    QCOMPARE(Label("lRepNumber"), QString("42"));
    QCOMPARE(Label("lNode"), QString("[Win_Brisko]"));
    // The title label adds a leading blank to the stored title.
    QCOMPARE(Label("lRepTitle"), QString(" Plans"));
    QCOMPARE(Label("lRepDate"), QString("27may03"));
    QCOMPARE(Box("tInfo")->toPlainText(), QString("What it is"));
    QCOMPARE(Box("tToDo")->toPlainText(),
             QString("[Win_Brisko] Create the GUI. []"));
    // A report without a problem or goal hides both panels with captions.
    for (const char* name : {"tProblem", "lProblem", "tGoal", "lGoal"})
      QVERIFY2(window_->findChild<QWidget*>(name)->isHidden(), name);

    // A field that shows a value is not read again.
    Set("ReportTMP title", "Other");
    Set("ReportTMP problem", "Too slow");
    // The new problem text is read because its box was empty, which shows the problem box and its
    // caption, while the goal box stays hidden.
    Tick();
    QCOMPARE(Label("lRepTitle"), QString(" Plans"));
    QCOMPARE(Box("tProblem")->toPlainText(), QString("Too slow"));
    QVERIFY(!Box("tProblem")->isHidden());
    QVERIFY(!Control<QLabel>(window_.get(), "lProblem")->isHidden());
    QVERIFY(Box("tGoal")->isHidden());
  }

  // An empty first tick leaves the number empty, the node as "[]" and the title as " "; keys that
  // are added later fill them on the next tick.
  void keysArrivingLateAreReadOnALaterTick() {
    Open();
    Tick();
    QCOMPARE(Label("lRepNumber"), QString());
    QCOMPARE(Label("lNode"), QString("[]"));
    QCOMPARE(Label("lRepTitle"), QString(" "));
    Set("ReportTMP author", "Win_Brisko");
    Set("ReportTMP title", "Plans");
    Set("ReportTMP goal", "Ship it");
    Tick();
    QCOMPARE(Label("lNode"), QString("[Win_Brisko]"));
    QCOMPARE(Label("lRepTitle"), QString(" Plans"));
    QCOMPARE(Box("tGoal")->toPlainText(), QString("Ship it"));
    QVERIFY(!Box("tGoal")->isHidden());
  }

  // The stored bytes are decoded before they are shown, and the title keeps its leading blank.
  void textIsDecodedFromTheCodePage() {
    Set("ReportTMP title", "P\xF8\xED\x9Ei");  // "Příži" in Windows-1250
    Open();
    Tick();
    QCOMPARE(Label("lRepTitle"), QString::fromUtf8(" Příži"));
  }

  // The text is shown as "** " + the text between the own ID's bracket and the next bracket + "
  // **", blanks included: " Create the engine. " gives "**  Create the engine.  **", and "Lead
  // text " gives "** Lead text  **". The last match wins. A task with no closing "[]" after it, or
  // with a different letter case or extra blanks in the ID, shows nothing.
  void myTasks_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("tasks");
    QTest::addColumn<QString>("shown");
    const QString list =
        "[Win_Tavel] Create the engine. [Win_Brisko] Create the GUI. []";
    QTest::newRow("first task")
        << "Win_Tavel" << list << "**  Create the engine.  **";
    QTest::newRow("last task closed by []")
        << "Win_Brisko" << list << "**  Create the GUI.  **";
    QTest::newRow("last task without []")
        << "Win_Brisko"
        << "[Win_Tavel] Create the engine. [Win_Brisko] Create the GUI."
        << "";
    QTest::newRow("the later of two tasks")
        << "Win_Tavel"
        << "[Win_Tavel] One [Win_Brisko] Two [Win_Tavel] Three []"
        << "**  Three  **";
    QTest::newRow("other letter case") << "Win_Tavel"
                                       << "[win_tavel] A []"
                                       << "";
    QTest::newRow("blanks in the brackets") << "Win_Tavel"
                                            << "[ Win_Tavel ] A []"
                                            << "";
    QTest::newRow("empty own ID: text before the first bracket")
        << ""
        << "Lead text [Win_Tavel] A []"
        << "** Lead text  **";
  }
  void myTasks() {
    QFETCH(QString, id);
    QFETCH(QString, tasks);
    QFETCH(QString, shown);
    // The own ID is read from STATUS, so it is set before the window opens.
    Data::Set(UiRoot::Status, "Local ID", id.toStdString());
    Set("ReportTMP to do", tasks.toStdString());
    Open();
    Tick();
    QCOMPARE(Box("tMyToDo")->toPlainText(), shown);
  }

  // The pulse is first set to 400, so the rows can tell a rejected value (400 is kept), a missing
  // one (the default 1000) and one that rounds to 0 (the timer stops) apart.
  void pulse_data() {
    QTest::addColumn<QString>("pulse");
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("ticking");
    QTest::newRow("applied") << "250" << 250 << true;
    QTest::newRow("largest") << "65535" << 65535 << true;
    QTest::newRow("above 65535") << "65536" << 400 << true;
    QTest::newRow("below 0") << "-5" << 400 << true;
    QTest::newRow("rounds to 0: stopped") << "0.4" << 0 << false;
    QTest::newRow("missing: the default") << "" << 1000 << true;
  }
  void pulse() {
    QFETCH(QString, pulse);
    QFETCH(int, interval);
    QFETCH(bool, ticking);
    Open();
    Data::Set(UiRoot::Status, "Pulse", "400");
    Tick();
    Data::Set(UiRoot::Status, "Pulse", pulse.toStdString());
    Tick();
    // The Reader timer is found by its object name.
    QTimer* reader = TimerOf(window_.get(), "Reader");
    QCOMPARE(reader->interval(), interval);
    QCOMPARE(reader->isActive(), ticking);
  }

  // BlinkTimer hides the my-tasks text and stops Blink; the text returns in red on its own, and
  // only then does Blink restart with a 1000 ms interval.
  void blinkHidesTheTextThenShowsItRed() {
    Set("ReportTMP to do", "[Win_Tavel] Test. []");
    Open();
    Tick();
    QPlainTextEdit* box = Box("tMyToDo");
    QCOMPARE(box->toPlainText(), QString("**  Test.  **"));
    QTimer* blink = TimerOf(window_.get(), "Blink");
    QVERIFY(ShowsRed(box));

    window_->BlinkTimer();
    // Hidden, and Blink does not tick during the blink.
    QVERIFY(!ShowsRed(box));
    QVERIFY(!blink->isActive());
    // QTRY_ macros process events and retry until the condition holds or their default timeout
    // runs out.
    QTRY_VERIFY(ShowsRed(box));
    QVERIFY(!blink->isActive());
    QTRY_COMPARE(blink->interval(), 1000);
    QVERIFY(blink->isActive());
  }

  // The recorder is installed only after the window is exposed and pending events are processed,
  // so only the blink's paints are recorded.
  void blinkRepaintsOnlyTheText() {
    Set("ReportTMP to do", "[Win_Tavel] Test. []");
    Open();
    Tick();
    QPlainTextEdit* box = Box("tMyToDo");
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QCoreApplication::processEvents();
    PaintRecorder recorder(box);
    window_->BlinkTimer();
    QTRY_COMPARE(TimerOf(window_.get(), "Blink")->interval(), 1000);
    QVERIFY(!recorder.paletteChanged);
    QVERIFY(!recorder.painted.empty());
    // The text's line, not the box: the line is a fraction of its height.
    for (const PaintRecorder::Paint& paint : recorder.painted) {
      QCOMPARE(paint.widget, box->viewport());
      // Each paint must be the viewport and no taller than one line plus 8 pixels, so a repaint of
      // the whole box fails the check.
      QVERIFY(paint.rect.height() <= box->fontMetrics().height() + 8);
    }
  }

  // Focus moves the border to the focused box; focus back on the my-tasks box removes it and
  // restarts Blink.
  void focusMovesBorderAndBlink() {
    Set("ReportTMP to do", "[Win_Tavel] Test. []");
    Open();
    Tick();
    // Focus changes are checked, so the window has to be active first.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    QTimer* blink = TimerOf(window_.get(), "Blink");
    QPlainTextEdit* info = Box("tInfo");
    QCOMPARE(info->frameShape(), QFrame::NoFrame);

    window_->BlinkTimer();
    info->setFocus(Qt::TabFocusReason);
    QCOMPARE(info->frameShape(), QFrame::StyledPanel);
    // The blink that had begun completes, red, with Blink still off.
    QTRY_COMPARE(blink->interval(), 1000);
    QVERIFY(!blink->isActive());
    QVERIFY(ShowsRed(Box("tMyToDo")));

    Box("tMyToDo")->setFocus(Qt::BacktabFocusReason);
    QCOMPARE(info->frameShape(), QFrame::NoFrame);
    QVERIFY(blink->isActive());
  }

  // "1" restores minimised, "2" maximised, "1.6" rounds to 2; an empty value, text or a number
  // outside these gives the normal state.
  void windowStateRestored_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("state");
    QTest::newRow("minimised") << "1" << int(Qt::WindowMinimized);
    QTest::newRow("maximised") << "2" << int(Qt::WindowMaximized);
    QTest::newRow("rounded to maximised") << "1.6" << int(Qt::WindowMaximized);
    QTest::newRow("empty") << "" << int(Qt::WindowNoState);
    QTest::newRow("not a number") << "big" << int(Qt::WindowNoState);
    QTest::newRow("out of range") << "7" << int(Qt::WindowNoState);
  }
  void windowStateRestored() {
    QFETCH(QString, stored);
    QFETCH(int, state);
    // The window finds its settings databank through "Report settings" in the location databank,
    // so both are set before Open.
    const std::string settings = "C:\\Report.cfg";
    Data::Set(Data::LocationDatabank, "Report settings", settings);
    Data::Set(settings, "Window state", stored.toStdString());
    Open();
    QCOMPARE(int(window_->windowState()), state);
    QVERIFY(window_->isVisible());
  }

  // The state is written at each change: opening stores "0", minimising "1", the next start opens
  // minimised, and showing it normally stores "0" again.
  void windowStateSavedOnEveryChange() {
    Open();
    QCOMPARE(StoredState(), std::string("0"));
    window_->showMinimized();
    QCOMPARE(StoredState(), std::string("1"));
    window_->close();
    // The next start begins minimised.
    window_ = Testing::OpenWindow();
    QVERIFY(window_->windowState() & Qt::WindowMinimized);
    window_->showNormal();
    QCOMPARE(StoredState(), std::string("0"));
  }

  // The download dialog exists, hidden, once the window is open; the menu action shows it without
  // making it modal.
  void downloadMenuShowsTheDialog() {
    Open();
    QWidget* dialog = window_->findChild<QWidget*>("DLBox");
    QVERIFY(dialog && dialog->isHidden());
    Testing::Action(window_.get(), "mRDownload")->trigger();
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"

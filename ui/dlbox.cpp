#include "ui/dlbox.h"

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <tuple>
#include <vector>

#include "data/data.h"
#include "data/text.h"
#include "io/io.h"
#include "platform/platform.h"
#include "status/status.h"
#include "ui/codepage.h"
#include "ui/controls.h"
#include "ui/look.h"
#include "ui/pieces.h"
#include "ui/window.h"

namespace Gui {
namespace {

constexpr int NumberLength = 4;

// The part words of a report, in the order a download asks for them.
constexpr const char* PartWords[] = {" title",   " TDS",  " information",
                                     " problem", " goal", " to do"};
constexpr const char* TitleWord = " title";
constexpr const char* DateWord = " TDS";

std::string PartKey(const char* partWord) {
  return std::string("ReportTMP") + partWord;
}

// Asks the computer for one part: it is to set the part's "ReportTMP" key
// here to the value of "Report" + number + part word there.
std::string RequestCommand(const char* partWord, const std::string& number) {
  return "Shell: return, data: set," + PartKey(partWord) + ", (data:Report" +
         number + partWord + ")";
}

// The files of a folder in name order, letter case aside.
std::vector<std::string> SortedFiles(const std::string& folder) {
  if (folder.empty()) return {};
  // Each name is upper-cased once, not at every comparison.
  std::vector<std::pair<std::string, std::string>> keyed;
  for (std::string& file : Platform::Current().ListFiles(folder))
    keyed.emplace_back(Text::UpperCase(file), std::move(file));
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> files;
  files.reserve(keyed.size());
  for (auto& [upper, file] : keyed) files.push_back(std::move(file));
  return files;
}

// A peer can fill the cluster-nodes folder with files; reading each of them
// would hold the window at start-up. Beyond this many only the most recently
// changed are read: a live service sets its node file's time every
// Declarations::kNodeRefreshSeconds.
constexpr size_t MaxNodeFilesRead = 1000;

// Which of `files` (in `folder`) are read as node files: all of them, or the
// MaxNodeFilesRead changed last.
std::vector<bool> NodeFilesToRead(const std::string& folder,
                                  const std::vector<std::string>& files) {
  if (files.size() <= MaxNodeFilesRead)
    return std::vector<bool>(files.size(), true);
  struct Changed {
    long long seconds, nanos;
    size_t file;
  };
  std::vector<Changed> changed;
  changed.reserve(files.size());
  for (size_t n = 0; n < files.size(); ++n) {
    Platform::FileSignature signature;
    if (Platform::Current().Signature(folder + "\\" + files[n], &signature))
      changed.push_back(
          {signature.modifiedSeconds, signature.modifiedNanos, n});
  }
  const auto later = [](const Changed& a, const Changed& b) {
    return std::tie(b.seconds, b.nanos, a.file) <
           std::tie(a.seconds, a.nanos, b.file);
  };
  const size_t kept = std::min(changed.size(), MaxNodeFilesRead);
  std::nth_element(changed.begin(), changed.begin() + long(kept), changed.end(),
                   later);
  std::vector<bool> read(files.size(), false);
  for (size_t n = 0; n < kept; ++n) read[changed[n].file] = true;
  return read;
}

bool IsLiveNode(const std::string& nodePath) {
  return Text::UpperCase(Text::Trim(Data::Query(nodePath, "INTERNAL FLAG"))) ==
         "EXISTS!";
}

}  // namespace

DLBox::DLBox(Window* window) : QDialog(window), window_(window) {
  setObjectName("DLBox");
  setWindowTitle("Download Report");
  // Fixed single border; no control box, no minimise or maximise box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setModal(false);
  setFont(PlainFont(DefaultPoints));
  setFixedSize(TwipRect(0, 0, 4650, 3120).size());
  Build();
}

void DLBox::Build() {
  AddLabel(this, "Label1", "Select a computer:", {120, 120, 1335, 195});
  tNode_ = new QComboBox(this);
  tNode_->setObjectName("tNode");
  tNode_->setEditable(true);
  tNode_->setInsertPolicy(QComboBox::NoInsert);
  Place(tNode_, 240, 360, 2175, 315);
  lstNode_ = new QListWidget(this);
  lstNode_->setObjectName("lstNode");
  Place(lstNode_, 1680, 360, 495, 285);
  lstNode_->hide();
  AddWrappedLabel(this, "Label3", "Click below to get/create the whole report:",
                  {2640, 360, 1935, 495}, Qt::AlignHCenter);
  AddLabel(this, "Label2",
           "Enter 4 digit (####) report number:", {120, 840, 2460, 195});
  QPushButton* download =
      AddButton(this, "cDownload", "Download", {3000, 960, 1335, 375});
  tNumEntry_ = new QLineEdit(this);
  tNumEntry_->setObjectName("tNumEntry");
  Place(tNumEntry_, 240, 1080, 1695, 285);
  tNumEntry_->installEventFilter(this);

  auto* frame = new QGroupBox("Information link", this);
  frame->setObjectName("Frame1");
  Place(frame, 120, 1560, 4455, 1455);
  AddLabel(frame, "Label4", "Date stamp:", {240, 360, 855, 195});
  lLinkDate_ = new AutoLabel("27may03", frame);
  lLinkDate_->setObjectName("lLinkDate");
  lLinkDate_->setFont(HeavyFont(14.25, {.bold = true}));
  Place(lLinkDate_, 1200, 240, 1560, 405);
  lLinkDate_->SetCaption("27may03");
  QPushButton* refresh =
      AddButton(frame, "cRefresh", "Refresh", {3120, 240, 1215, 255});
  AddLabel(frame, "Label6", "Title:", {240, 840, 345, 195});
  lLinkTitle_ = AddWrappedLabel(frame, "lLinkTitle", "Report program complete",
                                {720, 840, 3615, 495}, Qt::AlignLeft);

  QWidget::setTabOrder(tNode_, tNumEntry_);
  QWidget::setTabOrder(tNumEntry_, download);
  QWidget::setTabOrder(download, refresh);

  connect(download, &QPushButton::clicked, this, [this] { Download(); });
  connect(refresh, &QPushButton::clicked, this, [this] { Refresh(); });
  connect(tNumEntry_, &QLineEdit::textChanged, this,
          [this] { NumberChange(); });
}

std::string DLBox::DataVariables() const {
  return window_->DataVariablesPath();
}

// ---------------------------------------------------------- computer list

void DLBox::FillComputerList() {
  const std::string folder =
      Data::Query(Data::LocationDatabank, "OVKC Cluster Nodes");
  const std::vector<std::string> files = SortedFiles(folder);
  const std::vector<bool> read = NodeFilesToRead(folder, files);
  // Added as one list each: a widget takes a list in one step, item by item
  // in as many.
  QStringList names, computers{Decode(STATUS::GetLocalID())};
  for (size_t n = 0; n < files.size(); ++n) {
    names << Decode(files[n]);
    if (read[n] && IsLiveNode(folder + "\\" + files[n]))
      computers << names.back();
  }
  if (files.size() > MaxNodeFilesRead) {
    const std::string note = "Only the " + std::to_string(MaxNodeFilesRead) +
                             " most recently changed of the " +
                             std::to_string(files.size()) + " files in " +
                             folder + " were read as computers";
    tNode_->setToolTip(Decode(note));
    IO::Record(note);
  }
  lstNode_->clear();
  lstNode_->addItems(names);
  tNode_->addItems(computers);
  tNode_->setCurrentIndex(0);
  tNode_->setEditText(tNode_->itemText(0));
}

// --------------------------------------------------------------- requests

void DLBox::SendRequest(const char* partWord) {
  IO::SendCommand(STATUS::GetLocalID(), Encode(tNode_->currentText()),
                  RequestCommand(partWord, Encode(tNumEntry_->text())));
}

void DLBox::Download() {
  const std::string databank = DataVariables();
  Data::Set(databank, "ReportTMP", Encode(tNumEntry_->text()));
  Data::Set(databank, "ReportTMP author", Encode(tNode_->currentText()));
  for (const char* part : PartWords) Data::RemoveEntry(databank, PartKey(part));
  window_->EmptyView();
  for (const char* part : PartWords) SendRequest(part);
  window_->SetReportNumber(tNumEntry_->text());
  hide();
}

void DLBox::Refresh() {
  Data::RemoveEntry(DataVariables(), PartKey(TitleWord));
  Data::RemoveEntry(DataVariables(), PartKey(DateWord));
  lLinkTitle_->setText("");
  lLinkDate_->SetCaption("");
}

void DLBox::NumberChange() {
  if (tNumEntry_->text().size() != NumberLength) return;
  Refresh();
  SendRequest(TitleWord);
  SendRequest(DateWord);
}

// ------------------------------------------------------------ Reader tick

void DLBox::ReceiveNumber(const QString& number) {
  tNumEntry_->setText(number);
}

void DLBox::FillLinkLabels() {
  if (lLinkTitle_->text().isEmpty())
    lLinkTitle_->setText(
        Decode(Data::Query(DataVariables(), PartKey(TitleWord))));
  if (lLinkDate_->text().isEmpty())
    lLinkDate_->SetCaption(
        Decode(Data::Query(DataVariables(), PartKey(DateWord))));
}

// ------------------------------------------------------------- key filter

// Backspace always passes; Enter, line feed, "=" and "," never do; any other
// character only while the entry holds fewer than four characters (counted
// before it is inserted, whatever is selected). Pasted text passes no filter.
bool DLBox::KeepsTypedCharacter(int code) const {
  if (code == Backspace) return true;
  if (code == CarriageReturn || code == LineFeed || code == '=' || code == ',')
    return false;
  return tNumEntry_->text().size() < NumberLength;
}

bool DLBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tNumEntry_ && event->type() == QEvent::KeyPress) {
    const int code = TypedCharacter(static_cast<QKeyEvent*>(event));
    if (code >= 0 && !KeepsTypedCharacter(code)) return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace Gui

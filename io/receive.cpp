// Receiving messages from an application's receiving files.
#include "data/data.h"
#include "data/text.h"
#include "file/file.h"
#include "io/io.h"
#include "io/state.h"
#include "platform/platform.h"

namespace IO {

namespace {

struct ReceivingFile {
  std::string key;          // in the location databank
  std::string defaultPath;  // recorded there when the key is missing
};

std::string KindWord(int appType) {
  switch (appType) {
    case 0:
      return "interface";
    case 1:
      return "outbox";
    default:
      return "";
  }
}

ReceivingFile ReceivingFileOf(const std::string& appName, int appType) {
  const std::string kind = KindWord(appType);
  return {appName + " " + kind, Platform::ProgramFolder() + "\\" +
                                    Text::Trim(appName) + "." + kind + ".POF"};
}

bool QueueHoldsSomething(const std::string& path) {
  return Platform::Current().FileLength(File::ResolvePath(path)) > 0;
}

// Reads and removes the top entry. A top entry without text lines reads as
// "" and is removed as well: left in place it would hide every entry behind
// it for good.
std::string TakeTopEntry(const std::string& path) {
  const std::string entry = File::ReadTopEntry(path);
  File::DeleteTopEntry(path);
  return entry;
}

bool IsEchoRequest(const std::string& message) {
  return Text::Trim(message) == "!";
}

}  // namespace

std::string ReceiveMessage(const std::string& appName, int appType) {
  const ReceivingFile file = ReceivingFileOf(appName, appType);
  const std::string path = Data::Query(Data::LocationDatabank, file.key);
  if (path.empty()) {
    Data::Set(Data::LocationDatabank, file.key, file.defaultPath);
    return "";
  }
  if (!QueueHoldsSomething(path)) return "";

  const std::string entry = TakeTopEntry(path);
  std::string& lastSource = Internal::state().lastSource;
  std::string message;
  if (!Text::ContainsIgnoringCase(entry, "SET SOURCE")) {
    lastSource = "0.0.0.0";
    message = entry;
  } else {
    File::SourcedMessage split = File::SplitSource(entry);
    lastSource = split.Source;
    message = split.Message;
  }
  if (IsEchoRequest(message)) {
    SendCommand("", lastSource, "User:!!");
    message.clear();
  }
  Internal::Log("Recieved [" + message + "]");
  Internal::Log(" Source = " + lastSource);
  Internal::Log(" AppName = " + appName);
  Internal::Log(" AppType = " + std::to_string(appType));
  return message;
}

}  // namespace IO

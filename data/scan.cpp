// Reading a whole databank for the scans of serial lists and line numbers.
#include "data/store.h"

namespace Data::Store {

bool ReadForScan(const std::string& path, std::string* content,
                 int* fileNumber) {
  *fileNumber = 0;
  content->clear();
  if (path.empty()) return false;
  Platform::FileNumber number;
  if (!ReadPastRewrite(path, content)) return false;
  *fileNumber = number.value();
  return true;
}

long long CountLines(std::string_view content) {
  long long count = 0;
  bool lastEmpty = false;
  Platform::ForEachLine(content, [&](const Platform::Line& line) {
    ++count;
    lastEmpty = line.text.empty();
    return true;
  });
  return lastEmpty ? count - 1 : count;
}

}  // namespace Data::Store

/*
 * Builds one temporary drive root per process under a clock that never moves. It also gives the
 * fuzz targets host-file reading and writing, failure reporting, byte display, and their own space
 * trimming and line splitting. MakeRoot writes the location databank before it initialises
 * databank access.
 */
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/data.h"
#include "platform/platform.h"
#include "tests/support/drive_root.h"

namespace Fuzz {

Platform::Env::Time StillClock::Now() {
  return Time{2003, 12, 31, 14, 3, 27, 250000000};
}

namespace {

std::string MakeRoot() {
  const std::string root = Testing::CreateDriveRoot();
  std::filesystem::create_directories(root + "/C/TEMP");
  static StillClock clock;
  Platform::SetCurrent(&clock);
  WriteHost(root + "/C/FileLoc", "Temporary path=C:\\TEMP\r\n");
  Data::InitDatabankAccess();
  return root;
}

}  // namespace

const std::string& Root() {
  static const std::string root = MakeRoot();
  // Registered once, when the root is built, so the folder is removed at a normal exit; the abort
  // in Fail skips it.
  static const bool removedAtExit = [] {
    return std::atexit([] { Testing::RemoveDriveRoot(root); }) == 0;
  }();
  (void)removedAtExit;
  return root;
}

std::string ReadHost(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteHost(const std::string& host, std::string_view bytes) {
  std::ofstream(host, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), std::streamsize(bytes.size()));
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "PROPERTY BROKEN: %s\n", what.c_str());
  std::abort();
}

std::string Shown(std::string_view text) {
  std::string shown;
  for (unsigned char c : text) {
    // A backslash is escaped too, so "a\b" shows as a\x5Cb and never reads as an escape.
    if (c >= 32 && c < 127 && c != '\\') {
      shown += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  return shown;
}

std::string TrimSpaces(std::string_view text) {
  // Only spaces are trimmed, not tabs: "  ab " gives "ab", and all spaces give "".
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(
      text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::vector<std::string> LinesOf(std::string_view content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t cr = content.find('\r', start);
    if (cr == std::string_view::npos) {
      lines.emplace_back(content.substr(start));
      break;
    }
    lines.emplace_back(content.substr(start, cr - start));
    // Skips an LF right after the CR. A lone LF does not split, and a final CR adds no empty line:
    // "a\r\nb\rc\r" gives a, b, c.
    start = cr + 1 + (cr + 1 < content.size() && content[cr + 1] == '\n');
  }
  return lines;
}

}  // namespace Fuzz

/*
 * Creates and removes the temporary host folder that stands in for the drives, and resets every
 * module's state around it.
 */
#include "tests/support/drive_root.h"

#include <stdlib.h>

#include <filesystem>

#include "data/data.h"
#include "file/file.h"
#include "io/io.h"
#include "status/status.h"
#include "platform/platform.h"

namespace Testing {

void ResetModules() {
  Data::ResetForTesting();
  File::ResetForTesting();
  IO::ResetForTesting();
  STATUS::ResetForTesting();
}

std::string CreateDriveRoot() {
  // mkdtemp fills in the X's in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/ovk-test.XXXXXX";
  const std::string root = mkdtemp(pattern);
  for (const char* folder : {"C", "S", "prog", "tmp"})
    std::filesystem::create_directories(root + "/" + folder);
  std::string drives = "C=" + root + "/C;S=" + root + "/S";
  setenv("OVK_DRIVES", drives.c_str(), 1);
  setenv("OVK_PROGRAM_FOLDER", (root + "/prog").c_str(), 1);
  setenv("TEMP", (root + "/tmp").c_str(), 1);
  unsetenv("OVK");
  unsetenv("TMP");
  // Dates in the forms the tests expect, whatever the user's locale.
  setenv("LC_ALL", "C", 1);
  // The drive map and the program folder are reset only after the variables are set, so the resets
  // see the new root.
  Platform::ResetDrives();
  Platform::ResetProgramFolder();
  Platform::SetCurrent(nullptr);
  ResetModules();
  return root;
}

void RemoveDriveRoot(const std::string& root) {
  Platform::SetCurrent(nullptr);
  ResetModules();
  std::error_code ignored;
  // Owner rights are restored first so that remove_all can enter folders a test made unreadable.
  // Errors are ignored.
  std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                               ignored);
  std::filesystem::remove_all(root, ignored);
}

}  // namespace Testing

#include "bench/store_ground.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "bench/support.h"
#include "data/data.h"
#include "platform/platform.h"

namespace Bench {

StoreGround::StoreGround() : root(MakeTempFolder()) {
  std::filesystem::create_directories(root + "/C/TEMP");
  setenv("OVK_DRIVES", ("C=" + root + "/C").c_str(), 1);
  setenv("OVK_PROGRAM_FOLDER", root.c_str(), 1);
  Platform::ResetDrives();
  Platform::ResetProgramFolder();
  WriteFile(root + "/C/FileLoc", "Temporary path=C:\\TEMP\r\n");
  host = root + "/C/bench.dat";
  Data::InitDatabankAccess();
}

StoreGround::~StoreGround() { RemoveFolder(root); }

void StoreGround::Write(const std::string& content) const {
  WriteFile(host, content);
  Data::ResetCaches();
  usleep(20000);  // past the file system's clock tick
}

void StoreGround::BareInscribe(std::string_view value) const {
  const std::string content = BareRead(host);
  const size_t at = content.find("\r\nk=") + 4;
  int fd = open(host.c_str(), O_RDWR);
  benchmark::DoNotOptimize(pwrite(fd, value.data(), value.size(), off_t(at)));
  close(fd);
}

}  // namespace Bench

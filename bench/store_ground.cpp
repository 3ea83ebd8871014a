/*
 * Holds the bare reference calls and the StoreGround fixture declared in the header. BareRead is
 * the one read under BareRewrite and BareInscribe, and WithKeyRewritten is the text change that
 * both bare rewrites apply. The constructor has to run before any store call, since it points the
 * drive and program-folder variables at a new folder and resets the platform's drives before the
 * store is set up.
 */
#include "bench/store_ground.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "bench/support.h"
#include "data/data.h"
#include "platform/platform.h"

namespace Bench {

std::string BareRead(const std::string& path) {
  std::string content;
  int fd = open(path.c_str(), O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  content.resize(size_t(st.st_size));
  ssize_t n = read(fd, content.data(), content.size());
  // A failed read (n of -1) leaves the content empty instead of keeping the zero bytes from the
  // resize, and a short read keeps only what arrived.
  content.resize(n > 0 ? size_t(n) : 0);
  close(fd);
  return content;
}

std::string WithKeyRewritten(std::string content, const std::string& value) {
  // The +2 steps past the CR LF before "k=", so the erase takes the line with its own CR LF: in
  // "a=1\r\nk=aa\r\n", line is 5, the next CR LF is at 9, and 9+2-5 = 6 bytes, "k=aa\r\n", go.
  const size_t line = content.find("\r\nk=") + 2;
  content.erase(line, content.find("\r\n", line) + 2 - line);
  return content + "k=" + value + "\r\n";
}

void BareRewrite(const std::string& path, const std::string& beside,
                 const std::string& value, bool careful) {
  const std::string content = WithKeyRewritten(BareRead(path), value);
  int fd = open(beside.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (write(fd, content.data(), content.size()) < 0) std::perror("write");
  if (careful) fsync(fd);
  close(fd);
  rename(beside.c_str(), path.c_str());
  if (careful) {
    int folder = open(path.substr(0, path.rfind('/')).c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fsync(folder);
    close(folder);
  }
}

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
  // The +4 skips the CR LF and "k=", so at is the value's first byte, and a value of the old
  // length leaves the file's size unchanged.
  const size_t at = content.find("\r\nk=") + 4;
  int fd = open(host.c_str(), O_RDWR);
  benchmark::DoNotOptimize(pwrite(fd, value.data(), value.size(), off_t(at)));
  close(fd);
}

}  // namespace Bench

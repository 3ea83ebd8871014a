// Locked files and replacements: the one place that writes a file beside
// its target and renames it over it.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host.h"
#include "platform/platform.h"

namespace Platform {
namespace Internal {

namespace {

std::string FolderOf(const std::string& host) {
  size_t slash = host.rfind('/');
  return slash == std::string::npos ? "." : host.substr(0, slash + 1);
}

// Makes a rename in the folder durable. A file system that cannot flush a
// folder has nothing more to flush: not an error.
void FlushFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (fsync(fd) != 0 && errno == EINTR) {
  }
  close(fd);
}

bool Flush(int fd) {
  int result;
  while ((result = fsync(fd)) != 0 && errno == EINTR) {
  }
  return result == 0;
}

}  // namespace

int ReplaceBeside(const std::string& host, std::string_view content,
                  mode_t mode) {
  const std::string folder = FolderOf(host);
  std::string temp = folder + std::string(NewFilePrefix) + "XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // Locked while it lives: a new file that nobody holds locked is a
  // leftover of a killed writer. Flushed before it takes the name, so a
  // power cut leaves the old content or the whole new one, never an empty
  // or partial file.
  if (flock(fd, LOCK_EX) != 0 || fchmod(fd, mode) != 0 ||
      !WriteAll(fd, content) || !Flush(fd) ||
      rename(temp.c_str(), host.c_str()) != 0) {
    unlink(temp.c_str());
    close(fd);
    return -1;
  }
  FlushFolder(folder);
  return fd;
}

}  // namespace Internal

using namespace Internal;

namespace {

class PosixLockedFile : public LockedFile {
 public:
  PosixLockedFile(int fd, std::string host, const struct stat& named)
      : fd_(fd),
        host_(std::move(host)),
        sizeHint_(named.st_size),
        mode_(named.st_mode & 07777) {}
  ~PosixLockedFile() override { close(fd_); }

  bool ReadAll(std::string* content) override {
    return ReadAllFromFd(fd_, content, sizeHint_);
  }
  bool ReadAt(long long offset, size_t count, std::string* bytes) override {
    bytes->assign(count, '\0');
    size_t done = 0;
    while (done < count) {
      ssize_t n = pread(fd_, bytes->data() + done, count - done,
                        off_t(offset + (long long)done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      done += size_t(n);
    }
    bytes->resize(done);
    return true;
  }
  bool WriteAt(long long offset, std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), off_t(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(size_t(n));
      offset += n;
    }
    return true;
  }
  bool Append(std::string_view bytes) override {
    off_t end = lseek(fd_, 0, SEEK_END);
    if (end < 0) return false;
    if (WriteAll(fd_, bytes)) return true;
    // A disk that fills up half way leaves part of a line; readers would
    // take it for a whole one.
    while (ftruncate(fd_, end) != 0 && errno == EINTR) {
    }
    return false;
  }
  bool Signature(FileSignature* signature) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    FillSignature(st, signature);
    return true;
  }
  std::string StoredName() const override {
    return host_.substr(host_.rfind('/') + 1);
  }
  bool Replace(std::string_view content) override {
    // The new file is locked before it takes the name, so the lock is held
    // without a gap across the rename.
    int fd = ReplaceBeside(host_, content, mode_);
    if (fd < 0) return false;
    close(fd_);
    fd_ = fd;
    sizeHint_ = off_t(content.size());
    return true;
  }

 private:
  int fd_;
  std::string host_;
  off_t sizeHint_;  // the length at opening; reading goes on to the end
  mode_t mode_;     // the permissions at opening, which a replacement keeps
};

}  // namespace

bool LockedFile::ReadAt(long long offset, size_t count, std::string* bytes) {
  std::string content;
  if (offset < 0 || !ReadAll(&content)) return false;
  *bytes = size_t(offset) < content.size()
               ? content.substr(size_t(offset), count)
               : std::string();
  return true;
}

bool Env::ReplaceFile(const std::string& path, std::string_view content) {
  return OnHostCreating(path, [&](const std::string& host) {
    struct stat st;
    mode_t mode = stat(host.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    int fd = ReplaceBeside(host, content, mode);
    if (fd < 0) return false;
    close(fd);
    return true;
  });
}

std::unique_ptr<LockedFile> Env::OpenLocked(const std::string& path,
                                            bool create) {
  std::unique_ptr<LockedFile> result;
  bool creating = false;
  auto openAndLock = [&](const std::string& host) {
    // A rewrite by another process may replace the file between open and
    // lock; the lock is then on a file nobody reads any more: open again.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      int fd = open(host.c_str(), O_RDWR | O_CLOEXEC | (creating ? O_CREAT : 0),
                    0666);
      // A file this user may not write can still be replaced where the
      // folder may be written, and the lock needs no more than reading.
      if (fd < 0 && (errno == EACCES || errno == EPERM) && !creating)
        fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      struct stat held, named;
      if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
        close(fd);
        errno = EISDIR;
        return false;
      }
      while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
          close(fd);
          return false;
        }
      }
      if (stat(host.c_str(), &named) == 0 && SameFile(held, named)) {
        result = std::make_unique<PosixLockedFile>(fd, host, named);
        return true;
      }
      close(fd);
    }
    errno = EAGAIN;
    return false;
  };
  // Most files exist under the name as written; a new one is created only
  // after its name has been looked up in every letter case.
  if (!OnHost(path, openAndLock) && create && errno == ENOENT) {
    creating = true;
    OnHostCreating(path, openAndLock);
  }
  return result;
}

}  // namespace Platform

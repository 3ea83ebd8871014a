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

// How often, and how far apart, a rename over a file that another program
// holds open on SMB is tried again: a second in all.
constexpr int BusyRetries = 50;
constexpr int BusyPauseMilliseconds = 20;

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

// Whether a refused rename over a file is one an SMB server makes while
// another program holds the file open: "device busy" when it is open on this
// computer too, "file exists" (smbnetfs) when only another computer holds it.
// A rename of a file over a file fails so for no other reason.
bool HeldOpenElsewhere(int error) {
  return error == EBUSY || error == ETXTBSY || error == EEXIST;
}

// Renames `temp` over `host`, waiting a little while an SMB server refuses
// because another program holds the file open.
bool RenameOver(const std::string& temp, const std::string& host) {
  for (int attempt = 0;; ++attempt) {
    if (rename(temp.c_str(), host.c_str()) == 0) return true;
    if (!HeldOpenElsewhere(errno) || attempt == BusyRetries) return false;
    Current().Sleep(BusyPauseMilliseconds);
  }
}

}  // namespace

int ReplaceBeside(const std::string& host, std::string_view content,
                  mode_t mode, int* held) {
  const std::string folder = FolderOf(host);
  std::string temp = folder + std::string(NewFilePrefix) + "XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // Locked while it lives: a new file that nobody holds locked is a
  // leftover of a killed writer. Flushed before it takes the name, so a
  // power cut leaves the old content or the whole new one, never an empty
  // or partial file.
  struct stat made;
  bool ok = flock(fd, LOCK_EX) == 0 && fchmod(fd, mode) == 0 &&
            WriteAll(fd, content) && Flush(fd) && fstat(fd, &made) == 0;
  const bool network = ok && NetworkDevice(made.st_dev, fd);
  if (network) {
    // An SMB server renames no file that is open, the new one included, and
    // its client may delete the old file before it finds that out: both
    // are closed first (the lock reaches no other computer anyway). The
    // file is opened again once it has its name.
    close(fd);
    fd = -1;
    if (held && *held >= 0) {
      close(*held);
      *held = -1;
    }
  }
  if (!ok || !RenameOver(temp, host)) {
    unlink(temp.c_str());
    if (fd >= 0) close(fd);
    return -1;
  }
  FlushFolder(folder);
  if (network) {
    fd = OpenHost(host, O_RDWR);
    if (fd >= 0)
      while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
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
        held_(named),
        mode_(named.st_mode & 07777),
        direct_(GoDirect(fd, named)) {}
  ~PosixLockedFile() override {
    if (fd_ >= 0) close(fd_);
  }

  bool ReadAll(std::string* content) override {
    if (!ReadWholeFd(fd_, content, held_, direct_)) return false;
    if (direct_) freshEnd_ = off_t(content->size());
    return true;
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
      if (n < 0 && errno == EINVAL && direct_) {
        // Refused after all: written through the page cache.
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_DIRECT);
        continue;
      }
      if (n <= 0) return false;
      bytes.remove_prefix(size_t(n));
      offset += n;
    }
    return true;
  }
  bool Append(std::string_view bytes) override {
    if (direct_) return AppendAtServersEnd(bytes);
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
    if (direct_) st.st_size = FreshEnd();
    FillSignature(st, signature);
    return st.st_size >= 0;
  }
  std::string StoredName() const override {
    return host_.substr(host_.rfind('/') + 1);
  }
  bool Replace(std::string_view content) override {
    // The new file is locked before it takes the name, so the lock is held
    // without a gap across the rename.
    int fd = ReplaceBeside(host_, content, mode_, &fd_);
    if (fd < 0) {
      if (fd_ < 0) Reopen();  // let go of for SMB, and still not replaced
      return false;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    held_.st_size = off_t(content.size());
    direct_ = direct_ && GoDirect(fd_, held_);
    freshEnd_ = direct_ ? off_t(content.size()) : -1;
    return true;
  }

 private:
  // The end of the file as the file server reports it: read on from the
  // cached length (or from the start when the file is shorter than that).
  off_t FreshEnd() {
    if (freshEnd_ >= 0) return freshEnd_;
    char buffer[65536];
    auto readAt = [&](off_t at, size_t count) {
      ssize_t n;
      while ((n = pread(fd_, buffer, count, at)) < 0 && errno == EINTR) {
      }
      return n;
    };
    // The kernel's client reads nothing at or past the length it has cached,
    // even directly (smbnetfs); a read from the byte before it goes on past
    // it. A cached length of 0 has no byte before it: an append would go to
    // the start, over the entry another computer put into a queue just
    // emptied, so the server is asked (which updates the cached length).
    const off_t cached =
        held_.st_size > 0 ? held_.st_size : off_t(ServersLength(fd_, held_));
    off_t at = cached > 0 ? cached - 1 : 0;
    if (readAt(at, 1) <= 0) at = 0;
    for (ssize_t n; (n = readAt(at, sizeof buffer)) != 0; at += n)
      if (n < 0) return -1;
    return freshEnd_ = at;
  }

  // On a network file system the client's idea of the end may be another
  // computer's old one. Where the server appends for a descriptor opened for
  // appending (SFTP, NFS), the bytes go through one, so that a program that
  // appends without this system's lock at the same moment loses nothing;
  // elsewhere (smbnetfs writes at its cached length even then) they go to
  // the end the server reports, under the caller's lock.
  bool AppendAtServersEnd(std::string_view bytes) {
    const off_t end = FreshEnd();
    if (end < 0) return false;
    bool ok;
    if (KindOfDevice(held_.st_dev, fd_).appendsAtServersEnd) {
      int fd = OpenHost(host_, O_RDWR | O_APPEND);
      if (fd < 0) return false;
      GoDirect(fd, held_);
      ok = WriteAll(fd, bytes);
      close(fd);
    } else {
      ok = WriteAt(end, bytes);
    }
    if (!ok)
      while (ftruncate(fd_, end) != 0 && errno == EINTR) {
      }
    freshEnd_ = -1;  // another program's append may have come first
    return ok;
  }

  void Reopen() {
    fd_ = OpenHost(host_, O_RDWR);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    direct_ = GoDirect(fd_, held_);
    freshEnd_ = -1;
  }

  int fd_;  // -1 when a failed replacement could not open the file again
  std::string host_;
  struct stat held_;  // at opening; its length is only where reading starts
  mode_t mode_;       // the permissions at opening, which a replacement keeps
  bool direct_;       // on a network file system, past the page cache
  off_t freshEnd_ = -1;  // the server's end, once known (direct_ only)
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
    int fd = ReplaceBeside(host, content, mode, nullptr);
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
      struct stat held, named;
      int fd = creating ? OpenCreating(*this, host, O_RDWR, &held)
                        : OpenRegular(host, O_RDWR, &held);
      // A file this user may not write can still be replaced where the
      // folder may be written, and the lock needs no more than reading.
      if (fd < 0 && (errno == EACCES || errno == EPERM) && !creating)
        fd = OpenRegular(host, O_RDONLY, &held);
      if (fd < 0) return false;
      if (!LockBounded(fd, LOCK_EX, host)) {
        close(fd);
        return false;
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

// Interface files: one File::WriteEntry, and one read-and-remove of the top
// entry of a queue of 10 and of 1,000 entries, each beside the bare system
// calls doing the same work ("Bare": the same steps, lock and swap copy
// included) and beside the least a removal can do ("Minimal": no lock, no
// swap copy; for the append, one open-append-close).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "data/data.h"
#include "file/file.h"
#include "platform/platform.h"

namespace {

const std::string Text = "SET SOURCE = PC7\r\nSENDTO [PC2] DO report 0001";
const std::string Header = "--- Entry by CFP Default on 12-31-2003 14:03:27.25";
const std::string Entry = Header + "\r\n" + Text + "\r\n";
const std::string Queue = "C:\\Queue.POF";

// A drive root of its own under $TMPDIR (default /tmp), laid out as the
// tests lay it out.
struct Root {
  std::string folder, queueHost, tempHost;
  Root() {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base ? base : "/tmp") + "/ovk-bench-XXXXXX";
    folder = mkdtemp(pattern.data());
    for (const char* sub : {"/C", "/prog", "/tmp"})
      std::filesystem::create_directories(folder + sub);
    setenv("OVK_DRIVES", ("C=" + folder + "/C").c_str(), 1);
    setenv("OVK_PROGRAM_FOLDER", (folder + "/prog").c_str(), 1);
    setenv("TEMP", (folder + "/tmp").c_str(), 1);
    Platform::ResetDrives();
    Platform::ResetProgramFolder();
    File::InitInterfaceFileAccess();
    queueHost = folder + "/C/Queue.POF";
    tempHost = folder + "/tmp";
  }
  ~Root() { std::filesystem::remove_all(folder); }
};

Root& TheRoot() {
  static Root root;
  return root;
}

void FillQueue(int entries) {
  std::string content;
  for (int i = 0; i < entries; ++i) content += Entry;
  std::filesystem::remove(TheRoot().queueHost);
  Platform::Current().AppendToFile(Queue, content);
}

bool WriteAll(int fd, const std::string& bytes) {
  return write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

std::string ReadAll(int fd) {
  std::string content;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    content.append(buffer, size_t(n));
  return content;
}

// The queue without its top entry: everything from the second header on.
std::string RestOf(const std::string& queue) {
  size_t second = queue.find("\r\n---", queue.find("---") + 3);
  return second == std::string::npos ? "" : queue.substr(second + 2);
}

// Writes `content` beside `path` and renames it over, as a removal must.
void ReplaceBeside(const std::string& path, const std::string& content,
                   bool lock) {
  std::string temp = path + ".new.XXXXXX";
  int fd = mkstemp(temp.data());
  if (lock) flock(fd, LOCK_EX);
  WriteAll(fd, content);
  rename(temp.c_str(), path.c_str());
  close(fd);
}

// ------------------------------------------------------------ one append

void BM_WriteEntry(benchmark::State& state) {
  FillQueue(0);
  for (auto _ : state) File::WriteEntry(Queue, Text);
}

void BM_BareWriteEntry(benchmark::State& state) {
  FillQueue(0);
  const std::string& path = TheRoot().queueHost;
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    flock(fd, LOCK_EX);
    struct stat held, named;
    fstat(fd, &held);
    stat(path.c_str(), &named);
    char tail[2];
    benchmark::DoNotOptimize(
        pread(fd, tail, 2, held.st_size >= 2 ? held.st_size - 2 : 0));
    lseek(fd, 0, SEEK_END);
    WriteAll(fd, Entry);
    close(fd);
  }
}

void BM_MinimalWriteEntry(benchmark::State& state) {
  FillQueue(0);
  const std::string& path = TheRoot().queueHost;
  for (auto _ : state) {
    int fd =
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    WriteAll(fd, Entry);
    close(fd);
  }
}

// ----------------------------------------- read and remove the top entry

// Each pass takes the top entry off a queue of state.range(0) entries; the
// entry appended to keep its length is not timed.
void BM_ReadRemoveTop(benchmark::State& state) {
  FillQueue(int(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(File::ReadTopEntry(Queue));
    File::DeleteTopEntry(Queue);
    state.PauseTiming();
    Platform::Current().AppendToFile(Queue, Entry);
    state.ResumeTiming();
  }
}

void BM_BareReadRemoveTop(benchmark::State& state) {
  FillQueue(int(state.range(0)));
  const std::string& path = TheRoot().queueHost;
  const std::string swap = TheRoot().tempHost + "/CFP.Queue.POF.1.A3F.TMP";
  for (auto _ : state) {
    {  // read the top entry under the lock
      int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      flock(fd, LOCK_EX);
      std::string queue = ReadAll(fd);
      benchmark::DoNotOptimize(queue.substr(0, queue.find("\r\n---")));
      close(fd);
    }
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    flock(fd, LOCK_EX);
    std::string queue = ReadAll(fd);
    int swapFd =
        open(swap.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    WriteAll(swapFd, queue);
    close(swapFd);
    ReplaceBeside(path, RestOf(queue), true);
    close(fd);
    unlink(swap.c_str());
    state.PauseTiming();
    Platform::Current().AppendToFile(Queue, Entry);
    state.ResumeTiming();
  }
}

void BM_MinimalReadRemoveTop(benchmark::State& state) {
  FillQueue(int(state.range(0)));
  const std::string& path = TheRoot().queueHost;
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string queue = ReadAll(fd);
    close(fd);
    benchmark::DoNotOptimize(queue.substr(0, queue.find("\r\n---")));
    ReplaceBeside(path, RestOf(queue), false);
    state.PauseTiming();
    Platform::Current().AppendToFile(Queue, Entry);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_WriteEntry);
BENCHMARK(BM_BareWriteEntry);
BENCHMARK(BM_MinimalWriteEntry);
BENCHMARK(BM_ReadRemoveTop)->Arg(10)->Arg(1000);
BENCHMARK(BM_BareReadRemoveTop)->Arg(10)->Arg(1000);
BENCHMARK(BM_MinimalReadRemoveTop)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();

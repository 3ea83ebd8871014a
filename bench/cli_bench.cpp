// ovk-db beside git config on the command line: whole processes, each
// reading or writing one key of a file of 300 keys, run in pairs in
// alternating order, so the ratio of each pair holds on a busy machine.
//
//   get  ovk-db get DB "Key 299"            git config -f FILE bench.key299
//   set  ovk-db set DB "Key 299" VALUE      git config -f FILE bench.key299
//        VALUE (two values of the same length in turn: written in place by
//        the store, a rewrite of the whole file by git)
//
// The last key is asked, the worst case of the store's scan from the top;
// git reads its whole file whatever the key.
//
//   bench_cli [PAIRS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support.h"

namespace {

struct Run {
  double wall = 0, processor = 0;  // seconds
};

Run Time(const std::vector<std::string>& argv,
         const std::vector<std::string>& environment) {
  Run run;
  const double start = Bench::Now();
  const pid_t pid = Bench::Spawn(argv, environment);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  run.wall = Bench::Now() - start;
  run.processor = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::printf("  (%s %s exited with status %d)\n", argv[0].c_str(),
                argv[1].c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return run;
}

void Compare(const char* what, int pairs,
             const std::vector<std::string> (&ours)[2],
             const std::vector<std::string> (&git)[2],
             const std::vector<std::string>& environment) {
  std::vector<double> ourWall, gitWall, wallRatios, processorRatios;
  for (int n = -2; n < pairs; ++n) {  // two pairs untimed: warm caches
    const auto& o = ours[(n + 2) % 2];
    const auto& g = git[(n + 2) % 2];
    Run a, b;
    if (n % 2 == 0) {
      a = Time(o, environment);
      b = Time(g, environment);
    } else {
      b = Time(g, environment);
      a = Time(o, environment);
    }
    if (n < 0) continue;
    ourWall.push_back(a.wall * 1000);
    gitWall.push_back(b.wall * 1000);
    wallRatios.push_back(a.wall / b.wall);
    if (b.processor > 0) processorRatios.push_back(a.processor / b.processor);
  }
  std::printf(
      "%s, %d pairs: ovk-db %.2f ms, git config %.2f ms (median wall times); "
      "ratio of pairs: median %.2f (wall), %.2f (processor time)\n",
      what, pairs, Bench::Median(ourWall), Bench::Median(gitWall),
      Bench::Median(wallRatios), Bench::Median(processorRatios));
  Bench::Row(std::string("ovk-db ") + what + " (median of " +
                 std::to_string(pairs) + " pairs)",
             Bench::Figure(Bench::Median(ourWall), 2, "ms"),
             Bench::Figure(Bench::Median(gitWall), 2, "ms") + " git config",
             Bench::Median(wallRatios),
             Bench::Goal("ratio below 1", Bench::Median(wallRatios) < 1));
}

// The program's full path, looked up on PATH once: spawned by its bare name,
// every start of it would first try each folder before it on PATH (nine
// failed execs here), a cost the other side, spawned by its full path, does
// not pay.
std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    const std::string candidate = folder + "/" + program;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string root = Bench::MakeTempFolder();
  const Bench::Computer computer{"A", root + "/A", root + "/S"};
  computer.Lay("");
  std::string databank, config = "[bench]\n";
  for (int i = 0; i < 300; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", i);
    databank +=
        std::string("Key ") + number + "=value number " + number + "\r\n";
    config +=
        std::string("\tkey") + number + " = value number " + number + "\n";
  }
  const std::string db = root + "/keys.dat", file = root + "/keys.config";
  Bench::WriteFile(db, databank);
  Bench::WriteFile(file, config);
  const std::vector<std::string> environment = computer.Environment();
  const std::string ovkDb = OVK_DB_PROGRAM, git = OnPath("git");

  const std::vector<std::string> get[2] = {{ovkDb, "get", db, "Key 299"},
                                           {ovkDb, "get", db, "Key 299"}};
  const std::vector<std::string> gitGet[2] = {
      {git, "config", "-f", file, "bench.key299"},
      {git, "config", "-f", file, "bench.key299"}};
  Compare("get, last of 300 keys", pairs, get, gitGet, environment);

  const std::vector<std::string> set[2] = {
      {ovkDb, "set", db, "Key 299", "value one"},
      {ovkDb, "set", db, "Key 299", "value two"}};
  const std::vector<std::string> gitSet[2] = {
      {git, "config", "-f", file, "bench.key299", "value one"},
      {git, "config", "-f", file, "bench.key299", "value two"}};
  Compare("set, last of 300 keys", pairs, set, gitSet, environment);

  Bench::RemoveFolder(root);
  return 0;
}

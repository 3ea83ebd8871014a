// The report window beside a minimal Qt Widgets window with one timer
// (bench_minimal_window), both real processes on the X display of $DISPLAY
// (run it under xvfb-run):
//
//   start-up  from the launch to the window mapped on the X server, seen
//             through the root window's substructure events (the window's
//             _NET_WM_PID names the process); pairs in alternating order
//   memory    the peak resident memory (VmHWM) of both after start-up
//   idle      the processor time of both over the same seconds, run side by
//             side, from /proc/PID/stat and /proc/PID/schedstat; the report
//             window shows a whole report with the my-tasks box blinking
//   ticks     the file system calls of the idle report window (strace -e
//             trace=%file, attached for a while): with every field filled,
//             with the problem and goal missing, and with a new report whose
//             six parts are all missing
//
// The window's computer "A" has a console service of its own running, which
// answers the preview requests of the window's first tick. Every window is
// closed as a user would close it (WM_DELETE_WINDOW), so it unregisters.
//
//   bench_window [PAIRS [IDLE_SECONDS [TRACE_SECONDS]]]
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support.h"

namespace {

using Bench::Computer;

const std::string ReportProgram = OVK_REPORT_PROGRAM;
const std::string MinimalProgram = OVK_MINIMAL_WINDOW_PROGRAM;
const std::string ConsoleProgram = OVK_CONSOLE_PROGRAM;

// ------------------------------------------------------------------ X server

class Display {
 public:
  Display() {
    int screenNumber = 0;
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_iterator_t screens =
        xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    root_ = screens.data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    pidAtom_ = Atom("_NET_WM_PID");
    protocolsAtom_ = Atom("WM_PROTOCOLS");
    deleteAtom_ = Atom("WM_DELETE_WINDOW");
    xcb_flush(connection_);
    ok_ = true;
  }
  ~Display() { xcb_disconnect(connection_); }
  bool ok() const { return ok_; }

  // Waits until a top-level window of the process is mapped; its id, or 0
  // after `seconds`.
  xcb_window_t AwaitMapped(pid_t pid, double seconds) {
    const double end = Bench::Now() + seconds;
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        xcb_window_t window = 0;
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
          window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
        free(event);
        if (window && PidOf(window) == pid) return window;
      }
      const double left = end - Bench::Now();
      if (left <= 0) return 0;
      pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
      poll(&p, 1, int(left * 1000) + 1);
    }
  }

  // Asks the window to close, as a window manager's close button does.
  void Close(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocolsAtom_;
    message.data.data32[0] = deleteAtom_;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, uint16_t(strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : 0;
    free(reply);
    return atom;
  }
  pid_t PidOf(xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0,
                         1),
        nullptr);
    pid_t pid = 0;
    if (reply && xcb_get_property_value_length(reply) == 4)
      pid = pid_t(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
    free(reply);
    return pid;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t pidAtom_ = 0, protocolsAtom_ = 0, deleteAtom_ = 0;
  bool ok_ = false;
};

// ------------------------------------------------------------------ windows

struct Shown {
  pid_t pid = -1;
  xcb_window_t window = 0;
  double seconds = 0;  // from the launch to the window mapped
};

Shown Launch(Display& display, const std::string& program,
             const Computer& computer) {
  Shown shown;
  const double start = Bench::Now();
  shown.pid = Bench::Spawn({program}, computer.Environment());
  if (shown.pid <= 0) return shown;
  shown.window = display.AwaitMapped(shown.pid, 30);
  shown.seconds = Bench::Now() - start;
  return shown;
}

void CloseWindow(Display& display, const Shown& shown) {
  if (shown.pid <= 0) return;
  if (shown.window) display.Close(shown.window);
  for (int n = 0; n < 500; ++n) {
    if (kill(shown.pid, 0) != 0) return;
    int status;
    if (waitpid(shown.pid, &status, WNOHANG) == shown.pid) return;
    usleep(10000);
  }
  kill(shown.pid, SIGKILL);
  Bench::WaitExit(shown.pid);
}

// ------------------------------------------------------------------ reports

const char* const Parts[] = {" title",   " TDS",  " information",
                             " problem", " goal", " to do"};

std::string PartValue(const std::string& part) {
  if (part == " title") return "Engine test";
  if (part == " TDS") return "13Dec25";
  if (part == " to do")
    return "[A] Measure the idle window. [B] Fetch the report. []";
  return "The" + part + " of the engine test, one line of text.";
}

// The data-variables databank: report 0001 stored, and shown (its
// "ReportTMP" keys) except for the parts in `missing`; `number` is the
// report last fetched.
std::string DataVariables(const std::string& number,
                          const std::vector<std::string>& missing) {
  std::string content;
  for (const char* part : Parts)
    content +=
        std::string("Report0001") + part + "=" + PartValue(part) + "\r\n";
  content += "ReportTMP=" + number + "\r\nReportTMP author=A\r\n";
  for (const char* part : Parts) {
    bool skip = number != "0001";
    for (const std::string& m : missing) skip = skip || m == part;
    if (!skip)
      content +=
          std::string("ReportTMP") + part + "=" + PartValue(part) + "\r\n";
  }
  return content;
}

// ---------------------------------------------------------------- measures

void StartUp(Display& display, const Computer& a, int pairs) {
  std::vector<double> report, minimal, ratios;
  // One untimed launch of each first: the files come into the page cache.
  for (int n = -1; n < pairs; ++n) {
    Shown r, m;
    if (n % 2 == 0) {
      r = Launch(display, ReportProgram, a);
      CloseWindow(display, r);
      m = Launch(display, MinimalProgram, a);
      CloseWindow(display, m);
    } else {
      m = Launch(display, MinimalProgram, a);
      CloseWindow(display, m);
      r = Launch(display, ReportProgram, a);
      CloseWindow(display, r);
    }
    if (!r.window || !m.window) {
      std::printf("start-up: a window did not show\n");
      return;
    }
    if (n < 0) continue;
    report.push_back(r.seconds * 1000);
    minimal.push_back(m.seconds * 1000);
    ratios.push_back(r.seconds / m.seconds);
  }
  std::printf(
      "start-up to window shown, %d pairs: ovk-report %.1f ms, minimal window "
      "%.1f ms (medians); ratio of pairs: median %.2f, min %.2f, max %.2f\n",
      pairs, Bench::Median(report), Bench::Median(minimal),
      Bench::Median(ratios), Bench::Percentile(ratios, 0),
      Bench::Percentile(ratios, 1));
  Bench::Row("start-up to window shown (median of " + std::to_string(pairs) +
                 " pairs)",
             Bench::Figure(Bench::Median(report), 1, "ms"),
             Bench::Figure(Bench::Median(minimal), 1, "ms") + " minimal window",
             Bench::Median(ratios),
             Bench::Goal("ratio at most 1.5", Bench::Median(ratios) <= 1.5));
}

void Idle(Display& display, const Computer& a, int seconds) {
  Shown r = Launch(display, ReportProgram, a);
  Shown m = Launch(display, MinimalProgram, a);
  if (!r.window || !m.window) {
    std::printf("idle: a window did not show\n");
    CloseWindow(display, r);
    CloseWindow(display, m);
    return;
  }
  sleep(5);  // the first ticks fill the view; the preview is answered
  const Bench::ProcessorTime r0 = Bench::ProcessorTimeOf(r.pid),
                             m0 = Bench::ProcessorTimeOf(m.pid);
  sleep(unsigned(seconds));
  const Bench::ProcessorTime r1 = Bench::ProcessorTimeOf(r.pid),
                             m1 = Bench::ProcessorTimeOf(m.pid);
  const long rMemory = Bench::PeakMemoryKiB(r.pid),
             mMemory = Bench::PeakMemoryKiB(m.pid);
  CloseWindow(display, r);
  CloseWindow(display, m);
  auto share = [&](double s) { return 100 * s / seconds; };
  const double rStat = r1.statSeconds - r0.statSeconds,
               mStat = m1.statSeconds - m0.statSeconds;
  std::printf(
      "idle over %d s, side by side: ovk-report %.3f s (%.3f %% of one core), "
      "minimal window %.3f s (%.3f %%) by /proc/PID/stat",
      seconds, rStat, share(rStat), mStat, share(mStat));
  if (r0.schedSeconds >= 0) {
    const double rSched = r1.schedSeconds - r0.schedSeconds,
                 mSched = m1.schedSeconds - m0.schedSeconds;
    std::printf(
        "; ovk-report %.4f s (%.3f %%), minimal window %.4f s (%.3f %%) by "
        "/proc/PID/schedstat, ratio %.2f",
        rSched, share(rSched), mSched, share(mSched), rSched / mSched);
  }
  std::printf("\n");
  std::printf(
      "peak memory (VmHWM) after start-up and %d s idle: ovk-report %ld KiB, "
      "minimal window %ld KiB, ratio %.2f\n",
      seconds, rMemory, mMemory, double(rMemory) / double(mMemory));
  // The run time of schedstat where the kernel has it; clock ticks else.
  const bool fine = r0.schedSeconds >= 0;
  const double rUsed = fine ? r1.schedSeconds - r0.schedSeconds : rStat,
               mUsed = fine ? m1.schedSeconds - m0.schedSeconds : mStat;
  const double ratio = mUsed > 0 ? rUsed / mUsed : -1;
  Bench::Row("idle window, processor time over " + std::to_string(seconds) +
                 " s (" + (fine ? "schedstat" : "stat") + ")",
             Bench::Figure(share(rUsed), 3, "% of one core"),
             Bench::Figure(share(mUsed), 3, "%") + " minimal window", ratio,
             Bench::Goal("below 1 % and ratio at most 1.1",
                         share(rUsed) < 1 && ratio <= 1.1));
  const double memoryRatio = double(rMemory) / double(mMemory);
  Bench::Row("peak memory (VmHWM)", Bench::Figure(rMemory / 1024.0, 1, "MiB"),
             Bench::Figure(mMemory / 1024.0, 1, "MiB") + " minimal window",
             memoryRatio, Bench::Goal("ratio at most 1.3", memoryRatio <= 1.3));
}

// The calls of an strace output file: per system call, per path.
struct Calls {
  std::map<std::string, int> byCall;  // "openat Data.dat"
};

Calls ReadTrace(const std::string& path) {
  Calls calls;
  std::istringstream lines(Bench::ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    // "PID call(args) = result" or "call(args) = result"
    size_t start = line.find_first_not_of("0123456789 ");
    size_t open = line.find('(', start);
    if (start == std::string::npos || open == std::string::npos) continue;
    std::string call = line.substr(start, open - start);
    if (call.find(' ') != std::string::npos || call.empty()) continue;
    std::string file;
    size_t quote = line.find('"', open);
    if (quote != std::string::npos) {
      size_t end = line.find('"', quote + 1);
      file = line.substr(quote + 1, end - quote - 1);
      file = file.substr(file.rfind('/') + 1);
    }
    ++calls.byCall[call + " " + (file.empty() ? "(descriptor)" : file)];
  }
  return calls;
}

// `queries` is the number of Data::Query calls a tick makes.
void Ticks(Display& display, const Computer& a, const char* title,
           const std::string& dataVariables, int queries, int seconds) {
  Bench::WriteFile(a.OnC("Data.dat"), dataVariables);
  Shown r = Launch(display, ReportProgram, a);
  if (!r.window) {
    std::printf("ticks: the window did not show\n");
    CloseWindow(display, r);
    return;
  }
  sleep(4);
  const std::string out = a.home + "/strace.out";
  pid_t tracer = Bench::Spawn({"strace", "-qq", "-f", "-e", "trace=%file", "-o",
                               out, "-p", std::to_string(r.pid)},
                              a.Environment());
  sleep(unsigned(seconds));
  kill(tracer, SIGINT);
  Bench::WaitExit(tracer);
  CloseWindow(display, r);
  const Calls calls = ReadTrace(out);
  std::printf("ticks over %d s at the default pulse (1000 ms), %s:", seconds,
              title);
  if (calls.byCall.empty()) std::printf(" no file system call");
  int opens = 0, looks = 0;
  for (const auto& [what, count] : calls.byCall) {
    std::printf(" %s %.1f per tick;", what.c_str(), double(count) / seconds);
    (what.starts_with("open") ? opens : looks) += count;
  }
  std::printf("\n");
  Bench::Row(std::string("a Reader tick, ") + title,
             Bench::Figure(double(looks) / seconds, 1, "stat") + ", " +
                 Bench::Figure(double(opens) / seconds, 1, "open"),
             std::to_string(queries) + " queries", -1,
             Bench::Goal("one stat a query, no open",
                         opens == 0 && looks <= queries * seconds));
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 10;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 30;
  const int traceSeconds = argc > 3 ? std::atoi(argv[3]) : 10;
  Display display;
  if (!display.ok()) {
    std::printf("bench_window: no X display (run it under xvfb-run -a)\n");
    return 1;
  }
  const std::string root = Bench::MakeTempFolder();
  const Computer a{"A", root + "/A", root + "/S"};
  a.Lay(DataVariables("0001", {}));
  const pid_t console = Bench::StartConsole(a, ConsoleProgram);
  if (!Bench::AwaitNode(a)) {
    std::printf("bench_window: the console service did not start\n");
  } else {
    StartUp(display, a, pairs);
    Idle(display, a, idleSeconds);
    if (traceSeconds > 0) {
      // The pulse; each empty field; the download dialog's two preview
      // labels while the title and date stamp are missing.
      Ticks(display, a, "every field filled", DataVariables("0001", {}), 1,
            traceSeconds);
      Ticks(display, a, "problem and goal missing",
            DataVariables("0001", {" problem", " goal"}), 3, traceSeconds);
      Ticks(display, a, "a new report, all six parts missing",
            DataVariables("0002", {}), 9, traceSeconds);
    }
  }
  Bench::Stop(console);
  Bench::RemoveFolder(root);
  return 0;
}

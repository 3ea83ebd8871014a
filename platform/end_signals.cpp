// The signals that ask a program with a window to end, routed into its event
// loop through a pipe.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/platform.h"

namespace Platform {
namespace {

// Written only before the handlers are installed, read by them.
int Pipe[2] = {-1, -1};

constexpr int EndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A write into a pipe is one of the few things a handler may do; a full pipe
// already holds a request to end, so a lost byte loses nothing.
void NoteEndSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t written = write(Pipe[1], &number, 1);
  errno = saved;
}

}  // namespace

int RouteEndSignals() {
  if (Pipe[0] >= 0) return Pipe[0];
  if (pipe2(Pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    Pipe[0] = Pipe[1] = -1;
    return -1;
  }
  struct sigaction action {};
  action.sa_handler = NoteEndSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted file operations are resumed, not failed.
  action.sa_flags = SA_RESTART;
  for (int signal : EndSignals) sigaction(signal, &action, nullptr);
  return Pipe[0];
}

int TakeEndSignal() {
  if (Pipe[0] < 0) return 0;
  int last = 0;
  unsigned char numbers[16];
  ssize_t length;
  while ((length = read(Pipe[0], numbers, sizeof numbers)) > 0)
    last = numbers[length - 1];
  return last;
}

}  // namespace Platform

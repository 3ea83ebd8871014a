/*
 * Starts Xvfb on a free display, optionally with openbox on top, then drives and inspects windows
 * through xdotool, raw Xlib requests and xwd dumps decoded into a QImage. The constructor learns
 * the display number through a pipe that Xvfb writes with -displayfd. Every other method either
 * opens its own short-lived connection to display_ or runs a program with DISPLAY set to it, so
 * they only work once display_ is non-empty. The output of every helper program goes under the
 * scratch folder. MissingXPrograms lets tests check beforehand that these programs exist.
 */
#include "tests/integration/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace Testing {
namespace {

// Splits PATH on colons and returns true if any non-empty folder holds an executable named
// `program`. An unset PATH finds nothing.
bool InPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0)
      return true;
  return false;
}

// Reads the display number Xvfb writes to `fd` once it listens, waiting at
// most `seconds`.
std::string ReadDisplayNumber(int fd, double seconds) {
  std::string number;
  // Polls in 100 ms steps so the deadline is checked even while Xvfb stays silent. It reads one
  // byte at a time and stops at a newline, a read error or end of file. For example, "1\n" gives
  // "1", and silence until the deadline gives "".
  pollfd ready{fd, POLLIN, 0};
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&ready, 1, 100) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  return number;
}

// ------------------------------------------------------------------- xwd

uint32_t BigEndian(const std::string& bytes, size_t at) {
  // Builds a word from the four bytes at `at`, most significant first. The caller must make sure
  // at+3 lies inside `bytes`.
  return uint32_t(uint8_t(bytes[at])) << 24 |
         uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 |
         uint32_t(uint8_t(bytes[at + 3]));
}

// Counts the mask's trailing zero bits, for example 0x00ff0000 gives 16. A zero mask gives 0.
int Shift(uint32_t mask) {
  int shift = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++shift;
  return shift;
}

// A window dump of 32 bits per pixel in the ZPixmap format (what xwd writes
// for the true-colour screens of Xvfb); a null image for anything else.
QImage ReadXwd(const std::string& bytes) {
  // Each value is the index of a 32-bit header word, and the lambda below multiplies it by 4 to
  // get its byte offset.
  enum Field {
    HeaderSize = 0,
    Format = 2,
    Width = 4,
    Height = 5,
    ByteOrder = 7,
    BitsPerPixel = 11,
    BytesPerLine = 12,
    RedMask = 14,
    GreenMask = 15,
    BlueMask = 16,
    Colours = 19,
    Fields = 25
  };
  // The header is Fields words, that is 100 bytes, long. Anything shorter is rejected.
  if (bytes.size() < Fields * 4) return {};
  auto field = [&](Field f) { return BigEndian(bytes, f * 4); };
  const uint32_t width = field(Width), height = field(Height),
                 line = field(BytesPerLine);
  // Pixels start after the header and the colour map, whose entries take 12 bytes each. For
  // example, a 100-byte header with 256 colours puts the start at 3172.
  const size_t start = size_t(field(HeaderSize)) + size_t(field(Colours)) * 12;
  // Format 2 is ZPixmap. The bounds check makes sure every one of the `height` rows of `line`
  // bytes lies inside the dump.
  if (field(Format) != 2 || field(BitsPerPixel) != 32 || width == 0 ||
      start + size_t(line) * height > bytes.size())
    return {};
  const uint32_t masks[] = {field(RedMask), field(GreenMask), field(BlueMask)};
  QImage image(int(width), int(height), QImage::Format_RGB32);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // `line` can be larger than width*4 when rows are padded, so rows are stepped by `line`
      // rather than by the width.
      const size_t at = start + size_t(y) * line + size_t(x) * 4;
      uint32_t pixel = BigEndian(bytes, at);
      // Bytes 00 11 22 33 read as 0x00112233 and become 0x33221100 after the swap.
      if (field(ByteOrder) == 0)  // least significant byte first
        pixel = __builtin_bswap32(pixel);
      int rgb[3];
      for (int c = 0; c < 3; ++c)
        rgb[c] = int((pixel & masks[c]) >> Shift(masks[c]));
      image.setPixel(int(x), int(y), qRgb(rgb[0], rgb[1], rgb[2]));
    }
  return image;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as binary. A missing file gives "", which ReadXwd turns into a null
  // image.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Checks the programs in this order. For example, when openbox and xwd are absent the result is
// "openbox xwd".
std::string MissingXPrograms() {
  std::string missing;
  for (const char* program :
       {"Xvfb", "openbox", "xdotool", "xwd", "bash", "setsid", "flock"})
    if (!InPath(program))
      missing += std::string(missing.empty() ? "" : " ") + program;
  return missing;
}

XServer::XServer(const std::string& scratch) : scratch_(scratch) {
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends from leaking into children. Only the write end is handed to Xvfb, as
  // the descriptor 3 that -displayfd names.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  Child::Options options;
  options.err = scratch + "/Xvfb.err";
  options.descriptors = {{pipe_fds[1], 3}};
  xvfb_ = std::make_unique<Child>(
      std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0",
                               "1280x1024x24", "-nolisten", "tcp"},
      options);
  // Closing the parent's copy of the write end leaves Xvfb as the only writer. If Xvfb exits, the
  // read then sees end of file instead of waiting out the 60 seconds.
  close(pipe_fds[1]);
  const std::string number =
      xvfb_->started() ? ReadDisplayNumber(pipe_fds[0], 60) : "";
  close(pipe_fds[0]);
  // display_ stays "" whenever the pipe, the start of Xvfb or the read fails.
  if (!number.empty()) display_ = ":" + number;
}

namespace {

// The window a property of `window` names, 0 when it has none.
Window WindowProperty(Display* display, Window window, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  // Asks for exactly one 32-bit item of type WINDOW. Any other answer leaves `named` at 0, and
  // Xlib's buffer is freed whenever one was returned.
  Window named = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0,
                         1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      data && count == 1 && format == 32)
    named = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return named;
}

}  // namespace

bool XServer::StartWindowManager(double seconds) {
  Child::Options options;
  options.variables = {{"DISPLAY", display_}};
  options.err = scratch_ + "/openbox.err";
  windowManager_ = std::make_unique<Child>(
      std::vector<std::string>{"openbox", "--sm-disable"}, options);
  if (!windowManager_->started()) return false;
  Display* display = XOpenDisplay(display_.c_str());
  if (!display) return false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  bool managing = false;
  // Polls every 100 ms for _NET_SUPPORTING_WM_CHECK on the root window, which an EWMH window
  // manager sets once it is running.
  while (!managing && std::chrono::steady_clock::now() < deadline) {
    managing = WindowProperty(display, DefaultRootWindow(display),
                              "_NET_SUPPORTING_WM_CHECK") != 0;
    if (!managing) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XCloseDisplay(display);
  return managing;
}

int XServer::ManagedState(const std::string& window) {
  Display* display = XOpenDisplay(display_.c_str());
  if (!display) return 0;
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  int state = 0;
  // The id is parsed as decimal, the way xdotool prints ids. With format 32, Xlib hands back items
  // as longs, and the first one is the state.
  if (XGetWindowProperty(display, std::strtoul(window.c_str(), nullptr, 10),
                         wmState, 0, 2, False, wmState, &type, &format, &count,
                         &after, &data) == Success &&
      data && count >= 1 && format == 32)
    state = int(*reinterpret_cast<long*>(data));
  if (data) XFree(data);
  XCloseDisplay(display);
  return state;
}

std::string XServer::Xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // Only standard output is returned. The rest of the run's output goes under scratch/xdotool, and
  // the run is limited to 60 seconds.
  return RunProgram(argv, scratch_ + "/xdotool", {{"DISPLAY", display_}}, 60)
      .out;
}

std::string XServer::AwaitWindow(const std::string& name, double seconds,
                                 bool shownOnly) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // `name` is used as a regular expression, anchored so that only whole names match. --onlyvisible
  // goes straight after "search".
  std::vector<std::string> search{"search", "--name", "^" + name + "$"};
  if (shownOnly) search.insert(search.begin() + 1, "--onlyvisible");
  for (;;) {
    const std::string found = Xdotool(search);
    // xdotool prints one id per line, and the first one is taken. The search is retried every 200
    // ms.
    if (!found.empty()) return found.substr(0, found.find('\n'));
    if (std::chrono::steady_clock::now() >= deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void XServer::Focus(const std::string& window) {
  // --sync makes xdotool wait until the focus has actually moved.
  Xdotool({"windowfocus", "--sync", window});
}

void XServer::Click(const std::string& window, int x, int y) {
  Xdotool({"mousemove", "--window", window, std::to_string(x),
           std::to_string(y), "click", "1"});
}

void XServer::Keys(const std::vector<std::string>& keys) {
  // Waits 100 ms between keys.
  std::vector<std::string> arguments{"key", "--delay", "100"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  Xdotool(arguments);
}

void XServer::Type(const std::string& text) {
  Xdotool({"type", "--delay", "100", text});
}

bool XServer::Close(const std::string& window) {
  Display* display = XOpenDisplay(display_.c_str());
  if (!display) return false;
  // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW in l[0] is what a client that takes
  // part in that protocol reads as a close request.
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = std::strtoul(window.c_str(), nullptr, 10);
  request.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  request.xclient.format = 32;
  request.xclient.data.l[0] =
      long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  request.xclient.data.l[1] = CurrentTime;
  // With NoEventMask the event goes to the client that created the window. XCloseDisplay flushes
  // the request before the connection closes, and `sent` only reports that Xlib accepted it.
  const bool sent = XSendEvent(display, request.xclient.window, False,
                               NoEventMask, &request) != 0;
  XCloseDisplay(display);
  return sent;
}

QImage XServer::Photograph(const std::string& window) {
  const std::string dump = scratch_ + "/window.xwd";
  // xwd writes its dump to scratch/window.xwd, and that same file is then read back and decoded.
  RunProgram({"xwd", "-silent", "-id", window, "-out", dump}, scratch_ + "/xwd",
             {{"DISPLAY", display_}}, 60);
  return ReadXwd(ReadFile(dump));
}

}  // namespace Testing

// SPDX-License-Identifier: MIT
// Pellisk.exe against a hand-written raw Win32 program doing the same job (raw_win32.c), both under
// Wine on a private Xvfb with openbox, alternately. For each it prints the time from starting
// `wine PROGRAM.exe` to both windows ("Form1" and "Form2") mapped, as another X client sees them,
// and the time from WM_DELETE_WINDOW on "Form1" to the process gone; then Pellisk's over the raw
// program's. Wine's server is kept running for the whole run (`wineserver -p`), so that each run
// measures the program and not the server's start. Beside each start-up time it takes the CPU time
// that the Wine session (the program, Wine's server and Wine's own processes) spent on it, which a
// busy machine stretches far less than the time on the clock.
//
// Usage: wine_startup_bench --prefix DIR [--rounds N] [--each] [PELLISK_EXE RAW_EXE]
// --each: also print every run's start-up time, in the order they ran.
// The prefix must exist (tests/win32/wine_prefix.py setup DIR makes one; scripts/bench.sh does).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/machine.h"
#include "bench/support/xvfb.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = std::chrono::seconds(120);  // Wine under emulation is slow to start

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- Processes ---------------------------------------------------------------------------------

class Environment {
 public:
  explicit Environment(const std::map<std::string, std::string>& overrides) {
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!overrides.contains(entry.substr(0, entry.find('=')))) entries_.push_back(entry);
    }
    for (const auto& [name, value] : overrides) entries_.push_back(name + "=" + value);
    for (auto& e : entries_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

pid_t Spawn(std::vector<std::string> args, Environment& env, bool quiet) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.get());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// The exit status of pid, waiting at most limit; nullopt if it is still running then.
std::optional<int> WaitFor(pid_t pid, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) throw std::runtime_error("waitpid failed");
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int Run(std::vector<std::string> args, Environment& env, Clock::duration limit) {
  const std::string name = args[0];
  const pid_t pid = Spawn(std::move(args), env, false);
  if (auto code = WaitFor(pid, limit)) return *code;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  throw std::runtime_error(name + " did not finish in time");
}

// ---- CPU time ------------------------------------------------------------------------------------

// The CPU time, in milliseconds, that the processes of one Wine session have used so far: every
// process whose environment names the session's prefix (the program, Wine's server, its desktop
// and services), each with the threads it has ended.
double SessionCpuMs(const std::string& prefix) {
  static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const std::string marker = "WINEPREFIX=" + prefix + '\0';
  long long ticks = 0;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between any two reads: what cannot be read is not counted.
    std::ifstream environment(entry.path() / "environ", std::ios::binary);
    const std::string variables((std::istreambuf_iterator<char>(environment)), std::istreambuf_iterator<char>());
    if (!variables.starts_with(marker) && variables.find('\0' + marker) == std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command name, which may hold spaces: state is field 3, utime 14, stime 15.
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(line.substr(end + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::atoll(field.c_str());
      if (i == 15) stime = std::atoll(field.c_str());
    }
    ticks += utime + stime;
  }
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(ticksPerSecond);
}

// ---- Watching the desktop ----------------------------------------------------------------------

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }  // windows of ended programs vanish at any time

// Sees, as any other X client could, when windows titled "Form1" and "Form2" are both mapped.
class Watcher {
 public:
  explicit Watcher(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open " + display);
    XSetErrorHandler(IgnoreErrors);
    netWmName_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  }
  ~Watcher() { XCloseDisplay(display_); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Forgets the windows of earlier runs.
  void Reset() {
    XSync(display_, True);
    mapped_.clear();
  }

  // Waits until both forms are mapped; returns the X window of "Form1", or 0 past the deadline.
  ::Window WaitForForms(Clock::time_point deadline) {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        Handle(e);
      }
      if (::Window form1 = Forms()) return form1;
      if (Clock::now() > deadline) return 0;
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, 50);
    }
  }

  // What the title bar's close button sends.
  void Close(::Window window) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = protocols_;
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(deleteWindow_);
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &close);
    XFlush(display_);
  }

 private:
  void Handle(const XEvent& e) {
    switch (e.type) {
      case CreateNotify:
        // A new top-level window: watch it itself, since the window manager soon moves it into
        // a frame, out of the root's sight. It may have been mapped before we asked.
        if (e.xcreatewindow.parent == DefaultRootWindow(display_) && !e.xcreatewindow.override_redirect) {
          XSelectInput(display_, e.xcreatewindow.window, StructureNotifyMask);
          XWindowAttributes attributes{};
          if (XGetWindowAttributes(display_, e.xcreatewindow.window, &attributes) && attributes.map_state != IsUnmapped) {
            mapped_.insert_or_assign(e.xcreatewindow.window, true);
          }
        }
        break;
      case MapNotify:
        mapped_.insert_or_assign(e.xmap.window, true);
        break;
      case UnmapNotify:
        mapped_.erase(e.xunmap.window);
        break;
      case DestroyNotify:
        mapped_.erase(e.xdestroywindow.window);
        break;
      default:
        break;
    }
  }

  std::string Title(::Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display_, window, netWmName_, 0, 256, False, utf8_, &type, &format, &count, &after, &data) ==
            Success && data) {
      title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) XFree(data);
    if (title.empty()) {
      char* name = nullptr;
      if (XFetchName(display_, window, &name) && name) {
        title = name;
        XFree(name);
      }
    }
    return title;
  }

  ::Window Forms() {
    ::Window form1 = 0, form2 = 0;
    for (const auto& [window, isMapped] : mapped_) {
      if (!isMapped) continue;
      const std::string title = Title(window);
      if (title == "Form1") form1 = window;
      if (title == "Form2") form2 = window;
    }
    return form1 && form2 ? form1 : 0;
  }

  Display* display_;
  Atom netWmName_, utf8_, protocols_, deleteWindow_;
  std::map<::Window, bool> mapped_;
};

// ---- The desktop: Xvfb, openbox and a Wine server that stays ----------------------------------

class Desktop {
 public:
  explicit Desktop(const std::string& prefix)
      : prefix_(prefix),
        env_({{"DISPLAY", xvfb_.display()},
              {"WINEPREFIX", prefix},
              {"WINEARCH", "win32"},
              {"WINEDEBUG", "-all"},
              // No menu entries, no installers for .NET or HTML support.
              {"WINEDLLOVERRIDES", "winemenubuilder.exe=d;mscoree=d;mshtml=d"}}) {
    windowManager_ = Spawn({"openbox"}, env_, true);
    WaitForWindowManager();
    try {
      // -p: the server stays after its last client has gone, instead of ending 3 s later.
      if (const int code = Run({"wineserver", "-p"}, env_, std::chrono::seconds(60)); code != 0) {
        throw std::runtime_error("wineserver -p failed with " + std::to_string(code));
      }
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~Desktop() { Stop(); }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const std::string& display() const { return xvfb_.display(); }
  const std::string& prefix() const { return prefix_; }
  Environment& env() { return env_; }

 private:
  void WaitForWindowManager() {
    Display* d = XOpenDisplay(xvfb_.display().c_str());
    if (!d) throw std::runtime_error("cannot open " + xvfb_.display());
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    bool managed = false;
    while (!managed && Clock::now() < deadline) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
      managed = data != nullptr && count == 1;
      if (data) XFree(data);
      if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(d);
    if (!managed) {
      Stop();
      throw std::runtime_error("openbox did not start");
    }
  }

  void Stop() {
    try {
      Run({"wineserver", "-k"}, env_, std::chrono::seconds(60));
    } catch (...) {
    }
    if (windowManager_ > 0) {
      kill(windowManager_, SIGTERM);
      waitpid(windowManager_, nullptr, 0);
      windowManager_ = -1;
    }
  }

  bench::Xvfb xvfb_;
  std::string prefix_;
  Environment env_;
  pid_t windowManager_ = -1;
};

// ---- One run -----------------------------------------------------------------------------------

struct Figures {
  std::vector<double> startMs;
  std::vector<double> startCpuMs;
  std::vector<double> closeMs;
};

void RunOnce(Desktop& desktop, Watcher& watcher, const std::string& exe, Figures& f) {
  watcher.Reset();
  const double cpuBefore = SessionCpuMs(desktop.prefix());
  const auto start = Clock::now();
  const pid_t pid = Spawn({"wine", exe}, desktop.env(), true);
  const ::Window form1 = watcher.WaitForForms(start + kStartLimit);
  if (!form1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error(exe + " did not map Form1 and Form2 in time");
  }
  f.startMs.push_back(Ms(Clock::now() - start));
  f.startCpuMs.push_back(SessionCpuMs(desktop.prefix()) - cpuBefore);

  const auto closing = Clock::now();
  watcher.Close(form1);
  const auto code = WaitFor(pid, std::chrono::seconds(60));
  if (!code) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error(exe + " did not end when Form1 was closed");
  }
  f.closeMs.push_back(Ms(Clock::now() - closing));
  if (*code != 0) throw std::runtime_error(exe + " exited with " + std::to_string(*code));
}

void Print(const char* name, const Figures& f) {
  std::printf("%-8s start-up %8.1f ms (median of %zu, min %.1f, max %.1f), CPU %7.1f ms  close %7.1f ms\n", name,
              Median(f.startMs), f.startMs.size(), *std::min_element(f.startMs.begin(), f.startMs.end()),
              *std::max_element(f.startMs.begin(), f.startMs.end()), Median(f.startCpuMs), Median(f.closeMs));
}

// The median of the ratios within each round: the two runs of a round are back to back, so a
// burst of load from elsewhere falls on both.
double MedianOfRoundRatios(const std::vector<double>& pellisk, const std::vector<double>& raw) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < pellisk.size() && i < raw.size(); ++i) ratios.push_back(pellisk[i] / raw[i]);
  return Median(ratios);
}

// How this machine runs Wine's 32-bit side: natively, or under the emulator scripts/wine-setup.sh
// registers where the kernel runs no 32-bit code.
std::string HowWineRuns() {
  std::ifstream entry("/proc/sys/fs/binfmt_misc/pellisk-i386");
  std::string state, interpreter;
  for (std::string line; std::getline(entry, line);) {
    if (state.empty()) state = line;
    if (line.starts_with("interpreter ")) interpreter = line.substr(12);
  }
  if (state == "enabled") {
    return "Wine's 32-bit side runs under QEMU user-mode emulation (" + interpreter +
           "): the times are emulated ones, only the ratios mean something";
  }
  return "Wine's 32-bit side runs natively";
}

bool IsFile(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  bool each = false;
  std::string prefix;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--each") {
      each = true;
    } else if (arg == "--prefix" && i + 1 < argc) {
      prefix = argv[++i];
    } else {
      programs.push_back(arg);
    }
  }
  if (programs.empty()) programs = {PELLISK_EXE, RAW_WIN32_EXE};
  if (programs.size() != 2 || prefix.empty()) {
    std::fprintf(stderr, "usage: %s --prefix DIR [--rounds N] [--each] [PELLISK_EXE RAW_EXE]\n", argv[0]);
    return 2;
  }
  try {
    for (const auto& exe : programs) {
      if (!IsFile(exe)) throw std::runtime_error(exe + " is not built (cmake --preset win32 -DPELLISK_BUILD_BENCH=ON && cmake --build --preset win32)");
    }
    if (!IsFile(prefix + "/system.reg")) throw std::runtime_error("no Wine prefix in " + prefix + " (tests/win32/wine_prefix.py setup DIR)");
    // Wine takes only an absolute prefix.
    if (char* absolute = realpath(prefix.c_str(), nullptr)) {
      prefix = absolute;
      std::free(absolute);
    }
    const std::string loadBefore = bench::LoadAverage();
    Desktop desktop(prefix);
    Watcher watcher(desktop.display());

    // The first start in a session brings up Wine's own processes (the desktop, services) and
    // fills the page cache; untimed, once for each.
    Figures warm, pellisk, raw;
    RunOnce(desktop, watcher, programs[0], warm);
    RunOnce(desktop, watcher, programs[1], warm);
    // Wine's services go on starting for seconds after the first program, under emulation most of
    // all: the timed runs begin once the processors are three quarters idle (or after 30 s).
    const bool settled = bench::WaitUntilIdle(0.75, std::chrono::seconds(30));
    // A program started after Wine has idled for a while starts far slower (seconds under
    // emulation), whichever it is: one more untimed pair, so that the timed runs follow each other.
    RunOnce(desktop, watcher, programs[1], warm);
    RunOnce(desktop, watcher, programs[0], warm);
    // Alternate, so that any drift of the machine falls on both alike, and change which goes first
    // in each round, so that neither always follows the other.
    for (int i = 0; i < rounds; ++i) {
      if (i % 2 == 0) {
        RunOnce(desktop, watcher, programs[0], pellisk);
        RunOnce(desktop, watcher, programs[1], raw);
      } else {
        RunOnce(desktop, watcher, programs[1], raw);
        RunOnce(desktop, watcher, programs[0], pellisk);
      }
    }

    std::printf("Xvfb %s -noreset with openbox; Wine server kept running; %d rounds; load average %s before, %s after\n",
                desktop.display().c_str(), rounds, loadBefore.c_str(), bench::LoadAverage().c_str());
    std::printf("%s\n", HowWineRuns().c_str());
    if (!settled) std::printf("the processors were still busy 30 s after the warm-up runs: the figures are a loaded machine's\n");
    Print("Pellisk", pellisk);
    Print("raw", raw);
    if (each) {
      for (std::size_t i = 0; i < pellisk.startMs.size(); ++i) {
        std::printf("round %2zu  Pellisk %8.1f ms (CPU %7.1f)  raw %8.1f ms (CPU %7.1f)\n", i + 1, pellisk.startMs[i],
                    pellisk.startCpuMs[i], raw.startMs[i], raw.startCpuMs[i]);
      }
    }
    std::printf("ratio    start-up %.2fx  close %.2fx\n", Median(pellisk.startMs) / Median(raw.startMs),
                Median(pellisk.closeMs) / Median(raw.closeMs));
    // A burst of load from elsewhere moves the medians of both apart; the ratio within each round
    // and the ratio of the fastest runs are steadier, and the CPU time steadier still.
    std::printf("ratio    start-up %.2fx as the median of each round's ratio, %.2fx of the minimums\n",
                MedianOfRoundRatios(pellisk.startMs, raw.startMs),
                *std::min_element(pellisk.startMs.begin(), pellisk.startMs.end()) /
                    *std::min_element(raw.startMs.begin(), raw.startMs.end()));
    std::printf("ratio    start-up CPU %.2fx as the median of each round's ratio, %.2fx of the medians\n",
                MedianOfRoundRatios(pellisk.startCpuMs, raw.startCpuMs),
                Median(pellisk.startCpuMs) / Median(raw.startCpuMs));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wine_startup_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

// SPDX-License-Identifier: MIT
// Pellisk against two hand-written programs doing the same job, one on raw Xlib and one on raw
// xcb, on a private Xvfb with no window manager. For each program it prints: time from exec to
// both windows mapped (as another X client sees the MapNotify), peak memory, context switches and
// CPU over 5 s of idling, time from WM_DELETE_WINDOW to process exit, the whole run's CPU time and
// page faults; then, from one run each through a protocol proxy, under strace and under
// callgrind: round trips before the first map, requests and bytes sent, system calls and
// user-space instructions; then Pellisk's figures over each raw program's.
//
// Usage: x11_startup_bench [--rounds N] [--idle SECONDS] [--names A,B,C] [PELLISK RAW_XLIB RAW_XCB]
// (--names labels three other programs given by path, for comparing builds with each other).
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/machine.h"
#include "bench/support/process.h"
#include "bench/support/x_close.h"
#include "bench/support/x_proxy.h"
#include "bench/support/xvfb.h"

extern char** environ;

namespace {

using namespace bench;

using Clock = std::chrono::steady_clock;

struct Figures {
  std::vector<double> startMs;
  std::vector<double> closeMs;
  std::vector<double> cpuMs;        // the whole run's CPU time, user and system
  std::vector<double> minorFaults;  // the whole run's page faults
  long peakKb = 0;
  long idleSwitches = -1;
  double idleCpuMs = -1;
  std::vector<std::string> libraries;  // the shared libraries mapped once the windows are up
};

struct Program {
  std::string name;
  std::string path;
  Figures timed;
  bench::ProtocolFigures protocol;
  long syscalls = -1;      // the whole run's system calls (strace)
  long instructions = -1;  // the whole run's user-space instructions (callgrind)
};

double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

pid_t Spawn(const std::vector<std::string>& command, const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = command;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start " + command.front());
  }
  return pid;
}

// The top-level windows that the watcher sees mapped, until there are count of them.
std::vector<Window> WaitForMaps(Display* watcher, pid_t pid, std::size_t count, Clock::time_point deadline,
                                const std::string& what) {
  std::vector<Window> mapped;
  while (mapped.size() < count) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      throw std::runtime_error(what + " did not map its windows in time");
    }
    if (XPending(watcher) == 0) {
      pollfd p{ConnectionNumber(watcher), POLLIN, 0};
      poll(&p, 1, 100);
      continue;
    }
    XEvent e;
    XNextEvent(watcher, &e);
    if (e.type == MapNotify && !e.xmap.override_redirect) mapped.push_back(e.xmap.window);
  }
  return mapped;
}

struct RunOptions {
  std::vector<std::string> prefix;  // a tool to run the program under
  std::string display;              // where the program connects
  double idleSeconds = 0;
  int deadlineSeconds = 10;
  bench::XProxy* proxy = nullptr;
};

// One run: start the program, see both windows mapped, optionally idle, ask it to close.
void RunOnce(Display* watcher, const Program& program, const RunOptions& options, Figures& f) {
  XSync(watcher, True);  // forget the notices of earlier runs
  std::vector<std::string> command = options.prefix;
  command.push_back(program.path);
  if (options.proxy) options.proxy->Serve();
  const auto start = Clock::now();
  const pid_t pid = Spawn(command, options.display);
  const std::vector<Window> mapped =
      WaitForMaps(watcher, pid, 2, start + std::chrono::seconds(options.deadlineSeconds), program.name);
  f.startMs.push_back(Ms(Clock::now() - start));

  if (options.idleSeconds > 0) {
    // Let start-up settle, then watch the process do nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long switches = ContextSwitches(pid);
    const double cpu = CpuMs(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(options.idleSeconds));
    f.idleSwitches = ContextSwitches(pid) - switches;
    f.idleCpuMs = CpuMs(pid) - cpu;
  }

  f.peakKb = std::max(f.peakKb, PeakKb(pid));
  if (f.libraries.empty()) f.libraries = MappedLibraries(pid);
  if (options.proxy) options.proxy->MarkClose();
  const auto closing = Clock::now();
  SendClose(watcher, mapped.front());  // the main window is mapped first
  const Ended ended = WaitForExit(pid);
  f.closeMs.push_back(Ms(Clock::now() - closing));
  f.cpuMs.push_back(ended.cpuMs);
  f.minorFaults.push_back(ended.minorFaults);
  if (!ended.exitedWithZero) throw std::runtime_error(program.name + " did not exit with 0");
}

std::string TemporaryPath(const char* what) {
  return "/tmp/pellisk-bench-" + std::to_string(getpid()) + "-" + what;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The system calls of one whole run, from strace's log of them.
long CountSyscalls(Display* watcher, const Program& program, const std::string& display) {
  const std::string log = TemporaryPath("strace");
  RunOptions options;
  options.prefix = {"strace", "-f", "-qq", "-o", log};
  options.display = display;
  options.deadlineSeconds = 30;
  Figures ignored;
  RunOnce(watcher, program, options, ignored);
  std::istringstream lines(ReadFile(log));
  std::remove(log.c_str());
  long count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("--- ") == std::string::npos && line.find("+++ ") == std::string::npos && !line.empty()) ++count;
  }
  return count;
}

// The user-space instructions of one whole run, as callgrind counts them.
long CountInstructions(Display* watcher, const Program& program, const std::string& display) {
  const std::string log = TemporaryPath("callgrind");
  RunOptions options;
  options.prefix = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", "--log-file=" + log};
  options.display = display;
  options.deadlineSeconds = 120;
  Figures ignored;
  RunOnce(watcher, program, options, ignored);
  const std::string text = ReadFile(log);
  std::remove(log.c_str());
  const auto at = text.find("Collected :");
  if (at == std::string::npos) throw std::runtime_error("callgrind counted nothing for " + program.name);
  return std::atol(text.c_str() + at + std::strlen("Collected :"));
}

// The shared libraries of a program that shows a message box at once, read while the box is up;
// then the box is closed, which ends that program with 1. Empty when no box came.
std::vector<std::string> MessageBoxLibraries(Display* watcher, const std::string& program, const std::string& display) {
  XSync(watcher, True);
  const pid_t pid = Spawn({program}, display);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  Window box = None;
  while (box == None && Clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return {};  // it ended without a box
    if (XPending(watcher) == 0) {
      pollfd p{ConnectionNumber(watcher), POLLIN, 0};
      poll(&p, 1, 100);
      continue;
    }
    XEvent e;
    XNextEvent(watcher, &e);
    if (e.type == MapNotify && !e.xmap.override_redirect) box = e.xmap.window;
  }
  if (box == None) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw std::runtime_error(program + " showed no box within 10 s");
  }
  // The box loads what it draws with before it is mapped; give its first drawing a moment all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<std::string> libraries = MappedLibraries(pid);
  SendClose(watcher, box);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) throw std::runtime_error(program + " did not exit with 1");
  return libraries;
}

void PrintTimed(const Program& p) {
  const Figures& f = p.timed;
  char idle[64] = "idle not watched";
  if (f.idleSwitches >= 0) std::snprintf(idle, sizeof idle, "idle %ld switches %.1f ms CPU", f.idleSwitches, f.idleCpuMs);
  std::printf("%-8s start-up %6.2f ms (median of %zu, min %.2f)  peak %5.2f MB  %s  close %5.2f ms\n", p.name.c_str(),
              Median(f.startMs), f.startMs.size(), Min(f.startMs), static_cast<double>(f.peakKb) / 1024.0, idle,
              Median(f.closeMs));
  std::printf("%-8s whole run (start, close): CPU %.2f ms, %.0f page faults (medians)\n", p.name.c_str(), Median(f.cpuMs),
              Median(f.minorFaults));
}

void PrintCounted(const Program& p) {
  const bench::ProtocolFigures& x = p.protocol;
  std::printf("%-8s round trips before the map %ld; to both mapped %ld requests, %ld bytes; at close %ld requests, %ld bytes;"
              " whole run %ld system calls, %.3f M instructions\n",
              p.name.c_str(), x.roundTripsBeforeMap, x.requestsToMapped, x.bytesToMapped, x.requestsAtClose, x.bytesAtClose,
              p.syscalls, static_cast<double>(p.instructions) / 1e6);
}

void PrintLibraries(const char* name, const char* when, const std::vector<std::string>& libraries) {
  std::printf("%-8s maps %zu shared libraries %s:", name, libraries.size(), when);
  for (const auto& library : libraries) std::printf(" %s", library.c_str());
  std::printf("\n");
}

void PrintRatios(const Program& a, const Program& b) {
  const Figures &x = a.timed, &y = b.timed;
  std::printf("%s / %s: start-up %.2fx (median of each round's ratio), %.2fx of the medians, %.2fx of the minimums;"
              " peak memory %.2fx; close %.2fx; CPU %.2fx; system calls %.2fx; instructions %.2fx\n",
              a.name.c_str(), b.name.c_str(), MedianOfRoundRatios(x.startMs, y.startMs), Median(x.startMs) / Median(y.startMs),
              Min(x.startMs) / Min(y.startMs), static_cast<double>(x.peakKb) / static_cast<double>(y.peakKb),
              Median(x.closeMs) / Median(y.closeMs), Median(x.cpuMs) / Median(y.cpuMs),
              static_cast<double>(a.syscalls) / static_cast<double>(b.syscalls),
              static_cast<double>(a.instructions) / static_cast<double>(b.instructions));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 61;
  double idle = 5;
  std::vector<std::string> paths;
  std::vector<std::string> names = {"Pellisk", "raw Xlib", "raw xcb"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--names" && i + 1 < argc) {
      std::istringstream list(argv[++i]);
      names.clear();
      for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--idle" && i + 1 < argc) {
      idle = std::atof(argv[++i]);
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) paths = {PELLISK_PROGRAM, RAW_XLIB_PROGRAM, RAW_XCB_PROGRAM};
  if (paths.size() != 3 || names.size() != 3) {
    std::fprintf(stderr, "usage: %s [--rounds N] [--idle SECONDS] [--names A,B,C] [PELLISK RAW_XLIB RAW_XCB]\n", argv[0]);
    return 2;
  }
  try {
    const std::string loadBefore = bench::LoadAverage();
    bench::Xvfb server;
    Display* watcher = XOpenDisplay(server.display().c_str());
    if (!watcher) throw std::runtime_error("cannot open " + server.display());
    XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);

    std::vector<Program> programs(3);
    for (std::size_t i = 0; i < programs.size(); ++i) {
      programs[i].name = names[i];
      programs[i].path = paths[i];
    }
    RunOptions direct;
    direct.display = server.display();
    // Warm the page cache and the server once each, untimed.
    for (const Program& p : programs) {
      Figures warm;
      RunOnce(watcher, p, direct, warm);
    }
    // Round robin, so that any drift of the machine falls on all alike, each program first in turn.
    for (int i = 0; i < rounds; ++i) {
      direct.idleSeconds = i == 0 ? idle : 0;
      for (std::size_t k = 0; k < programs.size(); ++k) {
        Program& p = programs[(static_cast<std::size_t>(i) + k) % programs.size()];
        RunOnce(watcher, p, direct, p.timed);
      }
    }
    // The counted runs, one each: through the protocol proxy, under strace, under callgrind.
    bench::XProxy proxy(server.display());
    for (Program& p : programs) {
      RunOptions proxied;
      proxied.display = proxy.display();
      proxied.proxy = &proxy;
      Figures ignored;
      RunOnce(watcher, p, proxied, ignored);
      p.protocol = proxy.Finish();
      p.syscalls = CountSyscalls(watcher, p, server.display());
      p.instructions = CountInstructions(watcher, p, server.display());
    }
    const std::vector<std::string> boxLibraries = MessageBoxLibraries(watcher, MESSAGE_BOX_PROGRAM, server.display());
    XCloseDisplay(watcher);

    std::printf("Xvfb %s -noreset, no window manager; %d rounds; idle window %.1f s; load average %s before, %s after\n",
                server.display().c_str(), rounds, idle, loadBefore.c_str(), bench::LoadAverage().c_str());
    for (const Program& p : programs) PrintTimed(p);
    for (const Program& p : programs) PrintCounted(p);
    for (const Program& p : programs) PrintLibraries(p.name.c_str(), "with its windows up", p.timed.libraries);
    if (boxLibraries.empty()) {
      std::printf("box      the framework's message box program ended without showing a box\n");
    } else {
      std::vector<std::string> added;
      for (const auto& library : boxLibraries) {
        const auto& own = programs[0].timed.libraries;
        if (std::find(own.begin(), own.end(), library) == own.end()) added.push_back(library);
      }
      PrintLibraries("box", "more than Pellisk when the framework shows a message box", added);
    }
    PrintRatios(programs[0], programs[1]);
    PrintRatios(programs[0], programs[2]);
    PrintRatios(programs[2], programs[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "x11_startup_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

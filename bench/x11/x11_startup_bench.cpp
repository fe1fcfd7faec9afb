// SPDX-License-Identifier: MIT
// Pellisk against a hand-written raw Xlib program doing the same job, on a private Xvfb with no
// window manager. For each program it prints: time from exec to both windows mapped (median, as
// another X client sees the MapNotify), peak memory, context switches and CPU over 5 s of idling,
// and time from WM_DELETE_WINDOW to process exit; then Pellisk's figures over the raw program's.
//
// Usage: x11_startup_bench [--rounds N] [--idle SECONDS] [PELLISK RAW]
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
#include "bench/support/xvfb.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The process's peak resident memory so far. wait4's ru_maxrss would not do: a spawned child
// inherits the high-water mark of the parent's memory it ran in until exec.
long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::atol(line.substr(6).c_str());
  }
  return 0;
}

// The shared libraries a process has mapped, in the order of their addresses, by file name.
std::vector<std::string> MappedLibraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> names;
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.rfind('/');
    if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
    std::string name = line.substr(slash + 1);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

long ContextSwitches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long total = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
      total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
  }
  return total;
}

double CpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) {
      stime = std::atol(field.c_str());
      break;
    }
  }
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One run: start the program, see both windows mapped, optionally idle, ask it to close.
void RunOnce(Display* watcher, const std::string& program, const std::string& display, double idleSeconds, Figures& f) {
  XSync(watcher, True);  // forget the notices of earlier runs

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};

  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    throw std::runtime_error("cannot start " + program);
  }
  std::vector<Window> mapped;
  const auto deadline = start + std::chrono::seconds(10);
  while (mapped.size() < 2) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      throw std::runtime_error(program + " did not map two windows within 10 s");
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
  f.startMs.push_back(Ms(Clock::now() - start));

  if (idleSeconds > 0) {
    // Let start-up settle, then watch the process do nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long switches = ContextSwitches(pid);
    const double cpu = CpuMs(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    f.idleSwitches = ContextSwitches(pid) - switches;
    f.idleCpuMs = CpuMs(pid) - cpu;
  }

  f.peakKb = std::max(f.peakKb, PeakKb(pid));
  if (f.libraries.empty()) f.libraries = MappedLibraries(pid);
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = mapped.front();  // the main window is mapped first
  close.xclient.message_type = XInternAtom(watcher, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(watcher, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  const auto closing = Clock::now();
  XSendEvent(watcher, mapped.front(), False, NoEventMask, &close);
  XFlush(watcher);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  f.closeMs.push_back(Ms(Clock::now() - closing));
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
  f.cpuMs.push_back(ms(usage.ru_utime) + ms(usage.ru_stime));
  f.minorFaults.push_back(static_cast<double>(usage.ru_minflt));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(program + " did not exit with 0");
}

// The shared libraries of a program that shows a message box at once, read while the box is up;
// then the box is closed, which ends that program with 1.
std::vector<std::string> MessageBoxLibraries(Display* watcher, const std::string& program, const std::string& display) {
  XSync(watcher, True);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + display);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
    throw std::runtime_error("cannot start " + program);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  Window box = None;
  while (box == None) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      throw std::runtime_error(program + " showed no box within 10 s");
    }
    if (XPending(watcher) == 0) {
      pollfd p{ConnectionNumber(watcher), POLLIN, 0};
      poll(&p, 1, 100);
      continue;
    }
    XEvent e;
    XNextEvent(watcher, &e);
    if (e.type == MapNotify && !e.xmap.override_redirect) box = e.xmap.window;
  }
  // The box loads its fonts before it is mapped; give its first drawing a moment all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<std::string> libraries = MappedLibraries(pid);
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = box;
  close.xclient.message_type = XInternAtom(watcher, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(watcher, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(watcher, box, False, NoEventMask, &close);
  XFlush(watcher);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) throw std::runtime_error(program + " did not exit with 1");
  return libraries;
}

// The median of a[i] / b[i].
double MedianRatio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
  return Median(ratios);
}

void Print(const char* name, const Figures& f) {
  char idle[64] = "idle not watched";
  if (f.idleSwitches >= 0) std::snprintf(idle, sizeof idle, "idle %ld switches %.1f ms CPU", f.idleSwitches, f.idleCpuMs);
  std::printf("%-8s start-up %7.2f ms (median of %zu, min %.2f)  peak %6.1f MB  %s  close %6.2f ms\n", name,
              Median(f.startMs), f.startMs.size(), *std::min_element(f.startMs.begin(), f.startMs.end()),
              static_cast<double>(f.peakKb) / 1024.0, idle, Median(f.closeMs));
  std::printf("%-8s whole run (start, close): CPU %.2f ms, %.0f page faults (medians)\n", name, Median(f.cpuMs),
              Median(f.minorFaults));
}

void PrintLibraries(const char* name, const char* when, const std::vector<std::string>& libraries) {
  std::printf("%-8s maps %zu shared libraries %s:", name, libraries.size(), when);
  for (const auto& library : libraries) std::printf(" %s", library.c_str());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 61;
  double idle = 5;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--idle" && i + 1 < argc) {
      idle = std::atof(argv[++i]);
    } else {
      programs.push_back(arg);
    }
  }
  if (programs.empty()) programs = {PELLISK_PROGRAM, RAW_XLIB_PROGRAM};
  if (programs.size() != 2) {
    std::fprintf(stderr, "usage: %s [--rounds N] [--idle SECONDS] [PELLISK RAW]\n", argv[0]);
    return 2;
  }
  try {
    const std::string loadBefore = bench::LoadAverage();
    bench::Xvfb server;
    Display* watcher = XOpenDisplay(server.display().c_str());
    if (!watcher) throw std::runtime_error("cannot open " + server.display());
    XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);

    Figures pellisk, raw;
    // Warm the page cache and the server once each, untimed.
    Figures warm;
    RunOnce(watcher, programs[0], server.display(), 0, warm);
    RunOnce(watcher, programs[1], server.display(), 0, warm);
    // Alternate, so that any drift of the machine falls on both alike, and change which goes first
    // in each round, so that neither always follows the other.
    for (int i = 0; i < rounds; ++i) {
      const double idleNow = i == 0 ? idle : 0;
      if (i % 2 == 0) {
        RunOnce(watcher, programs[0], server.display(), idleNow, pellisk);
        RunOnce(watcher, programs[1], server.display(), idleNow, raw);
      } else {
        RunOnce(watcher, programs[1], server.display(), idleNow, raw);
        RunOnce(watcher, programs[0], server.display(), idleNow, pellisk);
      }
    }
    const std::vector<std::string> boxLibraries = MessageBoxLibraries(watcher, MESSAGE_BOX_PROGRAM, server.display());
    XCloseDisplay(watcher);

    std::printf("Xvfb %s -noreset, no window manager; %d rounds; idle window %.1f s; load average %s before, %s after\n",
                server.display().c_str(), rounds, idle, loadBefore.c_str(), bench::LoadAverage().c_str());
    Print("Pellisk", pellisk);
    Print("raw Xlib", raw);
    PrintLibraries("Pellisk", "with its windows up", pellisk.libraries);
    PrintLibraries("raw Xlib", "with its windows up", raw.libraries);
    std::vector<std::string> added;
    for (const auto& library : boxLibraries) {
      if (std::find(pellisk.libraries.begin(), pellisk.libraries.end(), library) == pellisk.libraries.end()) {
        added.push_back(library);
      }
    }
    PrintLibraries("box", "more than Pellisk when the framework shows a message box", added);
    std::printf("ratio    start-up %.2fx  peak memory %.2fx  close %.2fx  CPU %.2fx\n",
                Median(pellisk.startMs) / Median(raw.startMs),
                static_cast<double>(pellisk.peakKb) / static_cast<double>(raw.peakKb),
                Median(pellisk.closeMs) / Median(raw.closeMs), Median(pellisk.cpuMs) / Median(raw.cpuMs));
    // A burst of load from elsewhere moves the medians of both apart; the ratio within each round
    // (the two runs are back to back) and the ratio of the fastest runs are steadier.
    std::printf("ratio    start-up %.2fx as the median of each round's ratio, %.2fx of the minimums\n",
                MedianRatio(pellisk.startMs, raw.startMs),
                *std::min_element(pellisk.startMs.begin(), pellisk.startMs.end()) /
                    *std::min_element(raw.startMs.begin(), raw.startMs.end()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "x11_startup_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  std::vector<double> startMs;
  std::vector<double> closeMs;
  long peakKb = 0;
  long idleSwitches = -1;
  double idleCpuMs = -1;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A private Xvfb, started with -noreset so that no run pays for a server reset.
class Server {
 public:
  Server() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
             "-dpi", "96", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The number comes with a newline after it, possibly in a write of its own; the server gives
    // up if the pipe is closed before it is all read.
    std::string number;
    while (number.find('\n') == std::string::npos) {
      pollfd p{fds[0], POLLIN, 0};
      char buffer[32];
      ssize_t n = 0;
      if (poll(&p, 1, 10000) <= 0 || (n = read(fds[0], buffer, sizeof buffer)) <= 0) {
        close(fds[0]);
        throw std::runtime_error("Xvfb did not start");
      }
      number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    display_ = std::string(":") + std::to_string(std::atoi(number.c_str()));
  }
  ~Server() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The process's peak resident memory so far. wait4's ru_maxrss would not do: a spawned child
// inherits the high-water mark of the parent's memory it ran in until exec.
long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::atol(line.substr(6).c_str());
  }
  return 0;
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
  waitpid(pid, &status, 0);
  f.closeMs.push_back(Ms(Clock::now() - closing));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(program + " did not exit with 0");
}

void Print(const char* name, const Figures& f) {
  std::printf("%-8s start-up %7.2f ms (median of %zu, min %.2f)  peak %6.1f MB  idle %ld switches %.1f ms CPU  close %6.2f ms\n",
              name, Median(f.startMs), f.startMs.size(), *std::min_element(f.startMs.begin(), f.startMs.end()),
              static_cast<double>(f.peakKb) / 1024.0, f.idleSwitches, f.idleCpuMs, Median(f.closeMs));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 21;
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
    Server server;
    Display* watcher = XOpenDisplay(server.display().c_str());
    if (!watcher) throw std::runtime_error("cannot open " + server.display());
    XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);

    Figures pellisk, raw;
    // Warm the page cache and the server once each, untimed.
    Figures warm;
    RunOnce(watcher, programs[0], server.display(), 0, warm);
    RunOnce(watcher, programs[1], server.display(), 0, warm);
    // Alternate, so that any drift of the machine falls on both alike.
    for (int i = 0; i < rounds; ++i) {
      const double idleNow = i == 0 ? idle : 0;
      RunOnce(watcher, programs[0], server.display(), idleNow, pellisk);
      RunOnce(watcher, programs[1], server.display(), idleNow, raw);
    }
    XCloseDisplay(watcher);

    std::printf("Xvfb %s -noreset, no window manager; %d rounds; idle window %.1f s\n", server.display().c_str(), rounds, idle);
    Print("Pellisk", pellisk);
    Print("raw Xlib", raw);
    std::printf("ratio    start-up %.2fx  peak memory %.2fx  close %.2fx\n", Median(pellisk.startMs) / Median(raw.startMs),
                static_cast<double>(pellisk.peakKb) / static_cast<double>(raw.peakKb),
                Median(pellisk.closeMs) / Median(raw.closeMs));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "x11_startup_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

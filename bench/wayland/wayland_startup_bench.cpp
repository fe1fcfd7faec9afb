// SPDX-License-Identifier: MIT
// Pellisk against a hand-written raw libwayland-client program doing the same job, under a private
// headless sway. For each program it prints: time from exec to both toplevels mapped (sway maps a
// toplevel when its first buffer is committed after the first configure, and says so on its IPC
// socket), peak memory, context switches and CPU over the idle window, time from the close request
// to Form1 to the process's exit, the whole run's CPU time and page faults, the shared libraries
// mapped with the windows up; then Pellisk's figures over the raw program's.
//
// Usage: wayland_startup_bench [--rounds N] [--idle SECONDS] [--scale N] [PELLISK RAW]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/machine.h"
#include "bench/support/process.h"

// Runs the two programs in turn against one compositor that lives for the whole measurement, and
// gathers the samples in one Figures per program. The Sway constructor blocks until both of its
// sockets exist, so RunOnce can connect at once. RunOnce subscribes to window events before it
// starts a program, counts the new windows that carry its pid, and closes Form1 over a second
// connection. Failures travel as exceptions to main, which reports them and returns 1.
extern char** environ;

namespace {

using namespace bench;

using Clock = std::chrono::steady_clock;
constexpr uid_t kNobody = 65534;

// The strings are copied because posix_spawnp takes arrays of mutable char*. The pointers are
// collected only after the copies are complete, so none is left dangling by a growing vector, and
// each array needs its closing null.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const posix_spawn_file_actions_t* files = nullptr) {
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv, envp;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of -1, so anything but 0 is a failure.
  if (posix_spawnp(&pid, argv[0], files, nullptr, argv.data(), envp.data()) != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// A private headless sway, run as nobody (it refuses root), in a runtime directory of its own.
class Sway {
 public:
  explicit Sway(int scale) {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char pattern[] = "/tmp/pellisk-bench-sway-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a runtime directory");
    runtime_ = pattern;
    // mkdtemp makes a directory that only its owner can enter, and sway has to create its sockets
    // there as nobody. Giving a directory away takes root's privileges.
    if (chown(runtime_.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("cannot give the runtime directory to nobody");
    const std::string config = runtime_ + "/config";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // sway is started.
    std::ofstream(config) << "output HEADLESS-1 resolution 1600x1000 scale " << scale << "\nxwayland disable\n"
                          << "for_window [app_id=\".*\"] floating enable\n";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // setpriv replaces itself with sway, so pid_ is sway's own process and the destructor's signal
    // reaches it. The environment is built from nothing: no variable of the caller's desktop gets
    // through, and setpriv finds sway by the PATH given here.
    pid_ = Spawn({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sway", "-c", config},
                 {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime_, "HOME=" + runtime_, "WLR_BACKENDS=headless",
                  "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
                 &files);
    posix_spawn_file_actions_destroy(&files);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // Sway chooses both names itself, so the directory is scanned every 20 ms until each has
    // turned up.
    while (socket_.empty() || ipc_.empty()) {
      if (Clock::now() > deadline) throw std::runtime_error("sway did not start within 20 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
        const std::string name = entry.path().filename();
        // A lock file lies beside the Wayland socket, for example wayland-1.lock next to
        // wayland-1, and must not be taken for it.
        if (name.starts_with("wayland-") && !name.ends_with(".lock")) socket_ = name;
        if (name.starts_with("sway-ipc.")) ipc_ = entry.path();
      }
    }
    // A name in the directory shows that a socket was created, not that sway has finished
    // starting; this pause is a margin, not a check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Sway() {
    kill(pid_, SIGTERM);
    // Sway must be gone before its runtime directory is removed beneath it.
    waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(runtime_);
  }
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  const std::string& runtime() const { return runtime_; }
  const std::string& socket() const { return socket_; }
  const std::string& ipc() const { return ipc_; }

 private:
  pid_t pid_ = -1;
  std::string runtime_;
  std::string socket_;
  std::string ipc_;
};

// sway's IPC: "i3-ipc", payload length, message type, payload.
class Ipc {
 public:
  explicit Ipc(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed, so copying one byte less than the array holds leaves the path
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("cannot reach sway's IPC");
  }
  ~Ipc() { close(fd_); }
  Ipc(const Ipc&) = delete;
  Ipc& operator=(const Ipc&) = delete;

  // Length and type go out in the machine's own byte order. Subscribing with ["window"], a payload
  // of 10 bytes, sends 6 + 8 + 10 = 24 bytes. A partial write counts as a failure and is not
  // resumed.
  void Send(std::uint32_t type, const std::string& payload) {
    std::string message = "i3-ipc";
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message += payload;
    if (write(fd_, message.data(), message.size()) != static_cast<ssize_t>(message.size())) throw std::runtime_error("IPC write");
  }

  // The next message (reply or event) within timeoutMs; false on timeout.
  bool Receive(std::uint32_t& type, std::string& payload, int timeoutMs) {
    // The timeout covers only the wait for the first bytes; once some are there, ReadAll blocks
    // until the message is whole.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    // 6 bytes of magic, then 4 of length at offset 6 and 4 of type at offset 10. memcpy avoids
    // reading integers from unaligned addresses.
    char header[14];
    ReadAll(header, sizeof header);
    std::uint32_t length = 0;
    std::memcpy(&length, header + 6, 4);
    std::memcpy(&type, header + 10, 4);
    payload.assign(length, '\0');
    ReadAll(payload.data(), length);
    return true;
  }

 private:
  // A stream socket may hand over less than was asked for, so this loops until size bytes are in.
  // A size of 0, from an empty payload, returns at once.
  void ReadAll(char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = read(fd_, data, size);
      if (n <= 0) throw std::runtime_error("sway's IPC closed");
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  int fd_ = -1;
};

constexpr std::uint32_t kRunCommand = 0;
constexpr std::uint32_t kSubscribe = 2;
// The high bit marks an event as opposed to a reply to a request.
constexpr std::uint32_t kWindowEvent = 0x80000003;

// Each completed run adds one entry to every vector of samples, while peakKb keeps the largest
// value of all runs. The idle figures stay -1 until a run with an idle window sets them.
struct Figures {
  std::vector<double> startMs;
  std::vector<double> closeMs;
  std::vector<double> cpuMs;
  std::vector<double> faults;
  long peakKb = 0;
  long idleSwitches = -1;
  double idleCpuMs = -1;
  std::vector<std::string> libraries;
};

void RunOnce(Sway& sway, const std::string& program, double idleSeconds, Figures& f) {
  // Subscribed before the program starts, so that neither of its windows can appear unseen.
  Ipc events(sway.ipc());
  events.Send(kSubscribe, "[\"window\"]");
  std::uint32_t type = 0;
  std::string payload;
  // The first message is the answer to the subscription; it is taken here, outside the timed part.
  if (!events.Receive(type, payload, 5000)) throw std::runtime_error("sway did not answer the subscription");

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // The caller's own values are dropped, since a name listed twice would leave it open which one
    // the program sees. Without DISPLAY it cannot turn to the caller's X server either.
    if (std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0 &&
        std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) {
      env.emplace_back(*e);
    }
  }
  env.push_back("WAYLAND_DISPLAY=" + sway.socket());
  env.push_back("XDG_RUNTIME_DIR=" + sway.runtime());

  const auto start = Clock::now();
  const pid_t pid = Spawn({program}, env);
  // Events are searched as text, not parsed, so this has to match sway's spacing after the colon.
  const std::string mine = "\"pid\": " + std::to_string(pid);
  int mapped = 0;
  const auto deadline = start + std::chrono::seconds(10);
  while (mapped < 2) {
    if (Clock::now() > deadline || !events.Receive(type, payload, 10000)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      throw std::runtime_error(program + " did not map two toplevels within 10 s");
    }
    if (type == kWindowEvent && payload.find("\"change\": \"new\"") != std::string::npos && payload.find(mine) != std::string::npos) {
      ++mapped;
    }
  }
  f.startMs.push_back(Ms(Clock::now() - start));

  if (idleSeconds > 0) {
    // Lets the work that follows mapping die down before the idle window opens. The counters are
    // running totals, hence the subtraction.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long switches = ContextSwitches(pid);
    const double cpu = CpuMs(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    f.idleSwitches = ContextSwitches(pid) - switches;
    f.idleCpuMs = CpuMs(pid) - cpu;
  }
  // Read while the process is still alive, and before the close request, so shutting down does not
  // count towards the peak.
  f.peakKb = std::max(f.peakKb, PeakKb(pid));
  if (f.libraries.empty()) f.libraries = MappedLibraries(pid);

  // A second connection keeps the command's reply out of the event stream, and opening it before
  // the clock starts keeps the connecting out of closeMs.
  Ipc commands(sway.ipc());
  const auto closing = Clock::now();
  // Both criteria must match, and the anchors keep Form2 out. Sway's kill asks the window to
  // close; it sends the process no signal.
  commands.Send(kRunCommand, "[pid=" + std::to_string(pid) + " title=\"^Form1$\"] kill");
  const Ended ended = WaitForExit(pid);
  f.closeMs.push_back(Ms(Clock::now() - closing));
  f.cpuMs.push_back(ended.cpuMs);
  f.faults.push_back(ended.minorFaults);
  if (!ended.exitedWithZero) throw std::runtime_error(program + " did not exit with 0");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 31;
  double idle = 3;
  int scale = 1;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      // atoi gives 0 for text that is no number, which the check below rejects. An option without
      // its value, such as a final --rounds, lands among the programs instead.
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--idle" && i + 1 < argc) {
      idle = std::atof(argv[++i]);
    } else if (arg == "--scale" && i + 1 < argc) {
      scale = std::atoi(argv[++i]);
    } else {
      programs.push_back(arg);
    }
  }
  if (programs.empty()) programs = {PELLISK_PROGRAM, RAW_WAYLAND_PROGRAM};
  if (programs.size() != 2 || rounds < 1) {
    std::fprintf(stderr, "usage: wayland_startup_bench [--rounds N] [--idle SECONDS] [--scale N] [PELLISK RAW]\n");
    return 2;
  }
  try {
    const std::string loadBefore = bench::LoadAverage();
    Sway sway(scale);
    Figures figures[2];
    // One untimed run each; then the two alternate, each going first in turn.
    for (int p = 0; p < 2; ++p) {
      // Thrown away, so that what only a first start has to load does not weigh on the timed runs.
      Figures warmup;
      RunOnce(sway, programs[p], 0, warmup);
    }
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
      // Round 0 runs programs 0 then 1, round 1 runs 1 then 0, so neither always follows the
      // other.
      const int first = round % 2;
      for (int k = 0; k < 2; ++k) {
        const int p = (first + k) % 2;
        // Only round 0 has an idle window; waiting it out in every round would lengthen the
        // benchmark without adding figures, as each run overwrites them.
        RunOnce(sway, programs[p], round == 0 ? idle : 0, figures[p]);
      }
      // Both programs have just added a sample, so the last entries belong to the same round.
      ratios.push_back(figures[0].startMs.back() / figures[1].startMs.back());
    }
    std::printf("sway headless at scale %d, %d rounds, idle window %.1f s, load %s -> %s\n", scale, rounds, idle,
                loadBefore.c_str(), bench::LoadAverage().c_str());
    const char* names[2] = {"Pellisk", "raw"};
    for (int p = 0; p < 2; ++p) {
      const Figures& f = figures[p];
      std::printf("%-8s start-up median %.2f ms (min %.2f), peak %.1f MB, idle %ld switches %.0f ms CPU, close %.2f ms, "
                  "run CPU %.2f ms, %.0f page faults\n",
                  names[p], Median(f.startMs), *std::min_element(f.startMs.begin(), f.startMs.end()), static_cast<double>(f.peakKb) / 1024.0,
                  f.idleSwitches, f.idleCpuMs, Median(f.closeMs), Median(f.cpuMs), Median(f.faults));
      std::printf("         libraries:");
      for (const auto& name : f.libraries) std::printf(" %s", name.c_str());
      std::printf("\n");
    }
    const Figures &a = figures[0], &b = figures[1];
    // The start-up ratios can differ. With rounds of 10/20, 20/10 and 30/40 ms, the medians give
    // 20/20 = 1.00, while the ratios 0.50, 2.00 and 0.75 have the median 0.75.
    std::printf("Pellisk / raw: start-up %.2fx (median of each round's ratio %.2fx, of minima %.2fx), peak memory %.2fx, "
                "close %.2fx, run CPU %.2fx\n",
                Median(a.startMs) / Median(b.startMs), Median(ratios),
                *std::min_element(a.startMs.begin(), a.startMs.end()) / *std::min_element(b.startMs.begin(), b.startMs.end()),
                static_cast<double>(a.peakKb) / static_cast<double>(b.peakKb), Median(a.closeMs) / Median(b.closeMs),
                Median(a.cpuMs) / Median(b.cpuMs));
  } catch (const std::exception& e) {
    // By now unwinding has destroyed sway, if it was fully constructed, so it is stopped and its
    // directory removed.
    std::fprintf(stderr, "wayland_startup_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

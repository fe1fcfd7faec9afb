// SPDX-License-Identifier: MIT
// Pellisk heard: what accessibility costs and how fast it answers, on a private Xvfb with no window
// manager, with the desktop's accessibility service (at-spi2-core's bus launcher and registry) on a
// private session bus. It prints:
//   - with no screen reader (the service there, turned off) and with no session bus at all: whether
//     the program maps libdbus, its sockets, its peak memory and its wake-ups over the idle window;
//   - with one (the service turned on): the time from both forms on screen (the second MapNotify an
//     X client sees) to the tree as a client of the registry reads it, over the rounds;
//   - while a client asks the program for the application's children 10,000 times in a row (sent
//     back to back, its answers read, or never read): the time from Form1's close request to Form1
//     gone from the screen and to the process gone, and the program's resident memory before,
//     at most during, and after each flood (three, or --floods N).
//
// Usage: atspi_bench [--rounds N] [--idle SECONDS] [--floods N] [PELLISK]
#include <X11/Xlib.h>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/machine.h"
#include "bench/support/process.h"
#include "bench/support/x_close.h"
#include "bench/support/xvfb.h"

// Measures the program from outside, as an X client and a D-Bus client would. main brings up a
// private X server, a Watcher on its root window and a Service that owns the session and
// accessibility buses, then starts a new program process for each measurement. Watcher events
// supply the start and end of the timings, polling through WaitUntil finds when the accessibility
// tree is complete, and the process's /proc entries give memory, sockets and wake-ups. Failures
// are thrown as exceptions, so the destructors end the child processes before main reports the
// error.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using bench::Median;
using bench::Ms;

constexpr int kFlood = 10000;

// A process the benchmark started in a session of its own, ended with all it started.
class Spawned {
 public:
  // The argument and environment arrays only borrow the strings' characters, so both vectors must
  // outlive the spawn call, as they do here. A program that cannot be started makes the
  // constructor throw, so a constructed object starts out with a child to reap.
  Spawned(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool quiet = true) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session also makes the child the leader of a process group whose id equals its pid.
    // Stop relies on this when it signals the negative pid to reach the child and its descendants
    // in that group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (quiet) {
      posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    }
    const int failed = posix_spawnp(&pid_, args[0], &files, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (failed) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~Spawned() { Stop(); }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  pid_t pid() const { return pid_; }
  // Does nothing once the child has been reaped, so calling it again, or destroying the object
  // after Wait, sends no signal. The group first gets SIGTERM, the leader is reaped, and only then
  // does SIGKILL go to whatever remains in the group.
  void Stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    kill(-pid_, SIGKILL);  // what it started and left
    pid_ = -1;
  }
  // The program's own end: waits for it, and says how it ended.
  bench::Ended Wait() {
    const bench::Ended ended = bench::WaitForExit(pid_);
    // Forgetting the pid keeps the destructor from signalling a number that the system may since
    // have given to another process.
    pid_ = -1;
    return ended;
  }

 private:
  pid_t pid_ = -1;
};

// Copies this process's environment without the names in drop and the names that set redefines,
// then appends set. For example, "HOME=/tmp/a" in set removes the inherited HOME entry; the "=" in
// the comparison keeps an inherited variable called HOM from matching it. Entries in drop are bare
// names, entries in set are NAME=value.
std::vector<std::string> Environment(const std::vector<std::string>& set, const std::vector<std::string>& drop) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(set.begin(), set.end(), [&](const std::string& s) { return s.starts_with(name + "="); });
    if (!replaced && std::find(drop.begin(), drop.end(), name) == drop.end()) env.push_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// Tests the condition before the deadline, so one that already holds returns without sleeping. The
// deadline is looked at only between tests: a condition that blocks, such as a D-Bus call with its
// two-second timeout, can overrun it by that long.
void WaitUntil(const std::function<bool()>& done, const char* what, double seconds = 10) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > deadline) throw std::runtime_error(std::string("timed out waiting for ") + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// ---- D-Bus, as the benchmark's own client --------------------------------------------------------

struct Connection {
  DBusConnection* c = nullptr;
  explicit Connection(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with other users of the same address in this process, so
    // each Connection has its own socket and bus name. libdbus requires such a connection to be
    // closed before its last reference is dropped, which fixes the order in the destructor.
    c = dbus_connection_open_private(address.c_str(), &error);
    if (!c || !dbus_bus_register(c, &error)) {
      const std::string why = error.message ? error.message : "?";
      dbus_error_free(&error);
      throw std::runtime_error("cannot connect to " + address + ": " + why);
    }
  }
  ~Connection() {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A blocking call; null on an error reply.
  DBusMessage* Call(DBusMessage* m, int timeoutMs = 2000) {
    // Takes over the caller's reference to the request and hands the caller a reference to the
    // reply, which must be released. The error text is discarded, so a timeout and an error reply
    // look the same: null.
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(c, m, timeoutMs, &error);
    dbus_message_unref(m);
    dbus_error_free(&error);
    return reply;
  }
};

DBusMessage* Method(const char* dest, const char* path, const char* iface, const char* member) {
  return dbus_message_new_method_call(dest, path, iface, member);
}

// Takes ownership of the reply and accepts null, which gives an empty string. One variant layer is
// unwrapped, so the same code reads a plain string, as GetAddress returns, and a property's value,
// which Properties.Get wraps in a variant.
std::string StringReply(DBusMessage* reply) {
  if (!reply) return {};
  DBusMessageIter it;
  std::string out;
  if (dbus_message_iter_init(reply, &it)) {
    if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
      DBusMessageIter inner;
      dbus_message_iter_recurse(&it, &inner);
      it = inner;
    }
    if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
      const char* s = nullptr;
      dbus_message_iter_get_basic(&it, &s);
      // The pointer refers to memory inside the message, so the text is copied before the message
      // is released.
      out = s;
    }
  }
  dbus_message_unref(reply);
  return out;
}

// (bus name, path) of each child, from GetChildren's answer.
std::vector<std::pair<std::string, std::string>> Children(Connection& bus, const std::string& dest, const char* path) {
  std::vector<std::pair<std::string, std::string>> children;
  DBusMessage* reply = bus.Call(Method(dest.c_str(), path, "org.a11y.atspi.Accessible", "GetChildren"));
  // A failed call gives the same empty list as an object without children. Callers that poll
  // simply try again.
  if (!reply) return children;
  DBusMessageIter it, array;
  if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
    dbus_message_iter_recurse(&it, &array);
    // Each element is a structure of two strings, the bus name and then the object path. The loop
    // ends when the iterator reports a type other than a structure, which is also how it sees the
    // end of the array.
    while (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
      DBusMessageIter s;
      dbus_message_iter_recurse(&array, &s);
      const char* name = nullptr;
      const char* object = nullptr;
      dbus_message_iter_get_basic(&s, &name);
      dbus_message_iter_next(&s);
      dbus_message_iter_get_basic(&s, &object);
      children.emplace_back(name, object);
      dbus_message_iter_next(&array);
    }
  }
  dbus_message_unref(reply);
  return children;
}

std::string Name(Connection& bus, const std::string& dest, const std::string& path) {
  DBusMessage* m = Method(dest.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get");
  const char* iface = "org.a11y.atspi.Accessible";
  const char* prop = "Name";
  // libdbus takes the address of each string pointer, not the string itself, hence the two local
  // variables.
  dbus_message_append_args(m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop, DBUS_TYPE_INVALID);
  return StringReply(bus.Call(m));
}

// The program's unique name once the registry lists it with both forms, else empty.
std::string ProgramWithBothForms(Connection& a11y) {
  // Asks the registry's root for the applications, then each for its name. A Pellisk with a child
  // count other than two is passed over, so a poll that comes between the two forms' appearance
  // yields empty and the caller asks again.
  for (const auto& [name, path] : Children(a11y, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")) {
    if (Name(a11y, name, path) != "Pellisk") continue;
    if (Children(a11y, name, path.c_str()).size() == 2) return name;
  }
  return {};
}

// ---- The desktop's accessibility service ----------------------------------------------------------

class Service {
 public:
  // The steps depend on each other: the folder must exist before the daemon can create its socket
  // there, the socket before the launcher can connect, and the launcher must own its bus name
  // before it can give the accessibility bus's address. Each wait covers one of these gaps.
  Service() : folder_(std::filesystem::temp_directory_path() / ("pellisk-atspi-bench-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_);
    chmod(folder_.c_str(), 0700);
    session_ = "unix:path=" + (folder_ / "bus").string();
    // Home and runtime directories point into the temporary folder and settings are held in
    // memory, so turning accessibility on here does not change the user's own desktop settings.
    // Removing the display variables keeps these processes off the user's screen.
    const std::vector<std::string> env =
        Environment({"HOME=" + folder_.string(), "XDG_RUNTIME_DIR=" + folder_.string(), "DBUS_SESSION_BUS_ADDRESS=" + session_,
                     "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"},
                    {"DISPLAY", "WAYLAND_DISPLAY"});
    bus_ = std::make_unique<Spawned>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + session_}, env);
    WaitUntil([&] { return std::filesystem::exists(folder_ / "bus"); }, "the session bus");
    launcher_ = std::make_unique<Spawned>(std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env);
    Connection session(session_);
    // The condition stores the address as it tests it. Until the launcher answers, the call yields
    // an empty string and is repeated.
    WaitUntil([&] { return !(address_ = StringReply(session.Call(Method("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress")))).empty(); },
              "the accessibility bus");
  }
  ~Service() {
    // The launcher is a client of the session bus, so it is ended first; the folder goes last
    // because it holds the bus's socket.
    launcher_.reset();
    bus_.reset();
    std::filesystem::remove_all(folder_);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::string& session() const { return session_; }
  const std::string& address() const { return address_; }

  // As a desktop does when a screen reader is turned on or off.
  void Enable(bool on) {
    // Calls Properties.Set with interface name, property name and a variant holding the boolean.
    // It returns only after the service has replied, so a program started afterwards finds the new
    // state.
    Connection session(session_);
    DBusMessage* m = Method("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
    DBusMessageIter it, variant;
    dbus_message_iter_init_append(m, &it);
    const char* iface = "org.a11y.Status";
    const char* prop = "IsEnabled";
    // libdbus reads a boolean argument through a pointer to its own 32-bit type, so the C++ bool
    // is widened first.
    dbus_bool_t value = on;
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &iface);
    dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &prop);
    dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "b", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &value);
    dbus_message_iter_close_container(&it, &variant);
    DBusMessage* reply = session.Call(m);
    if (!reply) throw std::runtime_error("cannot turn accessibility " + std::string(on ? "on" : "off"));
    dbus_message_unref(reply);
  }

 private:
  std::filesystem::path folder_;
  std::string session_;
  std::string address_;
  std::unique_ptr<Spawned> bus_;
  std::unique_ptr<Spawned> launcher_;
};

// ---- X11 -------------------------------------------------------------------------------------------

struct Watcher {
  Display* d;
  explicit Watcher(const std::string& display) : d(XOpenDisplay(display.c_str())) {
    if (!d) throw std::runtime_error("cannot open " + display);
    // Selecting substructure events on the root reports the mapping and unmapping of its direct
    // children. With no window manager to reparent them, the program's top-level windows stay
    // direct children.
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  }
  ~Watcher() { XCloseDisplay(d); }

  // The next top-level event of this type, or None by the deadline.
  Window Next(int type, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      // XPending comes before poll because Xlib may already have read events into its own queue,
      // where poll on the socket would not see them. It also flushes pending requests. The 5 ms
      // limit on poll lets the loop notice the deadline when nothing arrives.
      if (XPending(d) == 0) {
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 5);
        continue;
      }
      XEvent e;
      XNextEvent(d, &e);
      // Events that do not match are consumed and lost. Override-redirect windows, such as menus
      // and tooltips, are not counted as mapped; the unmap branch has no such filter.
      if (e.type == type && type == MapNotify && !e.xmap.override_redirect) return e.xmap.window;
      if (e.type == type && type == UnmapNotify) return e.xunmap.window;
    }
    return None;
  }

  void Close(Window w) { bench::SendClose(d, w); }
};

struct Started {
  std::unique_ptr<Spawned> proc;
  Window form1 = None;
  Clock::time_point onScreen;
};

Started StartProgram(Watcher& x, const std::string& program, const std::string& display, const std::vector<std::string>& set,
                     const std::vector<std::string>& drop) {
  // Discards events left over from the previous program, which could otherwise be taken for this
  // one's windows.
  XSync(x.d, True);
  Started s;
  std::vector<std::string> env = Environment(set, drop);
  env.push_back("DISPLAY=" + display);
  s.proc = std::make_unique<Spawned>(std::vector<std::string>{program}, env, false);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // The first window mapped is taken as Form1, which relies on the program showing Form1 before
  // Form2. Both waits share one ten-second deadline.
  s.form1 = x.Next(MapNotify, deadline);
  if (s.form1 == None || x.Next(MapNotify, deadline) == None) throw std::runtime_error("the program did not map its windows");
  s.onScreen = Clock::now();
  return s;
}

// Returns the milliseconds from the close request to the unmapping. goneMs, which may be null,
// receives the time to the process's end from the same starting point, so it includes the first
// figure. The process is reaped here, and an exit other than with zero is an error.
double CloseAndTime(Watcher& x, Started& s, double* goneMs) {
  XSync(x.d, True);
  const auto asked = Clock::now();
  x.Close(s.form1);
  const Window unmapped = x.Next(UnmapNotify, asked + std::chrono::seconds(10));
  const double closed = Ms(Clock::now() - asked);
  if (unmapped == None) throw std::runtime_error("Form1 did not go");
  const bench::Ended ended = s.proc->Wait();
  if (goneMs) *goneMs = Ms(Clock::now() - asked);
  if (!ended.exitedWithZero) throw std::runtime_error("the program did not exit with 0");
  return closed;
}

long RssKb(pid_t pid) { return bench::StatusField(pid, "VmRSS:"); }

long Sockets(pid_t pid) {
  long n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ignored;
    // A descriptor can close between the listing and the reading of its link. The error overload
    // then gives an empty path, which is not counted, instead of throwing.
    if (std::filesystem::read_symlink(fd.path(), ignored).string().starts_with("socket:")) ++n;
  }
  return n;
}

bool MapsDbus(pid_t pid) {
  const auto libraries = bench::MappedLibraries(pid);
  // Matching by prefix accepts the library whatever version follows its name.
  return std::any_of(libraries.begin(), libraries.end(), [](const std::string& l) { return l.starts_with("libdbus"); });
}

// ---- The flood --------------------------------------------------------------------------------------

// A client of the accessibility bus that sends kFlood GetChildren to the program's root back to
// back, and reads the answers (or never does), on a thread of its own.
class Flood {
 public:
  // Queues all requests before starting the thread, and starts it in the body, when every member
  // it uses has been constructed. The destructor joins it before the connection, a member, is
  // closed.
  Flood(const std::string& address, const std::string& program, bool reads) : bus_(address), reads_(reads) {
    for (int i = 0; i < kFlood; ++i) {
      DBusMessage* m = Method(program.c_str(), "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible", "GetChildren");
      dbus_connection_send(bus_.c, m, nullptr);
      dbus_message_unref(m);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  bool Sent() const { return sent_; }
  int Answered() const { return answered_; }

 private:
  void Run() {
    dbus_connection_flush(bus_.c);  // every request written, as fast as the bus takes them
    sent_ = true;
    // Only method returns count as answers, so signals and error replies are released uncounted.
    // The 10 ms limit on each read lets the thread see stop_. After the last answer, or at once
    // for a client that does not read, the thread idles and the connection stays open until the
    // object is destroyed.
    while (!stop_ && reads_ && answered_ < kFlood) {
      dbus_connection_read_write(bus_.c, 10);
      while (DBusMessage* m = dbus_connection_pop_message(bus_.c)) {
        if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_RETURN) ++answered_;
        dbus_message_unref(m);
      }
    }
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  Connection bus_;
  bool reads_;
  std::thread thread_;
  std::atomic<bool> sent_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 21;
  double idle = 5;
  int floods = 3;
  std::string program = PELLISK_PROGRAM;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      // Text that is not a number gives 0 and is raised to 1, since the median and maximum need at
      // least one round. An option given last, without its value, fails this branch's condition
      // and ends in the usage message.
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--idle" && i + 1 < argc) {
      idle = std::atof(argv[++i]);
    } else if (arg == "--floods" && i + 1 < argc) {
      floods = std::max(1, std::atoi(argv[++i]));
    } else if (!arg.starts_with("--")) {
      program = arg;
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--idle SECONDS] [--floods N] [PELLISK]\n", argv[0]);
      return 2;
    }
  }
  try {
    const std::string loadBefore = bench::LoadAverage();
    bench::Xvfb server;
    Watcher x(server.display());
    Service service;
    const std::vector<std::string> onBus = {"DBUS_SESSION_BUS_ADDRESS=" + service.session(), "NO_AT_BRIDGE=1"};
    const std::vector<std::string> noBus = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "AT_SPI_BUS_ADDRESS"};
    std::printf("Xvfb %s -noreset, no window manager; at-spi2-core's service and registry on a private session bus\n",
                server.display().c_str());

    // ---- No screen reader: the usual case.
    struct Case {
      const char* what;
      std::vector<std::string> set;
      std::vector<std::string> drop;
    } cases[] = {
        {"no session bus", {}, noBus},
        {"session bus, accessibility off", onBus, {"XDG_RUNTIME_DIR", "AT_SPI_BUS_ADDRESS"}},
    };
    // These cases run before Enable(true) is called, so the second finds the service present but
    // not turned on.
    for (const Case& c : cases) {
      Started s = StartProgram(x, program, server.display(), c.set, c.drop);
      // Lets start-up activity settle, so that the context switches counted from here belong to
      // the idle window.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const pid_t pid = s.proc->pid();
      const long switches = bench::ContextSwitches(pid);
      std::this_thread::sleep_for(std::chrono::duration<double>(idle));
      std::printf("%-31s libdbus %s, %ld sockets, peak %.2f MB, %ld wake-ups over %.1f s idle\n", c.what,
                  MapsDbus(pid) ? "mapped" : "not mapped", Sockets(pid), static_cast<double>(bench::PeakKb(pid)) / 1024.0,
                  bench::ContextSwitches(pid) - switches, idle);
      CloseAndTime(x, s, nullptr);
    }

    // ---- A screen reader there: the tree after both forms are on screen.
    service.Enable(true);
    // This connects to the accessibility bus, where the registry lives, not to the session bus
    // that Enable uses.
    Connection a11y(service.address());
    std::vector<double> treeMs;
    long peakKb = 0;
    for (int i = 0; i < rounds; ++i) {
      Started s = StartProgram(x, program, server.display(), onBus, {"XDG_RUNTIME_DIR", "AT_SPI_BUS_ADDRESS"});
      WaitUntil([&] { return !ProgramWithBothForms(a11y).empty(); }, "the tree");
      // The figure includes the polling: the tree is noticed only when a full walk of the registry
      // finds it, with a 1 ms pause between walks.
      treeMs.push_back(Ms(Clock::now() - s.onScreen));
      peakKb = std::max(peakKb, bench::PeakKb(s.proc->pid()));
      CloseAndTime(x, s, nullptr);
    }
    std::printf("screen reader on: the tree %.1f ms after both forms are on screen (median of %d, max %.1f); peak %.2f MB\n",
                Median(treeMs), rounds, *std::max_element(treeMs.begin(), treeMs.end()), static_cast<double>(peakKb) / 1024.0);

    // ---- A client that floods the program.
    for (bool reads : {true, false}) {
      Started s = StartProgram(x, program, server.display(), onBus, {"XDG_RUNTIME_DIR", "AT_SPI_BUS_ADDRESS"});
      std::string name;
      WaitUntil([&] { return !(name = ProgramWithBothForms(a11y)).empty(); }, "the tree");
      const pid_t pid = s.proc->pid();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::vector<long> rss{RssKb(pid)};
      long most = rss.front();
      for (int flood = 0; flood < floods; ++flood) {
        Flood f(service.address(), name, reads);
        WaitUntil([&] { return f.Sent(); }, "the flood to be sent", 60);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        // A reading client is watched until all 10,000 answers are in or 20 seconds have passed.
        // For one that does not read there is no end to wait for, so memory is sampled until 18
        // seconds before the deadline, that is, for 2 seconds.
        while ((reads ? f.Answered() < kFlood : Clock::now() < deadline - std::chrono::seconds(18)) && Clock::now() < deadline) {
          most = std::max(most, RssKb(pid));
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Sampled while this flood's client is still connected; its connection closes at the end
        // of the iteration.
        rss.push_back(RssKb(pid));
      }
      // The close request while a fourth flood is being answered.
      Flood f(service.address(), name, reads);
      // Sent means the requests have been written, not answered, so the close request can overtake
      // work still waiting. The client remains connected until after the program has exited.
      WaitUntil([&] { return f.Sent(); }, "the flood to be sent", 60);
      double goneMs = 0;
      const double closedMs = CloseAndTime(x, s, &goneMs);
      char answered[64] = "";
      if (reads) std::snprintf(answered, sizeof answered, " (with %d of them answered by then)", f.Answered());
      std::printf("%s %d requests: Form1 gone %.1f ms after its close request%s, the process %.1f ms;"
                  " resident %ld KB before, %ld KB at most, after each of %d floods:",
                  reads ? "a client that reads, " : "a client that never reads,", kFlood, closedMs, answered, goneMs,
                  rss.front(), most, floods);
      // Starts at 1 because element 0 is the reading from before the floods, already printed
      // above.
      for (std::size_t i = 1; i < rss.size(); ++i) std::printf(" %ld", rss[i]);
      std::printf(" KB\n");
    }
    std::printf("load average %s before, %s after\n", loadBefore.c_str(), bench::LoadAverage().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "atspi_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}

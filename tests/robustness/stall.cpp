// SPDX-License-Identifier: MIT
// Preloaded into a program (LD_PRELOAD), holds up its N-th call to writev or to poll before making
// it, so that a test can kill the X server at that very point: the X library about to write to the
// server's socket, or about to wait for the server's answer.
//   PELLISK_STALL_CALL=writev|poll   which function
//   PELLISK_STALL_AT=N               which call to hold up (from 1)
//   PELLISK_STALL_MS=ms              for how long
//   PELLISK_STALL_FLAG=path          a file created when the stall begins
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::strtol(value, nullptr, 10) : 0;
}

bool Stalls(const char* function) {
  const char* chosen = std::getenv("PELLISK_STALL_CALL");
  return chosen && std::strcmp(chosen, function) == 0;
}

void StallOnCall(long call) {
  static const long stallAt = FromEnvironment("PELLISK_STALL_AT");
  if (call != stallAt) return;
  if (const char* flag = std::getenv("PELLISK_STALL_FLAG")) {
    const int file = open(flag, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (file >= 0) close(file);
  }
  const long ms = FromEnvironment("PELLISK_STALL_MS");
  const timespec pause{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&pause, nullptr);
}

}  // namespace

extern "C" ssize_t writev(int fd, const struct iovec* iov, int count) {
  using Writev = ssize_t (*)(int, const struct iovec*, int);
  static const Writev real = reinterpret_cast<Writev>(dlsym(RTLD_NEXT, "writev"));
  static const bool stalls = Stalls("writev");
  static long calls = 0;
  if (stalls) StallOnCall(++calls);
  return real(fd, iov, count);
}

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
  using Poll = int (*)(struct pollfd*, nfds_t, int);
  static const Poll real = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
  static const bool stalls = Stalls("poll");
  static long calls = 0;
  if (stalls) StallOnCall(++calls);
  return real(fds, count, timeout);
}

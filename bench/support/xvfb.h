// SPDX-License-Identifier: MIT
// A private X server for a benchmark: Xvfb on a display number it picks itself, started with
// -noreset so that no timed run pays for a server reset when its last client leaves.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace bench {

class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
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
        Stop();
        throw std::runtime_error("Xvfb did not start");
      }
      number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    char name[16];
    std::snprintf(name, sizeof name, ":%d", std::atoi(number.c_str()));
    display_ = name;
  }
  ~Xvfb() { Stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace bench

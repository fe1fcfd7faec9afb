// SPDX-License-Identifier: MIT
// The one wait: the display and the other sources prepared, one poll(2) on all their descriptors
// up to the nearest deadline, then each told what came.
#include "platform/layer/wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/layer/layer.h"
#include "platform/layer/state.h"
#include "platform/layer/testing.h"

namespace layer {
namespace {

Clock::duration clockOffset{};  // how far tests have moved the clock on

std::vector<EventSource*>& Joined() {
  static std::vector<EventSource*> sources;
  return sources;
}

bool StillJoined(const EventSource* source) {
  const auto& joined = Joined();
  return source == &TheDisplay() || std::find(joined.begin(), joined.end(), source) != joined.end();
}

// Milliseconds from now to the deadline, rounded up so that the wait never ends just before it.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

// The sources prepared for one wait, each told once how it ended, in the order they were prepared.
class Prepared {
 public:
  void Add(EventSource* source, int fd, short events) {
    entries_.push_back(Entry{source, fd >= 0 ? fds_.size() : kNoFd});
    if (fd >= 0) fds_.push_back(pollfd{fd, events, 0});
  }
  std::vector<pollfd>& fds() { return fds_; }

  // Tells each source that is still joined; the first exception a source raises is raised once
  // every other source has been told as well.
  void ReadAll() {
    std::exception_ptr failed;
    for (; told_ < entries_.size(); ++told_) {
      const Entry& e = entries_[told_];
      if (!StillJoined(e.source)) continue;
      try {
        e.source->ReadEvents(e.fd == kNoFd ? short{0} : fds_[e.fd].revents);
      } catch (...) {
        if (!failed) failed = std::current_exception();
      }
    }
    if (failed) std::rethrow_exception(failed);
  }

  // A source prepared and not told (a preparation or the poll failed) is told now, that nothing
  // came: a prepared read is given up on every way out.
  ~Prepared() {
    for (Entry& e : entries_) {
      if (e.fd != kNoFd) fds_[e.fd].revents = 0;
    }
    try {
      ReadAll();
    } catch (...) {
      // The failure that ended the wait early is the one raised.
    }
  }

 private:
  static constexpr std::size_t kNoFd = static_cast<std::size_t>(-1);
  struct Entry {
    EventSource* source;
    std::size_t fd;  // its index in fds_
  };
  std::vector<Entry> entries_;
  std::vector<pollfd> fds_;
  std::size_t told_ = 0;
};

}  // namespace

Clock::time_point Now() { return Clock::now() + clockOffset; }

void JoinWait(EventSource& source) {
  auto& joined = Joined();
  if (std::find(joined.begin(), joined.end(), &source) == joined.end()) joined.push_back(&source);
}

void LeaveWait(EventSource& source) { std::erase(Joined(), &source); }

int WaitReady(pollfd* fds, std::size_t count, int timeoutMs, std::string_view what) {
  // The clock is read only for a wait with a limit: an untimed one, the program's usual, touches
  // no more of the C library than poll.
  const Clock::time_point deadline = timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::time_point{};
  for (int wait = timeoutMs;;) {
    const int ready = poll(fds, static_cast<nfds_t>(count), wait);
    if (ready >= 0) return ready;
    if (errno != EINTR) {
      throw platform::DisplayUnavailable("Error waiting for " + std::string(what) + ": " + std::strerror(errno));
    }
    if (timeoutMs > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
    }
  }
}

bool WaitAndRead(int timeoutMs) {
  Display& display = TheDisplay();
  std::vector<EventSource*> sources{&display};
  sources.insert(sources.end(), Joined().begin(), Joined().end());

  const std::uint64_t posted = PostedCount();
  Prepared prepared;
  bool ready = false;
  std::optional<Clock::time_point> deadline;
  const char* what = nullptr;
  for (EventSource* source : sources) {
    if (!StillJoined(source)) continue;  // an earlier source's preparation took it out
    const WaitFor w = source->PrepareWait();
    prepared.Add(source, w.fd, w.events);
    ready |= w.ready;
    if (w.deadline && (!deadline || *w.deadline < *deadline)) deadline = w.deadline;
    if (source == &display) what = w.what;
  }
  // A preparation may have run handlers that queued messages: the loop may be waiting for one.
  ready |= PostedCount() != posted;

  int wait = ready ? 0 : timeoutMs;
  if (deadline) {
    const int untilDeadline = MillisecondsUntil(*deadline);
    wait = wait < 0 ? untilDeadline : std::min(wait, untilDeadline);
  }
  if (wait < 0 && prepared.fds().empty()) {
    throw platform::DisplayUnavailable("GetMessageW would wait forever: there is nothing to wait for");
  }
  const int count = WaitReady(prepared.fds().data(), prepared.fds().size(), wait, what ? what : "the display");
  prepared.ReadAll();
  return ready || count > 0 || (deadline && Now() >= *deadline);
}

namespace testing {

bool PumpEvents(int timeoutMs) { return WaitAndRead(timeoutMs); }

void AdvanceClock(Clock::duration by) { clockOffset += by; }

}  // namespace testing

}  // namespace layer

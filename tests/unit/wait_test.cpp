// SPDX-License-Identifier: MIT
// The program's one wait: the display and the sources that join it share one poll, each told once
// how every wait it was prepared for ended; and the poll itself, signals and failures.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/layer/testing.h"
#include "platform/layer/wait.h"
#include "tests/unit/fixture.h"

namespace {

std::int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int Read() const { return fds_[0]; }
  void Write() const { EXPECT_EQ(write(fds_[1], "x", 1), 1); }

 private:
  int fds_[2] = {-1, -1};
};

void OnAlarm(int) {}

TEST(WaitReady, ReturnsWhatIsReadyOrZeroAfterTheWholeTimeSignalsOrNot) {
  Pipe p;
  pollfd fd{p.Read(), POLLIN, 0};
  EXPECT_EQ(layer::WaitReady(&fd, 1, 0, "the test's pipe"), 0);
  p.Write();
  EXPECT_EQ(layer::WaitReady(&fd, 1, -1, "the test's pipe"), 1);
  char c = 0;
  EXPECT_EQ(read(p.Read(), &c, 1), 1);

  // Signals every 20 ms through a 300 ms wait, each interrupting it (no SA_RESTART): the wait goes
  // on with what is left, and ends when the time is up, not at the first signal.
  struct sigaction alarm {};
  struct sigaction previous {};
  alarm.sa_handler = &OnAlarm;
  ASSERT_EQ(sigaction(SIGALRM, &alarm, &previous), 0);
  const itimerval every{{0, 20000}, {0, 20000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
  struct Restore {
    struct sigaction handler;
    ~Restore() {
      const itimerval off{};
      setitimer(ITIMER_REAL, &off, nullptr);
      sigaction(SIGALRM, &handler, nullptr);
    }
  } restore{previous};
  const std::int64_t started = NowMs();
  EXPECT_EQ(layer::WaitReady(&fd, 1, 300, "the test's pipe"), 0);
  EXPECT_GE(NowMs() - started, 299);
}

// Built without AddressSanitizer only: its runtime needs descriptors of its own, which this test
// takes away, so under it the test would measure the sanitizer.
#ifndef __SANITIZE_ADDRESS__
TEST(WaitReady, AFailureOtherThanASignalIsRaisedNamingWhatWasAwaited) {
  // poll refuses more descriptors than the process may have open: EINVAL, which no retry mends.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  Pipe p;
  pollfd fds[2] = {{p.Read(), POLLIN, 0}, {p.Read(), POLLIN, 0}};
  rlimit one = saved;
  one.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
  try {
    layer::WaitReady(fds, 2, -1, "the Wayland compositor");
    ADD_FAILURE() << "the wait returned";
  } catch (const platform::DisplayUnavailable& e) {
    EXPECT_EQ(std::string(e.what()), "Error waiting for the Wayland compositor: Invalid argument");
  }
}
#endif

// A source of the test's own: a pipe to wake it, a deadline, and what it was told after each wait.
class TestSource : public layer::EventSource {
 public:
  TestSource() { layer::JoinWait(*this); }
  ~TestSource() override { layer::LeaveWait(*this); }

  Pipe pipe;
  std::optional<layer::Clock::time_point> deadline;
  bool ready = false;
  int prepared = 0;
  std::vector<short> told;  // revents, one entry per ReadEvents
  std::function<void()> onPrepare;
  std::function<void(short)> onRead;

  layer::WaitFor PrepareWait() override {
    ++prepared;
    if (onPrepare) onPrepare();
    return layer::WaitFor{pipe.Read(), POLLIN, deadline, ready, "the test's pipe"};
  }
  void ReadEvents(short revents) override {
    told.push_back(revents);
    if (onRead) onRead(revents);
  }
};

class OneWait : public ::testing::Test {
 protected:
  void SetUp() override { headless::Reset(); }
  void TearDown() override { headless::Reset(); }
  // Long enough never to end a wait that something should have ended at once; a wait that does
  // end by it has missed what should have ended it, and returns false.
  static constexpr int kNever = 10000;
};

TEST_F(OneWait, SourcesShareOneWaitAndWhatTheyQueueIsWhatTheLoopGets) {
  Probe window({});
  TestSource a, b;
  EXPECT_FALSE(layer::testing::PumpEvents(0)) << "nothing came";
  EXPECT_EQ(a.told, std::vector<short>{0});
  EXPECT_EQ(b.told, std::vector<short>{0});

  // b's descriptor ends a wait with no limit, and the message its handler queues is the next one.
  b.onRead = [&](short revents) {
    if (!(revents & POLLIN)) return;
    char c;
    EXPECT_EQ(read(b.pipe.Read(), &c, 1), 1);
    PostMessageW(window.Handle(), WM_USER + 1, 0, 0);
  };
  b.pipe.Write();
  MSG m;
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER + 1u);
  EXPECT_EQ(a.told.back(), 0) << "a was not ready, and was told so";
  EXPECT_TRUE(b.told.back() & POLLIN);

  // What keeps the wait from sleeping: a source that has something already, a deadline that has
  // passed (the layer's clock moved on, not the test's time), a message queued while preparing.
  a.ready = true;
  EXPECT_TRUE(layer::testing::PumpEvents(kNever)) << "a source ready";
  a.ready = false;
  a.deadline = layer::Now() + std::chrono::hours(1);
  layer::testing::AdvanceClock(std::chrono::hours(1));
  EXPECT_TRUE(layer::testing::PumpEvents(kNever)) << "a deadline passed";
  a.deadline.reset();
  a.onPrepare = [&] { PostMessageW(window.Handle(), WM_USER + 2, 0, 0); };
  EXPECT_TRUE(layer::testing::PumpEvents(kNever)) << "a message queued while preparing";
  a.onPrepare = nullptr;
  ASSERT_TRUE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER + 2u);

  // A source that has left is neither prepared nor told.
  layer::LeaveWait(a);
  const int before = a.prepared;
  layer::testing::PumpEvents(0);
  EXPECT_EQ(a.prepared, before);
}

TEST_F(OneWait, EverySourcePreparedIsToldOnceHoweverTheWaitEnds) {
  TestSource a, b, c;
  // A handler that fails: the others are told all the same, and the failure reaches the caller.
  b.onRead = [](short) { throw platform::Error("b failed"); };
  try {
    layer::testing::PumpEvents(0);
    ADD_FAILURE() << "b's failure was lost";
  } catch (const platform::Error& e) {
    EXPECT_STREQ(e.what(), "b failed");
  }
  EXPECT_EQ(a.told.size(), 1u);
  EXPECT_EQ(c.told.size(), 1u);
  b.onRead = nullptr;

  // A preparation that fails: those prepared before it are told that nothing came (a read they
  // prepared is given up), those after it are not prepared at all.
  b.onPrepare = [] { throw platform::Error("b cannot wait"); };
  a.pipe.Write();
  EXPECT_THROW(layer::testing::PumpEvents(0), platform::Error);
  EXPECT_EQ(a.told, (std::vector<short>{0, 0}));
  EXPECT_EQ(b.told.size(), 1u);
  EXPECT_EQ(c.prepared, 1);
  b.onPrepare = nullptr;

  // A source that leaves while another is handled is not told: it may be gone.
  a.onRead = [&](short) { layer::LeaveWait(c); };
  layer::testing::PumpEvents(0);
  EXPECT_EQ(c.prepared, 2);
  EXPECT_EQ(c.told.size(), 1u);
}

TEST_F(OneWait, WithNothingThatCouldEndItAWaitWithNoLimitSaysSo) {
  MSG m;
  try {
    GetMessageW(&m, nullptr, 0, 0);
    ADD_FAILURE() << "GetMessageW returned";
  } catch (const platform::DisplayUnavailable& e) {
    EXPECT_STREQ(e.what(), "GetMessageW would wait forever: there is nothing to wait for");
  }
  // A source's deadline is something: the wait ends there.
  TestSource a;
  a.deadline = layer::Now();
  EXPECT_TRUE(layer::testing::PumpEvents(-1));
}

}  // namespace

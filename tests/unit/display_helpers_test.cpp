// SPDX-License-Identifier: MIT
// What both Linux displays take from the layer instead of keeping a copy each: a value quoted in a
// one-line message, rounding without the maths library, and the wait of their event loops.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/layer/layer.h"
#include "platform/layer/scale.h"
#include "platform/layer/text.h"

namespace {

TEST(QuotedValue, StaysOnOneLineAndReadsBackExactly) {
  const std::pair<std::string, std::string> cases[] = {
      {":0", ":0"},
      {"wayland-1", "wayland-1"},
      {"evil\x1b[31mRED\nsecond line", "evil\\x1b[31mRED\\nsecond line"},
      {"cr\rtab\tdel\x7f", "cr\\x0dtab\\tdel\\x7f"},
      {"back\\slash\\n", "back\\\\slash\\\\n"},  // a real backslash is not taken for an escape
      {"Größe ΣΟΦΙΑ", "Größe ΣΟΦΙΑ"},
      {"bad \xff byte, cut \xe2\x82", "bad \\xff byte, cut \\xe2\\x82"},
      {"C1 \xc2\x9b, line \xe2\x80\xa8 separator, reversed \xe2\x80\xae", "C1 \\u009b, line \\u2028 separator, reversed \\u202e"},
  };
  for (const auto& [value, shown] : cases) EXPECT_EQ(layer::text::Quoted(value), shown) << value;
}

TEST(Rounding, FloorCeilRoundAndScaleByOneRuleEach) {
  struct Real {
    double value;
    int floor, ceil, round;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Real reals[] = {
      {0.0, 0, 0, 0},       {2.5, 2, 3, 3},         {-2.5, -3, -2, -2},       {1.0, 1, 1, 1},
      {-1.0, -1, -1, -1},   {0.49, 0, 1, 0},        {-0.49, -1, 0, 0},        {1e12, 1000000000, 1000000000, 1000000000},
      {-1e12, -1000000000, -1000000000, -1000000000}, {nan, 0, 0, 0},
  };
  for (const auto& r : reals) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(layer::Floor(r.value), r.floor);
    EXPECT_EQ(layer::Ceil(r.value), r.ceil);
    EXPECT_EQ(layer::Round(r.value), r.round);
  }

  struct Scaled {
    int value;
    unsigned dpi;
    int expected;
  };
  // Halves away from zero, as Win32's MulDiv: the same size either side of the origin.
  const Scaled scaled[] = {{5, 96, 5}, {5, 144, 8}, {-5, 144, -8}, {1, 48, 1}, {-1, 48, -1}, {30, 120, 38}, {0, 960, 0}};
  for (const auto& s : scaled) EXPECT_EQ(layer::ScaledForDpi(s.value, s.dpi), s.expected) << s.value << " at " << s.dpi;
  EXPECT_EQ(layer::MulDivRounded(7, 1, 2), 4);
  EXPECT_EQ(layer::MulDivRounded(-7, 1, 2), -4);
}

// ---- The wait ---------------------------------------------------------------------------------------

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

}  // namespace

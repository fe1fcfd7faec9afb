// SPDX-License-Identifier: MIT
// What fails here never reaches the program: the bridge or the watch that failed is dropped, the
// windows go on, and the first failure is one line on stderr (a bus that goes away says nothing).
#include "platform/layer/atspi.h"

#include <errno.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <string>

#include "platform/layer/atspi_bridge.h"
#include "platform/layer/atspi_status.h"
#include "platform/layer/text.h"
#include "platform/window_services.h"

namespace layer::atspi {
namespace {

struct Accessibility {
  bool started = false;
  StatusWatch watch;
  std::unique_ptr<Bridge> bridge;
  // The status answer a bridge last failed or lost its bus under: no new attempt until the next.
  unsigned failedAt = ~0u;
};

Accessibility& A() {
  static Accessibility a;
  return a;
}

void Report(std::string_view what) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  std::string line;
  constexpr std::size_t kLimit = 4096;
  const bool whole = text::AppendEscaped(line, program_invocation_short_name, text::Escaping::kProse, kLimit) &&
                     text::AppendEscaped(line, ": accessibility: ", text::Escaping::kProse, kLimit) &&
                     text::AppendEscaped(line, what, text::Escaping::kProse, kLimit);
  if (!whole) line += "...";
  line += '\n';
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// What the accessibility status asks for now: a bridge while an assistive technology is there,
// none while none is.
void Follow(Accessibility& a) {
  if (a.bridge && !a.bridge->Connected()) {
    a.bridge.reset();  // the accessibility bus went away
    a.failedAt = a.watch.Answers();
  }
  if (!a.watch.Enabled()) {
    a.bridge.reset();
    a.watch.TakeAddress();
    return;
  }
  if (a.bridge || a.failedAt == a.watch.Answers()) return;
  const std::optional<std::string> address = a.watch.TakeAddress();
  if (!address) {
    a.watch.AskAddress();
    return;
  }
  a.failedAt = a.watch.Answers();  // until the bridge is up
  if (address->empty()) throw platform::Error("the desktop's accessibility service gave no bus address");
  a.bridge = std::make_unique<Bridge>(*address);
  a.failedAt = ~0u;
}

}  // namespace

Waiting BeforeWait() {
  Accessibility& a = A();
  if (!a.started) {
    a.started = true;
    if (!a.watch.Start()) return {};
  }
  try {
    Follow(a);
    if (a.bridge) a.bridge->Sync();
  } catch (const std::exception& e) {
    Report(e.what());
    a.bridge.reset();
    a.failedAt = a.watch.Answers();
  }
  Waiting waiting;
  if (a.watch.Open()) {
    waiting.fds[waiting.count++] = a.watch.Wanted();
    waiting.watching = true;
  }
  if (a.bridge) {
    waiting.fds[waiting.count++] = a.bridge->Wanted();
    waiting.bridged = true;
    waiting.workPending = a.bridge->HasWork();
  }
  return waiting;
}

void AfterWait(const Waiting& ready) {
  Accessibility& a = A();
  if (ready.watching && ready.fds[0].revents && a.watch.Open()) {
    try {
      a.watch.Ready(ready.fds[0].revents);
    } catch (const std::exception& e) {
      Report(e.what());
    }
  }
  const short bridgeReady = ready.bridged ? ready.fds[ready.count - 1].revents : 0;
  if ((bridgeReady || ready.workPending) && a.bridge) {
    try {
      a.bridge->Ready(bridgeReady);
    } catch (const std::exception& e) {
      Report(e.what());
      a.bridge.reset();
      a.failedAt = a.watch.Answers();
    }
  }
}

void ResetForTesting() {
  Accessibility& a = A();
  a.bridge.reset();
  a.watch.Close();
  a.started = false;
  a.failedAt = ~0u;
}

}  // namespace layer::atspi

void platform::SetApplicationTitle(std::string_view utf8Title) { layer::atspi::SetApplicationName(utf8Title); }

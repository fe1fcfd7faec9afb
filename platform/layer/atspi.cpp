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
#include "platform/layer/wait.h"
#include "platform/window_services.h"

namespace layer::atspi {

void Report(std::string_view what) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  text::WriteProgramLine("accessibility: " + std::string(what));
}

namespace {

// The watch on the session bus, as a source of the wait, and the bridge it brings up while an
// assistive technology is there (the bridge joins the wait by itself).
class Accessibility final : public EventSource {
 public:
  // The program ends by LeaveWait. One that ends otherwise (exit from deep inside) may have lost
  // the wait before this goes: what is still up then goes with the process, not taken down here.
  ~Accessibility() override { (void)bridge_.release(); }

  WaitFor PrepareWait() override {
    if (!started_) {
      started_ = true;
      if (!watch_.Start()) {
        LeaveWait(*this);  // no session bus: nothing more, ever
        return {};
      }
    }
    // A bridge made now joins the wait from the next one on, which must come at once: it has its
    // registration to send.
    const bool madeBridge = Follow();
    const pollfd p = watch_.Wanted();
    return WaitFor{p.fd, p.events, std::nullopt, madeBridge, nullptr};
  }

  void ReadEvents(short revents) override {
    try {
      watch_.Ready(revents);
    } catch (const std::exception& e) {
      Report(e.what());
    }
    Follow();
    if (!watch_.Open()) LeaveWait(*this);  // the session bus went away, and with it the status
  }

  void Reset() {
    bridge_.reset();
    watch_.Close();
    started_ = false;
    failedAt_ = ~0u;
  }

 private:
  // Makes what the status asks for now: a bridge while an assistive technology is there, none while
  // none is; true when it made one. A bridge that failed or lost its bus is tried again only on a
  // new answer.
  bool Follow() {
    if (bridge_ && bridge_->Lost()) {
      bridge_.reset();
      failedAt_ = watch_.Answers();
    }
    if (!watch_.Enabled()) {
      bridge_.reset();
      watch_.TakeAddress();
      return false;
    }
    if (bridge_ || failedAt_ == watch_.Answers()) return false;
    const std::optional<std::string> address = watch_.TakeAddress();
    if (!address) {
      watch_.AskAddress();
      return false;
    }
    failedAt_ = watch_.Answers();
    try {
      if (address->empty()) throw platform::Error("the desktop's accessibility service gave no bus address");
      bridge_ = std::make_unique<Bridge>(*address);
      failedAt_ = ~0u;
      return true;
    } catch (const std::exception& e) {
      Report(e.what());
      return false;
    }
  }

  bool started_ = false;
  StatusWatch watch_;
  std::unique_ptr<Bridge> bridge_;
  unsigned failedAt_ = ~0u;  // the answer under which a bridge last failed
};

Accessibility& A() {
  static Accessibility a;
  return a;
}

}  // namespace

void JoinWait() { layer::JoinWait(A()); }

void LeaveWait() {
  A().Reset();
  layer::LeaveWait(A());
}

}  // namespace layer::atspi

void platform::SetApplicationTitle(std::string_view utf8Title) { layer::atspi::SetApplicationName(utf8Title); }

// SPDX-License-Identifier: MIT
// A display that shows nothing: the default for unit tests.
#include <map>

#include "platform/layer/input.h"
#include "platform/layer/layer.h"
#include "platform/layer/message_box.h"
#include "platform/layer/testing.h"
#include "platform/headless/headless.h"

namespace headless {
namespace {

// Stands in for a real display under the window layer: the layer calls a HeadlessDisplay, which
// notes requests and answers questions from one shared state. Tests fill that state through the
// free functions at the end and read back from it what the layer asked for. When the layer's loop
// would sleep, ReadEvents calls the test's handler in place of a user, and the handler must queue
// a message or the wait throws. Reset returns the layer and the state to their defaults between
// tests.
struct State {
  std::vector<MessageBoxRecord> boxes;
  POINT pointer{0, 0};
  HWND under = nullptr;
  unsigned dpi = 96;
  HCURSOR cursor = nullptr;
  HWND grab = nullptr;
  std::function<void()> idle;
  std::function<void(HWND)> boxUser;
  std::vector<layer::Monitor> monitors;
  std::map<HWND, int> monitorOf;
  std::vector<Request> requests;
  bool keepRequests = true;
};

// Built on first use and shared by the display object and the free functions, so a test can set
// values before the layer has made its display.
State& D() {
  static State state;
  return state;
}

// Peeks without removing, so that the message found here is still there for GetMessageW to take.
bool MessagesQueued() {
  MSG pending;
  return PeekMessageW(&pending, nullptr, 0, 0, PM_NOREMOVE) != FALSE;
}

// The user's answer when a test gives none: Return, to a box that has the focus as it should.
void PressReturn(HWND box) {
  constexpr std::uint32_t kReturnKeysym = 0xFF0D;
  constexpr unsigned kReturnScanCode = 28;
  // Press and release both go through the layer's own key delivery, so a box is answered by the
  // path a real key takes.
  layer::DeliverKey(box, kReturnKeysym, kReturnScanCode, true, false);
  layer::DeliverKey(box, kReturnKeysym, kReturnScanCode, false, false);
}

class HeadlessDisplay final : public layer::Display {
 public:
  void Connect() override {}
  void Disconnect() override {}
  void WindowCreated(layer::Window& window) override { Record(window, "WindowCreated"); }
  void WindowDestroyed(layer::Window& window) override {
    Record(window, "WindowDestroyed");
    // Drops the handle from the pointer and monitor settings, so that later answers do not name a
    // window that is gone.
    Forget(window);
  }
  void WindowGone(layer::Window& window) override {
    Record(window, "WindowGone");
    Forget(window);
  }
  void TitleChanged(layer::Window& window) override { Record(window, "TitleChanged"); }
  void SizeChanged(layer::Window& window) override { Record(window, "SizeChanged"); }
  void PositionChanged(layer::Window& window) override { Record(window, "PositionChanged"); }
  void BackgroundChanged(layer::Window& window) override { Record(window, "BackgroundChanged"); }
  void ContentChanged(layer::Window& window) override { Record(window, "ContentChanged"); }
  void ShowStateChanged(layer::Window& window) override {
    Record(window, "ShowStateChanged");
    const layer::ShownBox* box = layer::ShownMessageBox();
    // Many windows pass through here; a box is recorded when its own dialog window is the one that
    // became visible.
    if (!window.dialog || !window.visible || !box || box->window != layer::HandleOf(window)) return;
    if (!D().boxes.empty() && D().boxes.back().window == box->window) return;  // shown again, not a new box
    D().boxes.push_back(MessageBoxRecord{box->owner, box->caption, box->text, box->taskModal, box->kind, box->window});
  }
  void EnabledChanged(layer::Window& window) override { Record(window, "EnabledChanged"); }
  void CaptureChanged(layer::Window* holder) override {
    if (holder) Record(*holder, "CaptureChanged");
    // A null holder means the capture was released: the grab is cleared, but no request is
    // recorded, as there is no window to record it for.
    D().grab = holder ? layer::HandleOf(*holder) : nullptr;
  }
  void CursorChanged(HCURSOR cursor) override { D().cursor = cursor; }
  POINT CursorPos() override { return D().pointer; }
  HWND WindowAt(POINT) override { return IsWindow(D().under) ? D().under : nullptr; }
  unsigned Dpi(const layer::Window&) override { return D().dpi; }
  std::vector<layer::Monitor> Monitors() override { return D().monitors; }
  int MonitorOf(const layer::Window& window) override {
    auto it = D().monitorOf.find(layer::HandleOf(window));
    // -1 says that the display does not know the window's monitor, which is the answer until
    // SetMonitorOf names one.
    return it == D().monitorOf.end() ? -1 : it->second;
  }

  // Nothing to wait on: where the loop would sleep, the test plays the user (a box's, or the idle
  // handler); with neither, the layer finds nothing to wait for.
  layer::WaitFor PrepareWait() override {
    layer::WaitFor w;
    // Ready without a descriptor makes the layer call ReadEvents at once instead of sleeping.
    w.ready = layer::ShownMessageBox() != nullptr || D().idle != nullptr;
    w.what = "the headless display";
    return w;
  }
  void ReadEvents(short) override {
    // A box that is up takes precedence over the idle handler, which is not called until the box
    // is gone.
    if (const layer::ShownBox* box = layer::ShownMessageBox()) {
      (D().boxUser ? D().boxUser : PressReturn)(box->window);
    } else if (D().idle) {
      D().idle();
    } else {
      return;
    }
    // A handler that queued nothing would be called again and again without end, so the test fails
    // here instead.
    if (!MessagesQueued()) {
      throw platform::DisplayUnavailable("GetMessageW would wait forever: nothing is queued and the headless display sends nothing");
    }
  }

 private:
  static void Record(const layer::Window& window, const char* call) {
    if (!D().keepRequests) return;
    D().requests.push_back(Request{layer::HandleOf(window), call});
  }
  static void Forget(const layer::Window& window) {
    const HWND handle = layer::HandleOf(window);
    if (D().under == handle) D().under = nullptr;
    D().monitorOf.erase(handle);
  }
};

}  // namespace

const std::vector<MessageBoxRecord>& MessageBoxes() { return D().boxes; }
void SetPointer(POINT position, HWND windowUnder) {
  D().pointer = position;
  D().under = windowUnder;
}
void SetDpi(unsigned dpi) { D().dpi = dpi; }
void SetMonitors(std::vector<layer::Monitor> monitors) { D().monitors = std::move(monitors); }
void SetMonitorOf(HWND window, int monitor) {
  if (monitor < 0) {
    D().monitorOf.erase(window);
  } else {
    D().monitorOf[window] = monitor;
  }
}
const std::vector<Request>& Requests() { return D().requests; }
void KeepRequests(bool keep) { D().keepRequests = keep; }
HCURSOR ShownCursor() { return D().cursor; }
HWND PointerGrabbedFor() { return D().grab; }
void OnIdle(std::function<void()> handler) { D().idle = std::move(handler); }
void OnMessageBox(std::function<void(HWND box)> handler) { D().boxUser = std::move(handler); }

void Reset() {
  // The layer goes first: requests it makes of the display while resetting land in the old state,
  // which the next line throws away.
  layer::ResetForTesting();
  D() = State{};
}

}  // namespace headless

// The layer gets its display through this function, so linking this definition is what selects the
// headless one.
std::unique_ptr<layer::Display> layer::CreateDisplay() { return std::make_unique<headless::HeadlessDisplay>(); }

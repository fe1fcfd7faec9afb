// SPDX-License-Identifier: MIT
// A display that shows nothing: the default for unit tests.
#include <stdexcept>

#include "platform/layer/layer.h"
#include "platform/layer/message_box.h"
#include "platform/null/headless.h"

namespace headless {
namespace {

// The member defaults are the state that Reset restores: pointer at 0,0 over no window, 96 DPI, no
// grab and no handlers.
struct Display {
  std::vector<MessageBoxRecord> boxes;
  POINT pointer{0, 0};
  HWND under = nullptr;
  unsigned dpi = 96;
  HCURSOR cursor = nullptr;
  HWND grab = nullptr;
  std::function<void()> idle;
  std::function<void(HWND)> boxUser;
};

// Built on first use, so it is ready even for a call made during static initialisation.
Display& D() {
  static Display display;
  return display;
}

// The user's answer when a test gives none: Return, to a box that has the focus as it should.
void PressReturn(HWND box) { layer::DeliverInput(box, WM_KEYDOWN, 0x0D, 1); }

class HeadlessBackend final : public layer::DisplayBackend {
 public:
  void Connect() override {}
  void Disconnect() override {}
  void WindowCreated(layer::Window&) override {}
  void WindowDestroyed(layer::Window& window) override {
    // Drops the destroyed window, so a later window that reuses the handle value is not taken to
    // be under the pointer.
    if (D().under == layer::HandleOf(window)) D().under = nullptr;
  }
  void TitleChanged(layer::Window&) override {}
  void SizeChanged(layer::Window&) override {}
  void ContentChanged(layer::Window&) override {}
  // Records a box when its dialog becomes visible; hiding it, or showing some other window, adds
  // nothing.
  void ShowStateChanged(layer::Window& window) override {
    const layer::ShownBox* box = layer::ShownMessageBox();
    if (!window.dialog || !window.visible || !box || box->window != layer::HandleOf(window)) return;
    if (!D().boxes.empty() && D().boxes.back().window == box->window) return;  // shown again, not a new box
    D().boxes.push_back(MessageBoxRecord{box->owner, box->caption, box->text, box->taskModal, box->kind, box->window});
  }
  void EnabledChanged(layer::Window&) override {}
  void CaptureChanged(layer::Window* holder) override { D().grab = holder ? layer::HandleOf(*holder) : nullptr; }
  void CursorChanged(HCURSOR cursor) override { D().cursor = cursor; }
  POINT CursorPos() override { return D().pointer; }
  // Ignores the point: the window given to SetPointer is the answer wherever the pointer is, as
  // long as it still exists.
  HWND WindowAt(POINT) override { return IsWindow(D().under) ? D().under : nullptr; }
  unsigned Dpi(const layer::Window&) override { return D().dpi; }

  // An open message box takes precedence, so the idle handler does not run until the box is gone.
  // One handler call is made per wait.
  void WaitForEvents() override {
    MSG pending;
    if (const layer::ShownBox* box = layer::ShownMessageBox()) {
      (D().boxUser ? D().boxUser : PressReturn)(box->window);
    } else if (D().idle) {
      D().idle();
    }
    // PM_NOREMOVE leaves the message queued for the caller to fetch.
    if (!PeekMessageW(&pending, nullptr, 0, 0, PM_NOREMOVE)) {
      throw platform::DisplayUnavailable("GetMessageW would wait forever: nothing is queued and the headless display sends nothing");
    }
  }
};

}  // namespace

// The reference is to the live list: it grows with later boxes and is emptied by Reset, so copy it
// to keep the records.
const std::vector<MessageBoxRecord>& MessageBoxes() { return D().boxes; }
void SetPointer(POINT position, HWND windowUnder) {
  D().pointer = position;
  D().under = windowUnder;
}
void SetDpi(unsigned dpi) { D().dpi = dpi; }
HCURSOR ShownCursor() { return D().cursor; }
HWND PointerGrabbedFor() { return D().grab; }
void OnIdle(std::function<void()> handler) { D().idle = std::move(handler); }
void OnMessageBox(std::function<void(HWND box)> handler) { D().boxUser = std::move(handler); }

void Reset() {
  layer::ResetForTesting();
  // Comes after the layer's reset, so anything that reset reports to the backend is wiped too.
  D() = Display{};
}

}  // namespace headless

// Defines the layer's factory function, so a program can link only one such backend definition.
std::unique_ptr<layer::DisplayBackend> layer::CreateDisplayBackend() { return std::make_unique<headless::HeadlessBackend>(); }

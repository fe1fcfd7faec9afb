// SPDX-License-Identifier: MIT
// A display that shows nothing: the default for unit tests.
#include <stdexcept>

#include "platform/layer/layer.h"
#include "platform/null/headless.h"

namespace headless {
namespace {

struct Display {
  std::vector<MessageBoxRecord> boxes;
  POINT pointer{0, 0};
  HWND under = nullptr;
  unsigned dpi = 96;
  HCURSOR cursor = nullptr;
  HWND grab = nullptr;
  std::function<void()> idle;
};

Display& D() {
  static Display display;
  return display;
}

class HeadlessBackend final : public layer::DisplayBackend {
 public:
  void Connect() override {}
  void Disconnect() override {}
  void WindowCreated(layer::Window&) override {}
  void WindowDestroyed(layer::Window& window) override {
    if (D().under == layer::HandleOf(window)) D().under = nullptr;
  }
  void TitleChanged(layer::Window&) override {}
  void SizeChanged(layer::Window&) override {}
  void ContentChanged(layer::Window&) override {}
  void ShowStateChanged(layer::Window&) override {}
  void EnabledChanged(layer::Window&) override {}
  void CaptureChanged(layer::Window* holder) override { D().grab = holder ? layer::HandleOf(*holder) : nullptr; }
  void CursorChanged(HCURSOR cursor) override { D().cursor = cursor; }
  POINT CursorPos() override { return D().pointer; }
  HWND WindowAt(POINT) override { return IsWindow(D().under) ? D().under : nullptr; }
  unsigned Dpi(const layer::Window&) override { return D().dpi; }

  void WaitForEvents() override {
    MSG pending;
    if (D().idle) D().idle();
    if (!PeekMessageW(&pending, nullptr, 0, 0, PM_NOREMOVE)) {
      throw platform::DisplayUnavailable("GetMessageW would wait forever: nothing is queued and the headless display sends nothing");
    }
  }

  void ShowMessageBox(HWND owner, std::string_view caption, std::string_view text, platform::MessageBoxKind,
                      bool taskModal) override {
    D().boxes.push_back(MessageBoxRecord{owner, std::string(caption), std::string(text), taskModal});
  }
};

}  // namespace

const std::vector<MessageBoxRecord>& MessageBoxes() { return D().boxes; }
void SetPointer(POINT position, HWND windowUnder) {
  D().pointer = position;
  D().under = windowUnder;
}
void SetDpi(unsigned dpi) { D().dpi = dpi; }
HCURSOR ShownCursor() { return D().cursor; }
HWND PointerGrabbedFor() { return D().grab; }
void OnIdle(std::function<void()> handler) { D().idle = std::move(handler); }

void Reset() {
  layer::ResetForTesting();
  D() = Display{};
}

}  // namespace headless

std::unique_ptr<layer::DisplayBackend> layer::CreateDisplayBackend() { return std::make_unique<headless::HeadlessBackend>(); }

// SPDX-License-Identifier: MIT
// platform::ShowMessageBox for every display: a dialog window of the layer whose face the layer
// paints (box_painter) and the display only shows, run by a nested message loop as Windows runs
// one. Each box is also one line on stderr, where a terminal and the journal see it.
//
// A box is the error report of last resort, so it must never feed itself: while one is up or being
// taken down, a further request (an error raised by a window the box disables, say) only writes its
// line. The windows the box disables are enabled again however it ends.
#include "platform/layer/message_box.h"


#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace layer {
namespace {

constexpr WPARAM kVkReturn = 0x0D;
constexpr WPARAM kVkEscape = 0x1B;
constexpr WPARAM kVkSpace = 0x20;

constexpr std::size_t kMaxLogLine = 4096;

std::atomic<bool> boxBusy{false};  // a box is up or going
const ShownBox* shown = nullptr;

// ---- The stderr line ------------------------------------------------------------------------------

void WriteLine(std::string_view caption, std::string_view text) {
  text::WriteStderr(MessageBoxLogLine(program_invocation_short_name, caption, text));
}

// What a window of the thread threw at the box, written as a box that cannot be shown would be.
void WriteCurrentException(std::string_view caption) {
  try {
    throw;
  } catch (const std::exception& e) {
    WriteLine(caption, e.what());
  } catch (...) {
    WriteLine(caption, "an exception that is not a std::exception");
  }
}

// What kept the box from the desktop's font, said once for the process: the box shows its text
// with what stood in, or none, and the terminal learns why.
void SayFontMissing(const text::Font* font) {
  static bool said = false;
  const std::string& why = text::WhyUnavailable();
  if (why.empty() || std::exchange(said, true)) return;
  text::WriteProgramLine("message box: " + why + (font ? "; its text is drawn with " + font->Name() : "; its text cannot be drawn"));
}

// ---- The box ----------------------------------------------------------------------------------------

// The program's main window, while it is visible.
HWND MainWindow() {
  for (HWND h : AllWindows()) {
    const Window* w = Find(h);
    if (w && IsMainWindow(*w) && w->visible) return h;
  }
  return nullptr;
}

// The thread's windows that the box disabled; enabled again when it goes, the last disabled first,
// each that still exists, also when one of them throws.
class DisabledWindows {
 public:
  explicit DisabledWindows(std::string_view caption) : caption_(caption) {}
  ~DisabledWindows() {
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
      try {
        if (IsWindow(*it)) EnableWindow(*it, TRUE);
      } catch (...) {
        WriteCurrentException(caption_);
      }
    }
  }
  DisabledWindows(const DisabledWindows&) = delete;
  DisabledWindows& operator=(const DisabledWindows&) = delete;

  void DisableAll() {
    std::vector<HWND> candidates;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM list) {
          if (IsWindowVisible(h) && IsWindowEnabled(h)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&candidates));
    for (HWND h : candidates) {
      // Remembered first: a WM_ENABLE handler that throws has already seen its window disabled.
      windows_.push_back(h);
      try {
        EnableWindow(h, FALSE);
      } catch (...) {
        WriteCurrentException(caption_);
      }
    }
  }

 private:
  std::string caption_;
  std::vector<HWND> windows_;
};

struct BoxState {
  ShownBox info;
  std::unique_ptr<text::Font> font;
  bool tracking = false;  // the left button went down on OK and is still held
  bool pressed = false;   // drawn held down: tracking, with the pointer over OK
  bool done = false;
  bool running = false;  // RunBox waits for its messages

  // Answered as Escape answers it. The loop may be asleep waiting for the display, which posts
  // nothing when it took the window away: a null message wakes it.
  void End() {
    if (done) return;
    done = true;
    if (running) PostMessageW(nullptr, WM_NULL, 0, 0);
  }

  void LayOut(unsigned dpi) {
    // A display's DPI is its settings' word (Xft.dpi, a monitor's size); a nonsense one must not
    // make a box of no pixels or of gigabytes. Desktops scale from half to five times 96.
    dpi = std::clamp(dpi, 48u, 480u);
    font = text::Font::Open(box::FontPixels(dpi));
    SayFontMissing(font.get());
    info.textDrawn = font != nullptr;
    info.face = box::LayOut(info.kind, info.text, dpi, font.get());
  }

  void Repaint() {
    Window* w = Find(info.window);
    if (!w) return;
    box::Paint(info.face, font.get(), pressed, w->content);
    TheDisplay().ContentChanged(*w);
  }

  void Resize() {
    platform::SetClientSize(info.window, info.face.width, info.face.height);
    Repaint();
  }

  bool OverButton(LPARAM lParam) const {
    const auto x = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(lParam)));
    const auto y = static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(lParam)));
    const RECT& b = info.face.button;
    return x >= b.left && x < b.right && y >= b.top && y < b.bottom;
  }

  void SetPressed(bool value) {
    if (pressed == value) return;
    pressed = value;
    Repaint();
  }

  static LRESULT CALLBACK Proc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* box = reinterpret_cast<BoxState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!box) return DefWindowProcW(window, msg, wParam, lParam);
    switch (msg) {
      case WM_KEYDOWN:
        if (wParam == kVkReturn || wParam == kVkEscape || wParam == kVkSpace) box->done = true;
        return 0;
      case WM_LBUTTONDOWN:
        if (box->OverButton(lParam)) {
          // As a button does: held down it follows the pointer, and only a release over it counts.
          box->tracking = true;
          SetCapture(window);
          box->SetPressed(true);
        }
        return 0;
      case WM_MOUSEMOVE:
        if (box->tracking) box->SetPressed(box->OverButton(lParam));
        return 0;
      case WM_LBUTTONUP:
        if (box->tracking) {
          const bool over = box->OverButton(lParam);
          box->tracking = false;
          ReleaseCapture();
          box->SetPressed(false);
          if (over) box->done = true;
        }
        return 0;
      case WM_CAPTURECHANGED:
        box->tracking = false;
        box->SetPressed(false);
        return 0;
      case WM_CLOSE:
        box->done = true;  // the title bar's close answers like OK; the box is destroyed where it was made
        return 0;
      case WM_DPICHANGED:
        box->LayOut(LOWORD(wParam));
        box->Resize();
        return 0;
      case WM_DESTROY:
        box->End();  // another client or the display destroyed the box: nobody can answer it now
        return 0;
      default:
        return DefWindowProcW(window, msg, wParam, lParam);
    }
  }
};

// Destroys the box's window when the box goes, after the windows it disabled are enabled again
// (it is declared before them), so that the desktop hands the focus back to one that takes it.
struct BoxWindow {
  HWND handle = nullptr;
  std::string_view caption;
  ~BoxWindow() {
    try {
      if (handle && IsWindow(handle)) DestroyWindow(handle);
    } catch (...) {
      WriteCurrentException(caption);
    }
  }
};

void RunBox(BoxState& state) {
  state.running = true;
  struct Stopped {
    BoxState& state;
    ~Stopped() { state.running = false; }
  } stopped{state};
  MSG msg;
  while (!state.done && IsWindow(state.info.window)) {
    BOOL got = FALSE;
    try {
      got = GetMessageW(&msg, nullptr, 0, 0);
    } catch (const platform::DisplayUnavailable&) {
      throw;  // nothing can answer the box any more
    } catch (...) {
      WriteCurrentException(state.info.caption);
      continue;
    }
    if (!got) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the quit is for the loop outside the box
      return;
    }
    try {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    } catch (...) {
      WriteCurrentException(state.info.caption);
    }
  }
}

}  // namespace

const ShownBox* ShownMessageBox() { return shown; }

std::string MessageBoxLogLine(std::string_view program, std::string_view caption, std::string_view text) {
  std::string line;
  constexpr auto kProse = text::Escaping::kProse;
  const std::size_t limit = kMaxLogLine - 4;  // room for "...\n"
  const bool whole = text::AppendEscaped(line, program, kProse, limit) && text::AppendEscaped(line, ": ", kProse, limit) &&
                     text::AppendEscaped(line, caption, kProse, limit) &&
                     text::AppendEscaped(line, ": ", kProse, limit) && text::AppendEscaped(line, text, kProse, limit);
  if (!whole) line += "...";
  line += '\n';
  return line;
}

}  // namespace layer

namespace platform {

void ShowMessageBox(HWND owner, std::string_view caption, std::string_view text, MessageBoxKind kind, bool taskModal) {
  layer::WriteLine(caption, text);
  if (layer::boxBusy.exchange(true)) return;
  struct Release {
    ~Release() {
      layer::shown = nullptr;
      layer::boxBusy = false;
    }
  } release;

  const HWND boxOwner = owner && IsWindow(owner) ? owner : layer::MainWindow();
  auto state = std::make_unique<layer::BoxState>();
  state->info = layer::ShownBox{nullptr, owner, std::string(caption), std::string(text), kind, taskModal, {}, false};

  layer::BoxWindow window{nullptr, state->info.caption};
  // The thread's other windows take no input while the box is up, as with a task-modal box.
  layer::DisabledWindows disabled(state->info.caption);
  disabled.DisableAll();

  WindowParams params;
  params.title = caption;
  params.owner = boxOwner && IsWindow(boxOwner) ? boxOwner : nullptr;
  params.taskbarButton = params.owner == nullptr;  // a box with no window of the program above must be findable
  params.background = GetSysColor(COLOR_BTNFACE);
  params.proc = &layer::BoxState::Proc;
  params.userData = state.get();
  try {
    window.handle = state->info.window = layer::CreateDialogWindow(params);
    // Scaled for the window it belongs to; one with none, for where the display puts new windows.
    state->LayOut(GetWindowDpi(params.owner ? params.owner : window.handle));
    state->Resize();
  } catch (const std::exception& e) {
    throw platform::Error(std::string("Error showing a message box: ") + e.what());
  }
  layer::shown = &state->info;
  try {
    // Shown active: the box has the keyboard focus without the user giving it.
    ShowWindow(window.handle, SW_SHOWNORMAL);
  } catch (...) {
    layer::WriteCurrentException(state->info.caption);
    // A box the display could not show cannot be answered: it ends as if it had been, its line
    // written. A handler of the window that lost the activation throws only once the box has it.
    if (GetForegroundWindow() != window.handle) return;
  }
  layer::RunBox(*state);
}

}  // namespace platform

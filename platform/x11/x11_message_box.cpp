// SPDX-License-Identifier: MIT
// Message boxes: a real dialog window of the layer with the caption as its title, the message
// and an OK button, run by a nested message loop as Windows runs one. Its text is drawn with Xft,
// which is loaded with dlopen the first time a box is shown, so that no start-up pays for fonts
// and the program does not link them; without Xft the server's core font draws it.
#include "platform/x11/x11_display.h"

#include <X11/Xft/Xft.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

namespace x11 {
namespace {

constexpr WPARAM kVkReturn = 0x0D;
constexpr WPARAM kVkEscape = 0x1B;
constexpr WPARAM kVkSpace = 0x20;

constexpr COLORREF kText = 0x00000000;
constexpr COLORREF kButtonFace = 0x00E1E1E1;
constexpr COLORREF kButtonPressed = 0x00F7E4CC;
constexpr COLORREF kDefaultBorder = 0x00D77800;  // the default button's accent

// The few Xft entry points a box needs, resolved once; their types come from Xft's own header.
struct XftApi {
  decltype(&::XftFontOpenName) FontOpenName = nullptr;
  decltype(&::XftFontClose) FontClose = nullptr;
  decltype(&::XftDrawCreate) DrawCreate = nullptr;
  decltype(&::XftDrawDestroy) DrawDestroy = nullptr;
  decltype(&::XftDrawStringUtf8) DrawStringUtf8 = nullptr;
  decltype(&::XftTextExtentsUtf8) TextExtentsUtf8 = nullptr;
  decltype(&::XftColorAllocValue) ColorAllocValue = nullptr;
  decltype(&::XftColorFree) ColorFree = nullptr;
  bool loaded = false;
};

const XftApi& Xft() {
  static const XftApi api = [] {
    XftApi a;
    void* library = dlopen("libXft.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library) return a;  // stays loaded for the rest of the process, as fonts stay cached
    auto resolve = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
      return fn != nullptr;
    };
    a.loaded = resolve(a.FontOpenName, "XftFontOpenName") && resolve(a.FontClose, "XftFontClose") &&
               resolve(a.DrawCreate, "XftDrawCreate") && resolve(a.DrawDestroy, "XftDrawDestroy") &&
               resolve(a.DrawStringUtf8, "XftDrawStringUtf8") && resolve(a.TextExtentsUtf8, "XftTextExtentsUtf8") &&
               resolve(a.ColorAllocValue, "XftColorAllocValue") && resolve(a.ColorFree, "XftColorFree");
    return a;
  }();
  return api;
}

// Text in one font, through Xft when it could be loaded, else through a core font.
class TextPainter {
 public:
  TextPainter(X11Backend& backend, int pixelSize) : backend_(backend), display_(backend.display()) {
    const XftApi& xft = Xft();
    if (xft.loaded) {
      const std::string pattern = "sans-serif:pixelsize=" + std::to_string(pixelSize);
      font_ = xft.FontOpenName(display_, backend.screen(), pattern.c_str());
    }
    if (!font_) core_ = XLoadQueryFont(display_, "fixed");
    if (!font_ && !core_) throw std::runtime_error("Error showing a message box: no font could be loaded");
  }
  ~TextPainter() {
    ReleaseWindow();
    if (colorAllocated_) Xft().ColorFree(display_, backend_.visual(), backend_.colormap(), &color_);
    if (font_) Xft().FontClose(display_, font_);
    if (core_) XFreeFont(display_, core_);
  }
  TextPainter(const TextPainter&) = delete;
  TextPainter& operator=(const TextPainter&) = delete;

  // Lets go of the window drawn on; must come before the window is destroyed, which takes the
  // server's picture of it along.
  void ReleaseWindow() {
    if (draw_) Xft().DrawDestroy(draw_);
    draw_ = nullptr;
  }

  int Ascent() const { return font_ ? font_->ascent : core_->ascent; }
  int LineHeight() const { return font_ ? font_->ascent + font_->descent : core_->ascent + core_->descent; }

  int Width(std::string_view text) const {
    if (font_) {
      XGlyphInfo extents{};
      Xft().TextExtentsUtf8(display_, font_, reinterpret_cast<const FcChar8*>(text.data()), static_cast<int>(text.size()), &extents);
      return extents.xOff;
    }
    return XTextWidth(core_, text.data(), static_cast<int>(text.size()));
  }

  void Draw(::Window window, GC gc, int x, int baseline, std::string_view text) {
    if (font_) {
      if (!draw_) {
        draw_ = Xft().DrawCreate(display_, window, backend_.visual(), backend_.colormap());
        XRenderColor black{0, 0, 0, 0xFFFF};
        colorAllocated_ = Xft().ColorAllocValue(display_, backend_.visual(), backend_.colormap(), &black, &color_) != 0;
      }
      if (draw_ && colorAllocated_) {
        Xft().DrawStringUtf8(draw_, &color_, font_, x, baseline, reinterpret_cast<const FcChar8*>(text.data()),
                             static_cast<int>(text.size()));
      }
      return;
    }
    XSetFont(display_, gc, core_->fid);
    XSetForeground(display_, gc, backend_.Pixel(kText));
    XDrawString(display_, window, gc, x, baseline, text.data(), static_cast<int>(text.size()));
  }

 private:
  X11Backend& backend_;
  Display* display_;
  XftFont* font_ = nullptr;
  XFontStruct* core_ = nullptr;
  XftDraw* draw_ = nullptr;
  XftColor color_{};
  bool colorAllocated_ = false;
};

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// The window the program's main window is: the visible top-level window with the taskbar button.
HWND MainWindow() {
  for (HWND h : layer::AllWindows()) {
    const layer::Window* w = layer::Find(h);
    if (w && w->kind == platform::WindowKind::Form && w->taskbarButton && !w->owner && w->visible) return h;
  }
  return nullptr;
}

}  // namespace

struct MessageBoxState {
  X11Backend& backend;
  TextPainter painter;
  std::vector<std::string> lines;
  HWND window = nullptr;
  GC gc = nullptr;
  int width = 0, height = 0;
  int margin = 0;
  RECT button{};
  bool pressed = false;
  bool done = false;

  MessageBoxState(X11Backend& b, unsigned dpi, std::string_view text)
      : backend(b), painter(b, RoundPositive(12.0 * dpi / 96)), lines(SplitLines(text)) {
    auto scaled = [&](int v) { return RoundPositive(v * static_cast<double>(dpi) / 96); };
    margin = scaled(18);
    int textWidth = 0;
    for (const std::string& line : lines) textWidth = std::max(textWidth, painter.Width(line));
    const int buttonWidth = scaled(88), buttonHeight = scaled(26);
    width = std::max({textWidth + 2 * margin, buttonWidth + 2 * margin, scaled(260)});
    const int textHeight = static_cast<int>(lines.size()) * painter.LineHeight();
    height = margin + textHeight + margin + buttonHeight + scaled(12);
    const int left = width - margin - buttonWidth;
    const int top = height - scaled(12) - buttonHeight;
    button = RECT{left, top, left + buttonWidth, top + buttonHeight};
  }
  ~MessageBoxState() {
    if (gc) XFreeGC(backend.display(), gc);
  }
  MessageBoxState(const MessageBoxState&) = delete;
  MessageBoxState& operator=(const MessageBoxState&) = delete;

  bool InButton(LPARAM lParam) const {
    const auto x = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(lParam)));
    const auto y = static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(lParam)));
    return x >= button.left && x < button.right && y >= button.top && y < button.bottom;
  }

  void Redraw() {
    if (NativeWindow* native = backend.Native(window)) XClearArea(backend.display(), native->id, 0, 0, 0, 0, True);
  }

  static LRESULT Proc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* box = reinterpret_cast<MessageBoxState*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (!box) return DefWindowProcW(hWnd, msg, wParam, lParam);
    switch (msg) {
      case WM_KEYDOWN:
        if (wParam == kVkReturn || wParam == kVkEscape || wParam == kVkSpace) box->done = true;
        return 0;
      case WM_LBUTTONDOWN:
        box->pressed = box->InButton(lParam);
        if (box->pressed) box->Redraw();
        return 0;
      case WM_LBUTTONUP:
        if (box->pressed) {
          box->pressed = false;
          box->Redraw();
          if (box->InButton(lParam)) box->done = true;
        }
        return 0;
      case WM_CLOSE:
        box->done = true;  // the close button answers like OK; the box is destroyed by its owner code
        return 0;
      default:
        return DefWindowProcW(hWnd, msg, wParam, lParam);
    }
  }
};

void DrawMessageBox(MessageBoxState& box) {
  NativeWindow* native = box.backend.Native(box.window);
  if (!native) return;
  Display* display = box.backend.display();
  if (!box.gc) box.gc = XCreateGC(display, native->id, 0, nullptr);
  int baseline = box.margin + box.painter.Ascent();
  for (const std::string& line : box.lines) {
    box.painter.Draw(native->id, box.gc, box.margin, baseline, line);
    baseline += box.painter.LineHeight();
  }
  const RECT& r = box.button;
  const auto w = static_cast<unsigned>(r.right - r.left), h = static_cast<unsigned>(r.bottom - r.top);
  XSetForeground(display, box.gc, box.backend.Pixel(box.pressed ? kButtonPressed : kButtonFace));
  XFillRectangle(display, native->id, box.gc, r.left, r.top, w, h);
  XSetForeground(display, box.gc, box.backend.Pixel(kDefaultBorder));
  XSetLineAttributes(display, box.gc, 2, LineSolid, CapButt, JoinMiter);
  XDrawRectangle(display, native->id, box.gc, r.left + 1, r.top + 1, w - 2, h - 2);
  const std::string_view label = "OK";
  const int labelX = r.left + (r.right - r.left - box.painter.Width(label)) / 2;
  const int labelY = r.top + (r.bottom - r.top - box.painter.LineHeight()) / 2 + box.painter.Ascent();
  box.painter.Draw(native->id, box.gc, labelX, labelY, label);
}

void X11Backend::ShowMessageBox(HWND owner, std::string_view caption, std::string_view text, platform::MessageBoxKind,
                                bool) {
  if (!display_) {
    // Nothing to show a box on: the one place left to say it is the terminal.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(), static_cast<int>(text.size()),
                 text.data());
    return;
  }
  HWND boxOwner = owner && IsWindow(owner) ? owner : MainWindow();

  // The thread's other windows take no input while the box is up.
  struct Disabled {
    std::vector<HWND> windows;
    ~Disabled() {
      for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (IsWindow(*it)) EnableWindow(*it, TRUE);
      }
    }
  } disabled;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND h, LPARAM list) {
        if (IsWindowVisible(h) && IsWindowEnabled(h)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&disabled.windows));
  for (HWND h : disabled.windows) EnableWindow(h, FALSE);

  const layer::Window* ownerRecord = boxOwner ? layer::Find(boxOwner) : nullptr;
  MessageBoxState box(*this, ownerRecord ? Dpi(*ownerRecord) : MonitorDpiAt(-1, -1), text);

  platform::WindowParams params;
  params.kind = platform::WindowKind::Form;
  params.title = caption;
  params.clientWidth = box.width;
  params.clientHeight = box.height;
  params.owner = boxOwner;
  params.taskbarButton = boxOwner == nullptr;  // an ownerless box must still be findable
  params.background = GetSysColor(COLOR_BTNFACE);
  params.proc = &MessageBoxState::Proc;
  params.userData = &box;
  creatingBox_ = &box;
  struct WindowGuard {
    MessageBoxState& box;
    HWND window = nullptr;
    ~WindowGuard() {
      box.painter.ReleaseWindow();
      if (window && IsWindow(window)) DestroyWindow(window);
    }
  } guard{box};
  try {
    guard.window = box.window = platform::CreateTopLevelWindow(params);
  } catch (...) {
    creatingBox_ = nullptr;
    throw;
  }
  creatingBox_ = nullptr;
  ShowWindow(box.window, SW_SHOWNORMAL);

  while (!box.done && IsWindow(box.window)) {
    MSG msg;
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the quit is for the loop outside the box
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace x11

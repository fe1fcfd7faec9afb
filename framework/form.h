// SPDX-License-Identifier: MIT
// Forms: top-level windows built from their form descriptions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/component.h"
#include "framework/types.h"
#include "platform/window_services.h"

namespace fw {

class TForm;

enum TFormStateItem { fsCreating, fsVisible, fsShowing, fsModal, fsCreatedMDIChild, fsActivated };
using TFormState = TSet<TFormStateItem>;

// Which window owns a form's window: pmNone the main form's (or none for the main form itself),
// pmAuto the active form's, pmExplicit PopupParent's.
enum TPopupMode { pmNone, pmAuto, pmExplicit };

enum TWindowState { wsNormal, wsMinimized, wsMaximized };

// The monitor a form is moved onto when it is made visible on another one: none (dmDesktop), the
// primary monitor, the main form's, or the active form's; it keeps its offset from the monitor's
// top-left corner.
enum TDefaultMonitor { dmDesktop, dmPrimary, dmMainForm, dmActiveForm };

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

struct TFont {
  int Charset = 1;  // DEFAULT_CHARSET
  TColor Color = clWindowText;
  int Height = -11;
  std::string Name = "Tahoma";
  TFontStyles Style;
};

// A method a form class publishes, for binding events by name from its description.
using TPublishedMethod = void (*)(TForm& form, TObject* Sender);

template <class C, void (C::*Method)(TObject*)>
void InvokePublished(TForm& form, TObject* Sender) {
  (static_cast<C&>(form).*Method)(Sender);
}

struct TPublishedMethodEntry {
  std::string_view name;
  TPublishedMethod method;
};

// What the form reader needs of a form class: its name and the methods it publishes.
struct TFormClass {
  std::string_view name;
  std::vector<TPublishedMethodEntry> methods;
};

class TForm : public TComponent {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  virtual const TFormClass& ClassInfo() const = 0;

  // Applies a form description: checks its class against ClassInfo(), takes its component name,
  // applies each property in stream order and binds each event by method name. Throws
  // FormReadError naming the form and the property.
  void ReadDescription(std::span<const std::uint8_t> stream, std::string_view resourceName);

  // ---- Settings a description stores --------------------------------------------------------
  int Left = 0;
  int Top = 0;
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  // The client size in pixels at CurrentPPI: as set, then as the window last reported it (WM_SIZE),
  // so that it follows the user's resizing.
  int ClientWidth() const { return clientWidth_; }
  int ClientHeight() const { return clientHeight_; }
  // The window is created when a client size is first applied: it takes its size from the window.
  void SetClientWidth(int width);
  void SetClientHeight(int height);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  TFont Font;
  bool OldCreateOrder = false;
  int PixelsPerInch = 96;  // the density the sizes above were laid out at
  int TextHeight = 13;
  TPopupMode PopupMode = pmNone;
  TForm* PopupParent = nullptr;
  TWindowState WindowState = wsNormal;
  TDefaultMonitor DefaultMonitor = dmActiveForm;
  TNotifyEvent OnShow;

  // ---- State ----------------------------------------------------------------------------------
  TFormState FormState;
  bool Visible() const { return FormState.Contains(fsVisible); }
  // The density the form is scaled to now: its window's DPI once it has one.
  int CurrentPPI() const { return currentPPI_; }

  // Makes the form visible (Visible is true from here on, also inside OnShow), raises OnShow, then
  // places the window on its default monitor and puts it on screen. Does nothing for a form that
  // is visible already, so an OnShow that shows its form again does not recurse. An exception from
  // OnShow goes to the application's exception handling and the window is shown all the same.
  void Show();
  // Raises OnShow; an exception from it goes to the application's exception handling.
  void DoShow();
  void Hide();
  // Closing the main form ends the application; closing any other form hides it.
  void Close();

  HWND Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }
  void HandleNeeded();

 protected:
  virtual LRESULT WndProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  void CreateHandle();
  void ApplyClientSize();
  void DestroyHandle() noexcept;
  HWND OwnerWindow() const;
  void ScaleToWindowDpi();
  void ScaleTo(int dpi);
  void ScaleFontTo(int dpi);
  void FollowDpiChange(HWND window, int dpi, const RECT* suggested);
  void MoveToDefaultMonitor();
  void WindowGone() noexcept;
  void SetFocusedControl(TComponent* control);

  std::string caption_;
  int clientWidth_ = 0;
  int clientHeight_ = 0;
  TColor color_ = clBtnFace;
  int currentPPI_ = 96;
  HWND handle_ = nullptr;
  TComponent* focusedControl_ = nullptr;
};

// The RGB value of a colour, system colours resolved.
COLORREF ColorToRGB(TColor color);

}  // namespace fw

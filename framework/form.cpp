// SPDX-License-Identifier: MIT
#include "framework/form.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "framework/application.h"
#include "framework/exceptions.h"
#include "framework/form_stream.h"
#include "framework/modal.h"
#include "framework/scope_guard.h"
#include "framework/screen.h"
#include "formstream/form_properties.h"

namespace fw {
namespace {

// Why a property value cannot be applied; becomes the reason in the form's FormReadMessage.
struct BadValue : Exception {
  using Exception::Exception;
};

// A mismatch reads "invalid property value: an integer is expected, not a string". ReadDescription
// catches the BadValue and adds the form and property names.
void Expect(const StreamValue& v, StreamValue::Kind kind) {
  if (v.kind != kind) {
    throw BadValue(std::string("invalid property value: ") + StreamValue::KindName(kind) + " is expected, not " +
                   StreamValue::KindName(v.kind));
  }
}

int AsInt(const StreamValue& v) {
  Expect(v, StreamValue::Kind::Integer);
  // Stored integers may have 64 bits. The test precedes the cast, so 2147483648 is refused instead
  // of wrapping to a negative number.
  if (v.integer < std::numeric_limits<int>::min() || v.integer > std::numeric_limits<int>::max()) {
    throw BadValue("invalid property value: " + std::to_string(v.integer) + " is out of range");
  }
  return static_cast<int>(v.integer);
}

int AsSize(const StreamValue& v) {
  const int n = AsInt(v);
  // A client size beyond this is no window any system can make.
  if (n < 0 || n > 100000) throw BadValue("invalid property value: " + std::to_string(n) + " is out of range");
  return n;
}

// Matches the whole name, case included. It does not look at the kind, so callers check for an
// identifier first; otherwise the message would quote an empty text.
template <class T, std::size_t N>
T FromIdent(const StreamValue& v, const std::pair<std::string_view, T> (&table)[N]) {
  for (const auto& [name, value] : table) {
    if (name == v.text) return value;
  }
  throw BadValue("invalid property value " + v.text);
}

// The colour names a description may use. Another colour has to be stored as an integer, or its
// name added here.
constexpr std::pair<std::string_view, TColor> kColors[] = {
    {"clBtnFace", clBtnFace}, {"clWindowText", clWindowText}, {"clWindow", clWindow},
    {"clBlack", clBlack},     {"clWhite", clWhite},
};

constexpr std::pair<std::string_view, int> kCharsets[] = {
    {"ANSI_CHARSET", 0},       {"DEFAULT_CHARSET", 1},   {"SYMBOL_CHARSET", 2},     {"MAC_CHARSET", 77},
    {"SHIFTJIS_CHARSET", 128}, {"HANGEUL_CHARSET", 129}, {"JOHAB_CHARSET", 130},    {"GB2312_CHARSET", 134},
    {"CHINESEBIG5_CHARSET", 136}, {"GREEK_CHARSET", 161}, {"TURKISH_CHARSET", 162}, {"VIETNAMESE_CHARSET", 163},
    {"HEBREW_CHARSET", 177},   {"ARABIC_CHARSET", 178},  {"BALTIC_CHARSET", 186},   {"RUSSIAN_CHARSET", 204},
    {"THAI_CHARSET", 222},     {"EASTEUROPE_CHARSET", 238}, {"OEM_CHARSET", 255},
};

constexpr std::pair<std::string_view, TFontStyle> kFontStyles[] = {
    {"fsBold", fsBold}, {"fsItalic", fsItalic}, {"fsUnderline", fsUnderline}, {"fsStrikeOut", fsStrikeOut}};

constexpr std::pair<std::string_view, TPopupMode> kPopupModes[] = {
    {"pmNone", pmNone}, {"pmAuto", pmAuto}, {"pmExplicit", pmExplicit}};

constexpr std::pair<std::string_view, TDefaultMonitor> kDefaultMonitors[] = {
    {"dmDesktop", dmDesktop}, {"dmPrimary", dmPrimary}, {"dmMainForm", dmMainForm}, {"dmActiveForm", dmActiveForm}};

// One of the system's colours (clBtnFace, ...), whose value the system may change.
bool IsSystemColor(TColor color) {
  // Only the top byte decides; ColorToRGB takes the system colour's index from the lowest one. The
  // casts keep the comparison unsigned.
  return (static_cast<std::uint32_t>(color) & 0xFF000000u) == static_cast<std::uint32_t>(clSystemColor);
}

// An integer is taken as the colour's bits and must fit an int: with the top bit set it has to be
// stored as a negative number.
TColor AsColor(const StreamValue& v) {
  if (v.kind == StreamValue::Kind::Integer) return static_cast<TColor>(AsInt(v));
  Expect(v, StreamValue::Kind::Identifier);
  return FromIdent(v, kColors);
}

int AsCharset(const StreamValue& v) {
  if (v.kind == StreamValue::Kind::Integer) {
    const int n = AsInt(v);
    // An integer need not be one of the numbers in kCharsets, but it must fit a byte.
    if (n < 0 || n > 255) throw BadValue("invalid property value: " + std::to_string(n) + " is out of range");
    return n;
  }
  Expect(v, StreamValue::Kind::Identifier);
  return FromIdent(v, kCharsets);
}

bool AsBool(const StreamValue& v) {
  Expect(v, StreamValue::Kind::Boolean);
  return v.boolean;
}

// The reference points into v and lasts only as long as it does.
const std::string& AsString(const StreamValue& v) {
  Expect(v, StreamValue::Kind::String);
  return v.text;
}

// Nil gives an empty event, which DoShow skips. A name is looked up among the methods of the
// form's own class, so the same description can bind only what that class publishes.
TNotifyEvent AsEvent(TForm& form, const StreamValue& v) {
  if (v.kind == StreamValue::Kind::Nil) return {};
  Expect(v, StreamValue::Kind::Identifier);
  const TFormClass& cls = form.ClassInfo();
  for (const auto& entry : cls.methods) {
    if (entry.name == v.text) {
      // The method is copied but the form is held by reference, so the event must not be called
      // after the form is gone. Storing it in the form's own OnShow meets that.
      return [&form, method = entry.method](TObject* Sender) { method(form, Sender); };
    }
  }
  throw BadValue(std::string(cls.name) + " publishes no method " + v.text);
}

using Setter = void (*)(TForm&, const StreamValue&);

// The published properties of every form, by the names descriptions store.
constexpr std::pair<std::string_view, Setter> kProperties[] = {
    {"Left", [](TForm& f, const StreamValue& v) { f.Left = AsInt(v); }},
    {"Top", [](TForm& f, const StreamValue& v) { f.Top = AsInt(v); }},
    {"Caption", [](TForm& f, const StreamValue& v) { f.SetCaption(AsString(v)); }},
    {"ClientHeight", [](TForm& f, const StreamValue& v) { f.SetClientHeight(AsSize(v)); }},
    {"ClientWidth", [](TForm& f, const StreamValue& v) { f.SetClientWidth(AsSize(v)); }},
    {"Color", [](TForm& f, const StreamValue& v) { f.SetColor(AsColor(v)); }},
    {"DefaultMonitor",
     [](TForm& f, const StreamValue& v) {
       Expect(v, StreamValue::Kind::Identifier);
       f.DefaultMonitor = FromIdent(v, kDefaultMonitors);
     }},
    {"Font.Charset", [](TForm& f, const StreamValue& v) { f.Font.Charset = AsCharset(v); }},
    {"Font.Color", [](TForm& f, const StreamValue& v) { f.Font.Color = AsColor(v); }},
    {"Font.Height", [](TForm& f, const StreamValue& v) { f.Font.Height = AsInt(v); }},
    {"Font.Name", [](TForm& f, const StreamValue& v) { f.Font.Name = AsString(v); }},
    {"Font.Style",
     [](TForm& f, const StreamValue& v) {
       Expect(v, StreamValue::Kind::Set);
       TFontStyles styles;
       // Each name is wrapped as an identifier so that FromIdent can look it up. An unknown one
       // throws before Font.Style is assigned, leaving the earlier style in place.
       for (const auto& name : v.set) {
         StreamValue element;
         element.kind = StreamValue::Kind::Identifier;
         element.text = name;
         styles.Include(FromIdent(element, kFontStyles));
       }
       f.Font.Style = styles;
     }},
    {"OldCreateOrder", [](TForm& f, const StreamValue& v) { f.OldCreateOrder = AsBool(v); }},
    {"OnShow", [](TForm& f, const StreamValue& v) { f.OnShow = AsEvent(f, v); }},
    {"PixelsPerInch",
     [](TForm& f, const StreamValue& v) {
       const int ppi = AsInt(v);
       // Zero must stay out: ReadDescription copies this to currentPPI_, which the scaling divides
       // by.
       if (ppi < 1 || ppi > 10000) throw BadValue("invalid property value: " + std::to_string(ppi) + " is out of range");
       f.PixelsPerInch = ppi;
     }},
    {"PopupMode", [](TForm& f, const StreamValue& v) { Expect(v, StreamValue::Kind::Identifier); f.PopupMode = FromIdent(v, kPopupModes); }},
    {"TextHeight", [](TForm& f, const StreamValue& v) { f.TextHeight = AsInt(v); }},
};

// formc compiles only the names of formstream's list: the table is that list, in its order.
constexpr bool TableIsTheFormPropertyList() {
  // The sizes are compared first, so the loop cannot index past the shorter list.
  if (std::size(kProperties) != std::size(formstream::kFormProperties)) return false;
  for (std::size_t i = 0; i < std::size(kProperties); ++i) {
    if (kProperties[i].first != formstream::kFormProperties[i]) return false;
  }
  return true;
}
// The order matters as much as the names: FindSetter uses an index found in one list to pick from
// the other. Adding, removing or moving a property in only one of them stops the build.
static_assert(TableIsTheFormPropertyList());

// Returns null for an unknown name, which ReadDescription reports as a property that does not
// exist.
Setter FindSetter(std::string_view name) {
  const auto index = formstream::FindFormProperty(name);
  return index ? kProperties[*index].second : nullptr;
}

}  // namespace

// A system colour is looked up at each call, so the result follows the current scheme and should
// not be kept across a change of it. Other colours keep their low 24 bits.
COLORREF ColorToRGB(TColor color) {
  if (IsSystemColor(color)) return GetSysColor(static_cast<int>(static_cast<std::uint32_t>(color) & 0xFFu));
  return static_cast<COLORREF>(color) & 0x00FFFFFFu;
}

TForm::TForm(TComponent* AOwner) : TComponent(AOwner) {
  // The flag stays until ReadDescription succeeds. Meanwhile CreateHandle leaves the sizes
  // unscaled, since their density may not have been read yet.
  FormState.Include(fsCreating);
  if (Screen) Screen->AddForm(this);
}

TForm::~TForm() {
  // The window goes while the form's members still exist. Then the screen and the application drop
  // their pointers to the form, before the base destructor destroys what it owns.
  DestroyHandle();
  if (Screen) Screen->RemoveForm(this);
  if (Application) Application->FormDestroyed(this);
}

// Properties are applied one by one in stream order, and the first failure stops the loading with
// the earlier ones already set. CreateFormFrom then destroys the form, so its caller does not
// receive a half-loaded one.
void TForm::ReadDescription(std::span<const std::uint8_t> stream, std::string_view resourceName) {
  StreamObject object = ParseFormStream(stream, resourceName);
  const TFormClass& cls = ClassInfo();
  if (object.className != cls.name) {
    throw FormReadError(FormReadMessage(resourceName, {}, {},
                                        "it describes a " + object.className + ", not a " + std::string(cls.name)));
  }
  SetName(object.name);
  // The same choice as the stream reader makes, so both kinds of error name the form alike.
  const std::string component = object.name.empty() ? object.className : object.name;
  for (const auto& property : object.properties) {
    // Captures by reference and builds the message only when something fails, so it must not
    // outlive this iteration.
    auto failure = [&](std::string_view reason) { return FormReadMessage(resourceName, component, property.name, reason); };
    Setter setter = FindSetter(property.name);
    if (!setter) throw FormReadError(failure("the property does not exist"));
    try {
      setter(*this, property.value);
    } catch (const BadValue& e) {
      // BadValue knows only the reason; the resource, component and property are added here.
      throw FormReadError(failure(e.what()));
    } catch (const FormReadError&) {
      // Passed on as it is, so that it is not wrapped a second time by the handler below.
      throw;
    } catch (...) {
      // Other exceptions can come from a setter's side effects, such as making the window. The
      // original is kept as the inner exception.
      throw FormReadError(failure(InnermostMessage(std::current_exception())), std::current_exception());
    }
  }
  // A description with child objects is refused, and the first child stands for them all in the
  // message.
  if (!object.children.empty()) {
    const StreamObject& child = object.children.front();
    throw FormReadError(
        FormReadMessage(resourceName, component, child.name, "class " + child.className + " is not registered"));
  }
  // The sizes and font just loaded are meant for this density, so it has to be recorded before
  // scaling: 400 at 96 becomes 600 at 144. A window made during loading is scaled below; one made
  // later scales itself in CreateHandle, now that fsCreating is off.
  currentPPI_ = PixelsPerInch;
  FormState.Exclude(fsCreating);
  if (HandleAllocated()) ScaleToWindowDpi();
}

void TForm::SetCaption(std::string caption) {
  // Kept even without a window, since CreateHandle takes its title from here.
  caption_ = std::move(caption);
  if (handle_) platform::SetWindowTitle(handle_, caption_);
}

void TForm::SetClientWidth(int width) {
  clientWidth_ = width;
  ApplyClientSize();
}

void TForm::SetClientHeight(int height) {
  clientHeight_ = height;
  ApplyClientSize();
}

// Setting either dimension makes the window if there is none. For a stored ClientHeight and then
// ClientWidth, the first creates the window and the second resizes it.
void TForm::ApplyClientSize() {
  // A window made here already has the size: resizing it again would cost a round of window
  // messages (and, on a window system, a request) for nothing.
  if (!handle_) {
    CreateHandle();
    return;
  }
  platform::SetClientSize(handle_, clientWidth_, clientHeight_);
}

void TForm::SetColor(TColor color) {
  color_ = color;
  if (handle_) platform::SetWindowBackground(handle_, ColorToRGB(color_));
}

// The form counts as visible before OnShow runs, so the event can call Hide to cancel the showing.
// An exception from creating or placing the window takes the flag back.
void TForm::Show() {
  if (Visible()) return;
  FormState.Include(fsVisible);
  // A form whose window could not be put on screen is not visible.
  bool onScreen = false;
  ScopeGuard notShown([this, &onScreen] {
    if (!onScreen) FormState.Exclude(fsVisible);
  });
  {
    // The inner block ends fsShowing as soon as the event is over, before the window is created,
    // moved or shown.
    FormState.Include(fsShowing);
    ScopeGuard showing([this] { FormState.Exclude(fsShowing); });
    DoShow();
  }
  if (!Visible()) return;  // OnShow hid it again
  // Placing needs a window, and it comes before showing so that the form does not first appear on
  // another monitor.
  HandleNeeded();
  MoveToDefaultMonitor();
  ShowWindow(handle_, WindowState == wsMaximized   ? SW_SHOWMAXIMIZED
                      : WindowState == wsMinimized ? SW_SHOWMINIMIZED
                                                   : SW_SHOWNORMAL);
  // Set last, so that leaving at any earlier point makes the guard clear fsVisible.
  onScreen = true;
}

// Keeps the window's offset from its monitor's corner and changes only the monitor. It does
// nothing when the form is already on the right one.
void TForm::MoveToDefaultMonitor() {
  HMONITOR target = nullptr;
  switch (DefaultMonitor) {
    case dmDesktop:
      return;
    case dmPrimary:
      // The primary monitor's top-left corner is the origin of the screen's coordinates.
      target = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
      break;
    case dmMainForm:
    case dmActiveForm: {
      TForm* reference = DefaultMonitor == dmMainForm ? (Application ? Application->MainForm() : nullptr)
                                                      : (Screen ? Screen->ActiveForm() : nullptr);
      // With no other form to follow, or one without a window, the form stays where it is.
      if (!reference || reference == this || !reference->HandleAllocated()) return;
      target = MonitorFromWindow(reference->handle_, MONITOR_DEFAULTTONEAREST);
      break;
    }
  }
  const HMONITOR current = MonitorFromWindow(handle_, MONITOR_DEFAULTTONEAREST);
  if (!target || !current || target == current) return;
  const std::string what = "Placing " + (Name().empty() ? std::string("a form") : Name()) + " on its default monitor: ";
  MONITORINFO from{};
  MONITORINFO to{};
  // GetMonitorInfoW requires the structure's size to be filled in beforehand.
  from.cbSize = to.cbSize = sizeof(MONITORINFO);
  if (!GetMonitorInfoW(current, &from) || !GetMonitorInfoW(target, &to)) throw WindowError(what + "GetMonitorInfoW failed");
  RECT r{};
  if (!GetWindowRect(handle_, &r)) throw WindowError(what + "GetWindowRect failed");
  // Coordinates span all monitors: a window at 100 on a monitor starting at 0 goes to 1920 + (100
  // - 0) = 2020 on one starting at 1920.
  const int x = to.rcMonitor.left + (r.left - from.rcMonitor.left);
  const int y = to.rcMonitor.top + (r.top - from.rcMonitor.top);
  // The zero width and height are ignored because of SWP_NOSIZE. Order and activation are left
  // alone, as Show deals with them next.
  if (!SetWindowPos(handle_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE)) {
    throw WindowError(what + "SetWindowPos failed");
  }
}

// An exception from the event goes to the application's handling and stops here, so Show carries
// on and the form still appears.
void TForm::DoShow() {
  if (!OnShow) return;
  try {
    OnShow(this);
  } catch (...) {
    if (Application) Application->HandleException(this);
  }
}

void TForm::Hide() {
  if (!Visible()) return;
  // Cleared whether or not there is a window, since a form can be hidden from its own OnShow
  // before its window exists.
  FormState.Exclude(fsVisible);
  if (handle_) ShowWindow(handle_, SW_HIDE);
}

// Closing the main form asks the message loop to end and leaves the window as it is. Another form
// is only hidden, so it keeps its state and can be shown again.
void TForm::Close() {
  if (Application && Application->MainForm() == this) {
    Application->Terminate();
  } else {
    Hide();
  }
}

// Asking for the handle creates the window when there is none; code that must not cause that tests
// HandleAllocated first.
HWND TForm::Handle() {
  HandleNeeded();
  return handle_;
}

void TForm::HandleNeeded() {
  if (!handle_) CreateHandle();
}

// Picks the window that will own this form's window; null means none, and CreateHandle then asks
// for a taskbar button.
HWND TForm::OwnerWindow() const {
  TForm* mainForm = Application ? Application->MainForm() : nullptr;
  HWND appWindow = Application ? Application->Handle() : nullptr;
  // A form that is missing or has no window yet is replaced by the application's window, and no
  // window is created on its behalf.
  auto formWindow = [appWindow](TForm* form) { return form && form->HandleAllocated() ? form->handle_ : appWindow; };
  switch (PopupMode) {
    case pmNone:
      // No main form yet means this may become it: the first form's window can be made while its
      // description loads, before AdoptForm records the form. It must not get an owner then.
      if (Application && Application->MainFormOnTaskBar) {
        // The main form carries the taskbar button itself and has no owner; the others stay with it.
        if (mainForm == nullptr || mainForm == this) return nullptr;
        return formWindow(mainForm);
      }
      return appWindow;
    case pmAuto: {
      // The focused form may be this one, and a window cannot own itself, so the main form stands
      // in.
      TForm* active = Screen ? Screen->FocusedForm : nullptr;
      return formWindow(active && active != this ? active : mainForm);
    }
    case pmExplicit:
      return formWindow(PopupParent && PopupParent != this ? PopupParent : mainForm);
  }
  return appWindow;
}

// Collects the form's stored state for the new window. The owner is worked out only here, so
// changing PopupMode or PopupParent later does not affect an existing window.
void TForm::CreateHandle() {
  platform::WindowParams params;
  params.kind = platform::WindowKind::Form;
  params.title = caption_;
  params.clientWidth = clientWidth_;
  params.clientHeight = clientHeight_;
  params.owner = OwnerWindow();
  params.taskbarButton = params.owner == nullptr;
  params.background = ColorToRGB(color_);
  params.iconResource = "MAINICON";
  params.proc = &TForm::WindowProc;
  // WindowProc gets back to the form through this pointer, so the form must detach it before it
  // goes.
  params.userData = this;
  handle_ = platform::CreateTopLevelWindow(params);
  // During loading this is left to ReadDescription, which knows the density once all properties
  // are in.
  if (!FormState.Contains(fsCreating)) ScaleToWindowDpi();
}

void TForm::DestroyHandle() noexcept {
  if (!handle_) return;
  // Clearing the handle first makes a repeated call return at once. With the pointer detached too,
  // WM_NCDESTROY does not reach WindowGone, so destroying the main form this way does not end the
  // program.
  HWND window = std::exchange(handle_, nullptr);
  // The window outlives nothing of the form: messages sent while it goes reach the default handling.
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
}

void TForm::ScaleToWindowDpi() {
  const int dpi = static_cast<int>(platform::GetWindowDpi(handle_));
  ScaleTo(dpi);
}

// Scales from the density the sizes are held in, so equal densities change nothing and repeating a
// call does not scale twice. MulDiv rounds: 401 from 96 to 120 is 501.25 and becomes 501.
void TForm::ScaleTo(int dpi) {
  if (dpi <= 0 || dpi == currentPPI_) return;
  clientWidth_ = MulDiv(clientWidth_, dpi, currentPPI_);
  clientHeight_ = MulDiv(clientHeight_, dpi, currentPPI_);
  // Must follow the two sizes above, as it replaces the currentPPI_ they divide by.
  ScaleFontTo(dpi);
  if (handle_) platform::SetClientSize(handle_, clientWidth_, clientHeight_);
}

void TForm::ScaleFontTo(int dpi) {
  if (dpi <= 0 || dpi == currentPPI_) return;
  // MulDiv keeps the sign, so a negative height stays negative: -12 from 96 to 144 becomes -18.
  Font.Height = MulDiv(Font.Height, dpi, currentPPI_);
  TextHeight = MulDiv(TextHeight, dpi, currentPPI_);
  currentPPI_ = dpi;
}

void TForm::FollowDpiChange(HWND window, int dpi, const RECT* suggested) {
  if (!suggested) {
    // Without a suggested rectangle the form works out its new size from its own client size.
    ScaleTo(dpi);
    return;
  }
  // The system suggests the rectangle that keeps the window's size at the new density, from the
  // size it has now: taking it keeps what the user made of it. The client size comes back in WM_SIZE.
  // A maximised or minimised form's own size is its restore rectangle's, which follows too.
  platform::ScaleRestoreSize(window, static_cast<unsigned>(currentPPI_), static_cast<unsigned>(dpi));
  // The restore size needed the old density, which this replaces. Only the font and text height
  // are scaled, since the WM_SIZE caused by the move stores the client size.
  ScaleFontTo(dpi);
  if (!SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                    suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE)) {
    throw WindowError("Following the DPI change of " + (Name().empty() ? std::string("a form") : Name()) +
                      ": SetWindowPos failed");
  }
}

// The window went without the form destroying it: its owner went first, or another client
// destroyed it. The form has no window now and is not visible; if it is the main form, the program
// has lost its main window and ends, as when the main form is closed.
void TForm::WindowGone() noexcept {
  // With no handle the destructor has nothing left to destroy, and HandleNeeded can make a new
  // window.
  handle_ = nullptr;
  FormState.Exclude(fsVisible);
  if (Application && Application->MainForm() == this) Application->Terminate();
}

void TForm::SetFocusedControl(TComponent* control) {
  // FocusCount rises only when the focus moves to a different control, not when the same one
  // reports it again.
  if (focusedControl_ == control) return;
  focusedControl_ = control;
  ++FocusCount;
}

LRESULT CALLBACK TForm::WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // No form is attached before the pointer is set or after DestroyHandle or WM_NCDESTROY clears
  // it; the default handling takes those messages.
  if (!form) return DefWindowProcW(window, msg, wParam, lParam);
  // No exception may cross the window system: it goes to the application's exception handling.
  try {
    return form->WndProc(window, msg, wParam, lParam);
  } catch (...) {
    if (Application) Application->HandleException(form);
    // The message counts as handled, and the default handling does not see it after a failure.
    return 0;
  }
}

// A case that returns replaces the default handling; one that breaks adds to it. The window
// argument is used for calls on the window, as handle_ is not yet set while the window is being
// created.
LRESULT TForm::WndProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE:
      // The default handling would destroy the window, whereas Close only hides it or ends the
      // program.
      Close();
      return 0;
    case WM_SETCURSOR:
      // Only the client area is covered, so the frame keeps its resizing cursors. Returning TRUE
      // stops the default handling from setting another one.
      if (Screen && Screen->Cursor() != crDefault && LOWORD(static_cast<std::uintptr_t>(lParam)) == HTCLIENT) {
        ::SetCursor(Screen->Cursors(Screen->Cursor()));
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) {
        FormState.Include(fsActivated);
        if (Screen) {
          // FocusedForm is not cleared on deactivation below, while activeForm_ is. The owner
          // choice for pmAuto can thus still find the form last in use.
          Screen->FocusedForm = this;
          Screen->activeForm_ = this;
        }
      } else {
        FormState.Exclude(fsActivated);
        // Cleared only if it is still this form, so that another form's entry is not wiped.
        if (Screen && Screen->activeForm_ == this) Screen->activeForm_ = nullptr;
      }
      break;
    case WM_SIZE:
      // A minimised window reports no size of its own; every other size is the form's, whoever set it.
      if (wParam != SIZE_MINIMIZED) {
        // The message packs the client width in the low word and the height in the high word.
        clientWidth_ = LOWORD(static_cast<std::uintptr_t>(lParam));
        clientHeight_ = HIWORD(static_cast<std::uintptr_t>(lParam));
      }
      break;
    case WM_SETFOCUS:
      SetFocusedControl(this);
      break;
    case WM_SYSCOLORCHANGE:
      // The window was given the system colour's value, not the colour: take the new value (a
      // switch into or out of high contrast, say). SetWindowBackground repaints.
      if (IsSystemColor(color_)) platform::SetWindowBackground(window, ColorToRGB(color_));
      break;
    case WM_DPICHANGED:
      // The low word of wParam is the new density and lParam points to the suggested rectangle.
      // The change is complete afterwards, so the default handling is skipped.
      FollowDpiChange(window, LOWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_NCDESTROY:
      // Detached before the form is told, so no later message for this window finds it. This case
      // is reached only when something other than DestroyHandle destroyed the window.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      WindowGone();
      break;
    default:
      break;
  }
  return DefWindowProcW(window, msg, wParam, lParam);
}

}  // namespace fw

// SPDX-License-Identifier: MIT
#include "platform/layer/atspi_tree.h"

#include <algorithm>

#include "platform/layer/message_box.h"

namespace layer::atspi {
namespace {

std::string& Name() {
  static std::string name;
  return name;
}

// The window as the tree shows it: a form, alive; never the application object's own window.
const Window* FormOf(HWND handle) {
  const Window* w = Find(handle);
  return w && w->kind == platform::WindowKind::Form && !w->destroying ? w : nullptr;
}

// The box that is up in this window, if one is.
const ShownBox* BoxIn(HWND handle) {
  const ShownBox* box = ShownMessageBox();
  return box && box->window == handle && FormOf(handle) ? box : nullptr;
}

bool Listed(const Window& w) { return w.visible; }

// The keyboard's: the layer's focus, in the window the desktop has activated. The layer keeps its
// focus window while none of the program's windows is active, but nothing types there then.
bool HasFocus(const Window& w, States states) { return GetFocus() == HandleOf(w) && (states & Bit(kActive)); }

States WindowStates(const Window& w) {
  States s = 0;
  if (w.visible) s |= Bit(kVisible);
  if (w.visible && !w.minimized) s |= Bit(kShowing);
  if (w.minimized) s |= Bit(kIconified);
  if (w.enabled) s |= Bit(kEnabled) | Bit(kSensitive);
  const HWND handle = HandleOf(w);
  // A window shown only as its taskbar entry is not the one the user works in, whatever is left of
  // its activation.
  if (GetForegroundWindow() == handle && w.visible && !w.minimized) s |= Bit(kActive);
  if (w.dialog) {
    s |= Bit(kModal);  // the box keeps the program's other windows from input while it is up
  } else {
    s |= Bit(kResizable) | Bit(kFocusable);
    if (HasFocus(w, s)) s |= Bit(kFocused);
  }
  return s;
}

RECT Offset(RECT r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

RECT PartRect(const ShownBox& box, Part part) {
  const box::Face& f = box.face;
  if (part == Part::BoxButton) return f.button;
  const int lines = static_cast<int>(f.lines.size());
  return RECT{f.textLeft, f.textTop, std::max(f.textLeft, f.width - f.sign.left), f.textTop + lines * f.lineHeight};
}

}  // namespace

void SetApplicationName(std::string_view name) { Name() = name; }
const std::string& ApplicationName() { return Name(); }

bool Exists(const Node& node) {
  switch (node.part) {
    case Part::Application: return true;
    case Part::Window: return FormOf(node.window) != nullptr;
    case Part::BoxText:
    case Part::BoxButton: return BoxIn(node.window) != nullptr;
  }
  return false;
}

Role RoleOf(const Node& node) {
  switch (node.part) {
    case Part::Application: return Role::Application;
    case Part::Window: {
      const Window* w = FormOf(node.window);
      return w && w->dialog ? Role::Alert : Role::Frame;
    }
    case Part::BoxText: return Role::Label;
    case Part::BoxButton: return Role::PushButton;
  }
  return Role::Frame;
}

std::string_view RoleName(Role role) {
  switch (role) {
    case Role::Alert: return "alert";
    case Role::Frame: return "frame";
    case Role::Label: return "label";
    case Role::PushButton: return "push button";
    case Role::Application: return "application";
  }
  return "unknown";
}

std::string_view NameOf(const Node& node) {
  switch (node.part) {
    case Part::Application: return Name();
    case Part::Window: {
      const Window* w = FormOf(node.window);
      return w ? std::string_view(w->title) : std::string_view();
    }
    case Part::BoxText: return TextOf(node);
    case Part::BoxButton: return BoxIn(node.window) ? "OK" : "";
  }
  return {};
}

States StatesOf(const Node& node) {
  if (node.part == Part::Application) return 0;
  const Window* w = FormOf(node.window);
  if (!w) return 0;
  const States window = WindowStates(*w);
  if (node.part == Part::Window) return window;
  if (!BoxIn(node.window)) return 0;
  // A part is seen while its box is, and takes input while the box does.
  States s = window & (Bit(kVisible) | Bit(kShowing) | Bit(kEnabled) | Bit(kSensitive));
  if (node.part == Part::BoxButton) {
    // The box's keyboard focus is its button's: Return and Space answer it.
    s |= Bit(kFocusable) | Bit(kIsDefault);
    if (HasFocus(*w, window)) s |= Bit(kFocused);
  }
  return s;
}

std::vector<Node> ChildrenOf(const Node& node) {
  std::vector<Node> children;
  if (node.part == Part::Application) {
    for (HWND h : AllWindows()) {
      const Window* w = FormOf(h);
      if (w && Listed(*w)) children.push_back(Node{Part::Window, h});
    }
  } else if (node.part == Part::Window && BoxIn(node.window)) {
    children = {Node{Part::BoxText, node.window}, Node{Part::BoxButton, node.window}};
  }
  return children;
}

Node ParentOf(const Node& node) {
  switch (node.part) {
    case Part::Application:
    case Part::Window: return Node{};
    case Part::BoxText:
    case Part::BoxButton: return Node{Part::Window, node.window};
  }
  return Node{};
}

int IndexInParent(const Node& node) {
  if (node.part == Part::Application) return -1;
  const std::vector<Node> siblings = ChildrenOf(ParentOf(node));
  for (std::size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i] == node) return static_cast<int>(i);
  }
  return -1;
}

RECT ExtentsOf(const Node& node, Coordinates coordinates) {
  const Window* w = node.part == Part::Application ? nullptr : FormOf(node.window);
  if (!w) return RECT{0, 0, 0, 0};
  RECT r{0, 0, w->clientWidth, w->clientHeight};
  if (node.part != Part::Window) {
    const ShownBox* box = BoxIn(node.window);
    if (!box) return RECT{0, 0, 0, 0};
    r = PartRect(*box, node.part);
  }
  // A window's parent is the application, which has no place of its own: its parent coordinates
  // are the screen's. A part's parent is its box, whose client area is the part's window.
  const bool screen = coordinates == Coordinates::Screen || (coordinates == Coordinates::Parent && node.part == Part::Window);
  return screen && TheDisplay().KnowsScreenPositions() ? Offset(r, w->x, w->y) : r;
}

std::string_view TextOf(const Node& node) {
  const ShownBox* box = node.part == Part::BoxText ? BoxIn(node.window) : nullptr;
  return box ? std::string_view(box->text) : std::string_view();
}

bool Click(const Node& node) {
  const ShownBox* box = node.part == Part::BoxButton ? BoxIn(node.window) : nullptr;
  if (!box) return false;
  const Window* w = FormOf(node.window);
  if (!w || !w->enabled) return false;
  // As Windows clicks a button for an assistive technology (BM_CLICK): the button goes down and
  // comes up again over its middle, so that the box answers as it answers the mouse.
  const RECT& b = box->face.button;
  const LPARAM middle = PackWords((b.left + b.right) / 2, (b.top + b.bottom) / 2);
  PostMessageW(node.window, WM_LBUTTONDOWN, MK_LBUTTON, middle);
  PostMessageW(node.window, WM_LBUTTONUP, 0, middle);
  return true;
}

}  // namespace layer::atspi

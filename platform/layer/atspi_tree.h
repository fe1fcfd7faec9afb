// SPDX-License-Identifier: MIT
// The program as a screen reader reads it, made from the layer's windows each time it is asked:
// the application, one frame per visible form, and the message box as an alert holding its text
// and its OK button. Roles and states are AT-SPI's (at-spi2-core's Accessible interface numbers
// them); nothing here knows D-Bus (atspi_bridge.cpp speaks it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/layer/layer.h"

namespace layer::atspi {

enum class Part : std::uint8_t { Application, Window, BoxText, BoxButton };

// One accessible object: the application, a window, or a part of the box in a window.
struct Node {
  Part part = Part::Application;
  HWND window = nullptr;
  friend bool operator==(const Node&, const Node&) = default;
};

enum class Role : std::uint32_t { Alert = 2, Frame = 23, Label = 29, PushButton = 43, Application = 75 };

// A set of AT-SPI states, state n in bit n.
using States = std::uint64_t;
enum State : unsigned {
  kActive = 1,
  kEnabled = 8,
  kFocusable = 11,
  kFocused = 12,
  kIconified = 15,
  kModal = 16,
  kResizable = 21,
  kSensitive = 24,
  kShowing = 25,
  kVisible = 30,
  kIsDefault = 39,
};
constexpr States Bit(State s) { return States{1} << s; }

// The name the application is known by (the framework's application title).
void SetApplicationName(std::string_view name);
const std::string& ApplicationName();

// Whether the node is still there: the application always is; a window while it lives and is a
// form (the application object's own window is never one); a box's parts while its box is up.
bool Exists(const Node& node);
Role RoleOf(const Node& node);
std::string_view RoleName(Role role);
// As the layer keeps it, not yet made fit for the bus.
std::string_view NameOf(const Node& node);
States StatesOf(const Node& node);
// The application's children are its visible forms, in creation order; an alert's its text and
// its button; other nodes have none.
std::vector<Node> ChildrenOf(const Node& node);
Node ParentOf(const Node& node);
// Where the node is among its parent's children; -1 when it is not among them (a hidden form).
int IndexInParent(const Node& node);

// The coordinate systems of the Component interface.
enum class Coordinates : std::uint32_t { Screen = 0, Window = 1, Parent = 2 };
// The node's rectangle: a window's client area, a part's place in the box. On screen where the
// display knows where windows are (X11); where it does not (Wayland), as in the window, which is
// all a client there can know.
RECT ExtentsOf(const Node& node, Coordinates coordinates);

// What a box's text node holds: the box's text.
std::string_view TextOf(const Node& node);
// The box's OK button, as a click does: its button goes down and comes up over it.
bool Click(const Node& node);

}  // namespace layer::atspi

// SPDX-License-Identifier: MIT
// The key table's numbers are X's own: checked against the protocol's header, which both X11
// and xkbcommon follow.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/layer/keysyms.h"

namespace {

// Checks layer::VirtualKeyOfKeysym against a table: each row pairs a keysym constant from the X
// header with the virtual-key code expected for it, and a single loop compares the two.
struct Key {
  std::uint32_t keysym;
  WPARAM vk;
};

TEST(Keysyms, EachKeyGivesItsVirtualKey) {
  // Several keysyms may share one code: XK_a and XK_A both give 'A', and the left and right Shift,
  // Control and Alt keys give one code per pair. The two Super keys stay apart, as 0x5B and 0x5C.
  // A keysym without a virtual key must give 0.
  const Key keys[] = {
      {XK_a, 'A'},           {XK_z, 'Z'},          {XK_A, 'A'},           {XK_Z, 'Z'},         {XK_0, '0'},
      {XK_9, '9'},           {XK_F1, 0x70},        {XK_F12, 0x7B},        {XK_F24, 0x87},      {XK_KP_0, 0x60},
      {XK_KP_9, 0x69},       {XK_BackSpace, 0x08}, {XK_Tab, 0x09},        {XK_ISO_Left_Tab, 0x09},
      {XK_Return, 0x0D},     {XK_KP_Enter, 0x0D},  {XK_Shift_L, 0x10},    {XK_Shift_R, 0x10},  {XK_Control_L, 0x11},
      {XK_Control_R, 0x11},  {XK_Alt_L, 0x12},     {XK_Alt_R, 0x12},      {XK_Pause, 0x13},    {XK_Caps_Lock, 0x14},
      {XK_Escape, 0x1B},     {XK_space, 0x20},     {XK_Prior, 0x21},      {XK_Next, 0x22},     {XK_End, 0x23},
      {XK_Home, 0x24},       {XK_Left, 0x25},      {XK_Up, 0x26},         {XK_Right, 0x27},    {XK_Down, 0x28},
      {XK_Insert, 0x2D},     {XK_Delete, 0x2E},    {XK_Super_L, 0x5B},    {XK_Super_R, 0x5C},  {XK_Menu, 0x5D},
      {XK_KP_Multiply, 0x6A}, {XK_KP_Add, 0x6B},   {XK_KP_Subtract, 0x6D}, {XK_KP_Decimal, 0x6E},
      {XK_KP_Divide, 0x6F},  {XK_Num_Lock, 0x90},  {XK_Scroll_Lock, 0x91}, {XK_semicolon, 0xBA}, {XK_equal, 0xBB},
      {XK_comma, 0xBC},      {XK_minus, 0xBD},     {XK_period, 0xBE},     {XK_slash, 0xBF},    {XK_grave, 0xC0},
      {XK_bracketleft, 0xDB}, {XK_backslash, 0xDC}, {XK_bracketright, 0xDD}, {XK_apostrophe, 0xDE},
      // Keys with no virtual key.
      {XK_eacute, 0},        {XK_Multi_key, 0},    {0, 0},
  };
  for (const Key& key : keys) {
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(layer::VirtualKeyOfKeysym(key.keysym), key.vk) << "keysym 0x" << std::hex << key.keysym;
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// The names of the core protocol's errors and requests, for the messages of protocol errors.
#include "platform/x11/x11_errors.h"

#include <cstdio>
#include <string_view>

namespace x11 {
namespace {

// Each list is its names one after another, each ended by a NUL: one string, where an array of
// pointers would cost the loader a relocation for each name at every start, for tables read only
// when a request fails.
constexpr unsigned CountNames(const char* names, std::size_t size) {
  unsigned count = 0;
  for (std::size_t i = 0; i + 1 < size; ++i) count += names[i] == '\0' ? 1 : 0;
  return count;
}

// By error code, from 1.
constexpr char kErrorNames[] =
    "BadRequest\0BadValue\0BadWindow\0BadPixmap\0BadAtom\0BadCursor\0BadFont\0BadMatch\0BadDrawable\0"
    "BadAccess\0BadAlloc\0BadColor\0BadGC\0BadIDChoice\0BadName\0BadLength\0BadImplementation\0";
constexpr unsigned kErrorCount = 17;
static_assert(CountNames(kErrorNames, sizeof kErrorNames) == kErrorCount);

// By major opcode, from 1 to 119.
constexpr char kRequestNames[] =
    "CreateWindow\0ChangeWindowAttributes\0GetWindowAttributes\0DestroyWindow\0DestroySubwindows\0"
    "ChangeSaveSet\0ReparentWindow\0MapWindow\0MapSubwindows\0UnmapWindow\0UnmapSubwindows\0"
    "ConfigureWindow\0CirculateWindow\0GetGeometry\0QueryTree\0InternAtom\0GetAtomName\0ChangeProperty\0"
    "DeleteProperty\0GetProperty\0ListProperties\0SetSelectionOwner\0GetSelectionOwner\0ConvertSelection\0"
    "SendEvent\0GrabPointer\0UngrabPointer\0GrabButton\0UngrabButton\0ChangeActivePointerGrab\0"
    "GrabKeyboard\0UngrabKeyboard\0GrabKey\0UngrabKey\0AllowEvents\0GrabServer\0UngrabServer\0"
    "QueryPointer\0GetMotionEvents\0TranslateCoords\0WarpPointer\0SetInputFocus\0GetInputFocus\0"
    "QueryKeymap\0OpenFont\0CloseFont\0QueryFont\0QueryTextExtents\0ListFonts\0ListFontsWithInfo\0"
    "SetFontPath\0GetFontPath\0CreatePixmap\0FreePixmap\0CreateGC\0ChangeGC\0CopyGC\0SetDashes\0"
    "SetClipRectangles\0FreeGC\0ClearArea\0CopyArea\0CopyPlane\0PolyPoint\0PolyLine\0PolySegment\0"
    "PolyRectangle\0PolyArc\0FillPoly\0PolyFillRectangle\0PolyFillArc\0PutImage\0GetImage\0PolyText8\0"
    "PolyText16\0ImageText8\0ImageText16\0CreateColormap\0FreeColormap\0CopyColormapAndFree\0"
    "InstallColormap\0UninstallColormap\0ListInstalledColormaps\0AllocColor\0AllocNamedColor\0"
    "AllocColorCells\0AllocColorPlanes\0FreeColors\0StoreColors\0StoreNamedColor\0QueryColors\0"
    "LookupColor\0CreateCursor\0CreateGlyphCursor\0FreeCursor\0RecolorCursor\0QueryBestSize\0"
    "QueryExtension\0ListExtensions\0ChangeKeyboardMapping\0GetKeyboardMapping\0ChangeKeyboardControl\0"
    "GetKeyboardControl\0Bell\0ChangePointerControl\0GetPointerControl\0SetScreenSaver\0GetScreenSaver\0"
    "ChangeHosts\0ListHosts\0SetAccessControl\0SetCloseDownMode\0KillClient\0RotateProperties\0"
    "ForceScreenSaver\0SetPointerMapping\0GetPointerMapping\0SetModifierMapping\0GetModifierMapping\0";
constexpr unsigned kRequestCount = 119;
static_assert(CountNames(kRequestNames, sizeof kRequestNames) == kRequestCount);

// The name at index (from 0) in one of the lists.
std::string_view Nth(const char* names, unsigned index) {
  const char* name = names;
  for (unsigned i = 0; i < index; ++i) name += std::char_traits<char>::length(name) + 1;
  return name;
}

}  // namespace

std::string ProtocolErrorText(const xcb_generic_error_t& error, std::uint8_t randrOpcode) {
  std::string text = "X protocol error: ";
  const unsigned code = error.error_code;
  if (code >= 1 && code <= kErrorCount) {
    text += Nth(kErrorNames, code - 1);
  } else {
    text += "error " + std::to_string(code);
  }
  text += " in request ";
  const unsigned major = error.major_code;
  if (major >= 1 && major <= kRequestCount) {
    text += "X_";
    text += Nth(kRequestNames, major - 1);
  } else if (major == 127) {
    text += "X_NoOperation";
  } else if (randrOpcode != 0 && major == randrOpcode) {
    text += "RANDR " + std::to_string(error.minor_code);
  } else {
    text += std::to_string(major) + "." + std::to_string(error.minor_code);
  }
  char resource[32];
  std::snprintf(resource, sizeof resource, " (resource 0x%x)", static_cast<unsigned>(error.resource_id));
  return text + resource;
}

void ThrowProtocolError(const xcb_generic_error_t& error, std::uint8_t randrOpcode) {
  throw platform::Error(ProtocolErrorText(error, randrOpcode));
}

}  // namespace x11

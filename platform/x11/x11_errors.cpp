// SPDX-License-Identifier: MIT
// The names of the core protocol's errors and requests, for the messages of protocol errors.
#include "platform/x11/x11_errors.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace x11 {
namespace {

// By error code, from 1.
constexpr std::string_view kErrorNames[] = {
    "BadRequest", "BadValue", "BadWindow", "BadPixmap", "BadAtom", "BadCursor", "BadFont", "BadMatch", "BadDrawable",
    "BadAccess", "BadAlloc", "BadColor", "BadGC", "BadIDChoice", "BadName", "BadLength", "BadImplementation",
};

// By major opcode, from 1 to 119.
constexpr std::string_view kRequestNames[] = {
    "CreateWindow", "ChangeWindowAttributes", "GetWindowAttributes", "DestroyWindow", "DestroySubwindows",
    "ChangeSaveSet", "ReparentWindow", "MapWindow", "MapSubwindows", "UnmapWindow", "UnmapSubwindows",
    "ConfigureWindow", "CirculateWindow", "GetGeometry", "QueryTree", "InternAtom", "GetAtomName", "ChangeProperty",
    "DeleteProperty", "GetProperty", "ListProperties", "SetSelectionOwner", "GetSelectionOwner", "ConvertSelection",
    "SendEvent", "GrabPointer", "UngrabPointer", "GrabButton", "UngrabButton", "ChangeActivePointerGrab",
    "GrabKeyboard", "UngrabKeyboard", "GrabKey", "UngrabKey", "AllowEvents", "GrabServer", "UngrabServer",
    "QueryPointer", "GetMotionEvents", "TranslateCoords", "WarpPointer", "SetInputFocus", "GetInputFocus",
    "QueryKeymap", "OpenFont", "CloseFont", "QueryFont", "QueryTextExtents", "ListFonts", "ListFontsWithInfo",
    "SetFontPath", "GetFontPath", "CreatePixmap", "FreePixmap", "CreateGC", "ChangeGC", "CopyGC", "SetDashes",
    "SetClipRectangles", "FreeGC", "ClearArea", "CopyArea", "CopyPlane", "PolyPoint", "PolyLine", "PolySegment",
    "PolyRectangle", "PolyArc", "FillPoly", "PolyFillRectangle", "PolyFillArc", "PutImage", "GetImage", "PolyText8",
    "PolyText16", "ImageText8", "ImageText16", "CreateColormap", "FreeColormap", "CopyColormapAndFree",
    "InstallColormap", "UninstallColormap", "ListInstalledColormaps", "AllocColor", "AllocNamedColor",
    "AllocColorCells", "AllocColorPlanes", "FreeColors", "StoreColors", "StoreNamedColor", "QueryColors",
    "LookupColor", "CreateCursor", "CreateGlyphCursor", "FreeCursor", "RecolorCursor", "QueryBestSize",
    "QueryExtension", "ListExtensions", "ChangeKeyboardMapping", "GetKeyboardMapping", "ChangeKeyboardControl",
    "GetKeyboardControl", "Bell", "ChangePointerControl", "GetPointerControl", "SetScreenSaver", "GetScreenSaver",
    "ChangeHosts", "ListHosts", "SetAccessControl", "SetCloseDownMode", "KillClient", "RotateProperties",
    "ForceScreenSaver", "SetPointerMapping", "GetPointerMapping", "SetModifierMapping", "GetModifierMapping",
};
static_assert(sizeof kRequestNames / sizeof kRequestNames[0] == 119);

}  // namespace

std::string ProtocolErrorText(const xcb_generic_error_t& error, std::uint8_t randrOpcode) {
  std::string text = "X protocol error: ";
  const unsigned code = error.error_code;
  if (code >= 1 && code <= std::size(kErrorNames)) {
    text += kErrorNames[code - 1];
  } else {
    text += "error " + std::to_string(code);
  }
  text += " in request ";
  const unsigned major = error.major_code;
  if (major >= 1 && major <= std::size(kRequestNames)) {
    text += "X_";
    text += kRequestNames[major - 1];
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
  throw std::runtime_error(ProtocolErrorText(error, randrOpcode));
}

}  // namespace x11

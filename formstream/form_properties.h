// SPDX-License-Identifier: MIT
// The properties a form's description may set, by the names the stream stores. The program's
// loader has a setter for each (framework/form.cpp, which checks that its table is this list) and
// formc compiles no other name, so that a description formc takes is one the program can load.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace formstream {

inline constexpr std::string_view kFormProperties[] = {
    "Left", "Top", "Caption", "ClientHeight", "ClientWidth", "Color", "DefaultMonitor", "Font.Charset",
    "Font.Color", "Font.Height", "Font.Name", "Font.Style", "OldCreateOrder", "OnShow", "PixelsPerInch",
    "PopupMode", "TextHeight",
};

// The one rule by which a stored name is taken: it is exactly one of the list, case included.
constexpr std::optional<std::size_t> FindFormProperty(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kFormProperties); ++i) {
    if (kFormProperties[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace formstream

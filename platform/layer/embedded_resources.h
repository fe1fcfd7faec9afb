// SPDX-License-Identifier: MIT
// Raw-data resources built into an executable where the window system has no resource section.
// The build generates the table for each program from its form descriptions (tools/formc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace layer {

struct EmbeddedResource {
  const char* name;
  const std::uint8_t* data;
  std::size_t size;
};

// Defined by the generated resource file linked into the program.
std::span<const EmbeddedResource> EmbeddedResources();

}  // namespace layer

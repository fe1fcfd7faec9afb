// SPDX-License-Identifier: MIT
// Generates the C++ source of a program's table of raw-data resources.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace formc {

struct EmbedInput {
  std::string name;  // resource name, e.g. TFORM1
  std::vector<std::uint8_t> bytes;
};

// Throws std::invalid_argument for an empty or unusable resource name or a name given twice.
std::string GenerateEmbedSource(std::span<const EmbedInput> resources);

}  // namespace formc

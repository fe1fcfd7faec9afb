// SPDX-License-Identifier: MIT
// The process-level services of the seam, where the system is not Windows.
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/layer/embedded_resources.h"
#include "platform/window_services.h"

namespace platform {

std::string ModuleFileName() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return {};
  path.resize(static_cast<std::size_t>(n));
  return path;
}

std::span<const std::uint8_t> FindRawDataResource(std::string_view name) {
  // Resource names are matched without regard to case, as the Windows loader matches them.
  auto sameName = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
      if (up(a[i]) != up(b[i])) return false;
    }
    return true;
  };
  for (const auto& resource : layer::EmbeddedResources()) {
    if (sameName(resource.name, name)) return {resource.data, resource.size};
  }
  return {};
}

}  // namespace platform

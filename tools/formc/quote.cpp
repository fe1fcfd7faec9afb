// SPDX-License-Identifier: MIT
#include "quote.h"

#include "utf.h"

namespace formc {

std::string Quote(std::string_view bytes) {
  constexpr std::size_t kMax = 40;
  std::size_t cut = 0;
  while (cut < bytes.size() && cut < kMax) {
    if (!NextCodePoint(bytes, cut)) ++cut;
  }
  // Appended piece by piece: GCC 12 at -O3 takes "'" + std::string(...) for an overlapping copy
  // (-Wrestrict), a false positive that a user's build would print.
  std::string quoted;
  quoted += '\'';
  quoted += Quoted(bytes.substr(0, cut));
  quoted += cut < bytes.size() ? "...'" : "'";
  return quoted;
}

}  // namespace formc

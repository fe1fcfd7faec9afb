// SPDX-License-Identifier: MIT
// A program on the framework whose entry fails at once, so that it shows its "Application Error"
// box: the benchmark reads which shared libraries a message box brings in (fonts), against those
// Pellisk has with its two windows up (none of them).
#include <stdexcept>

#include "framework/program.h"

int main() {
  return fw::RunProgram([] { throw std::runtime_error("shown for the benchmark"); });
}

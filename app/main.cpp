// SPDX-License-Identifier: MIT
#include "app/Pellisk.h"
#include "framework/program.h"

// Passes Pellisk to the framework's runner and returns its result.
int main() { return fw::RunProgram(&Pellisk); }

// SPDX-License-Identifier: MIT
// Pellisk's own entry, linked with a TFORM2 resource that cannot be read: start-up fails.
#include "app/Pellisk.h"
#include "framework/program.h"

int main() { return fw::RunProgram(&Pellisk); }

// SPDX-License-Identifier: MIT
// The framework around a program's entry: start, the top-level exception handler, finalisation.
#pragma once

namespace fw {

// Starts the framework (the window system, the screen and application objects), runs entry, and
// finalises (destroying what the application owns). Returns the process exit code: 0; 1 when the
// window system cannot be reached (said on stderr) or an exception leaves entry (shown in an
// "Application Error" box).
int RunProgram(void (*entry)());

}  // namespace fw

// SPDX-License-Identifier: MIT
// The display of a program that carries only the X11 one (its tests and benchmarks). Weak: in the
// program, which carries both, the choice between them (display_choice.cpp) takes its place.
#include "platform/select/displays.h"

[[gnu::weak]] std::unique_ptr<layer::DisplayBackend> layer::CreateDisplayBackend() { return x11::CreateBackend(); }

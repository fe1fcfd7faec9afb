// SPDX-License-Identifier: MIT
// The program's entry, run by the framework between its start and its finalisation.
#pragma once

void Pellisk();

// SPDX-License-Identifier: MIT
#include "forms/Unit1.h"

// Defines the form's global pointer, initially null, and its class record.
TForm1* Form1 = nullptr;

const fw::TFormClass TForm1::Class{"TForm1", {}};

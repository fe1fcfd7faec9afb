// SPDX-License-Identifier: MIT
// Another X client: tries to grab the pointer and prints what the server answered.
#include <cstdio>

#include "tests/x11/second_client.h"

int main() {
  std::printf("%s\n", second_client::TryGrabPointer().c_str());
  return 0;
}

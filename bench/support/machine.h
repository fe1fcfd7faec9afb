// What the machine was doing while a benchmark ran: timings from a loaded machine are not
// comparable with those from a quiet one, so each benchmark prints this with its figures.
#pragma once

#include <fstream>
#include <string>

namespace bench {

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
inline std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace bench

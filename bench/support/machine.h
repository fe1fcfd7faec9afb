// SPDX-License-Identifier: MIT
// What the machine was doing while a benchmark ran: timings from a loaded machine are not
// comparable with those from a quiet one, so each benchmark prints this with its figures.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace bench {

// The 1, 5 and 15 minute load averages, as /proc/loadavg gives them.
inline std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Waits until the machine's processors were idle for at least idleShare of one second, or at most
// limit; returns whether they were. For letting what a warm-up run started in the background (Wine's
// services) finish before the timed runs.
inline bool WaitUntilIdle(double idleShare, std::chrono::seconds limit) {
  auto sample = [](long long& idle, long long& total) {
    std::ifstream stat("/proc/stat");
    std::string line;
    std::getline(stat, line);  // "cpu  user nice system idle iowait irq softirq steal ..."
    std::istringstream fields(line.substr(3));
    idle = total = 0;
    long long value = 0;
    for (int i = 0; fields >> value; ++i) {
      total += value;
      if (i == 3 || i == 4) idle += value;
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    long long idle0 = 0, total0 = 0, idle1 = 0, total1 = 0;
    sample(idle0, total0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sample(idle1, total1);
    if (total1 > total0 && static_cast<double>(idle1 - idle0) >= idleShare * static_cast<double>(total1 - total0)) return true;
  }
  return false;
}

}  // namespace bench

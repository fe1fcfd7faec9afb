// SPDX-License-Identifier: MIT
// A framework on the headless display for each test, and probes that record what windows receive.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "framework/application.h"
#include "framework/screen.h"
#include "platform/layer/layer.h"
#include "platform/layer/testing.h"
#include "platform/headless/headless.h"

// Rectangles and points compared and printed in assertions. RECT and POINT are the window system's
// own types and live in the global namespace, where lookup from the assertions finds these.
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& out, const RECT& r) {
  return out << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}
inline bool operator==(const POINT& a, const POINT& b) { return a.x == b.x && a.y == b.y; }
inline std::ostream& operator<<(std::ostream& out, const POINT& p) { return out << "{" << p.x << ", " << p.y << "}"; }

// One line per event, in the order the events happened: messages that windows received and the
// notes that handlers wrote.
class EventLog {
 public:
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  const std::vector<std::string>& Lines() const { return lines_; }
  void Clear() { lines_.clear(); }
  // Records WM_CANCELMODE, WM_ENABLE and WM_CAPTURECHANGED sent to any window, named by names().
  void Watch(std::function<std::string(HWND)> names);
  void StopWatching();

 private:
  static void Spy(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, void* context);
  std::vector<std::string> lines_;
  std::function<std::string(HWND)> names_;
};

// A plain window of the test's own that logs what it receives and acts as told.
class Probe {
 public:
  struct Options {
    std::string name = "probe";
    bool visible = true;
    bool enabled = true;
    bool releaseCaptureOnCancelMode = true;  // what DefWindowProcW does with WM_CANCELMODE
    std::function<void(Probe&, UINT, WPARAM)> onMessage;
  };
  explicit Probe(Options options);
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  HWND Handle() const { return handle_; }
  const std::string& Name() const { return options_.name; }
  std::vector<UINT> received;  // every message, in order

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  Options options_;
  HWND handle_ = nullptr;
};

// Creates the screen and application objects as the framework's start does, and destroys them
// (with every form they own) after each test.
class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Messages shown by the application's exception handling, captured instead of shown.
  std::vector<std::string> handledExceptions;
  void CaptureHandledExceptions();
};

// SPDX-License-Identifier: MIT
#include "framework/modal.h"

#include <exception>

namespace fw {

int FocusCount = 0;

namespace {

struct Drag {
  TComponent* control = nullptr;
  TEndDragEvent onEnd;
};

Drag& CurrentDrag() {
  static Drag drag;
  return drag;
}

struct DisableContext {
  TaskWindowList* list;
  std::exception_ptr error;
};

// No exception may cross the window system's callback: it is kept and rethrown after the walk.
BOOL CALLBACK DisableIfVisibleAndEnabled(HWND window, LPARAM param) {
  auto& context = *reinterpret_cast<DisableContext*>(param);
  try {
    if (IsWindowVisible(window) && IsWindowEnabled(window)) {
      context.list->push_back(window);
      EnableWindow(window, FALSE);
    }
    return TRUE;
  } catch (...) {
    context.error = std::current_exception();
    return FALSE;
  }
}

}  // namespace

void BeginDrag(TComponent* control, TEndDragEvent onEnd) {
  CurrentDrag() = Drag{control, std::move(onEnd)};
}

TComponent* DragControl() { return CurrentDrag().control; }

void CancelDrag() {
  Drag ended = std::move(CurrentDrag());
  CurrentDrag() = Drag{};
  if (ended.control && ended.onEnd) ended.onEnd(ended.control, false);
}

TaskWindowList DisableTaskWindows() {
  TaskWindowList list;
  DisableContext context{&list, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), &DisableIfVisibleAndEnabled, reinterpret_cast<LPARAM>(&context));
  if (context.error) {
    EnableTaskWindows(list);
    std::rethrow_exception(context.error);
  }
  return list;
}

void EnableTaskWindows(TaskWindowList& list) {
  TaskWindowList windows = std::move(list);
  list = TaskWindowList{};
  // A window that fails must not leave the others disabled: each gets its turn, then the first
  // failure is raised.
  std::exception_ptr firstFailure;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    try {
      if (IsWindow(*it)) EnableWindow(*it, TRUE);
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
}

}  // namespace fw

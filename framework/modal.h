// SPDX-License-Identifier: MIT
// What brackets a modal phase besides the application and screen objects: the drag operation,
// the focus-change counter, and the disabling of the thread's windows.
#pragma once

#include <functional>
#include <vector>

#include "framework/component.h"
#include "platform/window_services.h"

namespace fw {

// Advances each time a form records a newly focused control.
extern int FocusCount;

// Called when a drag ends, with whether it dropped.
using TEndDragEvent = std::function<void(TComponent* control, bool dropped)>;

// Starts dragging control; onEnd hears how the drag ended.
void BeginDrag(TComponent* control, TEndDragEvent onEnd);
// The control being dragged, or null.
TComponent* DragControl();
// Ends any drag in progress without dropping, and forgets the control.
void CancelDrag();

// The windows a modal phase disabled, to be enabled again.
using TaskWindowList = std::vector<HWND>;

// Disables each of the thread's top-level windows that is visible and enabled, and lists it.
// If anything fails part way, the windows disabled so far are enabled again before it throws.
TaskWindowList DisableTaskWindows();
// Enables again each listed window that still exists, the one disabled last first; empties the list.
// A failure for one window does not stop the others: the first failure is raised at the end.
void EnableTaskWindows(TaskWindowList& list);

}  // namespace fw

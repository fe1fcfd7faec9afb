// SPDX-License-Identifier: MIT
/* The same job as Pellisk.exe, written directly against Win32, as the yardstick for its start-up
 * under Wine: two windows with 635x299 client areas, the second owned by the first (so only the
 * first has a taskbar button); closing the second hides it, closing the first ends the program. */
#include <windows.h>

static HWND mainWindow;

static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE:
      if (window == mainWindow) {
        DestroyWindow(window);
      } else {
        ShowWindow(window, SW_HIDE);
      }
      return 0;
    case WM_DESTROY:
      if (window == mainWindow) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, msg, wParam, lParam);
  }
}

static HWND MakeWindow(HINSTANCE instance, const wchar_t *title, HWND owner) {
  /* For a top-level window the "parent" argument is its owner. */
  RECT frame = {0, 0, 635, 299};
  const DWORD exStyle = owner ? 0 : WS_EX_APPWINDOW;
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, exStyle);
  return CreateWindowExW(exStyle, L"RawWin32", title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                         frame.right - frame.left, frame.bottom - frame.top, owner, NULL, instance, NULL);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
  (void)previous;
  (void)commandLine;
  WNDCLASSW windowClass = {0};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
  windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = L"RawWin32";
  if (!RegisterClassW(&windowClass)) return 1;
  mainWindow = MakeWindow(instance, L"Form1", NULL);
  HWND owned = mainWindow ? MakeWindow(instance, L"Form2", mainWindow) : NULL;
  if (!owned) return 1;
  ShowWindow(mainWindow, show);
  ShowWindow(owned, SW_SHOW);
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return (int)message.wParam;
}

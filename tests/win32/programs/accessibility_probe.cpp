// SPDX-License-Identifier: MIT
// Reads another program's top-level windows as a screen reader does, through the system's
// accessibility objects (oleacc): AccessibilityProbe.exe TITLE... For each window found by its
// title, one JSON object per line for its window object, its client object and the client object
// of each of its children (a message box's text and button): name, role, states, default action,
// and every property the system left unanswered with the HRESULT it gave. Exit code 0; 2 when a
// window is not found or an object cannot be had (the line says which).
#include <oleacc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/system_error.h"
#include "platform/window_services.h"

namespace {

using platform::win32::Narrow;
using platform::win32::ThrowSystemError;

struct Releaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
using Accessible = std::unique_ptr<IAccessible, Releaser>;

// A VARIANT cleared when it goes, whatever it came to hold.
struct Variant {
  VARIANT value;
  Variant() { VariantInit(&value); }
  ~Variant() { VariantClear(&value); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

struct String {
  BSTR value = nullptr;
  ~String() { SysFreeString(value); }
};

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
  return text;
}

Accessible ObjectOf(HWND window, LONG id, const std::string& what) {
  IAccessible* object = nullptr;
  const HRESULT result =
      AccessibleObjectFromWindow(window, static_cast<DWORD>(id), IID_IAccessible, reinterpret_cast<void**>(&object));
  if (FAILED(result) || object == nullptr) ThrowSystemError("AccessibleObjectFromWindow for " + what, static_cast<DWORD>(result));
  return Accessible(object);
}

// One line for the object: what a screen reader would speak of it.
void Describe(IAccessible& object, const std::string& window, const char* kind, int child, HWND handle) {
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  std::string line = "{\"window\": " + Quoted(window) + ", \"object\": \"" + kind + "\", \"child\": " + std::to_string(child);
  wchar_t className[128] = L"";
  GetClassNameW(handle, className, 128);
  line += ", \"class\": " + Quoted(Narrow(className));
  std::string unanswered;
  auto note = [&unanswered](const char* property, HRESULT result) {
    unanswered += std::string(unanswered.empty() ? "" : ", ") + "\"" + property + "\": \"" + Hex(result) + "\"";
  };

  String name;
  const HRESULT named = object.get_accName(self, &name.value);
  if (named == S_OK && name.value != nullptr) line += ", \"name\": " + Quoted(Narrow(name.value));
  else if (named != S_FALSE) note("name", named);

  Variant role;
  const HRESULT roled = object.get_accRole(self, &role.value);
  if (roled == S_OK && role.value.vt == VT_I4) {
    wchar_t text[64] = L"";
    GetRoleTextW(static_cast<DWORD>(role.value.lVal), text, 64);
    line += ", \"role\": " + Quoted(Narrow(text));
  } else {
    note("role", roled);
  }

  Variant state;
  const HRESULT stated = object.get_accState(self, &state.value);
  if (stated == S_OK && state.value.vt == VT_I4) {
    line += ", \"state\": [";
    bool first = true;
    for (unsigned bit = 0; bit < 31; ++bit) {
      if ((static_cast<unsigned long>(state.value.lVal) & (1ul << bit)) == 0) continue;
      wchar_t text[64] = L"";
      GetStateTextW(1u << bit, text, 64);
      line += (first ? "" : ", ") + Quoted(Narrow(text));
      first = false;
    }
    line += "]";
  } else {
    note("state", stated);
  }

  String action;
  const HRESULT acted = object.get_accDefaultAction(self, &action.value);
  if (acted == S_OK && action.value != nullptr) line += ", \"defaultAction\": " + Quoted(Narrow(action.value));
  else if (acted != S_FALSE) note("defaultAction", acted);

  if (!unanswered.empty()) line += ", \"unanswered\": {" + unanswered + "}";
  std::printf("%s}\n", line.c_str());
  std::fflush(stdout);
}

// The window's window and client objects, and the client object of each child the client lists.
void Read(const std::wstring& title) {
  const std::string name = Narrow(title);
  HWND window = FindWindowW(nullptr, title.c_str());
  if (window == nullptr) throw platform::Error("no top-level window is titled " + Quoted(name));
  Describe(*ObjectOf(window, OBJID_WINDOW, name), name, "window", 0, window);
  Accessible client = ObjectOf(window, OBJID_CLIENT, name);
  Describe(*client, name, "client", 0, window);

  long count = 0;
  if (FAILED(client->get_accChildCount(&count)) || count <= 0) return;
  std::vector<VARIANT> children(static_cast<std::size_t>(count));
  LONG obtained = 0;
  const HRESULT listed = AccessibleChildren(client.get(), 0, count, children.data(), &obtained);
  // Held, so that each child is released on every path out of here.
  std::vector<Accessible> held;
  for (LONG i = 0; i < obtained; ++i) {
    if (children[i].vt == VT_DISPATCH && children[i].pdispVal != nullptr) {
      IAccessible* child = nullptr;
      children[i].pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&child));
      if (child != nullptr) held.emplace_back(child);
    }
    VariantClear(&children[i]);
  }
  if (FAILED(listed)) ThrowSystemError("AccessibleChildren for " + name, static_cast<DWORD>(listed));
  int index = 0;
  for (const Accessible& child : held) {
    ++index;
    HWND handle = nullptr;
    if (FAILED(WindowFromAccessibleObject(child.get(), &handle)) || handle == nullptr) continue;
    Describe(*ObjectOf(handle, OBJID_CLIENT, name + "'s child"), name, "child client", index, handle);
  }
}

// COM for this thread, for as long as the probe reads.
struct Apartment {
  Apartment() {
    const HRESULT result = CoInitialize(nullptr);
    if (FAILED(result)) ThrowSystemError("CoInitialize", static_cast<DWORD>(result));
  }
  ~Apartment() { CoUninitialize(); }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: AccessibilityProbe TITLE...\n");
    return 120;
  }
  try {
    Apartment com;
    int code = 0;
    for (int i = 1; i < argc; ++i) {
      try {
        Read(argv[i]);
      } catch (const std::exception& e) {
        std::printf("FAILED: %s\n", e.what());
        code = 2;
      }
    }
    return code;
  } catch (const std::exception& e) {
    std::printf("FAILED: %s\n", e.what());
    return 2;
  }
}

// SPDX-License-Identifier: MIT
// RandR's and XKB's requests and replies, laid out as the extensions' protocol descriptions give
// them. libxcb fills in each request's major opcode and length.
#include "platform/x11/x11_extensions.h"
#include "platform/x11/x11_errors.h"
#include "platform/layer/scale.h"

#include <sys/uio.h>

#include <cstring>

namespace x11 {
namespace {

// libxcb keys an extension's data by this record and writes its number into it on first use.
xcb_extension_t randrExtension = {"RANDR", 0};
xcb_extension_t xkbExtension = {"XKEYBOARD", 0};

constexpr std::uint8_t kQueryVersion = 0;
constexpr std::uint8_t kSelectInput = 4;
constexpr std::uint8_t kGetMonitors = 42;
constexpr std::uint16_t kScreenChangeNotifyMask = 1;

constexpr std::uint8_t kXkbUseExtension = 0;
constexpr std::uint8_t kXkbPerClientFlags = 21;
constexpr std::uint16_t kXkbUseCoreKeyboard = 0x100;
constexpr std::uint32_t kXkbDetectableAutoRepeat = 1;

// Sends one request of an extension: its bytes, of which libxcb fills in the first four.
unsigned SendRequest(xcb_connection_t* connection, xcb_extension_t& extension, std::uint8_t opcode, bool isVoid, int flags,
                     void* request, std::size_t size) {
  // libxcb may use the two entries before the request's own.
  iovec parts[4] = {};
  parts[2].iov_base = request;
  parts[2].iov_len = size;
  parts[3].iov_base = nullptr;
  parts[3].iov_len = 0;
  const xcb_protocol_request_t info = {2, &extension, opcode, static_cast<std::uint8_t>(isVoid ? 1 : 0)};
  return xcb_send_request(connection, flags, parts + 2, &info);
}

// Every RandR request we send is twelve bytes: a header, then one or two words.
struct Request {
  std::uint8_t majorOpcode = 0;  // filled in by libxcb
  std::uint8_t minorOpcode = 0;
  std::uint16_t length = 0;      // filled in by libxcb
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};
static_assert(sizeof(Request) == 12);

unsigned Send(xcb_connection_t* connection, std::uint8_t opcode, bool isVoid, int flags, std::uint32_t first,
              std::uint32_t second) {
  Request request;
  request.minorOpcode = opcode;
  request.first = first;
  request.second = second;
  return SendRequest(connection, randrExtension, opcode, isVoid, flags, &request, sizeof request);
}

// XKB's UseExtension, which must come before any other XKB request, and PerClientFlags.
struct XkbUseExtension {
  std::uint8_t majorOpcode = 0;
  std::uint8_t minorOpcode = kXkbUseExtension;
  std::uint16_t length = 0;
  std::uint16_t wantedMajor = 1;
  std::uint16_t wantedMinor = 0;
};
static_assert(sizeof(XkbUseExtension) == 8);

struct XkbPerClientFlags {
  std::uint8_t majorOpcode = 0;
  std::uint8_t minorOpcode = kXkbPerClientFlags;
  std::uint16_t length = 0;
  std::uint16_t deviceSpec = kXkbUseCoreKeyboard;
  std::uint16_t pad = 0;
  std::uint32_t change = kXkbDetectableAutoRepeat;
  std::uint32_t value = kXkbDetectableAutoRepeat;
  std::uint32_t ctrlsToChange = 0;
  std::uint32_t autoCtrls = 0;
  std::uint32_t autoCtrlValues = 0;
};
static_assert(sizeof(XkbPerClientFlags) == 28);

struct MonitorsReplyHeader {
  std::uint8_t responseType;
  std::uint8_t pad0;
  std::uint16_t sequence;
  std::uint32_t length;
  std::uint32_t timestamp;
  std::uint32_t monitorCount;
  std::uint32_t outputCount;
  std::uint8_t pad1[12];
};
static_assert(sizeof(MonitorsReplyHeader) == 32);

struct MonitorInfo {
  std::uint32_t name;
  std::uint8_t primary;
  std::uint8_t automatic;
  std::uint16_t outputCount;
  std::int16_t x;
  std::int16_t y;
  std::uint16_t width;
  std::uint16_t height;
  std::uint32_t widthMm;
  std::uint32_t heightMm;
  // then outputCount outputs of four bytes each
};
static_assert(sizeof(MonitorInfo) == 24);

struct ScreenChangeEvent {
  std::uint8_t responseType;
  std::uint8_t rotation;
  std::uint16_t sequence;
  std::uint32_t timestamp;
  std::uint32_t configTimestamp;
  std::uint32_t root;
  std::uint32_t requestWindow;
  std::uint16_t sizeId;
  std::uint16_t subpixelOrder;
  std::uint16_t width;
  std::uint16_t height;
  std::uint16_t widthMm;
  std::uint16_t heightMm;
};
static_assert(sizeof(ScreenChangeEvent) == 32);

}  // namespace

void RandrPrefetch(xcb_connection_t* connection) { xcb_prefetch_extension_data(connection, &randrExtension); }

Randr RandrQuery(xcb_connection_t* connection) {
  Randr randr;
  const xcb_query_extension_reply_t* reply = xcb_get_extension_data(connection, &randrExtension);
  if (reply && reply->present) {
    randr.present = true;
    randr.opcode = reply->major_opcode;
    randr.firstEvent = reply->first_event;
  }
  return randr;
}

unsigned RandrQueryVersion(xcb_connection_t* connection, std::uint32_t major, std::uint32_t minor) {
  return Send(connection, kQueryVersion, false, XCB_REQUEST_CHECKED, major, minor);
}

unsigned RandrSelectScreenChanges(xcb_connection_t* connection, xcb_window_t window) {
  return Send(connection, kSelectInput, true, XCB_REQUEST_CHECKED, window, kScreenChangeNotifyMask);
}

unsigned RandrGetMonitors(xcb_connection_t* connection, xcb_window_t window) {
  return Send(connection, kGetMonitors, false, XCB_REQUEST_CHECKED, window, 1 /* active monitors only */);
}

std::vector<Monitor> RandrMonitorsReply(xcb_connection_t* connection, unsigned sequence) {
  std::vector<Monitor> monitors;
  xcb_generic_error_t* error = nullptr;
  XcbPtr<void> reply(xcb_wait_for_reply(connection, sequence, &error));
  XcbPtr<xcb_generic_error_t> dropped(error);  // a server without RandR 1.5 refuses the request
  if (!reply) return monitors;
  MonitorsReplyHeader header;
  std::memcpy(&header, reply.get(), sizeof header);
  const auto* data = static_cast<const std::uint8_t*>(reply.get());
  const std::size_t size = sizeof header + std::size_t{header.length} * 4;
  std::size_t offset = sizeof header;
  for (std::uint32_t i = 0; i < header.monitorCount && offset + sizeof(MonitorInfo) <= size; ++i) {
    MonitorInfo info;
    std::memcpy(&info, data + offset, sizeof info);
    offset += sizeof info + std::size_t{info.outputCount} * 4;
    Monitor m;
    m.x = info.x;
    m.y = info.y;
    m.width = info.width;
    m.height = info.height;
    m.primary = info.primary != 0;
    if (info.widthMm > 0) m.dpi = static_cast<unsigned>(layer::Round(info.width * 25.4 / info.widthMm));
    monitors.push_back(m);
  }
  return monitors;
}

ScreenChange ReadScreenChange(const xcb_generic_event_t& event) {
  ScreenChangeEvent wire;
  std::memcpy(&wire, &event, sizeof wire);
  return ScreenChange{wire.width, wire.height, wire.widthMm, wire.heightMm};
}

void AskDetectableAutoRepeat(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection, &xkbExtension);
  if (!xkb || !xkb->present) return;
  XkbUseExtension use;
  xcb_discard_reply(connection, SendRequest(connection, xkbExtension, kXkbUseExtension, false, XCB_REQUEST_CHECKED, &use, sizeof use));
  XkbPerClientFlags flags;
  xcb_discard_reply(connection,
                    SendRequest(connection, xkbExtension, kXkbPerClientFlags, false, XCB_REQUEST_CHECKED, &flags, sizeof flags));
}

}  // namespace x11

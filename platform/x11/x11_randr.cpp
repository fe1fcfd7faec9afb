// SPDX-License-Identifier: MIT
// RandR's requests and replies, laid out as the extension's protocol description gives them.
// libxcb fills in each request's major opcode and length.
#include "platform/x11/x11_randr.h"
#include "platform/x11/x11_errors.h"
#include "platform/layer/scale.h"

#include <sys/uio.h>

#include <cstring>

namespace x11 {
namespace {

// libxcb keys an extension's data by this record and writes its number into it on first use.
xcb_extension_t randrExtension = {"RANDR", 0};

constexpr std::uint8_t kQueryVersion = 0;
constexpr std::uint8_t kSelectInput = 4;
constexpr std::uint8_t kGetMonitors = 42;
constexpr std::uint16_t kScreenChangeNotifyMask = 1;

// Every request we send is twelve bytes: a header, then one or two words.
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
  // libxcb may use the two entries before the request's own.
  iovec parts[4] = {};
  parts[2].iov_base = &request;
  parts[2].iov_len = sizeof request;
  parts[3].iov_base = nullptr;
  parts[3].iov_len = 0;
  const xcb_protocol_request_t info = {2, &randrExtension, opcode, static_cast<std::uint8_t>(isVoid ? 1 : 0)};
  return xcb_send_request(connection, flags, parts + 2, &info);
}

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

}  // namespace x11

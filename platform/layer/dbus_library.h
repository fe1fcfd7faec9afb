// SPDX-License-Identifier: MIT
// libdbus, opened when an assistive technology is first found (never before): its entry points,
// and the few wrappers the accessibility bridge builds messages with.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/layer/dbus_wire.h"
#include "platform/layer/library.h"

// After the window services, whose TRUE and FALSE are constants: libdbus would make them macros.
#include <dbus/dbus.h>
#undef TRUE
#undef FALSE

#define PELLISK_DBUS_CALLS(X)                                                                      \
  X(dbus_error_init)                                                                               \
  X(dbus_error_free)                                                                               \
  X(dbus_connection_open_private)                                                                  \
  X(dbus_connection_close)                                                                         \
  X(dbus_connection_unref)                                                                         \
  X(dbus_connection_set_watch_functions)                                                           \
  X(dbus_connection_get_is_connected)                                                              \
  X(dbus_connection_pop_message)                                                                   \
  X(dbus_connection_get_dispatch_status)                                                           \
  X(dbus_connection_send)                                                                          \
  X(dbus_connection_get_outgoing_size)                                                             \
  X(dbus_connection_set_max_received_size)                                                         \
  X(dbus_connection_set_max_message_size)                                                          \
  X(dbus_watch_get_unix_fd)                                                                        \
  X(dbus_watch_get_flags)                                                                          \
  X(dbus_watch_get_enabled)                                                                        \
  X(dbus_watch_handle)                                                                             \
  X(dbus_message_new_method_call)                                                                  \
  X(dbus_message_new_method_return)                                                                \
  X(dbus_message_new_error)                                                                        \
  X(dbus_message_new_signal)                                                                       \
  X(dbus_message_unref)                                                                            \
  X(dbus_message_get_type)                                                                         \
  X(dbus_message_get_path)                                                                         \
  X(dbus_message_get_interface)                                                                    \
  X(dbus_message_get_member)                                                                       \
  X(dbus_message_get_error_name)                                                                   \
  X(dbus_message_get_reply_serial)                                                                 \
  X(dbus_message_get_no_reply)                                                                     \
  X(dbus_message_iter_init)                                                                        \
  X(dbus_message_iter_init_append)                                                                 \
  X(dbus_message_iter_get_arg_type)                                                                \
  X(dbus_message_iter_get_basic)                                                                   \
  X(dbus_message_iter_next)                                                                        \
  X(dbus_message_iter_recurse)                                                                     \
  X(dbus_message_iter_append_basic)                                                                \
  X(dbus_message_iter_open_container)                                                              \
  X(dbus_message_iter_close_container)                                                             \
  X(dbus_message_iter_abandon_container_if_open)

namespace layer::dbus {

PELLISK_LIBRARY_TABLE(Api, PELLISK_DBUS_CALLS);

// The library's entry points, opened by the first call; throws platform::Error saying what was
// missing.
const Api& Library();

struct MessageUnref {
  void operator()(DBusMessage* m) const { Library().dbus_message_unref_(m); }
};
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

using dbus_wire::BusString;

// Appends a message's arguments; a container is closed when the lambda that fills it returns, and
// abandoned if it throws. Out of memory throws std::bad_alloc.
class Writer {
 public:
  explicit Writer(DBusMessage* message);
  Writer(Writer& parent, int type, const char* signature);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void String(std::string_view text);  // made a BusString
  void Path(const char* path);
  void Int32(std::int32_t value);
  void Uint32(std::uint32_t value);
  void Int16(std::int16_t value);
  void Bool(bool value);
  void Double(double value);
  // An object reference, (so): the bus name and the object's path.
  void Reference(std::string_view bus, const char* path);

  template <typename Fill>
  void Container(int type, const char* signature, Fill fill) {
    Writer inner(*this, type, signature);
    fill(inner);
    inner.Close();
  }

 private:
  void Basic(int type, const void* value);
  void Close();

  DBusMessageIter iter_{};
  Writer* parent_ = nullptr;
  bool open_ = false;
};

// Reads a request's arguments in order; a missing or mistyped one throws BadArguments.
class Reader {
 public:
  explicit Reader(DBusMessage* message);
  std::int32_t Int32();
  std::uint32_t Uint32();
  std::string String();
  bool Bool();
  // The next argument is a variant; reads the value inside as Int32.
  std::int32_t VariantInt32();
  // An object reference, (so): the bus name and the path.
  std::pair<std::string, std::string> Reference();
  bool AtEnd() const;

 private:
  template <typename T>
  T Basic(int type);
  DBusMessageIter iter_{};
  bool valid_ = false;
};

struct BadArguments {};

}  // namespace layer::dbus

// SPDX-License-Identifier: MIT
#include "platform/layer/dbus_library.h"

#include <new>


namespace layer::dbus {

// Appends and reads D-Bus message arguments through libdbus functions found at run time. Both
// classes reach them through the table returned here, so their calls can throw platform::Error if
// the library did not open. Writers nest: a container's Writer has its own iterator and a pointer
// to its parent, which must outlive it and take no arguments until it is closed. A Reader checks
// the type at its iterator, copies the value out and steps on, so calls must follow the order of
// the message's signature.
const Api& Library() {
  const library::Opened<Api>& opened = library::OpenOnce<Api>("libdbus-1.so.3");
  if (!opened) throw platform::Error(opened.why);
  return opened.table;
}

Writer::Writer(DBusMessage* message) { Library().dbus_message_iter_init_append_(message, &iter_); }

Writer::Writer(Writer& parent, int type, const char* signature) : parent_(&parent) {
  if (!Library().dbus_message_iter_open_container_(&parent.iter_, type, signature, &iter_)) throw std::bad_alloc();
  open_ = true;
}

// open_ is still set here only if the fill threw before Close. A Writer made from a message never
// sets it, so its null parent_ is not touched.
Writer::~Writer() {
  if (open_) Library().dbus_message_iter_abandon_container_if_open_(&parent_->iter_, &iter_);
}

void Writer::Close() {
  // Cleared before the call, because libdbus invalidates the inner iterator even when closing
  // fails; the destructor must not abandon it after the throw.
  open_ = false;
  if (!Library().dbus_message_iter_close_container_(&parent_->iter_, &iter_)) throw std::bad_alloc();
}

void Writer::Basic(int type, const void* value) {
  if (!Library().dbus_message_iter_append_basic_(&iter_, type, value)) throw std::bad_alloc();
}

void Writer::String(std::string_view text) {
  const std::string valid = BusString(text);
  // libdbus takes the address of the char pointer and copies the text into the message, so valid
  // need only live until Basic returns.
  const char* chars = valid.c_str();
  Basic(DBUS_TYPE_STRING, &chars);
}

void Writer::Path(const char* path) { Basic(DBUS_TYPE_OBJECT_PATH, &path); }

void Writer::Int32(std::int32_t value) {
  const dbus_int32_t v = value;
  Basic(DBUS_TYPE_INT32, &v);
}

void Writer::Uint32(std::uint32_t value) {
  const dbus_uint32_t v = value;
  Basic(DBUS_TYPE_UINT32, &v);
}

void Writer::Int16(std::int16_t value) {
  const dbus_int16_t v = value;
  Basic(DBUS_TYPE_INT16, &v);
}

void Writer::Bool(bool value) {
  // libdbus reads a four-byte dbus_bool_t through the pointer, so the address of a bool would not
  // do.
  const dbus_bool_t v = value ? TRUE : FALSE;
  Basic(DBUS_TYPE_BOOLEAN, &v);
}

void Writer::Double(double value) { Basic(DBUS_TYPE_DOUBLE, &value); }

void Writer::Reference(std::string_view bus, const char* path) {
  Container(DBUS_TYPE_STRUCT, nullptr, [&](Writer& w) {
    w.String(bus);
    w.Path(path);
  });
}

Reader::Reader(DBusMessage* message) : valid_(Library().dbus_message_iter_init_(message, &iter_) != FALSE) {}

template <typename T>
T Reader::Basic(int type) {
  if (!valid_ || Library().dbus_message_iter_get_arg_type_(&iter_) != type) throw BadArguments{};
  T value{};
  Library().dbus_message_iter_get_basic_(&iter_, &value);
  // Next returns FALSE past the last argument; AtEnd is then true and a further read throws.
  valid_ = Library().dbus_message_iter_next_(&iter_) != FALSE;
  return value;
}

std::int32_t Reader::Int32() { return Basic<dbus_int32_t>(DBUS_TYPE_INT32); }
std::uint32_t Reader::Uint32() { return Basic<dbus_uint32_t>(DBUS_TYPE_UINT32); }
bool Reader::Bool() { return Basic<dbus_bool_t>(DBUS_TYPE_BOOLEAN) != FALSE; }
std::string Reader::String() { return Basic<const char*>(DBUS_TYPE_STRING); }

std::int32_t Reader::VariantInt32() {
  if (!valid_ || Library().dbus_message_iter_get_arg_type_(&iter_) != DBUS_TYPE_VARIANT) throw BadArguments{};
  DBusMessageIter inner;
  Library().dbus_message_iter_recurse_(&iter_, &inner);
  if (Library().dbus_message_iter_get_arg_type_(&inner) != DBUS_TYPE_INT32) throw BadArguments{};
  dbus_int32_t value = 0;
  Library().dbus_message_iter_get_basic_(&inner, &value);
  valid_ = Library().dbus_message_iter_next_(&iter_) != FALSE;
  return value;
}

std::pair<std::string, std::string> Reader::Reference() {
  if (!valid_ || Library().dbus_message_iter_get_arg_type_(&iter_) != DBUS_TYPE_STRUCT) throw BadArguments{};
  DBusMessageIter inner;
  Library().dbus_message_iter_recurse_(&iter_, &inner);
  auto next = [&](int type) {
    if (Library().dbus_message_iter_get_arg_type_(&inner) != type) throw BadArguments{};
    const char* value = nullptr;
    Library().dbus_message_iter_get_basic_(&inner, &value);
    Library().dbus_message_iter_next_(&inner);
    return std::string(value);
  };
  std::string name = next(DBUS_TYPE_STRING);
  std::string path = next(DBUS_TYPE_OBJECT_PATH);
  // Reading the fields moved only inner; this steps over the struct as a whole.
  valid_ = Library().dbus_message_iter_next_(&iter_) != FALSE;
  return {std::move(name), std::move(path)};
}

bool Reader::AtEnd() const { return !valid_; }

}  // namespace layer::dbus

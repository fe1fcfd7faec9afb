#include "framework/exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace fw {
namespace {

constexpr int kMaxNesting = 64;  // a cycle of wrapped exceptions must not loop for ever

std::exception_ptr InnerOf(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e); own && own->Inner()) return own->Inner();
  if (auto* nested = dynamic_cast<const std::nested_exception*>(&e); nested && nested->nested_ptr()) {
    return nested->nested_ptr();
  }
  return nullptr;
}

std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

}  // namespace

std::string InnermostMessage(const std::exception_ptr& e) {
  std::exception_ptr current = e;
  for (int depth = 0; current && depth < kMaxNesting; ++depth) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& ex) {
      std::exception_ptr inner = InnerOf(ex);
      if (!inner) return ex.what();
      current = inner;
    } catch (...) {
      return "An exception of unknown type was raised";
    }
  }
  return {};
}

std::string ExceptionClassName(const std::exception_ptr& e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const Exception& ex) {
    return ex.ClassName();
  } catch (const std::exception& ex) {
    return Demangle(typeid(ex).name());
  } catch (...) {
    return "unknown exception";
  }
}

std::string WithFinalPeriod(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.')) message += '.';
  return message;
}

bool IsSilentAbort(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const SilentAbort&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace fw

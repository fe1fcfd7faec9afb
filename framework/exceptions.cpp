// SPDX-License-Identifier: MIT
#include "framework/exceptions.h"

#include <cstddef>
#include <typeinfo>

namespace fw {
namespace {

// Turns exceptions into text for the user. An exception_ptr shows its content only when rethrown,
// so the functions that take one rethrow it and let the catch clauses sort it. InnermostMessage
// follows wrappers through InnerOf, and ExceptionClassName falls back on ReadableClassName for
// types that do not name themselves.
constexpr int kMaxNesting = 64;  // a cycle of wrapped exceptions must not loop for ever

std::exception_ptr InnerOf(const std::exception& e) {
  // The framework's own inner exception wins over a std::nested_exception when both are present.
  if (auto* own = dynamic_cast<const Exception*>(&e); own && own->Inner()) return own->Inner();
  if (auto* nested = dynamic_cast<const std::nested_exception*>(&e); nested && nested->nested_ptr()) {
    return nested->nested_ptr();
  }
  return nullptr;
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
  // Reached for a null pointer, or when 64 levels brought no innermost exception.
  return {};
}

std::string ExceptionClassName(const std::exception_ptr& e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const Exception& ex) {
    return ex.ClassName();
  } catch (const std::exception& ex) {
    return ReadableClassName(typeid(ex).name());
  } catch (...) {
    return "unknown exception";
  }
}

std::string ReadableClassName(std::string_view mangled) {
  std::string_view in = mangled;
  std::string out;
  // One name: <length><identifier>, followed by any ABI tags B<length><tag>.
  auto readName = [&](std::string& into) {
    std::size_t length = 0;
    std::size_t digits = 0;
    // The cap on length ends the loop long before a long run of digits could overflow it.
    while (digits < in.size() && in[digits] >= '0' && in[digits] <= '9' && length < 100000) {
      length = length * 10 + static_cast<std::size_t>(in[digits++] - '0');
    }
    if (digits == 0 || length == 0 || length > in.size() - digits) return false;
    into = in.substr(digits, length);
    in.remove_prefix(digits + length);
    return true;
  };
  const bool nested = in.starts_with('N');
  if (nested) in.remove_prefix(1);
  if (in.starts_with("St")) {
    out = "std";
    in.remove_prefix(2);
  }
  for (;;) {
    std::string name;
    // Whatever is not a plain name, such as a substitution, gives the whole input back and not a
    // half-decoded name.
    if (!readName(name)) return std::string(mangled);
    if (!out.empty()) out += "::";
    out += name == "_GLOBAL__N_1" ? "(anonymous namespace)" : name;
    while (in.starts_with('B')) {
      in.remove_prefix(1);
      std::string tag;
      if (!readName(tag)) return std::string(mangled);
      out += "[abi:" + tag + "]";
    }
    if (!nested) break;
    if (in.starts_with('E')) {
      in.remove_prefix(1);
      break;
    }
  }
  // Characters left over mean a form this does not decode.
  return in.empty() ? out : std::string(mangled);
}

std::string WithFinalPeriod(std::string message) {
  // Compared as unsigned, so a message ending in a non-ASCII letter gets its period too. "Failed"
  // and "Why?" get one; "Done!" does not, as "!" sorts before ".".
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

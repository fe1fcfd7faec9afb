// SPDX-License-Identifier: MIT
// The base of the exceptions that the platform services and the framework raise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

namespace platform {

// A std::exception that carries a message, as std::runtime_error does, without that class's second
// string implementation: a program that links the C++ runtime statically takes in 60 KB with it
// (a third of the Windows executable). Copies share the message, so copying one, as throwing and
// catching may, cannot fail.
class Error : public std::exception {
 public:
  explicit Error(std::string_view message) : text_(Text::Make(message)) {}
  Error(const Error& other) noexcept : std::exception(other), text_(other.text_) { text_->Acquire(); }
  Error& operator=(const Error& other) noexcept {
    other.text_->Acquire();  // before the release: other may be *this
    Text::Release(text_);
    text_ = other.text_;
    return *this;
  }
  ~Error() override { Text::Release(text_); }
  const char* what() const noexcept override { return text_->Chars(); }

 private:
  // A reference count followed by the message's characters, in one allocation.
  class Text {
   public:
    static Text* Make(std::string_view message) {
      void* memory = ::operator new(sizeof(Text) + message.size() + 1);
      auto* text = new (memory) Text;
      char* chars = text->Chars();
      if (!message.empty()) std::memcpy(chars, message.data(), message.size());
      chars[message.size()] = '\0';
      return text;
    }
    void Acquire() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
    static void Release(Text* text) noexcept {
      if (text->references_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
      text->~Text();
      ::operator delete(text);
    }
    char* Chars() noexcept { return reinterpret_cast<char*>(this + 1); }

   private:
    std::atomic<std::size_t> references_{1};
  };

  Text* text_;
};

}  // namespace platform

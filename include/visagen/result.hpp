// Result and error values of the visagen library.
//
// Every fallible operation returns a Result<T>: either a value or an Error
// carrying one message. The message is formed where the failure is found and
// passed up unchanged; the library never throws and never prints.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace visagen {

// A failure with its one human-readable message.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
};

namespace detail {
// A value asked of an error, or an error of a value: a bug in the caller,
// ended at once and in every build with the reason, never undefined.
[[noreturn]] inline void ResultMisused(const char* what, const std::string& message) noexcept {
  (void)std::fprintf(stderr, "visagen: %s%s\n", what, message.c_str());
  std::abort();
}
}  // namespace detail

// Either a value of type T or an Error. Check ok() before value(): value()
// on an error, or error() on a value, aborts the process with a message.
template <class T>
class [[nodiscard]] Result {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): a value converts to success.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  // NOLINTNEXTLINE(google-explicit-constructor): an error converts to failure.
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] T& value() & { return *checkedValue(*this); }
  [[nodiscard]] const T& value() const& { return *checkedValue(*this); }
  [[nodiscard]] T&& value() && { return std::move(*checkedValue(*this)); }

  [[nodiscard]] const Error& error() const& {
    if (ok()) {
      detail::ResultMisused("Result::error() called on a value", "");
    }
    return *std::get_if<1>(&state_);
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  template <class Self>
  static auto* checkedValue(Self& self) {
    if (!self.ok()) {
      detail::ResultMisused("Result::value() called on an error: ", std::get_if<1>(&self.state_)->message());
    }
    return std::get_if<0>(&self.state_);
  }

  std::variant<T, Error> state_;
};

}  // namespace visagen

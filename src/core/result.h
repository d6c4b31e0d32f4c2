// Result<T>: the value of an operation that can fail, or the message of its
// failure. Used across every subsystem; nothing is thrown between them.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quillomar {

struct Error {
  std::string message;
  // Lets callers tell failure kinds apart (for example a permanent send error)
  // while the message stays the user's text.
  int kind = 0;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error e) : v_(std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }
  const std::string& message() const { return error().message; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}
  bool ok() const { return !e_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *e_; }
  const std::string& message() const { return e_->message; }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

inline Error err(std::string message, int kind = 0) { return Error{std::move(message), kind}; }

}  // namespace quillomar

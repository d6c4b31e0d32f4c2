// Result<T>: the value of an operation that can fail, or the message of its
// failure. Used across every subsystem; nothing is thrown between them.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quillomar {

// What a failure is, where callers must tell failures apart; the message stays
// the user's text. Routes turn codes into HTTP statuses in one place
// (http::statusOf); every code without a status there is answered 500.
enum class ErrorCode {
  kNone,            // nothing to tell apart: storage and other failures
  kBadInput,        // the request or the user's input is wrong (400)
  kForbidden,       // a rule refuses it, whatever the input (403)
  kTooSoon,         // asked again too quickly (429)
  kWhatsAppRefused, // WhatsApp refused what was asked of it (502)
  kBodyTooLarge,    // the request body is longer than the route takes (413)
  kNotFound,        // what the request names does not exist (404)
  kUnavailable,     // the program cannot take it now, whatever the input (503)
  kNotNewer,        // the offered update is not newer than this program (400)
  kUnknownChoice,   // a clearing choice that names nothing (400)
  kIndexOutOfStep,  // the contact search index disagrees with the contacts
  kPermanent,       // a send failure that trying again cannot mend
  kNotOnWhatsApp,   // the number is not on WhatsApp: lasting
  kNumberCheck,     // the number could not be checked: passing, retried
  kDuplicateNumber, // another account has linked this number already
  kTransientUpload, // an attachment upload failed: the send is retried later
  kNotSent,         // the call never reached a running connector: safe to retry
  kUnanswered,      // the connector took the call and never answered
};

struct Error {
  std::string message;
  ErrorCode code = ErrorCode::kNone;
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

inline Error err(std::string message, ErrorCode code = ErrorCode::kNone) { return Error{std::move(message), code}; }
inline Error errBadInput(std::string message) { return err(std::move(message), ErrorCode::kBadInput); }
inline Error errForbidden(std::string message) { return err(std::move(message), ErrorCode::kForbidden); }
inline Error errTooSoon(std::string message) { return err(std::move(message), ErrorCode::kTooSoon); }
inline Error errWhatsAppRefused(std::string message) { return err(std::move(message), ErrorCode::kWhatsAppRefused); }
inline Error errNotFound(std::string message) { return err(std::move(message), ErrorCode::kNotFound); }

}  // namespace quillomar

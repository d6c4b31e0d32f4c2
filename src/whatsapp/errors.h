// The error values of sending and linking that callers tell apart: a send that
// must not be retried, a number WhatsApp does not know, a failed number check,
// and a number that another account has linked already.
#pragma once
#include <string>

#include "core/result.h"

namespace quillomar::whatsapp {

inline constexpr const char* kNotOnWhatsAppText = "Number is not on WhatsApp";
inline constexpr const char* kNumberCheckText = "could not check the number on WhatsApp";

// A send failure that trying again cannot mend.
inline Error errPermanent(std::string message) { return err(std::move(message), ErrorCode::kPermanent); }
// Lasting, told apart by its code.
inline Error errNotOnWhatsApp() { return err(kNotOnWhatsAppText, ErrorCode::kNotOnWhatsApp); }
// Wraps the library's error: the text keeps it, the code marks the check as
// passing, so the queue retries it.
inline Error errNumberCheck(const Error& library) {
  return err(std::string(kNumberCheckText) + ": " + library.message, ErrorCode::kNumberCheck);
}
// "That number is already linked as ...".
inline Error errDuplicateNumber(std::string message) { return err(std::move(message), ErrorCode::kDuplicateNumber); }

inline bool isPermanent(const Error& e) { return e.code == ErrorCode::kPermanent; }
inline bool isNotOnWhatsApp(const Error& e) { return e.code == ErrorCode::kNotOnWhatsApp; }
inline bool isNumberCheck(const Error& e) { return e.code == ErrorCode::kNumberCheck; }
inline bool isDuplicateNumber(const Error& e) { return e.code == ErrorCode::kDuplicateNumber; }

}  // namespace quillomar::whatsapp

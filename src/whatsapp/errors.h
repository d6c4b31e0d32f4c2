// The error values of sending and linking that callers tell apart: a send that
// must not be retried, a number WhatsApp does not know, a failed number check,
// and a number that another account has linked already.
#pragma once
#include <string>

#include "core/result.h"

namespace quillomar::whatsapp {

// errPermanent: a send failure that trying again cannot mend.
inline constexpr int kErrPermanent = 0x70;
// "Number is not on WhatsApp": lasting, compared by kind.
inline constexpr int kErrNotOnWhatsApp = 0x71;
// "could not check the number on WhatsApp: ...": passing, retried by the queue.
inline constexpr int kErrNumberCheck = 0x72;
// "That number is already linked as ...".
inline constexpr int kErrDuplicateNumber = 0x73;

inline constexpr const char* kNotOnWhatsAppText = "Number is not on WhatsApp";
inline constexpr const char* kNumberCheckText = "could not check the number on WhatsApp";

inline Error errPermanent(std::string message) { return err(std::move(message), kErrPermanent); }
inline Error errNotOnWhatsApp() { return err(kNotOnWhatsAppText, kErrNotOnWhatsApp); }
// Wraps the library's error: the text keeps it, the kind marks the check.
inline Error errNumberCheck(const Error& library) {
  return err(std::string(kNumberCheckText) + ": " + library.message, kErrNumberCheck);
}
inline Error errDuplicateNumber(std::string message) { return err(std::move(message), kErrDuplicateNumber); }

inline bool isPermanent(const Error& e) { return e.kind == kErrPermanent; }
inline bool isNotOnWhatsApp(const Error& e) { return e.kind == kErrNotOnWhatsApp; }
inline bool isNumberCheck(const Error& e) { return e.kind == kErrNumberCheck; }
inline bool isDuplicateNumber(const Error& e) { return e.kind == kErrDuplicateNumber; }

}  // namespace quillomar::whatsapp

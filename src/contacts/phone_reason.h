// Why a phone cell gives no stored number: one of a short fixed list of texts,
// which the page translates by their wording. Follows normalizePhone's steps,
// so each refused cell gets the reason the user can act on.
#pragma once
#include <string_view>

namespace quillomar::contacts {

inline constexpr const char* kNoNumber = "no number";
inline constexpr const char* kNotAPhoneNumber = "not a phone number";
inline constexpr const char* kNeedsCountryCode = "needs a country code";
inline constexpr const char* kTooShort = "too short";
inline constexpr const char* kTooLong = "too long";

// The reason normalizePhone refuses `cell`; nullptr when it takes it.
const char* phoneRefusal(std::string_view cell, std::string_view countryCode);

}  // namespace quillomar::contacts

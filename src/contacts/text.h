// Text helpers shared by the contact code: Unicode-aware trimming and the
// normalised column key that import headers and template variables share.
#pragma once
#include <string>
#include <string_view>

namespace quillomar::contacts {

// Removes Unicode white space (the White_Space property) from both ends.
std::string trimSpace(std::string_view s);
// Removes it from the start only.
std::string_view trimLeft(std::string_view s);

// Header cell -> key: trimmed, fully lower-cased, letters, marks and decimal
// digits kept, every other run turned into one "_" (none at the start, one
// trailing "_" dropped). "Phone Number" -> "phone_number".
std::string columnKey(std::string_view header);

// Decodes one code point at i (advancing i); invalid bytes give -1 and advance
// by one.
int32_t nextCodePoint(std::string_view s, size_t& i);
void appendUTF8(std::string& out, int32_t cp);

// Cuts s after its first `max` code points (an invalid byte counts as one).
void cutToCodePoints(std::string& s, size_t max);

}  // namespace quillomar::contacts

// The normalised column key that contact import headers and template
// variables share. Generic text helpers are in core/text.
#pragma once
#include <string>
#include <string_view>

namespace quillomar::contacts {

// Header cell -> key: trimmed, fully lower-cased, letters, marks and decimal
// digits kept, every other run turned into one "_" (none at the start, one
// trailing "_" dropped). "Phone Number" -> "phone_number".
std::string columnKey(std::string_view header);

}  // namespace quillomar::contacts

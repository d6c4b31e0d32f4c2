// Personalisation: fills a message body's {placeholders} from one contact's
// name, number, tags and own variables.
#pragma once
#include <string>
#include <string_view>

namespace quillomar::campaigns {

// The contact fields a message is personalised from.
struct Recipient {
  std::string name;
  std::string phone;
  std::string tags;  // sorted without regard to case, joined by ", "
  std::string vars;  // the stored JSON object of text values
};

// Every {word} (Unicode letters, marks, digits or _) whose word names a known
// value, compared exactly, becomes that value; unknown ones stay as written.
// name, phone and tags win over variables of the same names.
std::string render(std::string_view body, const Recipient& r);

}  // namespace quillomar::campaigns

// Personalisation: fills a message body's {placeholders} from one contact's
// name, number, tags and own variables.
#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillomar::campaigns {

// The contact fields a message is personalised from.
struct Recipient {
  std::string name;
  std::string phone;
  std::string tags;  // sorted without regard to case, joined by ", "
  std::string vars;  // the stored JSON object of text values
};

// The variable keys of the contact list. A placeholder naming one of them is
// a column, so a contact without a value gets nothing there rather than the
// braces; the page's composer holds the same rule.
using Columns = std::set<std::string, std::less<>>;

// name, phone and tags, or one of `columns` (compared exactly).
bool isColumn(std::string_view word, const Columns& columns);

// Every {word} (Unicode letters, marks, digits or _) becomes the contact's
// value when the word is a column or one of the contact's own variables, and
// nothing when the contact has no text value for that column; any other stays
// as written. name, phone and tags win over variables of the same names.
std::string render(std::string_view body, const Recipient& r, const Columns& columns);

// The column names the body's placeholders use, each once, in order.
std::vector<std::string> columnsUsed(std::string_view body, const Columns& columns);

}  // namespace quillomar::campaigns

// The header row of a contact file: which headers people write for the phone,
// name and tag columns (one table for every language the page speaks), where
// the header row lies, and the exports of contact programs (Google Contacts,
// Outlook) turned into the plain shape the importer reads.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "contacts/table.h"

namespace quillomar::contacts {

// What a header cell's key stands for. First, Middle and Last make the name
// when the file has no name column.
enum class HeaderKind { Phone, Name, First, Middle, Last, Tags, Status, Variable, Ignored };

// The kind of a column key (already normalised by columnKey) by the table alone.
HeaderKind kindOfKey(std::string_view key);

// One header cell as the importer reads it.
enum class ColumnRole { Phone, Name, Tags, Variable, Ignored };
struct HeaderCell {
  std::string text, key;
  HeaderKind kind = HeaderKind::Ignored;  // after the choice of columns
  ColumnRole role = ColumnRole::Ignored;
};
const char* roleName(ColumnRole role);

// The header's columns: the leftmost phone and tag columns are the ones, the
// further ones are variables; name parts count only without a name column.
// A chosen phone column (from 0, within the header) replaces the leftmost
// phone column, which then is a variable like any further one.
struct Header {
  std::vector<HeaderCell> cells;
  size_t phone = kNoColumn, tags = kNoColumn;
  // The name parts are joined family name first and without a space (姓, 名).
  bool familyFirst = false;
};
Header describeHeader(const Row& header, size_t chosenPhone = kNoColumn);

// The leftmost column of the header whose key names a phone column.
size_t phoneColumn(const Row& header);

// Whether every cell of the row is empty or white space.
bool blankRow(const Row& row);

// The header row: the first row, among the first 10 rows that are not blank,
// that has a phone column; kNoColumn when none has.
size_t findHeaderRow(const Table& rows);

// The name made of its parts, as the file's own program shows it.
std::string joinName(std::string_view first, std::string_view middle, std::string_view last, bool familyFirst);

// Google Contacts and Outlook exports: the number each program shows first
// goes into the phone column, Google's " ::: " lists of labels become tags.
// `rows` starts at its header.
void adaptContactExports(Table& rows);
// The same for rows read a batch at a time: rows[from...] lie under `header`.
void adaptContactExportRows(const Row& header, Table& rows, size_t from);

}  // namespace quillomar::contacts

// The CSV reader for contact files: UTF-8 taken as it is (a byte order mark
// dropped), semicolons when the first line has them and no comma, lenient
// quotes, leading white space of fields dropped, blank lines skipped.
#pragma once
#include <string_view>

#include "contacts/table.h"
#include "core/result.h"

namespace quillomar::contacts {

Result<Table> parseCSV(std::string_view text);

}  // namespace quillomar::contacts

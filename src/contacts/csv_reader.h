// The CSV reader for contact files: UTF-8 text (a byte order mark dropped),
// semicolons when the first line has them and no comma, tabs when it has
// neither but tabs; lenient quotes, leading white space of fields dropped,
// CR, LF and CR LF ending records, blank lines skipped.
#pragma once
#include <string_view>

#include "contacts/table.h"
#include "core/result.h"

namespace quillomar::contacts {

// Refused as unreadable when its rows would cost more than maxMemory bytes.
Result<Table> parseCSV(std::string_view text, size_t maxMemory = kImportMemory);
// The separator parseCSV reads `text` with.
char csvSeparator(std::string_view text);

}  // namespace quillomar::contacts

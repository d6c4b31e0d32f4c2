// The CSV reader for contact files: UTF-8 text (a byte order mark dropped),
// semicolons when the first line has them and no comma, tabs when it has
// neither but tabs; lenient quotes, leading white space of fields dropped,
// CR, LF and CR LF ending records, blank lines skipped.
#pragma once
#include <memory>
#include <string_view>

#include "contacts/row_stream.h"
#include "contacts/table.h"
#include "core/result.h"

namespace quillomar::contacts {

// Refused as unreadable when its rows would cost more than maxMemory bytes.
Result<Table> parseCSV(std::string_view text, size_t maxMemory = kImportMemory);
// The same rows read a batch at a time, for an import that stores them as they
// come; the same refusal once the rows read so far cost more than maxMemory.
// `text` must outlive the stream.
std::unique_ptr<RowStream> streamCSV(std::string_view text, size_t maxMemory = kImportMemory);
// The separator parseCSV reads `text` with.
char csvSeparator(std::string_view text);

}  // namespace quillomar::contacts

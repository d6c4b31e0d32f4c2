// The reader for contact cards (.vcf, versions 2.1, 3.0 and 4.0), as phones
// and contact programs export them: one row per card with the number to
// message (a mobile one first), the name and the categories as tags.
#pragma once
#include <string_view>

#include "contacts/table.h"
#include "core/result.h"

namespace quillomar::contacts {

// `bytes` as the file holds them; values without a CHARSET of their own that
// are not UTF-8 are read in `fallbackCharset` (an ICU converter name).
// The table's header is phone, name, tags. Refused as unreadable when the
// cards would cost more than maxMemory bytes.
Result<Table> parseVCard(std::string_view bytes, const std::string& fallbackCharset = "windows-1252",
                         size_t maxMemory = kImportMemory);

}  // namespace quillomar::contacts

// The character set of a contact file's text. Programs on Windows write the
// system's code page (Excel's plain CSV) or UTF-16 with a byte order mark
// (Excel's "Unicode Text"); everything the importer keeps is UTF-8, so any
// other text is converted, never stored as it came.
#pragma once
#include <string>
#include <string_view>

#include "core/result.h"

namespace quillomar::contacts {

struct DecodedText {
  std::string text;      // UTF-8, a UTF-8 byte order mark kept for the reader
  std::string encoding;  // "UTF-8", "UTF-16LE", "UTF-16BE", "windows-1252", "GB18030", "Big5"
};

// Valid UTF-8 stays as it is; UTF-16 with a byte order mark is converted;
// anything else is converted from the code page ICU's detector finds among
// those Windows uses for English, Malay and Chinese. `language` ("en", "zh",
// "ms": the page's) decides when the detector is unsure.
DecodedText decodeText(std::string_view bytes, std::string_view language);

// `bytes` in the ICU converter `charset` as UTF-8, what cannot be converted
// replaced by U+FFFD; an error when ICU knows no such converter.
Result<std::string> convertToUTF8(std::string_view bytes, const std::string& charset);

}  // namespace quillomar::contacts

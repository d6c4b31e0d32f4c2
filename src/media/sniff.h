// What a file is: its content type from its first bytes (the WHATWG MIME
// sniffing signatures, without the scriptable ones), the attachment kind the
// store gives it, and the built-in extension-to-type table.
#pragma once
#include <string>
#include <string_view>

namespace quillomar::media {

// The sniffed content type of up to the first 512 bytes: a signature's type,
// else "text/plain" for bytes without binary data, else "application/octet-stream".
std::string sniffContentType(std::string_view bytes);

struct Sniffed {
  std::string kind, mime;
};
// Kind and MIME type of an attachment from its name and first bytes.
Sniffed sniff(std::string_view name, std::string_view bytes);

// The registered type for a lower-case extension without its dot; empty when
// the table has none.
std::string typeForExtension(std::string_view ext);
// The text after the last dot that follows the last slash or backslash, without
// the dot; empty when there is none.
std::string extensionOf(std::string_view name);

}  // namespace quillomar::media

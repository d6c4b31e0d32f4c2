// A contact file of any kind read into its table: CSV text in whatever
// character set it came, a workbook, or contact cards; the rows above the
// header dropped and the exports of contact programs put into plain shape.
// The upload and the folder import read every file through here.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "contacts/row_stream.h"
#include "contacts/table.h"
#include "contacts/xlsx_reader.h"
#include "core/result.h"

namespace quillomar::contacts {

enum class FileKind { Csv, Xlsx, Vcf };

// The kind by the file name's extension (any letter case); CSV for any other.
FileKind kindOfFile(std::string_view name);

struct ContactFile {
  Table rows;  // header first
  FileInfo info;
};

// `bytes` as the file holds them. textIsUTF8: the text is known to be valid
// UTF-8 already (an uploaded text), so it is not looked at again. `language`
// (the page's) is the hint for a text in a legacy code page. `choice`: the
// user's sheet and phone column for a workbook.
Result<ContactFile> readContactFile(FileKind kind, std::string_view bytes, std::string_view language,
                                    bool textIsUTF8 = false, const XlsxChoice& choice = {});

// The same rows handed on as they are read, for an import that stores them as
// they come. `bytes` must outlive the stream; a text in another character set
// is converted into the stream's own.
Result<std::unique_ptr<RowStream>> openContactFile(FileKind kind, std::string_view bytes, std::string_view language,
                                                   bool textIsUTF8 = false, const XlsxChoice& choice = {});

}  // namespace quillomar::contacts

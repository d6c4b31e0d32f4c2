// An uploaded contact file read for import or preview: the request's file in
// whichever form the page sent it, read with the request's choices (sheet,
// phone column). Both the import and the preview read uploads through here.
#pragma once
#include <memory>
#include <string>

#include "contacts/contact_file.h"
#include "contacts/importer.h"
#include "core/result.h"

namespace quillomar::contacts {

struct UploadedFile {
  ContactFile file;
  ImportChoice choice;  // the phone column asked for, the header's row
};

// The "phoneColumn" of a request: empty is no choice, else a position from 1.
Result<size_t> chosenPhoneColumn(const std::string& text);

Result<UploadedFile> readUpload(const UploadRequest& req);

// The same file handed on as it is read, for the import.
struct OpenedUpload {
  std::unique_ptr<std::string> bytes;  // a file sent in Base64, decoded: the rows are read from it
  std::unique_ptr<RowStream> rows;
  size_t phoneColumn = kNoColumn;
  FileKind kind = FileKind::Csv;
};
Result<OpenedUpload> openUpload(const UploadRequest& req);

}  // namespace quillomar::contacts

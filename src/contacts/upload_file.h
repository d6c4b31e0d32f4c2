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

// The request's file as the readers take it, decoded from Base64 when it
// came so (the request's body then goes at once): read whole for a preview,
// as a stream for the import.
struct UploadBytes {
  std::unique_ptr<std::string> decoded;  // owns `bytes` when the file came in Base64
  std::string_view bytes;
  FileKind kind = FileKind::Csv;
  bool textIsUTF8 = false;
  XlsxChoice choice;  // the sheet and phone column asked for
};
Result<UploadBytes> uploadBytes(const UploadRequest& req);

}  // namespace quillomar::contacts

// The attachment records that cross subsystems: the reference templates,
// campaigns and the page carry, the display facts of a stored file, and what
// WhatsApp gave back for an upload of one. Plain data, so the WhatsApp side
// can carry them without depending on the store.
#pragma once
#include <cstdint>
#include <string>

namespace quillomar::media {

// An attachment reference as templates, campaigns and the page carry it.
struct Media {
  std::string id, name, kind, mime;
};

// The display facts of the .meta file.
struct MediaInfo {
  bool gif = false;
  int w = 0, h = 0, seconds = 0;
  std::string wave;  // levels 0-100, raw bytes
  bool voice = false;
};

// An uploaded file on WhatsApp's media servers, which a message then names.
struct UploadResult {
  std::string url, directPath;
  std::string mediaKey, fileEncSHA256, fileSHA256;  // raw bytes
  uint64_t fileLength = 0;
};

}  // namespace quillomar::media

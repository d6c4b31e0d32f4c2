// Attachment store: the only code that reads or writes the media folder. Files
// are named by the SHA-256 of their content; side files hold display facts and
// a JPEG preview. Also caches each account's upload of a file to WhatsApp.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/result.h"
#include "whatsapp/client.h"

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

// Upload failures carry this kind, so the send queue retries them later.
inline constexpr int kTransientUpload = 0x75;

class Store {
 public:
  Store(std::string dataDir, Clock& clock = systemClock());

  Result<std::string> path(const std::string& id) const;  // "bad attachment id"
  // (Implemented by the attachment store; see the routes for the callers.)
  Result<Media> save(const std::string& name, std::string bytes, bool gif, bool voice, int width, int height,
                     int seconds, const std::string& wave);
  Status saveThumb(const std::string& id, const std::string& bytes);
  std::pair<MediaInfo, std::optional<std::string>> info(const std::string& id) const;
  Result<std::optional<Media>> resolve(const std::optional<Media>& m) const;
  Result<whatsapp::UploadResult> upload(whatsapp::Client& client, int64_t accountId, const Media& m,
                                        whatsapp::Deadline deadline);
  void forget(int64_t accountId);
  void dropSent(const std::string& id);
  void cleanup();

  const std::string& folder() const { return folder_; }

 private:
  struct CachedUpload {
    whatsapp::UploadResult result;
    int64_t atMs = 0;
  };
  std::string folder_;
  Clock& clock_;
  std::mutex mu_;
  std::map<std::string, CachedUpload> cache_;
};

}  // namespace quillomar::media

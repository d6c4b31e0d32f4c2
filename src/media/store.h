// Attachment store: the only code that reads or writes the media folder. Files
// are named by the SHA-256 of their content; side files hold display facts and
// a JPEG preview. Also caches each account's upload of a file to WhatsApp.
// Called by HTTP workers (upload, preview), send loops (upload cache) and the
// clean-up task at start.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/db.h"
#include "core/mutex.h"
#include "core/result.h"
#include "media/media.h"

namespace quillomar::media {

// An id from outside: 64 lower-case hex digits, a dot, 1 to 8 of a-z and 0-9.
bool validId(std::string_view id);
// The display name of an upload: its last path element, trimmed, without
// control characters, at most 120 code points; "file.<ext>" when nothing is left.
std::string cleanName(std::string_view name, std::string_view id);

class Store {
 public:
  // Creates the folder "media" in the data folder (owner-only). The database
  // tells which attachments templates and campaigns still use.
  Store(std::string dataDir, db::Db& db, Clock& clock = systemClock());

  Result<std::string> path(const std::string& id) const;  // "bad attachment id"
  // Stores an upload; the error's text is meant for the user.
  Result<Media> save(const std::string& name, std::string bytes, bool gif, bool voice, int width, int height,
                     int seconds, const std::string& wave);
  Status saveThumb(const std::string& id, const std::string& bytes);
  std::pair<MediaInfo, std::optional<std::string>> info(const std::string& id) const;
  Result<std::optional<Media>> resolve(const std::optional<Media>& m) const;
  // The account's upload of the attachment: the cached one while it is fresh,
  // else `send` uploads the file's bytes.
  using Uploader = std::function<Result<UploadResult>(const std::string& bytes)>;
  Result<UploadResult> upload(int64_t accountId, const Media& m, const Uploader& send);
  // An attachment opened for serving: its size, modification time (Unix
  // seconds), and a reader of any part of it that holds the file open.
  struct File {
    uint64_t size = 0;
    int64_t modified = 0;
    std::function<bool(uint64_t offset, size_t length, char* out)> read;
  };
  Result<File> open(const std::string& id) const;
  // The display name the newest campaign, else template, saved the attachment
  // under; empty when none did.
  std::string savedName(const std::string& id) const;
  void forget(int64_t accountId);
  // Deletes a voice note or audio file that no running or paused campaign and
  // no template uses any more.
  void dropSent(const std::string& id);
  // Removes files that nothing references once they are a day old.
  void cleanup();

  const std::string& folder() const { return folder_; }

 private:
  struct CachedUpload {
    UploadResult result;
    int64_t atMs = 0;
  };
  std::string folder_;
  db::Db& db_;
  Clock& clock_;
  Mutex mu_;
  // State below is guarded by mu_.
  std::map<std::string, CachedUpload> cache_ GUARDED_BY(mu_);
};

}  // namespace quillomar::media

// What a session needs of the attachment store to send a file: its path, its
// side data and thumbnail, the cached upload per account, and forgetting an
// account's uploads. The store itself sits behind this, so sessions test alone.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"
#include "media/media.h"
#include "whatsapp/client.h"

namespace quillomar::media {
class Store;
}

namespace quillomar::whatsapp {

class Attachments {
 public:
  virtual ~Attachments() = default;
  // Fails when the id is not a valid attachment id.
  virtual Result<std::string> path(const std::string& id) const = 0;
  // Side data (all empty when missing) and the JPEG thumbnail (none when missing).
  virtual std::pair<media::MediaInfo, std::optional<std::string>> info(const std::string& id) const = 0;
  virtual Result<UploadResult> upload(Client& client, int64_t accountId, const media::Media& m,
                                      Deadline deadline) = 0;
  virtual void forget(int64_t accountId) = 0;
};

// The attachment store of the running program behind the interface above.
std::unique_ptr<Attachments> storeAttachments(media::Store& store);

}  // namespace quillomar::whatsapp

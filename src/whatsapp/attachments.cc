/*
 * Puts the attachment store behind the interface that sessions use. Most calls pass straight
 * through; an upload hands the store a callback, so the store asks for the sending through the
 * client.
 */
#include "whatsapp/attachments.h"

#include "media/store.h"
#include "whatsapp/send.h"

namespace quillomar::whatsapp {
namespace {

class StoreAttachments : public Attachments {
 public:
  explicit StoreAttachments(media::Store& s) : s_(s) {}
  Result<std::string> path(const std::string& id) const override { return s_.path(id); }
  std::pair<media::MediaInfo, std::optional<std::string>> info(const std::string& id) const override {
    return s_.info(id);
  }
  Result<UploadResult> upload(Client& client, int64_t accountId, const media::Media& m, Deadline d) override {
    // The callback holds its arguments by reference, so it is valid only until this call returns.
    return s_.upload(accountId, m, [&](const std::string& bytes) { return client.upload(bytes, uploadType(m.kind), d); });
  }
  void forget(int64_t accountId) override { s_.forget(accountId); }

 private:
  // Not owned: the store must outlive this object.
  media::Store& s_;
};

}  // namespace

std::unique_ptr<Attachments> storeAttachments(media::Store& store) {
  return std::make_unique<StoreAttachments>(store);
}

}  // namespace quillomar::whatsapp

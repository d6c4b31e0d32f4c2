#include "whatsapp/missing_library.h"

namespace quillomar::whatsapp {
namespace {

class NoDevice : public Device {
 public:
  std::optional<JID> id() const override { return std::nullopt; }
  std::optional<JID> lid() const override { return std::nullopt; }
  Result<JID> lidToPhone(const JID&, Deadline) override { return err(kNoLibrary); }
  Result<ContactInfo> contact(const JID&, Deadline) override { return err(kNoLibrary); }
};

class NoClient : public Client {
 public:
  explicit NoClient(std::shared_ptr<Device> d) : d_(std::move(d)) {}
  std::shared_ptr<Device> device() const override { return d_; }
  void addEventHandler(std::function<void(const Event&)>) override {}
  Result<std::function<void()>> qrChannel(std::function<void(const QRItem&)>, std::function<void()>) override {
    return err(kNoLibrary);
  }
  Status connect() override { return err(kNoLibrary); }
  void disconnect() override {}
  Status logout(Deadline) override { return err(kNoLibrary); }
  Result<std::vector<OnWhatsApp>> isOnWhatsApp(const std::vector<std::string>&, Deadline) override {
    return err(kNoLibrary);
  }
  Result<UploadResult> upload(const std::string&, MediaType, Deadline) override { return err(kNoLibrary); }
  Result<std::string> sendMessage(const JID&, const OutMessage&, Deadline) override { return err(kNoLibrary); }
  Result<std::vector<GroupInfo>> joinedGroups(Deadline) override { return err(kNoLibrary); }

 private:
  std::shared_ptr<Device> d_;
};

class NoStore : public Store {
 public:
  Status upgrade() override { return {}; }
  Result<std::vector<std::shared_ptr<Device>>> devices() override {
    return std::vector<std::shared_ptr<Device>>{};
  }
  // An error, not "no device": the recorded link must survive a build without the library.
  Result<std::shared_ptr<Device>> device(const JID&) override { return err(kNoLibrary); }
  std::shared_ptr<Device> newDevice() override { return std::make_shared<NoDevice>(); }
  Status deleteDevice(const std::shared_ptr<Device>&) override { return {}; }
  std::shared_ptr<Client> newClient(const std::shared_ptr<Device>& d) override {
    return std::make_shared<NoClient>(d);
  }
};

class NoLibrary : public Library {
 public:
  Result<std::unique_ptr<Store>> openStore(db::Db&) override { return std::unique_ptr<Store>(new NoStore()); }
};

}  // namespace

std::unique_ptr<Library> missingLibrary() { return std::make_unique<NoLibrary>(); }

}  // namespace quillomar::whatsapp

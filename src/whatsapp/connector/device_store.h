// The connector's device store in whatsapp.db: per linked device its
// credentials, its signal and app-state keys (the LID map among them) and the
// contact names WhatsApp sent. A device stays in memory until it is paired, so
// abandoned QR attempts leave nothing behind. The connector reads and writes
// through `serve`; sessions read LIDs and names directly.
// Called by the link's store task (the connector's requests) and by sessions
// on HTTP workers, send loops and event tasks.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "whatsapp/client.h"

namespace quillomar::whatsapp::connector {

// One device's data. `key` names it in the protocol.
struct DeviceRecord {
  std::string key;
  Mutex mu;
  // State below is guarded by mu.
  int64_t row GUARDED_BY(mu) = 0;  // 0 while unpaired: the data below is all there is
  std::string jid GUARDED_BY(mu);
  std::string lid GUARDED_BY(mu);
  std::optional<std::string> creds GUARDED_BY(mu);
  std::map<std::pair<std::string, std::string>, std::string> keys GUARDED_BY(mu);  // (kind, id) -> value
};

class DeviceStore {
 public:
  explicit DeviceStore(db::Db& db) : db_(db) {}
  Status upgrade();

  std::shared_ptr<DeviceRecord> fresh();
  Result<std::vector<std::shared_ptr<DeviceRecord>>> all();
  // nullptr when no device has that JID (device number included).
  Result<std::shared_ptr<DeviceRecord>> byJID(const JID& jid);
  std::shared_ptr<DeviceRecord> byKey(const std::string& key);
  Status remove(DeviceRecord& d);

  // A store request of the connector ("creds.get", "creds.set", "keys.get", "keys.set").
  Result<json> serve(const json& request);
  // Names WhatsApp sent for contacts: objects with jid, lid, fullName, firstName,
  // businessName, pushName. Empty names do not overwrite known ones.
  Status saveContacts(DeviceRecord& d, const json& contacts);
  // The connected device's own JID and LID, as the connector reports them;
  // kept in memory also when storing the LID fails.
  Status setIdentity(DeviceRecord& d, const std::string& jid, const std::string& lid);

  Result<JID> lidToPhone(DeviceRecord& d, const JID& lid);
  Result<ContactInfo> contact(DeviceRecord& d, const JID& jid);

 private:
  std::shared_ptr<DeviceRecord> cached(int64_t row, std::string jid, std::string lid);
  Result<json> getKeys(DeviceRecord& d, const std::string& kind, const json& ids);
  Status setKeys(DeviceRecord& d, const json& data);
  Status setCreds(DeviceRecord& d, const std::string& value, const std::string& jid, const std::string& lid);

  db::Db& db_;
  Mutex mu_;
  // State below is guarded by mu_.
  int64_t nextFresh_ GUARDED_BY(mu_) = 1;
  std::map<std::string, std::weak_ptr<DeviceRecord>> byKey_ GUARDED_BY(mu_);
  // Names of unpaired devices are not kept: nothing can ask for them yet.
};

}  // namespace quillomar::whatsapp::connector

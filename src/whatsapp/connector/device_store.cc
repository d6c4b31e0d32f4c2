/*
 * Keeps the credentials, keys and contact names of linked devices. A DeviceRecord whose row is 0
 * is unpaired and holds its credentials and keys itself; setCreds with a JID moves them into
 * SQLite in one transaction, and the same calls then work on the tables. Connector requests enter
 * through serve, which finds the record by its key in byKey_. mu_ guards that map, while each
 * record's own mu guards its state, often across the database call. cached takes a record's mu
 * while holding mu_, so the reverse order must not be introduced.
 */
#include "whatsapp/connector/device_store.h"

#include <fmt/format.h>

#include "whatsapp/connector/protocol.h"

namespace quillomar::whatsapp::connector {
namespace {

// The cascades let one DELETE on connector_devices take the device's keys and contacts along;
// SQLite acts on them only while foreign_keys is on for the connection. Running the script again
// leaves existing tables, and their columns, as they are.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS connector_devices (
  id INTEGER PRIMARY KEY,
  jid TEXT NOT NULL UNIQUE,
  lid TEXT NOT NULL DEFAULT '',
  creds TEXT NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s','now') AS INTEGER))
);
CREATE TABLE IF NOT EXISTS connector_keys (
  device INTEGER NOT NULL REFERENCES connector_devices(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  key_id TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (device, kind, key_id)
);
CREATE TABLE IF NOT EXISTS connector_contacts (
  device INTEGER NOT NULL REFERENCES connector_devices(id) ON DELETE CASCADE,
  jid TEXT NOT NULL,
  full_name TEXT NOT NULL DEFAULT '',
  first_name TEXT NOT NULL DEFAULT '',
  business_name TEXT NOT NULL DEFAULT '',
  push_name TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (device, jid)
);
)";

constexpr const char* kUpsertKey =
    "INSERT INTO connector_keys (device, kind, key_id, value) VALUES (?, ?, ?, ?) "
    "ON CONFLICT (device, kind, key_id) DO UPDATE SET value = excluded.value";

std::string normal(const std::string& jid) { return jid.empty() ? std::string() : jidOf(jid).str(); }

// A missing member, one that is not a string and an o that is not an object all give an empty
// string.
std::string field(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Status DeviceStore::upgrade() {
  return db_.with([](db::Conn& c) { return c.script(kSchema); });
}

// Keys count up from new-1 and are not reused while the store lives. The map holds only a weak
// pointer, so the caller must keep the record alive for byKey to go on finding it.
std::shared_ptr<DeviceRecord> DeviceStore::fresh() {
  auto d = std::make_shared<DeviceRecord>();
  MutexLock l(mu_);
  // Every QR attempt makes one: forget those nobody holds any more.
  std::erase_if(byKey_, [](const auto& kv) { return kv.second.expired(); });
  d->key = fmt::format("new-{}", nextFresh_++);
  byKey_[d->key] = d;
  return d;
}

// A record that someone still holds is returned as it is, and jid and lid are ignored. Lookup and
// insertion share one hold of mu_, so two threads asking for row 7 at once get the same record,
// row-7.
std::shared_ptr<DeviceRecord> DeviceStore::cached(int64_t row, std::string jid, std::string lid) {
  std::string key = fmt::format("row-{}", row);
  MutexLock l(mu_);
  if (auto d = byKey_[key].lock()) return d;
  auto d = std::make_shared<DeviceRecord>();
  MutexLock dl(d->mu);  // nobody else sees it yet, so this cannot wait
  d->key = key;
  d->row = row;
  d->jid = std::move(jid);
  d->lid = std::move(lid);
  byKey_[key] = d;
  return d;
}

std::shared_ptr<DeviceRecord> DeviceStore::byKey(const std::string& key) {
  MutexLock l(mu_);
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : it->second.lock();
}

Result<std::vector<std::shared_ptr<DeviceRecord>>> DeviceStore::all() {
  auto rows = db_.rows("SELECT id, jid, lid FROM connector_devices ORDER BY id");
  if (!rows) return rows.error();
  std::vector<std::shared_ptr<DeviceRecord>> out;
  for (auto& r : *rows) out.push_back(cached(std::stoll(r[0]), r[1], r[2]));
  return out;
}

Result<std::shared_ptr<DeviceRecord>> DeviceStore::byJID(const JID& jid) {
  auto rows = db_.rows("SELECT id, jid, lid FROM connector_devices WHERE jid = ?", jid.str());
  if (!rows) return rows.error();
  if (rows->empty()) return std::shared_ptr<DeviceRecord>();
  auto& r = rows->front();
  return cached(std::stoll(r[0]), r[1], r[2]);
}

// Empties the record as well as the row, so others sharing it see an unpaired device at once. A
// second call finds row 0 and succeeds without touching the database.
Status DeviceStore::remove(DeviceRecord& d) {
  MutexLock l(d.mu);
  d.creds.reset();
  d.keys.clear();
  d.jid.clear();
  d.lid.clear();
  if (d.row == 0) return {};
  auto st = db_.exec("DELETE FROM connector_devices WHERE id = ?", d.row);
  d.row = 0;
  return st;
}

// A request that is no object looks up an empty device key. Real keys start with new- or row-, so
// it fails here, before the value() calls below, which throw on anything but an object.
Result<json> DeviceStore::serve(const json& req) {
  auto d = byKey(field(req, "device"));
  if (!d) return err("unknown device");
  std::string op = field(req, "op");
  if (op == "creds.get") {
    MutexLock l(d->mu);
    if (d->row == 0) return d->creds ? json(*d->creds) : json();
    auto rows = db_.rows("SELECT creds FROM connector_devices WHERE id = ?", d->row);
    if (!rows) return rows.error();
    return rows->empty() ? json() : json(rows->front()[0]);
  }
  if (op == "creds.set") {
    auto st = setCreds(*d, field(req, "value"), normal(field(req, "jid")), normal(field(req, "lid")));
    if (!st) return st.error();
    return json();
  }
  if (op == "keys.get") return getKeys(*d, field(req, "kind"), req.value("ids", json::array()));
  if (op == "keys.set") {
    auto st = setKeys(*d, req.value("data", json::object()));
    if (!st) return st.error();
    return json();
  }
  return err("unknown store operation " + op);
}

// Unpaired without a JID, the value stays in memory; with a row, that row is updated; unpaired
// with a JID, the row is created. Say new-1 holds two keys and the insert yields id 7: both keys
// are written for device 7, then row becomes 7 and the copies in memory go. The key stays new-1,
// so the connector's later requests still find the record.
Status DeviceStore::setCreds(DeviceRecord& d, const std::string& value, const std::string& jid,
                             const std::string& lid) {
  MutexLock l(d.mu);
  if (d.row == 0 && jid.empty()) {
    d.creds = value;
    return {};
  }
  if (d.row != 0) {
    // jid and lid are each bound twice, once for the test and once for the value; an empty one
    // leaves its column alone.
    auto st = db_.exec("UPDATE connector_devices SET creds = ?, jid = CASE WHEN ? <> '' THEN ? ELSE jid END, "
                       "lid = CASE WHEN ? <> '' THEN ? ELSE lid END WHERE id = ?",
                       value, jid, jid, lid, lid, d.row);
    if (st && !jid.empty()) d.jid = jid;
    if (st && !lid.empty()) d.lid = lid;
    return st;
  }
  // Just paired: the device and what it gathered meanwhile go to disk together.
  auto tx = db_.begin();
  if (!tx) return tx.error();
  // A device number WhatsApp hands out again replaces the old record.
  if (auto st = tx->exec("DELETE FROM connector_devices WHERE jid = ?", jid); !st) return st;
  if (auto st = tx->exec("INSERT INTO connector_devices (jid, lid, creds) VALUES (?, ?, ?)", jid, lid, value); !st)
    return st;
  // Read before the keys go in, since inserts into connector_keys move SQLite's last insert id
  // too.
  int64_t row = tx->lastInsertId();
  for (const auto& [k, v] : d.keys)
    if (auto st = tx->exec(kUpsertKey, row, k.first, k.second, v); !st) return st;
  if (auto st = tx->commit(); !st) return st;
  // The record changes only after the commit: on an earlier failure it is still unpaired and keeps
  // its keys in memory.
  d.row = row;
  d.jid = jid;
  d.lid = lid;
  d.creds.reset();
  d.keys.clear();
  return {};
}

// The reply has an entry for each string id, null where nothing is stored. Asking for "1" and "2"
// when only "1" exists gives {"1": value, "2": null}.
Result<json> DeviceStore::getKeys(DeviceRecord& d, const std::string& kind, const json& ids) {
  json out = json::object();
  if (!ids.is_array()) return out;
  MutexLock l(d.mu);
  if (d.row == 0) {
    for (const auto& id : ids) {
      if (!id.is_string()) continue;
      auto it = d.keys.find({kind, id.get<std::string>()});
      out[id.get<std::string>()] = it == d.keys.end() ? json() : json(it->second);
    }
    return out;
  }
  auto r = db_.with([&, device = d.row](db::Conn& c) -> Status {
    auto st = c.prepare("SELECT value FROM connector_keys WHERE device = ? AND kind = ? AND key_id = ?");
    if (!st) return st.error();
    for (const auto& id : ids) {
      if (!id.is_string()) continue;
      st->reset();
      st->bind(device, kind, id.get<std::string>());
      auto row = st->step();
      if (!row) return row.error();
      out[id.get<std::string>()] = *row ? json(st->text(0)) : json();
    }
    return {};
  });
  if (!r) return r.error();
  return out;
}

// A string stores a key and anything else deletes it: {"k": {"1": "a", "2": null}} sets (k, 1) to
// a and drops (k, 2). A kind whose entries are no object is skipped without failing the batch.
Status DeviceStore::setKeys(DeviceRecord& d, const json& data) {
  if (!data.is_object()) return err("unreadable keys");
  MutexLock l(d.mu);
  if (d.row == 0) {
    for (const auto& [kind, entries] : data.items()) {
      if (!entries.is_object()) continue;
      for (const auto& [id, v] : entries.items()) {
        if (v.is_string()) d.keys[{kind, id}] = v.get<std::string>();
        else d.keys.erase({kind, id});
      }
    }
    return {};
  }
  // One transaction: a half-written batch of signal keys breaks the session.
  auto tx = db_.begin();
  if (!tx) return tx.error();
  for (const auto& [kind, entries] : data.items()) {
    if (!entries.is_object()) continue;
    for (const auto& [id, v] : entries.items()) {
      Status st = v.is_string() ? tx->exec(kUpsertKey, d.row, kind, id, v.get<std::string>())
                                : tx->exec("DELETE FROM connector_keys WHERE device = ? AND kind = ? AND key_id = ?",
                                           d.row, kind, id);
      if (!st) return st;
    }
  }
  return tx->commit();
}

Status DeviceStore::saveContacts(DeviceRecord& d, const json& contacts) {
  if (!contacts.is_array()) return {};
  MutexLock l(d.mu);
  if (d.row == 0) return {};
  auto tx = db_.begin();
  if (!tx) return tx.error();
  for (const auto& c : contacts) {
    if (!c.is_object()) continue;
    // Names are stored under the jid and again under the lid, so contact() finds them by either.
    // It applies nonAD() as well; both sides must form the same key.
    for (const char* idKey : {"jid", "lid"}) {
      std::string jid = field(c, idKey);
      if (jid.empty()) continue;
      // Names merge column by column: a row with push_name Ann that receives fullName Ann Lee and
      // no pushName ends up with both.
      auto st = tx->exec(
          "INSERT INTO connector_contacts (device, jid, full_name, first_name, business_name, push_name) "
          "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (device, jid) DO UPDATE SET "
          "full_name = CASE WHEN excluded.full_name <> '' THEN excluded.full_name ELSE full_name END, "
          "first_name = CASE WHEN excluded.first_name <> '' THEN excluded.first_name ELSE first_name END, "
          "business_name = CASE WHEN excluded.business_name <> '' THEN excluded.business_name ELSE business_name END, "
          "push_name = CASE WHEN excluded.push_name <> '' THEN excluded.push_name ELSE push_name END",
          d.row, jidOf(jid).nonAD().str(), field(c, "fullName"), field(c, "firstName"), field(c, "businessName"),
          field(c, "pushName"));
      if (!st) return st;
    }
  }
  return tx->commit();
}

Status DeviceStore::setIdentity(DeviceRecord& d, const std::string& jid, const std::string& lid) {
  MutexLock l(d.mu);
  if (!jid.empty()) d.jid = normal(jid);
  if (!lid.empty()) d.lid = normal(lid);
  if (d.row != 0 && !lid.empty()) return db_.exec("UPDATE connector_devices SET lid = ? WHERE id = ?", d.lid, d.row);
  return {};
}

// User 123 is looked up as key 123_reverse. The stored value is itself JSON text, so "456" with
// its quotes parses to 456 and becomes that user on kUserServer.
Result<JID> DeviceStore::lidToPhone(DeviceRecord& d, const JID& lid) {
  std::string key = lid.user + "_reverse";
  std::optional<std::string> value;
  {
    MutexLock l(d.mu);
    if (d.row == 0) {
      auto it = d.keys.find({"lid-mapping", key});
      if (it != d.keys.end()) value = it->second;
    } else {
      auto rows = db_.rows("SELECT value FROM connector_keys WHERE device = ? AND kind = 'lid-mapping' AND key_id = ?",
                           d.row, key);
      if (!rows) return rows.error();
      if (!rows->empty()) value = rows->front()[0];
    }
  }
  if (!value) return err("no phone number is known for this LID");
  auto phone = parseJSON(*value);
  if (!phone || !phone->is_string() || phone->get<std::string>().empty())
    return err("no phone number is known for this LID");
  return JID{phone->get<std::string>(), 0, kUserServer};
}

// Holds d.mu only to copy row, so the query does not block the record's other users. A contact
// without a row is no error but gives an empty ContactInfo.
Result<ContactInfo> DeviceStore::contact(DeviceRecord& d, const JID& jid) {
  int64_t row;
  {
    MutexLock l(d.mu);
    row = d.row;
  }
  if (row == 0) return ContactInfo{};
  auto rows = db_.rows(
      "SELECT full_name, first_name, business_name, push_name FROM connector_contacts WHERE device = ? AND jid = ?",
      row, jid.nonAD().str());
  if (!rows) return rows.error();
  if (rows->empty()) return ContactInfo{};
  auto& r = rows->front();
  return ContactInfo{true, r[0], r[1], r[2], r[3]};
}

}  // namespace quillomar::whatsapp::connector

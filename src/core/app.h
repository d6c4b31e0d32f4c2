// The running program's shared state: its settings from the environment, the
// page-presence counters, the database and the services every route reaches.
// Built once at start-up; services are filled in in start-up order.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/db.h"

namespace quillomar {

namespace media { class Store; }
namespace whatsapp { class Accounts; class Library; }
namespace campaigns { class Queue; }
namespace maintenance { class Updater; }

#ifdef QUILLOMAR_RELEASE_BUILD
inline constexpr bool kRelease = true;
#else
inline constexpr bool kRelease = false;
#endif
inline constexpr const char* kVersion = QUILLOMAR_VERSION;

struct Config {
  std::string port = "3000";
  std::string host = "127.0.0.1";
  std::string password;   // APP_PASSWORD
  std::string dataDir;
  bool localMode = true;
  bool mock = false;      // WA_MOCK=1
  // The mock mode's switches: MOCK_BAN (the account id that starts
  // restricted), MOCK_FAIL=1 (numbers ending in 000 are not on WhatsApp),
  // MOCK_SEND_LOG (a file that gets one line per send).
  std::string mockBan;
  bool mockFail = false;
  std::string mockSendLog;
  // The WhatsApp connector's Node.js and script, when not the usual ones:
  // QUILLOMAR_NODE and QUILLOMAR_CONNECTOR.
  std::string node;
  std::string connector;
  bool keepRunning = false;
  bool noBrowser = false;
  bool restart = false;   // QUILLOMAR_RESTART
  bool windowOff = false; // QUILLOMAR_WINDOW=0: only the default browser shows the page
  // A test update server and its extra manifest keys, QUILLOMAR_SERVER and
  // QUILLOMAR_UPDATE_KEYS; never read in a release build.
  std::string updateServer;
  std::string updateKeys;
  std::string localURL() const { return "http://127.0.0.1:" + port; }
};

// Reads the variables of the environment; a release build ignores HOST and
// the update server's test settings.
Config configFromEnv();

// Page presence: written by the event stream, wake and renew; read by the idle
// stop and the window test. Atomic, no lock.
struct Presence {
  std::atomic<int64_t> openPages{0};
  std::atomic<int64_t> lastPageLeft{0};  // Unix ms
  std::atomic<int64_t> stayUntil{0};     // Unix ms
};

int64_t nowMs();
int64_t nowSec();

struct App {
  Config cfg;
  // The page key (core/pagekey.h), read before the single-instance step.
  std::string pageKey;
  Presence presence;
  std::unique_ptr<db::Db> db;    // app.db
  std::unique_ptr<db::Db> waDb;  // whatsapp.db
  media::Store* media = nullptr;
  whatsapp::Accounts* accounts = nullptr;
  campaigns::Queue* queue = nullptr;
  maintenance::Updater* updater = nullptr;
  // Set by the account registry: whether this account exists as a sender and
  // is not stuck (the idle stop keeps running for such work).
  std::function<bool(int64_t accountId)> accountCanSend;
  // Set by the campaigns: the accounts with queued messages of a running
  // campaign (none when they cannot be read). Core reads no campaign table.
  std::function<std::vector<int64_t>()> accountsWithQueued;
};

}  // namespace quillomar

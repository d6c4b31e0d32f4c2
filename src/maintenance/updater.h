// Update service: asks the maker's update server for a signed manifest when
// the page wants to know, and on request downloads the new program, checks its
// fingerprint, puts it in place of the running file and starts it.
// Called by HTTP workers only, each request on its own.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/db.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"

namespace quillomar::maintenance {

// The name this build looks for among a manifest's programs.
#ifdef _WIN32
inline constexpr const char* kPlatform = "windows";
#else
inline constexpr const char* kPlatform = "linux";
#endif

// No program file is larger; a download that grows past it is refused, so a
// hostile host or redirect target cannot fill the disk.
inline constexpr size_t kMaxDownload = size_t(512) << 20;

inline constexpr const char* kUpdatesOff = "Updates are off in this build";

struct UpdateStatus {
  std::string current, latest;
  bool available = false;
  std::string notes;
  bool off = false;  // a build that can verify no update
};
ojson toJSON(const UpdateStatus& s);

// What GET /api/server tells the page.
struct ServerState {
  bool configured = false;
  std::string status;  // "notset", "ok", "responded", "unreachable", "off"
  int httpCode = 0;
  std::string detail;
};
ojson toJSON(const ServerState& s);

// The server address, worked out afresh at every call: fixed in a release
// build; otherwise `given` (QUILLOMAR_SERVER), then server-url.txt beside the
// program (remembered in the server_url setting), then that setting.
std::function<std::string()> serverResolver(db::Db& db, std::string given, std::function<std::string()> appDir);

// The keys a manifest must be signed with: the build's own and, only in a build
// without the release switch, those in `extra` (QUILLOMAR_UPDATE_KEYS, for test
// servers).
std::vector<std::string> trustedKeys(const std::string& extra);

// The running program's file, links resolved.
Result<std::string> ownProgramFile();
// Deletes what an earlier update left beside `program`; errors are ignored.
void cleanupOldUpdate(const std::string& program);
// The name the running program moves to: the first of .old, .old1 to .old4
// that is free or can be freed, else .old5.
std::string oldProgramName(const std::string& program);
// Starts the installed program with QUILLOMAR_RESTART=1 and ends this process
// 400 ms later, so the HTTP answer still goes out.
Status restartInto(const std::string& program);

class Updater {
 public:
  struct Options {
    std::function<std::string()> serverURL;
    std::vector<std::string> keys;
    std::string platform = kPlatform;
    std::string current = kVersion;
    std::function<Result<std::string>()> programFile = ownProgramFile;
    std::function<Status(const std::string& program)> restart = restartInto;
    size_t maxDownload = kMaxDownload;
    // A shipped build without a release key could never verify a manifest:
    // it says so instead of asking the server and refusing every answer.
    bool off = kRelease && keys.empty();
  };
  // What the last verified manifest offers, read at one moment, so that what
  // was checked is what gets installed even when a check runs in between.
  struct Offer {
    std::string version, fileName, wantHash;
  };
  explicit Updater(Options opts);

  UpdateStatus Check();
  std::string Latest();
  Offer Offered();
  // Installs `offer` and restarts; refuses one that is not newer (kNotNewer).
  Status Apply(const Offer& offer);
  ServerState Test();
  const std::string& current() const { return o_.current; }
  bool off() const { return o_.off; }

 private:
  Options o_;
  Mutex mu_;
  // State below is guarded by mu_.
  std::string latest_ GUARDED_BY(mu_);
  std::string notes_ GUARDED_BY(mu_);
  std::string fileName_ GUARDED_BY(mu_);
  std::string wantHash_ GUARDED_BY(mu_);
  std::string refused_ GUARDED_BY(mu_);
  // Two installs at once would write the same .new file.
  Mutex applyMu_;
};

}  // namespace quillomar::maintenance

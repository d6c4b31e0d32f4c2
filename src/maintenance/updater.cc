#include "maintenance/updater.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "core/lifecycle.h"
#include "core/files.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/text.h"
#include "maintenance/fetch.h"
#include "maintenance/manifest.h"

namespace quillomar::maintenance {
namespace {

constexpr size_t kMaxManifest = 1 << 20;
constexpr size_t kMinProgram = 1'000'000;

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::vector<std::string> splitKeys(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream ss(list);
  std::string k;
  while (std::getline(ss, k, ','))
    if (auto t = trimAsciiSpace(k); !t.empty()) out.push_back(t);
  return out;
}

std::optional<std::string> readText(const std::string& path) {
  auto text = files::read(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The .new file, written while its SHA-256 is computed.
class Download {
 public:
  explicit Download(std::string path) : path_(std::move(path)), md_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(md_, EVP_sha256(), nullptr);
  }
  ~Download() { EVP_MD_CTX_free(md_); }
  // A file left by an earlier attempt goes first: the new one is created
  // exclusively, never written through a name someone else put there.
  Status create() {
    files::remove(path_);
    auto f = platform::openReadWrite(path_);
    if (!f) return f.error();
    out_ = std::move(*f);
    created_ = true;
    // The mode is set again once the file is in place, where it matters.
    if (auto st = files::makeExecutable(path_); !st) log::line("update: " + st.message());
    return {};
  }
  bool write(const char* p, size_t n) {
    EVP_DigestUpdate(md_, p, n);
    size_ += n;
    if (!ok_) return false;
    ok_ = bool(platform::writeAll(out_, std::string_view(p, n)));
    return ok_;
  }
  // Closes the file; false when anything went wrong on the way.
  bool finish() {
    out_.close();
    return ok_;
  }
  void remove() {
    out_.close();
    if (created_) files::remove(path_);
  }
  std::string hash() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md_, out, &n);
    return hexEncode(std::string_view(reinterpret_cast<char*>(out), n));
  }
  bool created() const { return created_; }
  size_t size() const { return size_; }

 private:
  std::string path_;
  EVP_MD_CTX* md_;
  platform::File out_;
  bool ok_ = true;
  bool created_ = false;
  size_t size_ = 0;
};

}  // namespace

ojson toJSON(const UpdateStatus& s) {
  ojson j{{"current", s.current}};
  if (!s.latest.empty()) j["latest"] = s.latest;
  j["available"] = s.available;
  if (!s.notes.empty()) j["notes"] = s.notes;
  if (s.off) j["off"] = true;
  return j;
}

ojson toJSON(const ServerState& s) {
  ojson j{{"configured", s.configured}};
  if (s.httpCode) j["httpCode"] = s.httpCode;
  j["status"] = s.status;
  if (!s.detail.empty()) j["detail"] = s.detail;
  return j;
}

std::function<std::string()> serverResolver(db::Db& db, std::string given, std::function<std::string()> appDir) {
  return [&db, given = std::move(given), appDir = std::move(appDir)]() -> std::string {
    if (kRelease) return QUILLOMAR_UPDATE_SERVER;
    if (auto v = trimAsciiSpace(given); !v.empty()) return v;
    std::string dir = appDir ? appDir() : "";
    if (!dir.empty()) {
      if (auto text = readText(dir + "/server-url.txt")) {
        std::string_view t = *text;
        if (t.rfind("\xEF\xBB\xBF", 0) == 0) t.remove_prefix(3);
        if (auto v = trimAsciiSpace(t); !v.empty()) {
          if (db::getSetting(db, "server_url").first != v) {
            // The file still names the address; only a later start without it loses it.
            if (auto st = db::saveSetting(db, "server_url", v); !st)
              log::line("could not save the server address: " + st.message());
            else
              log::line("server address set from server-url.txt: " + v);
          }
          return v;
        }
      }
    }
    return db::getSetting(db, "server_url").first;
  };
}

std::vector<std::string> trustedKeys(const std::string& extra) {
  auto keys = splitKeys(QUILLOMAR_UPDATE_KEYS);
  if (!kRelease) {
    auto more = splitKeys(extra);
    keys.insert(keys.end(), more.begin(), more.end());
  }
  return keys;
}

Result<std::string> ownProgramFile() {
  std::string exe = platform::exePath();
  if (exe.empty()) return err("cannot find the program's own file");
  std::string resolved = files::canonical(exe);
  return resolved.empty() ? exe : resolved;
}

void cleanupOldUpdate(const std::string& program) {
  files::remove(program + ".old");
  for (int i = 1; i <= 5; ++i) files::remove(program + ".old" + std::to_string(i));
  files::remove(program + ".new");
}

std::string oldProgramName(const std::string& program) {
  for (int i = 0; i < 5; ++i) {
    std::string name = program + ".old" + (i ? std::to_string(i) : "");
    if (!files::taken(name) || files::remove(name)) return name;
  }
  return program + ".old5";
}

Status restartInto(const std::string& program) {
  auto p = platform::startProcess(program, {}, {{"QUILLOMAR_RESTART", "1"}});
  if (!p) return p.error();
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    lifecycle::exitNow(0);
  }).detach();
  return {};
}

Updater::Updater(Options opts) : o_(std::move(opts)) {
  if (o_.off) log::line("updates are off in this build: it carries no release key");
}

UpdateStatus Updater::Check() {
  UpdateStatus out{o_.current, "", false, "", o_.off};
  if (o_.off) return out;
  std::string server = o_.serverURL ? o_.serverURL() : "";
  if (server.empty()) return out;

  std::string body;
  bool tooLong = false;
  auto got = fetch(trimSlashes(server) + "/version.json", {std::chrono::seconds(12), 10, false},
                   [&](const char* p, size_t n) {
                     size_t room = kMaxManifest - body.size();
                     body.append(p, std::min(n, room));
                     if (n > room) tooLong = true;
                     return !tooLong;
                   });
  if (!got || got->status != 200 || !got->bodyError.empty()) return out;
  auto u = parseUpdate(body);
  if (!u || u->version.empty()) return out;

  bool verified = verifyUpdate(o_.keys, *u);
  std::string file, hash;
  if (auto it = u->files.find(o_.platform); it != u->files.end()) file = it->second;
  if (auto it = u->sha256.find(o_.platform); it != u->sha256.end()) hash = asciiLower(trimAsciiSpace(it->second));
  bool logRefusal = false;
  {
    MutexLock lock(mu_);
    if (!verified) {
      logRefusal = u->version != refused_;
      refused_ = u->version;
      latest_.clear(), notes_.clear(), fileName_.clear(), wantHash_.clear();
    } else {
      latest_ = u->version;
      notes_ = u->notes;
      fileName_ = file;
      wantHash_ = hash;
    }
  }
  if (!verified) {
    if (logRefusal) log::info("update {} ignored: it is not signed with the Ovenbird Studio release key", u->version);
    return out;
  }
  out.latest = u->version;
  out.notes = u->notes;
  out.available = newer(u->version, o_.current) && !file.empty();
  return out;
}

std::string Updater::Latest() {
  MutexLock lock(mu_);
  return latest_;
}

Updater::Offer Updater::Offered() {
  MutexLock lock(mu_);
  return {latest_, fileName_, wantHash_};
}

Status Updater::Apply(const Offer& offer) {
  if (!applyMu_.try_lock()) return err("an update is already being installed");
  MutexLock busy(applyMu_, std::adopt_lock);
  const std::string& file = offer.fileName;
  const std::string& want = offer.wantHash;
  const std::string& version = offer.version;
  if (o_.off) return err(kUpdatesOff, ErrorCode::kBadInput);
  if (!newer(version, o_.current)) return err("You already have the latest version.", ErrorCode::kNotNewer);
  std::string server = o_.serverURL ? o_.serverURL() : "";
  if (server.empty() || file.empty()) return err("no update to apply");
  auto program = o_.programFile();
  if (!program) return program.error();
  if (want.size() != 64) return err("this update has no fingerprint; not installed");
  std::string address = trimSlashes(server) + "/download/" + escapeSegment(file);
  if (!secureURL(address)) return err("updates need an https:// server address in server-url.txt");

  const std::string fresh = *program + ".new";
  Download dl(fresh);
  Status created;
  auto got = fetch(address, {std::chrono::seconds(300), 4, true, o_.maxDownload}, [&](const char* p, size_t n) {
    if (!dl.created() && !(created = dl.create())) return false;
    return dl.write(p, n);
  });
  if (!got) {
    dl.remove();
    return err("download failed: " + got.message());
  }
  if (got->status != 200) {
    dl.remove();
    return err("download failed: server returned " + std::to_string(got->status));
  }
  if (!created) return created;
  if (!dl.created()) {
    if (auto st = dl.create(); !st) return st;
  }
  bool intact = got->bodyError.empty() && dl.finish();
  if (!intact || dl.size() < kMinProgram) {
    dl.remove();
    return err("download was incomplete; please try again");
  }
  if (dl.hash() != want) {
    dl.remove();
    return err("the downloaded file does not match the published fingerprint; not installed. Try again later");
  }

  std::string old = oldProgramName(*program);
  if (auto st = files::rename(*program, old); !st) {
    dl.remove();
    return err("could not replace the program: " + st.message());
  }
  if (auto st = files::rename(fresh, *program); !st) {
    if (auto back = files::rename(old, *program); !back)
      log::line("could not put the old program back: " + back.message());
    return err("could not place the new program: " + st.message());
  }
  // A program that cannot be made runnable fails at the restart, which says so.
  if (auto st = files::makeExecutable(*program); !st) log::line("update: " + st.message());
  log::line("updated to " + version + " - restarting");
  if (auto st = o_.restart(*program); !st)
    return err("installed, but could not restart: please open Quillomar again (" + st.message() + ")");
  return {};
}

ServerState Updater::Test() {
  if (o_.off) return {false, "off", 0, ""};
  std::string server = o_.serverURL ? o_.serverURL() : "";
  if (server.empty()) return {false, "notset", 0, ""};
  auto got = fetch(trimSlashes(server) + "/version.json", {std::chrono::seconds(8), 10, false});
  if (!got) return {true, "unreachable", 0, "Could not reach the Ovenbird Studio server. Check your internet connection."};
  if (got->status == 200) return {true, "ok", 200, ""};
  return {true, "responded", got->status,
          "The server answered with an error (" + std::to_string(got->status) + "). Contact Ovenbird Studio."};
}

}  // namespace quillomar::maintenance

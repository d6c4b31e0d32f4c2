/*
 * Keeps attachments as files named by the SHA-256 of their content plus an extension, with
 * optional .meta and .thumb side files beside them. save converts what needs it, hashes the result
 * and writes the files; resolve, info and open later start from the id, and the kind is sniffed
 * again from the bytes. upload keeps its results per account in cache_, guarded by mu_, and forget
 * and dropSent clear entries from it. dropSent and cleanup delete files, and both ask the database
 * first whether they are still needed.
 */
#include "media/store.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "campaigns/usage.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/text.h"
#include "media/convert.h"
#include "media/sniff.h"
#include "media/thumb.h"

namespace quillomar::media {
namespace {

constexpr int64_t kUploadReuseMs = 6LL * 3600 * 1000;
// In seconds, unlike the reuse time above. It gives a freshly saved file time to be named by a
// record before cleanup may take it.
constexpr int64_t kCleanupAgeSec = 24 * 3600;

bool validExt(std::string_view e) {
  if (e.empty() || e.size() > 8) return false;
  for (char c : e)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Owner-only file with exactly these bytes.
Status writeFile(const std::string& path, std::string_view bytes) {
  auto f = platform::openReadWrite(path);
  if (!f) return f.error();
  return platform::replaceContent(*f, std::string(bytes));
}

// Written under a temporary name and moved over the final one, so a reader
// never sees half a file. Each write has a temporary file of its own: two saves
// of the same content sharing one would truncate the file the first had
// already moved into place.
Status writeReplacing(const std::string& path, std::string_view bytes) {
  static std::atomic<uint64_t> counter{0};
  std::string tmp = path + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
  if (auto st = writeFile(tmp, bytes); !st) {
    files::remove(tmp);
    return st;
  }
  if (auto st = files::rename(tmp, path); !st) {
    files::remove(tmp);
    return st;
  }
  return {};
}

Result<std::string> readWhole(const std::string& path, size_t limit = SIZE_MAX) { return files::read(path, limit); }

bool exists(const std::string& path) { return files::exists(path); }

// What cannot be deleted stays for the next clean-up; the log says so.
void removeFile(const std::string& path) {
  if (!files::remove(path)) log::info("[media] could not delete {}", files::name(path));
}

// A side file left out only costs the page a preview or a duration.
void writeSideFile(const std::string& path, std::string_view bytes) {
  if (auto st = writeReplacing(path, bytes); !st)
    log::info("[media] could not write {}: {}", files::name(path), st.message());
}

int clampInt(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Zero and false are left out, since info reads a missing key as just that.
std::string metaJSON(const MediaInfo& m) {
  ojson j = ojson::object();
  if (m.gif) j["gif"] = true;
  if (m.w) j["w"] = m.w;
  if (m.h) j["h"] = m.h;
  if (m.seconds) j["seconds"] = m.seconds;
  if (!m.wave.empty()) j["wave"] = base64Encode(m.wave);
  return j.dump();
}

}  // namespace

// 64 lower-case hex digits, a dot and 1 to 8 extension characters make 66 to 73. Ids are joined to
// the folder path, and this check keeps slashes and further dots out, so methods given an id run
// it before they touch a file.
bool validId(std::string_view id) {
  if (id.size() < 66 || id.size() > 73 || id[64] != '.') return false;
  for (size_t i = 0; i < 64; ++i) {
    char c = id[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return validExt(id.substr(65));
}

std::string cleanName(std::string_view name, std::string_view id) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (auto slash = s.rfind('/'); slash != std::string::npos && s != "/") s = s.substr(slash + 1);

  // An invalid byte is kept as U+FFFD.
  std::vector<int32_t> cps;
  for (size_t i = 0; i < s.size();) {
    int32_t cp = nextCodePoint(s, i);
    cps.push_back(cp < 0 ? 0xFFFD : cp);
  }
  size_t a = 0, b = cps.size();
  while (a < b && isUnicodeSpace(cps[a])) ++a;
  while (b > a && isUnicodeSpace(cps[b - 1])) --b;
  // The limit of 120 counts code points, not bytes, so no character is cut in half; dropped
  // control characters do not count towards it.
  std::string out;
  size_t kept = 0;
  for (size_t i = a; i < b && kept < 120; ++i) {
    if (cps[i] < 0x20 || cps[i] == 0x7F) continue;
    appendUTF8(out, cps[i]);
    ++kept;
  }
  bool separators = !out.empty() && out.find_first_not_of('/') == std::string::npos;
  // When nothing usable is left the name becomes "file" plus the id's extension, such as file.pdf.
  // A name of slashes alone was trimmed to "/" above and ends up here.
  if (out.empty() || out == "." || separators) {
    auto dot = id.rfind('.');
    return "file" + std::string(dot == std::string_view::npos ? std::string_view() : id.substr(dot));
  }
  return out;
}

Store::Store(std::string dataDir, db::Db& db, Clock& clock)
    : folder_(std::move(dataDir) + "/media"), db_(db), clock_(clock) {
  // A folder that cannot be made shows up as the failure of the first save.
  if (auto st = platform::makeDirs(folder_); !st) log::info("[media] {}", st.message());
}

Result<std::string> Store::path(const std::string& id) const {
  if (!validId(id)) return err("bad attachment id");
  return folder_ + "/" + id;
}

Result<Media> Store::save(const std::string& name, std::string bytes, bool gif, bool voice, int width, int height,
                          int seconds, const std::string& wave) {
  if (bytes.empty()) return err("the file is empty");
  std::string ext = extensionOf(name);
  ext = asciiLower(ext);
  if (!validExt(ext)) ext = "bin";
  std::string display = name;

  if (sniff("x." + ext, bytes).kind == "video") bytes = plainMP4(std::move(bytes));
  int convSeconds = 0;
  // sniff has no kind of its own for WebM, so an unconverted recording would be stored as a
  // document; as Ogg with Opus it becomes a voice note.
  if (voice && sniffContentType(bytes).rfind("video/webm", 0) == 0) {
    auto ogg = webmToOgg(bytes);
    if (!ogg) {
      log::info("[media] could not convert a recording: {}", ogg.message());
      return err("The recording could not be read. Record it again.");
    }
    bytes = std::move(ogg->ogg);
    convSeconds = ogg->seconds;
    ext = "ogg";
    size_t dot = name.rfind('.'), slash = name.find_last_of("/\\");
    bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    display = (hasExt ? name.substr(0, dot) : name) + ".ogg";
  }

  // Hashed after the conversions, so the id fits the stored bytes. The same bytes with the same
  // extension share one file; another extension makes a second one.
  std::string id = sha256Hex(bytes) + "." + ext;
  std::string file = folder_ + "/" + id;
  if (!exists(file)) {
    auto st = writeReplacing(file, bytes);
    // Another save of the same content may have moved its copy in first.
    if (!st && !exists(file)) return st.error();
  }

  Sniffed s = sniff(id, bytes);
  MediaInfo meta;
  bool writeMeta = true;
  if (s.kind == "video") {
    // sniff never answers "gif": the caller's flag is the only source, and resolve finds it again
    // in .meta.
    meta.gif = gif;
    meta.w = clampInt(width, 0, 8192);
    meta.h = clampInt(height, 0, 8192);
    meta.seconds = clampInt(seconds, 0, 36000);
    if (gif) s.kind = "gif";
  } else if (s.kind == "voice" || s.kind == "audio") {
    int secs = seconds;
    // A length found in the audio wins over the caller's: if the caller says 5 and the Ogg data
    // gives 12, 12 is stored. The caller's value counts when neither the conversion nor the data
    // gives one.
    if (s.kind == "voice") {
      int fromOgg = convSeconds > 0 ? 0 : oggOpusSeconds(bytes);
      secs = convSeconds > 0 ? convSeconds : fromOgg > 0 ? fromOgg : seconds;
    }
    meta.seconds = clampInt(secs, 0, 36000);
    meta.wave = wave.substr(0, 64);
    // Compared unsigned, because 200 in a signed char is negative and would slip under the cap of
    // 100.
    for (char& c : meta.wave)
      if (uint8_t(c) > 100) c = char(100);
  } else if (s.kind == "image") {
    Thumb t = makeThumb(bytes);
    if (!t.jpeg.empty()) writeSideFile(file + ".thumb", t.jpeg);
    meta.w = t.w;
    meta.h = t.h;
  } else {
    writeMeta = false;
  }
  if (writeMeta) writeSideFile(file + ".meta", metaJSON(meta));
  return Media{id, cleanName(display, id), s.kind, s.mime};
}

Status Store::saveThumb(const std::string& id, const std::string& bytes) {
  if (!validId(id)) return err("bad attachment id");
  std::string file = folder_ + "/" + id;
  if (!exists(file)) return err("no such attachment");
  // Size and signature are tested before jpegHeader parses anything. The width and height it finds
  // are dropped, so .meta stays as save wrote it.
  if (bytes.empty() || bytes.size() > 65536 || sniffContentType(bytes).rfind("image/jpeg", 0) != 0)
    return err("the preview must be a small JPEG");
  int w = 0, h = 0;
  if (!jpegHeader(bytes, &w, &h)) return err("the preview is not a valid JPEG");
  return writeReplacing(file + ".thumb", bytes);
}

// Reports no errors: a bad id, a missing file or broken JSON leaves the defaults, and a number of
// the wrong type reads as 0 without losing the other keys.
std::pair<MediaInfo, std::optional<std::string>> Store::info(const std::string& id) const {
  MediaInfo m;
  std::optional<std::string> thumb;
  if (!validId(id)) return {m, thumb};
  std::string file = folder_ + "/" + id;
  if (auto text = readWhole(file + ".meta", 1 << 20)) {
    if (auto j = parseJSON(*text); j && j->is_object()) {
      auto num = [&](const char* k) {
        auto it = j->find(k);
        return it != j->end() && it->is_number() ? it->get<double>() : 0.0;
      };
      // Limits the value before the cast, as converting a double outside the range of int is
      // undefined behaviour.
      auto toInt = [](double d) { return d > 1e9 ? 1000000000 : d < -1e9 ? -1000000000 : int(d); };
      auto g = j->find("gif");
      m.gif = g != j->end() && g->is_boolean() && g->get<bool>();
      m.w = toInt(num("w"));
      m.h = toInt(num("h"));
      m.seconds = toInt(num("seconds"));
      if (auto wv = j->find("wave"); wv != j->end() && wv->is_string()) m.wave = base64DecodeStrict(wv->get<std::string>()).value_or("");
    }
  }
  if (auto t = readWhole(file + ".thumb")) thumb = std::move(*t);
  return {m, thumb};
}

// Takes kind and MIME type from the stored file and ignores those in m. No attachment is a success
// with an empty optional, while a bad id or an unreadable file is an error.
Result<std::optional<Media>> Store::resolve(const std::optional<Media>& m) const {
  if (!m || m->id.empty()) return std::optional<Media>();
  if (!validId(m->id)) return err("The attachment is not valid; attach it again");
  auto head = readWhole(folder_ + "/" + m->id, 512);
  if (!head) return err("The attachment file is missing; attach it again");
  Sniffed s = sniff(m->id, *head);
  if (s.kind == "video" && info(m->id).first.gif) s.kind = "gif";
  return std::optional<Media>(Media{m->id, cleanName(m->name, m->id), s.kind, s.mime});
}

Result<UploadResult> Store::upload(int64_t accountId, const Media& m, const Uploader& send) {
  std::string key = std::to_string(accountId) + "/" + m.id;
  {
    // The lock is released before reading and sending, so a slow upload does not hold up others.
    // Two calls for the same key may then both send, and the later answer stays. Failures are not
    // cached.
    MutexLock l(mu_);
    auto it = cache_.find(key);
    if (it != cache_.end() && clock_.nowMs() - it->second.atMs < kUploadReuseMs) return it->second.result;
  }
  auto p = path(m.id);
  if (!p) return p.error();
  auto bytes = readWhole(*p);
  if (!bytes) return err("attachment file is missing: " + bytes.message());
  auto up = send(*bytes);
  if (!up) return err("could not upload the attachment: " + up.message(), ErrorCode::kTransientUpload);
  MutexLock l(mu_);
  cache_[key] = CachedUpload{*up, clock_.nowMs()};
  return *up;
}

Result<Store::File> Store::open(const std::string& id) const {
  auto p = path(id);
  if (!p) return p.error();
  if (!files::isFile(*p)) return err("no such attachment");
  auto modified = files::modified(*p);
  auto size = files::size(*p);
  if (!modified || !size) return err("no such attachment");
  // Shared, so the stream lives as long as any copy of the read function; the copies also share
  // its position.
  std::shared_ptr<std::istream> in = files::openRead(*p);
  if (!in) return err("open " + *p + ": " + std::strerror(errno));
  // Called by one connection at a time, so the stream needs no lock.
  auto read = [in](uint64_t offset, size_t length, char* out) {
    // A read that ran past the end leaves the fail bit set, and seekg would then not move.
    in->clear();
    in->seekg(std::streamoff(offset));
    in->read(out, std::streamsize(length));
    return !in->bad() && size_t(in->gcount()) == length;
  };
  return File{*size, *modified, std::move(read)};
}

std::string Store::savedName(const std::string& id) const {
  auto rd = db_.read();
  return campaigns::savedMediaName(rd, id);
}

void Store::forget(int64_t accountId) {
  // The slash ends the number, so forgetting account 7 leaves the entries of account 71 alone.
  std::string prefix = std::to_string(accountId) + "/";
  MutexLock l(mu_);
  for (auto it = cache_.begin(); it != cache_.end();)
    it = it->first.rfind(prefix, 0) == 0 ? cache_.erase(it) : std::next(it);
}

// Deletes a voice note or audio file at once when it is no longer in use; other kinds are left to
// cleanup. If the file is already gone, resolve fails and the call ends quietly.
void Store::dropSent(const std::string& id) {
  if (!validId(id)) return;
  auto r = resolve(Media{id, "", "", ""});
  if (!r || !*r) return;
  if ((*r)->kind != "voice" && (*r)->kind != "audio") return;
  auto used = db_.with([&](db::Conn& c) { return campaigns::mediaInUse(c, id); });
  // When the count cannot be read the file may still be needed.
  if (!used || *used) return;
  std::string file = folder_ + "/" + id;
  removeFile(file);
  removeFile(file + ".meta");
  removeFile(file + ".thumb");
  {
    // Keys are account/id, so the suffix finds the file under every account. The size test guards
    // an unsigned subtraction that would wrap on a shorter key.
    std::string suffix = "/" + id;
    MutexLock l(mu_);
    for (auto it = cache_.begin(); it != cache_.end();) {
      const std::string& k = it->first;
      bool match = k.size() >= suffix.size() && k.compare(k.size() - suffix.size(), suffix.size(), suffix) == 0;
      it = match ? cache_.erase(it) : std::next(it);
    }
  }
  log::info("[media] deleted a sent voice note or audio file {}", id);
}

void Store::cleanup() {
  auto named = db_.with([](db::Conn& c) { return campaigns::mediaNamed(c); });
  // Without the list of names in use every file would look unused, so nothing is deleted.
  if (!named) return;
  const std::set<std::string>& used = *named;
  // Maps a side file to its attachment's id, so both are kept together. The validId test matters
  // when an id's own extension is meta or thumb: cutting that off would leave 64 bare digits,
  // which is no id, so the name stays whole.
  auto strip = [](std::string& base, std::string_view suffix) {
    if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        validId(std::string_view(base).substr(0, base.size() - suffix.size())))
      base.resize(base.size() - suffix.size());
  };
  int64_t cutoff = clock_.nowSec() - kCleanupAgeSec;
  for (auto& e : files::list(folder_)) {
    std::string base = e.name;
    strip(base, ".meta");
    strip(base, ".thumb");
    auto modified = files::modified(e.path);
    if (!modified || used.count(base)) continue;
    // Temporary files left by an interrupted write keep their full name, match no id and go the
    // same way after a day.
    if (*modified <= cutoff) removeFile(e.path);
  }
}

}  // namespace quillomar::media

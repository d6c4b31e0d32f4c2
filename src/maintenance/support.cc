#include "maintenance/support.h"

#include <zip.h>

#include <memory>
#include <sstream>

#include "campaigns/usage.h"
#include "contacts/phone.h"
#include "core/files.h"
#include "core/platform.h"
#include "core/text.h"
#include "maintenance/updater.h"

namespace quillomar::maintenance {
namespace {

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kArch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr const char* kArch = "386";
#else
constexpr const char* kArch = "unknown";
#endif

std::string localTime(std::time_t t, const char* format) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

int64_t count(db::Db& db, const char* table) {
  auto rd = db.read();
  auto n = rd.scalar(std::string("SELECT COUNT(*) FROM ") + table);
  return n && *n ? **n : 0;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  out.append(s, pos);
  s.swap(out);
}

struct ZipSource {
  zip_source_t* src = nullptr;
  ~ZipSource() {
    if (src) zip_source_free(src);
  }
};

std::string zipError(zip_error_t* e) { return std::string("zip: ") + zip_error_strerror(e); }

}  // namespace

std::string quoteText(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7f) out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
          else out += char(c);
      }
      ++i;
      continue;
    }
    size_t end = i;
    int32_t cp = nextCodePoint(s, end);
    if (cp < 0) {
      out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
      ++i;
      continue;
    }
    bool invisible = cp < 0xA0 || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
                     (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
    if (invisible) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(cp));
      out += buf;
    } else {
      out.append(s.substr(i, end - i));
    }
    i = end;
  }
  return out + "\"";
}

std::string supportReport(const SupportInput& in) {
  std::string r = "Quillomar support file\nMade: " + localTime(in.now, "%a, %d %b %Y %H:%M:%S ") + platform::timeZoneName(in.now) +
                  "\nVersion: " + kVersion + "\nSystem: " + kPlatform + " " + kArch + "\n\n";
  r += "Numbers:\n";
  for (auto& a : in.accounts) {
    if (a.removed) continue;
    r += "  " + std::to_string(a.id) + " " + quoteText(contacts::maskNumbers(a.label)) + ": " + a.state.status;
    if (!a.state.me.empty()) r += " (" + contacts::maskNumbers(a.state.me) + ")";
    if (!a.state.error.empty()) r += " - " + contacts::maskNumbers(a.state.error);
    if (!a.state.until.empty()) r += " until " + a.state.until;
    r += "\n";
  }
  r += "\nStored:\n";
  for (const char* t : {"contacts", "optouts", "templates", "campaigns", "messages", "inbox"})
    r += "  " + std::string(t) + ": " + std::to_string(count(*in.db, t)) + "\n";

  r += "\nLast campaigns (id, number, status, messages, waiting, failed):\n";
  auto rd = in.db->read();
  if (auto last = campaigns::lastCampaigns(rd, 10))
    for (auto& row : *last)
      r += "  " + row[0] + ", " + row[1] + ", " + row[2] + ", " + row[3] + ", " + row[4] + ", " + row[5] + "\n";

  r += "\nFailure reasons:\n";
  if (auto reasons = campaigns::failureReasons(rd, 10))
    for (auto& row : *reasons) r += "  " + row[0] + " x " + contacts::maskNumbers(row[1]) + "\n";
  return r;
}

std::string supportLog(const SupportInput& in) {
  auto f = files::openRead(in.dataDir + "/quillomar.log");
  if (!f) return "(no log)";
  f->seekg(0, std::ios::end);
  std::streamoff size = f->tellg();
  if (size < 0) return "(no log)";
  std::streamoff from = size > std::streamoff(kMaxSupportLog) ? size - std::streamoff(kMaxSupportLog) : 0;
  f->seekg(from);
  std::string text(size_t(size - from), '\0');
  if (!f->read(text.data(), std::streamsize(text.size()))) return "(no log)";
  replaceAll(text, in.dataDir, "<data folder>");
  text = contacts::maskNumbers(text);
  replaceAll(text, in.appDir, "<app folder>");
  return text;
}

Result<std::string> supportFile(const SupportInput& in) {
  const std::string info = supportReport(in), logText = supportLog(in);
  zip_error_t ze;
  zip_error_init(&ze);
  ZipSource buffer{zip_source_buffer_create(nullptr, 0, 0, &ze)};
  if (!buffer.src) return err(zipError(&ze));
  zip_t* archive = zip_open_from_source(buffer.src, ZIP_TRUNCATE, &ze);
  if (!archive) return err(zipError(&ze));
  // The archive writes back into the buffer source; it must outlive the close.
  zip_source_keep(buffer.src);
  for (auto& [name, text] : {std::pair{"info.txt", &info}, std::pair{"quillomar.log", &logText}}) {
    zip_source_t* s = zip_source_buffer(archive, text->data(), text->size(), 0);
    zip_int64_t idx = s ? zip_file_add(archive, name, s, ZIP_FL_ENC_UTF_8) : -1;
    if (idx < 0) {
      if (s) zip_source_free(s);
      std::string e = std::string("zip: ") + zip_strerror(archive);
      zip_discard(archive);
      return err(e);
    }
    zip_set_file_compression(archive, zip_uint64_t(idx), ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(archive) != 0) {
    std::string e = std::string("zip: ") + zip_strerror(archive);
    zip_discard(archive);
    return err(e);
  }
  zip_stat_t st;
  if (zip_source_stat(buffer.src, &st) != 0 || zip_source_open(buffer.src) != 0)
    return err(zipError(zip_source_error(buffer.src)));
  std::string out(size_t(st.size), '\0');
  zip_int64_t n = zip_source_read(buffer.src, out.data(), out.size());
  zip_source_close(buffer.src);
  if (n < 0 || zip_uint64_t(n) != st.size) return err(zipError(zip_source_error(buffer.src)));
  return out;
}

std::string supportFileName(std::time_t now) {
  return "Quillomar-support-" + localTime(now, "%Y-%m-%d-%H%M") + ".zip";
}

}  // namespace quillomar::maintenance

#include "contacts/upload.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <vector>

#include "core/http.h"
#include "core/json.h"
#include "core/text.h"

namespace quillomar::contacts {
namespace {

struct Value {
  enum Kind { String, Number, Other } kind = Other;
  std::string_view text;  // the decoded string, or the number as written
};

// Bytes that stand for themselves inside a JSON string.
struct PlainTable {
  bool plain[256] = {};
  PlainTable() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
const PlainTable kPlain;

// A strict JSON reader (RFC 8259, strings in valid UTF-8) over a mutable
// buffer. Strings are decoded where they stand: an escape never takes more
// room decoded than written, so the output never overtakes the input.
class Reader {
 public:
  Reader(char* begin, char* end) : p_(begin), end_(end) {}

  bool object(std::map<std::string, Value>& members) {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    space();
    if (!take('{')) return false;
    space();
    if (take('}')) return atEnd();
    for (;;) {
      std::string_view key;
      if (!string(key)) return false;
      space();
      if (!take(':')) return false;
      space();
      Value v;
      if (!value(v)) return false;
      members[std::string(key)] = v;
      space();
      if (take(',')) {
        space();
        continue;
      }
      if (take('}')) return atEnd();
      return false;
    }
  }

 private:
  bool atEnd() {
    space();
    return p_ == end_;
  }
  void space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool take(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  bool value(Value& v) {
    if (p_ == end_) return false;
    char c = *p_;
    if (c == '"') {
      v.kind = Value::String;
      return string(v.text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      v.kind = Value::Number;
      return number(v.text);
    }
    v.kind = Value::Other;
    if (c == '{' || c == '[') return nested();
    return literal(v.text);
  }

  bool literal(std::string_view& word) {
    for (std::string_view w : {"true", "false", "null"}) {
      if (size_t(end_ - p_) >= w.size() && std::memcmp(p_, w.data(), w.size()) == 0) {
        p_ += w.size();
        word = w;
        return true;
      }
    }
    return false;
  }

  bool digits() {
    char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > start;
  }

  bool number(std::string_view& token) {
    char* start = p_;
    take('-');
    if (take('0')) {
      // no further integer digits after a leading zero
    } else if (!digits()) {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    token = std::string_view(start, size_t(p_ - start));
    return true;
  }

  bool hex4(uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hexValue(p_[i]);
      if (h < 0) return false;
      v = v << 4 | uint32_t(h);
    }
    p_ += 4;
    return true;
  }

  // p_ at the opening quote; on success `out` views the decoded text.
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    char* start = p_;
    char* w = p_;
    for (;;) {
      char* run = p_;
      while (p_ < end_ && kPlain.plain[static_cast<unsigned char>(*p_)]) ++p_;
      if (w != run) std::memmove(w, run, size_t(p_ - run));
      w += p_ - run;
      if (p_ == end_) return false;
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        out = std::string_view(start, size_t(w - start));
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        size_t i = 0;
        std::string_view rest(p_, size_t(end_ - p_));
        if (nextCodePoint(rest, i) < 0) return false;
        std::memmove(w, p_, i);
        w += i;
        p_ += i;
        continue;
      }
      // An escape.
      ++p_;
      if (p_ == end_) return false;
      char e = *p_++;
      switch (e) {
        case '"': *w++ = '"'; break;
        case '\\': *w++ = '\\'; break;
        case '/': *w++ = '/'; break;
        case 'b': *w++ = '\b'; break;
        case 'f': *w++ = '\f'; break;
        case 'n': *w++ = '\n'; break;
        case 'r': *w++ = '\r'; break;
        case 't': *w++ = '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          std::string enc;
          appendUTF8(enc, int32_t(cp));
          std::memcpy(w, enc.data(), enc.size());
          w += enc.size();
          break;
        }
        default:
          return false;
      }
    }
  }

  // Arrays and objects below the top level are checked, not kept; walked
  // without recursion, however deep they nest.
  bool nested() {
    std::vector<char> open;
    open.push_back(*p_++);
    bool fresh = true;  // just opened: may close at once
    for (;;) {
      space();
      char close = open.back() == '{' ? '}' : ']';
      bool closed = fresh && take(close);
      if (!closed) {
        if (open.back() == '{') {
          std::string_view key;
          if (!string(key)) return false;
          space();
          if (!take(':')) return false;
          space();
        }
        if (p_ < end_ && (*p_ == '{' || *p_ == '[')) {
          open.push_back(*p_++);
          fresh = true;
          continue;
        }
        Value v;
        if (!value(v)) return false;
      } else {
        open.pop_back();
        if (open.empty()) return true;
      }
      // After a value or a closed container: a comma or the close of its parent.
      for (;;) {
        space();
        if (take(',')) {
          fresh = false;
          break;
        }
        char parentClose = open.back() == '{' ? '}' : ']';
        if (!take(parentClose)) return false;
        open.pop_back();
        if (open.empty()) return true;
      }
    }
  }

  char* p_;
  char* end_;
};

const Value* member(const std::map<std::string, Value>& m, const char* key) {
  auto it = http::findMember(m, key);
  return it == m.end() ? nullptr : &it->second;
}

std::string text(const std::map<std::string, Value>& m, const char* key) {
  const Value* v = member(m, key);
  if (!v) return "";
  if (v->kind == Value::String) return std::string(v->text);
  if (v->kind == Value::Number) {
    // As the JSON library writes the number, so 6.0e1 reads as it always did.
    auto n = parseJSON(v->text);
    return n ? n->dump() : "";
  }
  return "";
}

std::string_view view(const Value* v) { return v && v->kind != Value::Other ? v->text : std::string_view(); }

}  // namespace

std::optional<UploadBody> decodeUploadBody(std::string& body) {
  std::map<std::string, Value> members;
  // The JSON library takes a NUL byte for the end of the input; so does this.
  size_t end = std::min(body.find('\0'), body.size());
  Reader r(body.data(), body.data() + end);
  if (!r.object(members)) return std::nullopt;
  // A number the JSON library would refuse makes the body unreadable, as before.
  for (auto& [k, v] : members)
    if (v.kind == Value::Number && !parseJSON(v.text)) return std::nullopt;
  UploadBody out;
  std::pair<const char*, std::string_view*> files[] = {
      {"csv", &out.csv}, {"xlsx", &out.xlsx}, {"vcf", &out.vcf}, {"csvBytes", &out.csvBytes}, {"vcfBytes", &out.vcfBytes}};
  for (auto [key, field] : files) {
    const Value* v = member(members, key);
    out.hasFile = out.hasFile || (v && v->kind == Value::String);
    *field = view(v);
  }
  out.lang = text(members, "lang");
  out.countryCode = text(members, "countryCode");
  out.tag = text(members, "tag");
  out.sheet = text(members, "sheet");
  out.phoneColumn = text(members, "phoneColumn");
  // Anything but false or null asks for a preview: a caller that meant one
  // and wrote it another way must not get a write.
  const Value* preview = member(members, "preview");
  out.preview = preview && !(preview->kind == Value::Other && (preview->text == "false" || preview->text == "null"));
  return out;
}

}  // namespace quillomar::contacts

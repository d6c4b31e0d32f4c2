#include "window/profile.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <vector>

#include "core/files.h"
#include "core/platform.h"

namespace quillomar::window {
namespace {

using Doc = nlohmann::ordered_json;

// Builds an ordered document like nlohmann's own parser, but keeps every
// non-integer number as the text it was written with: the browser's file is
// written back, and a rounded value could change a setting we do not own.
class KeepNumbers : public nlohmann::json_sax<Doc> {
 public:
  explicit KeepNumbers(std::string tag) : tag_(std::move(tag)) {}

  Doc root;
  std::vector<std::string> numbers;  // raw text of the placeholders, by index
  const std::string& tag() const { return tag_; }
  std::string error;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t, const string_t& raw) override {
    numbers.push_back(raw);
    return put(tag_ + std::to_string(numbers.size() - 1));
  }
  bool string(string_t& v) override { return put(v); }
  bool binary(binary_t& v) override { return put(Doc::binary(v)); }
  bool start_object(std::size_t) override { return open(Doc::object()); }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Doc::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  Doc* place(Doc v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Doc& top = *stack_.back();
    if (top.is_object()) return &(top[key_] = std::move(v));
    top.push_back(std::move(v));
    return &top.back();
  }
  template <class T>
  bool put(T&& v) {
    place(Doc(std::forward<T>(v)));
    return true;
  }
  bool open(Doc v) {
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::string tag_;
  std::string key_;
  std::vector<Doc*> stack_;
};

bool readWhole(const std::string& path, std::string& out) {
  auto text = files::read(path);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

Status writeOwnerOnly(const std::string& path, const std::string& text) {
  auto f = platform::openReadWrite(path);
  if (!f) return f.error();
  if (auto st = platform::replaceContent(*f, text); !st) return err("write " + path + ": " + st.message());
  return {};
}

// A tag that cannot occur in the file, so no real text is taken for a number.
std::string freshTag(const std::string& text) {
  std::random_device rd;
  for (;;) {
    std::string tag = "\x01quillomar-number-" + std::to_string(rd()) + "-";
    if (text.find(tag.substr(1)) == std::string::npos) return tag;
  }
}

std::string settingText(const Doc& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace

std::string profileFolder() {
  std::string cache = platform::cacheDir();
  if (cache.empty()) return "";
#ifdef _WIN32
  return cache + "\\Quillomar\\window";
#else
  return cache + "/Quillomar/window";
#endif
}

Status forgetMicBlock(const std::string& profileDir) {
#ifdef _WIN32
  const std::string path = profileDir + "\\EBWebView\\Default\\Preferences";
#else
  const std::string path = profileDir + "/EBWebView/Default/Preferences";
#endif
  std::string text;
  if (!readWhole(path, text)) return {};

  KeepNumbers sax(freshTag(text));
  if (!Doc::sax_parse(text, &sax)) return err("parse " + path + ": " + sax.error);
  Doc& doc = sax.root;

  Doc* node = &doc;
  for (const char* step : {"profile", "content_settings", "exceptions", "media_stream_mic"}) {
    if (!node->is_object() || !node->contains(step)) return {};
    node = &(*node)[step];
  }
  if (!node->is_object()) return {};

  std::vector<std::string> blocked;
  for (auto& [key, entry] : node->items()) {
    if (key.size() <= 16 || key.rfind("http://127.0.0.1:", 0) != 0) continue;
    if (entry.is_object() && entry.contains("setting") && settingText(entry["setting"]) == "2") blocked.push_back(key);
  }
  if (blocked.empty()) return {};
  for (auto& k : blocked) node->erase(k);

  std::string out = doc.dump(-1, ' ', false, Doc::error_handler_t::replace);
  // Put the numbers back as they were written; the tag dumps as \u0001...
  const std::string dumpedTag = "\"\\u0001" + sax.tag().substr(1);
  std::string merged;
  merged.reserve(out.size());
  size_t pos = 0;
  for (;;) {
    size_t at = out.find(dumpedTag, pos);
    if (at == std::string::npos) break;
    size_t numStart = at + dumpedTag.size();
    size_t end = out.find('"', numStart);
    merged.append(out, pos, at - pos);
    merged += sax.numbers.at(std::stoul(out.substr(numStart, end - numStart)));
    pos = end + 1;
  }
  merged.append(out, pos, std::string::npos);

  const std::string tmp = path + ".quillomar-new";
  if (auto st = writeOwnerOnly(tmp, merged); !st) return st;
  if (auto st = files::rename(tmp, path); !st) {
    files::remove(tmp);
    return st;
  }
  return {};
}

}  // namespace quillomar::window

#include "campaigns/request.h"

#include <charconv>

namespace quillomar::campaigns {
namespace {

bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

const json* present(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  return v && !v->is_null() ? v : nullptr;
}

}  // namespace

const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (sameKey(it.key(), key)) return &*it;
  return nullptr;
}

std::string textField(const json& obj, std::string_view key, bool& ok) {
  const json* v = present(obj, key);
  if (!v) return "";
  if (v->is_string()) return v->get<std::string>();
  ok = false;
  return "";
}

std::string numberText(const json& obj, std::string_view key, bool& ok) {
  const json* v = present(obj, key);
  if (!v) return "";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number()) return v->dump();
  ok = false;
  return "";
}

int64_t intField(const json& obj, std::string_view key, bool& ok) {
  const json* v = present(obj, key);
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<int64_t>();
  ok = false;
  return 0;
}

bool boolField(const json& obj, std::string_view key, bool& ok) {
  const json* v = present(obj, key);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  ok = false;
  return false;
}

std::vector<std::string> textList(const json& obj, std::string_view key, bool& ok) {
  std::vector<std::string> out;
  const json* v = present(obj, key);
  if (!v) return out;
  if (!v->is_array()) {
    ok = false;
    return out;
  }
  for (auto& e : *v) {
    if (e.is_string())
      out.push_back(e.get<std::string>());
    else if (e.is_null())
      out.emplace_back();
    else
      ok = false;
  }
  return out;
}

std::vector<int64_t> intList(const json& obj, std::string_view key, bool& ok) {
  std::vector<int64_t> out;
  const json* v = present(obj, key);
  if (!v) return out;
  if (!v->is_array()) {
    ok = false;
    return out;
  }
  for (auto& e : *v) {
    if (e.is_number_integer())
      out.push_back(e.get<int64_t>());
    else
      ok = false;
  }
  return out;
}

std::optional<media::Media> mediaField(const json& obj, std::string_view key, bool& ok) {
  const json* v = present(obj, key);
  if (!v) return std::nullopt;
  if (!v->is_object()) {
    ok = false;
    return std::nullopt;
  }
  media::Media m{textField(*v, "id", ok), textField(*v, "name", ok), textField(*v, "kind", ok),
                 textField(*v, "mime", ok)};
  return m;
}

ojson toJSON(const std::optional<media::Media>& m) {
  if (!m || m->id.empty()) return nullptr;
  ojson o;
  o["id"] = m->id;
  o["name"] = m->name;
  o["kind"] = m->kind;
  o["mime"] = m->mime;
  return o;
}

int64_t pathId(const std::string& s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : 0;
}

}  // namespace quillomar::campaigns

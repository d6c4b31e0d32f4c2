/*
 * Turns members of a parsed JSON body into typed values, with one flag shared by a whole decode. A
 * reader clears ok on a wrong type and never sets it, so the caller starts it at true, runs the
 * readers in any order and can test it once. Null is filtered out in present, ahead of the type
 * checks.
 */
#include "campaigns/request.h"

namespace quillomar::campaigns {
namespace {

const json* present(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  return v && !v->is_null() ? v : nullptr;
}

// The list member for `key`; nullptr when absent, and also when it is not a
// list, which makes the request bad.
const json* presentList(const json& obj, std::string_view key, bool& ok) {
  const json* v = present(obj, key);
  if (v && !v->is_array()) {
    ok = false;
    return nullptr;
  }
  return v;
}

}  // namespace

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
  // A number written as 5.0 counts as a float and is refused, though it is whole.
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
  const json* v = presentList(obj, key, ok);
  if (!v) return out;
  for (auto& e : *v) {
    // Null keeps its place as empty text: ["a", null, 7] gives "a" and "", and the 7 clears ok.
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
  const json* v = presentList(obj, key, ok);
  if (!v) return out;
  for (auto& e : *v) {
    // Unlike in textList, a null entry is refused here.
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
  // The four reads share ok, so one wrong member marks the request bad, yet the object is still
  // returned with that field empty.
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

}  // namespace quillomar::campaigns

// The import body is decoded by hand: for any bytes it must accept exactly
// what the JSON library accepts as an object, and read the same texts.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "contacts/upload.h"
#include "core/json.h"

namespace {

using quillomar::json;

const json* member(const json& body, const char* key) {
  if (auto it = body.find(key); it != body.end()) return &*it;
  for (auto it = body.begin(); it != body.end(); ++it) {
    std::string a = it.key(), b = key;
    for (char& c : a) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : b) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (a == b) return &*it;
  }
  return nullptr;
}

std::string text(const json* v) {
  if (!v) return "";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number()) return v->dump();
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  auto ref = quillomar::parseJSON(body);
  auto got = quillomar::contacts::decodeUploadBody(body);
  bool object = ref && ref->is_object();
  if (got.has_value() != object) std::abort();
  if (!got) return 0;
  // Every member that carries a file, text or bytes.
  const std::pair<const char*, std::string_view> files[] = {
      {"csv", got->csv}, {"xlsx", got->xlsx}, {"vcf", got->vcf}, {"csvBytes", got->csvBytes}, {"vcfBytes", got->vcfBytes}};
  bool anyFile = false;
  for (const auto& [key, read] : files) {
    const json* v = member(*ref, key);
    if (!v || !v->is_string()) continue;
    anyFile = true;
    if (read != v->get<std::string>()) std::abort();
  }
  if (got->hasFile != anyFile) std::abort();
  if (got->countryCode != text(member(*ref, "countryCode"))) std::abort();
  if (got->tag != text(member(*ref, "tag"))) std::abort();
  return 0;
}

#include "core/json.h"

namespace quillomar {

std::string jsonText(const ojson& value) {
  // Invalid UTF-8 in stored text must not abort an answer: replace it.
  std::string raw = value.dump(-1, ' ', false, ojson::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + 1);
  // <, > and & never occur in JSON syntax outside strings, so escaping every
  // occurrence escapes exactly those inside strings.
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  out += '\n';
  return out;
}

void writeJSON(httplib::Response& res, int status, const ojson& value) {
  res.status = status;
  res.set_content(jsonText(value), "application/json");
}

void fail(httplib::Response& res, int status, std::string_view message) {
  writeJSON(res, status, ojson{{"error", message}});
}

std::optional<json> parseJSON(std::string_view body) {
  auto v = json::parse(body, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

}  // namespace quillomar

// JSON answers: writeJSON and fail, the only way API handlers write a body.
// Records keep their declared key order (ordered_json); maps come out sorted.
#pragma once
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quillomar {

using json = nlohmann::json;                // maps: keys sorted
using ojson = nlohmann::ordered_json;       // records: keys in declared order

// Serialises with <, > and & escaped as \u003c, \u003e, \u0026, plus a line end.
std::string jsonText(const ojson& value);
void writeJSON(httplib::Response& res, int status, const ojson& value);
inline void writeJSON(httplib::Response& res, int status, const json& value) {
  writeJSON(res, status, ojson(value));
}
void fail(httplib::Response& res, int status, std::string_view message);
inline ojson okBody() { return ojson{{"ok", true}}; }

// Parses a request body as a JSON value; nullopt when it is not JSON.
std::optional<json> parseJSON(std::string_view body);

}  // namespace quillomar

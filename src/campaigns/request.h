// Reading the campaign engine's request bodies: members matched to their
// field names without regard to letter case, numbers that may come as text,
// attachment references, and the RFC 3339 times of the API.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/json.h"
#include "media/store.h"

namespace quillomar::campaigns {

// Members are matched as every route matches them.
using http::member;

// Each reader sets `ok` to false when the member is there with the wrong type
// (null counts as absent) and then leaves the value empty.
std::string textField(const json& obj, std::string_view key, bool& ok);
// A JSON number or a string, as text ("" when absent).
std::string numberText(const json& obj, std::string_view key, bool& ok);
int64_t intField(const json& obj, std::string_view key, bool& ok);
bool boolField(const json& obj, std::string_view key, bool& ok);
std::vector<std::string> textList(const json& obj, std::string_view key, bool& ok);
std::vector<int64_t> intList(const json& obj, std::string_view key, bool& ok);
std::optional<media::Media> mediaField(const json& obj, std::string_view key, bool& ok);

ojson toJSON(const std::optional<media::Media>& m);

// RFC 3339 date-time ("Z" or an offset, fractional seconds dropped) as Unix
// seconds; nullopt when it does not parse.
std::optional<int64_t> parseRFC3339(std::string_view s);
// Unix seconds as UTC "YYYY-MM-DDTHH:MM:SSZ".
std::string formatRFC3339(int64_t unixSec);
// Unix seconds as UTC "YYYY-MM-DD HH:MM:SS", the form of the TEXT time columns.
std::string formatSQLTime(int64_t unixSec);
// That form back to Unix seconds.
std::optional<int64_t> parseSQLTime(std::string_view s);

// Ids and counts that arrive as text (a path, a query, a row of the database)
// are read as path ids are.
using http::pathId;

}  // namespace quillomar::campaigns

// Reading the campaign engine's request bodies: members matched to their
// field names without regard to letter case, numbers that may come as text,
// attachment references. The times they carry are read with core/dates.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/dates.h"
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

// Ids and counts that arrive as text (a path, a query, a row of the database)
// are read as path ids are.
using http::pathId;

}  // namespace quillomar::campaigns

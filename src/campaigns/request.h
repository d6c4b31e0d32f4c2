// Reading the campaign engine's request bodies: members matched to their
// field names without regard to letter case, numbers that may come as text,
// attachment references. The times they carry are read with core/dates.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dates.h"
#include "core/json.h"
#include "media/store.h"

namespace quillomar::campaigns {

// The member for `key`: an exact match first, else one that differs only in
// letter case; nullptr when absent.
const json* member(const json& obj, std::string_view key);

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

// A path id as a decimal integer; 0 when it is not one.
int64_t pathId(const std::string& s);

}  // namespace quillomar::campaigns

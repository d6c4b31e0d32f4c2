/*
 * Scans a message body from left to right and swaps its braced words for one contact's values. One
 * scanner serves both render and columnsUsed: it hands them the text before a placeholder and the
 * word, then returns the tail. Both ask isColumn which words are columns, so they agree on what a
 * body uses.
 */
#include "campaigns/render.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>

#include "core/json.h"

namespace quillomar::campaigns {
namespace {

const RE2& placeholder() {
  static const RE2 re(R"(\{([\p{L}\p{M}\p{N}_]+)\})");
  return re;
}

// Calls fn(text before, word) for each placeholder and returns what is left
// after the last one.
template <class F>
std::string_view eachPlaceholder(std::string_view body, F&& fn) {
  re2::StringPiece rest(body.data(), body.size());
  re2::StringPiece word;
  // The pattern wants at least one character between the braces, so each pass drops three bytes or
  // more and the loop ends.
  while (RE2::PartialMatch(rest, placeholder(), &word)) {
    // PartialMatch gives the group only; find the whole match around it.
    const char* open = word.data() - 1;
    fn(std::string_view(rest.data(), size_t(open - rest.data())), std::string_view(word.data(), word.size()));
    // For "Hi {name}!" this drops 3 + 4 + 2 = 9 bytes and leaves "!".
    rest.remove_prefix(size_t(open - rest.data()) + word.size() + 2);
  }
  return std::string_view(rest.data(), rest.size());
}

}  // namespace

bool isColumn(std::string_view word, const Columns& columns) {
  return word == "name" || word == "phone" || word == "tags" || columns.count(word) > 0;
}

std::string render(std::string_view body, const Recipient& r, const Columns& columns) {
  std::map<std::string, std::string, std::less<>> values;
  Columns own;  // the contact's keys, whatever their values
  if (auto v = parseJSON(r.vars); v && v->is_object())
    for (auto& [k, val] : v->items()) {
      own.insert(k);
      // A value that is not text, such as 5, leaves its key in own alone, so the placeholder comes
      // out empty.
      if (val.is_string()) values[k] = val.get<std::string>();
    }
  values["name"] = r.name;
  values["phone"] = r.phone;
  values["tags"] = r.tags;

  std::string out;
  out.reserve(body.size());
  auto rest = eachPlaceholder(body, [&](std::string_view before, std::string_view word) {
    out.append(before);
    if (auto it = values.find(word); it != values.end())
      out += it->second;
    else if (!isColumn(word, columns) && !own.count(word))
      out.append("{").append(word).append("}");
  });
  out.append(rest);
  return out;
}

std::vector<std::string> columnsUsed(std::string_view body, const Columns& columns) {
  std::vector<std::string> out;
  eachPlaceholder(body, [&](std::string_view, std::string_view word) {
    if (isColumn(word, columns) && std::find(out.begin(), out.end(), word) == out.end()) out.emplace_back(word);
  });
  return out;
}

}  // namespace quillomar::campaigns

#include "campaigns/render.h"

#include <re2/re2.h>

#include <map>

#include "core/json.h"

namespace quillomar::campaigns {

std::string render(std::string_view body, const Recipient& r) {
  static const RE2 placeholder(R"(\{([\p{L}\p{M}\p{N}_]+)\})");
  std::map<std::string, std::string, std::less<>> values;
  if (auto v = parseJSON(r.vars); v && v->is_object())
    for (auto& [k, val] : v->items())
      if (val.is_string()) values[k] = val.get<std::string>();
  values["name"] = r.name;
  values["phone"] = r.phone;
  values["tags"] = r.tags;

  std::string out;
  out.reserve(body.size());
  re2::StringPiece rest(body.data(), body.size());
  re2::StringPiece word;
  while (RE2::PartialMatch(rest, placeholder, &word)) {
    // PartialMatch gives the group only; find the whole match around it.
    const char* open = word.data() - 1;
    out.append(rest.data(), size_t(open - rest.data()));
    auto it = values.find(std::string_view(word.data(), word.size()));
    if (it != values.end())
      out += it->second;
    else
      out.append(open, word.size() + 2);
    rest.remove_prefix(size_t(open - rest.data()) + word.size() + 2);
  }
  out.append(rest.data(), rest.size());
  return out;
}

}  // namespace quillomar::campaigns

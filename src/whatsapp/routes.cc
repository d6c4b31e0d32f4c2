#include "whatsapp/routes.h"

#include "contacts/tags.h"
#include "whatsapp/accounts.h"

namespace quillomar::whatsapp {
namespace {

constexpr size_t kImportBodyLimit = 1u << 20;
const char* kNoSession = "That number is no longer in Accounts";

using http::failWith;
using http::member;
using http::pathId;

// The group routes answer every failure to reach the group, or to list the
// groups, as a bad request, whatever the session or the library reported.
Error refused(const Error& e) { return errBadInput(e.message); }

std::string textMember(const json& obj, std::string_view key) {
  auto m = member(obj, key);
  return m && m->is_string() ? m->get<std::string>() : "";
}

bool boolMember(const json& obj, std::string_view key) {
  auto m = member(obj, key);
  return m && m->is_boolean() && m->get<bool>();
}

// The body of PATCH /api/accounts/{id}: `label` and `dailyCap`, each matched
// without regard to case. Without either, it counts as an empty label, as an
// unreadable body does.
struct AccountChange {
  std::optional<std::string> label;
  std::optional<int64_t> dailyCap;
  bool badCap = false;
};

AccountChange changeBody(http::Ctx& c) {
  AccountChange out;
  auto body = c.body();
  auto v = body ? parseJSON(*body) : std::nullopt;
  if (v && v->is_object()) {
    if (auto label = member(*v, "label"); label && !label->is_null()) out.label = textMember(*v, "label");
    if (auto cap = member(*v, "dailyCap"); cap && !cap->is_null()) {
      // A whole number, also when written as 50.0 or 5e1.
      double d = cap->is_number() ? cap->get<double>() : -1;
      if (cap->is_number() && d >= 0 && d <= double(kMaxDailyCap) && d == double(int64_t(d)))
        out.dailyCap = int64_t(d);
      else
        out.badCap = true;
    }
  }
  if (!out.label && !out.dailyCap) out.label = "";
  return out;
}

std::string bodyLabel(http::Ctx& c) {
  auto body = c.body();
  if (!body) return "";
  auto v = parseJSON(*body);
  return v ? textMember(*v, "label") : "";
}

ojson rowsJSON(const std::vector<GroupRow>& rows) {
  ojson out = ojson::array();
  for (auto& r : rows) out.push_back(ojson{{"phone", r.phone}, {"name", r.name}, {"status", r.status}});
  return out;
}

void listGroups(Accounts& accounts, http::Ctx& c) {
  auto s = accounts.get(pathId(c.param(0)));
  if (!s) return failWith(c.res, errNotFound(kNoSession));
  auto groups = s->groups();
  if (!groups) return failWith(c.res, refused(groups.error()));
  ojson list = ojson::array();
  for (auto& g : *groups)
    list.push_back(ojson{{"id", g.id}, {"name", g.name}, {"admin", g.admin}, {"members", g.members.size()},
                         {"hidden", g.hidden}});
  writeJSON(c.res, 200, ojson{{"groups", list}});
}

// The group, refused unless this number administers it.
Result<WaGroup> adminGroup(Accounts& accounts, http::Ctx& c) {
  auto g = accounts.group(pathId(c.param(0)), c.param(1));
  if (!g) return refused(g.error());
  if (!g->admin) return errBadInput(kAdminRule);
  return g;
}

void preview(Accounts& accounts, http::Ctx& c) {
  auto g = adminGroup(accounts, c);
  if (!g) return failWith(c.res, g.error());
  auto rows = previewGroup(accounts.db(), accounts.ownPhones(), *g);
  if (!rows) return failWith(c.res, rows.error());
  writeJSON(c.res, 200, ojson{{"name", g->name}, {"members", rowsJSON(*rows)}, {"hidden", g->hidden}});
}

void import(Accounts& accounts, http::Ctx& c) {
  auto body = c.body(kImportBodyLimit);
  auto v = body ? parseJSON(*body) : std::nullopt;
  if (!v || !v->is_object()) return failWith(c.res, errBadInput("The request could not be read"));
  if (!boolMember(*v, "agreed"))
    return failWith(c.res,
                    errBadInput("Tick the box to confirm that these people agreed to receive messages from you."));
  std::set<std::string> chosen;
  if (auto phones = member(*v, "phones"); phones && phones->is_array())
    for (auto& p : *phones)
      if (p.is_string()) chosen.insert(p.get<std::string>());
  auto g = adminGroup(accounts, c);
  if (!g) return failWith(c.res, g.error());
  auto counts = importGroup(accounts.db(), accounts.ownPhones(), chosen, contacts::splitTags(textMember(*v, "tag")),
                            boolMember(*v, "tagExisting"), *g);
  if (!counts) return failWith(c.res, counts.error());
  writeJSON(c.res, 200, ojson{{"added", counts->added}, {"existing", counts->existing}});
}

}  // namespace

void addRoutes(App& app, http::Router& r) {
  auto acc = [&app]() -> Accounts& { return *app.accounts; };
  r.get("/api/accounts", [acc](http::Ctx& c) {
    ojson list = ojson::array();
    for (auto& a : acc().list()) list.push_back(toJSON(a));
    writeJSON(c.res, 200, ojson{{"accounts", list}, {"max", kMaxAccounts}});
  });
  r.post("/api/accounts", [acc](http::Ctx& c) {
    auto id = acc().add(bodyLabel(c));
    if (!id) return failWith(c.res, id.error());
    writeJSON(c.res, 200, ojson{{"id", *id}});
  });
  r.patch("/api/accounts/{id}", [acc](http::Ctx& c) {
    int64_t id = pathId(c.param(0));
    auto change = changeBody(c);
    if (change.badCap) return failWith(c.res, errBadInput("The daily limit must be a whole number from 0 to 10000"));
    if (auto st = acc().change(id, change.label, change.dailyCap); !st) return failWith(c.res, st.error());
    writeJSON(c.res, 200, okBody());
  });
  r.post("/api/accounts/{id}/logout", [acc](http::Ctx& c) {
    if (auto st = acc().logout(pathId(c.param(0))); !st) return failWith(c.res, st.error());
    writeJSON(c.res, 200, okBody());
  });
  r.del("/api/accounts/{id}", [acc](http::Ctx& c) {
    if (auto st = acc().remove(pathId(c.param(0))); !st) return failWith(c.res, st.error());
    writeJSON(c.res, 200, okBody());
  });
  r.get("/api/accounts/{id}/groups", [acc](http::Ctx& c) { listGroups(acc(), c); });
  r.get("/api/accounts/{id}/groups/{group}", [acc](http::Ctx& c) { preview(acc(), c); });
  r.post("/api/accounts/{id}/groups/{group}/import", [acc](http::Ctx& c) { import(acc(), c); }).limit(kImportBodyLimit);
}

}  // namespace quillomar::whatsapp

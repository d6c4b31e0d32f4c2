/*
 * Binds the campaign, template, report and inbox endpoints to the functions that do the work. A
 * typical handler decodes its input, builds Services at request time, calls one function and
 * answers with JSON or with the error it got back. The handlers keep a reference to app, which
 * therefore has to outlive the router. The two CSV downloads differ: they stream page by page,
 * with a cursor kept between the calls.
 */
#include "campaigns/routes.h"

#include <memory>

#include "campaigns/campaigns.h"
#include "campaigns/inbox.h"
#include "campaigns/reports.h"
#include "campaigns/request.h"
#include "contacts/csv_writer.h"
#include "contacts/phone.h"

namespace quillomar::campaigns {
namespace {

constexpr size_t kMaxDoneBody = 1024;
constexpr size_t kMaxAnswerBody = 1 << 20;

// The services exist only once start-up has run; routes are bound before.
Services services(App& app) { return Services{*app.db, *app.accounts, *app.media}; }

void answerError(http::Ctx& c, const Error& e) { http::failWith(c.res, e); }

template <class T>
void answerJSON(http::Ctx& c, const Result<T>& r) {
  if (!r) return answerError(c, r.error());
  writeJSON(c.res, 200, *r);
}

// Absent, 0 or not a number: every account.
int64_t accountQuery(http::Ctx& c) { return pathId(c.query("account")); }

// The path's id as the text the database is given.
std::string idParam(http::Ctx& c) { return std::to_string(http::pathId(c.param(0))); }

// A body that cannot be read turns into empty text, so the decoder and the function behind it
// decide the answer rather than this layer.
std::string bodyOrEmpty(http::Ctx& c, size_t limit = http::kMaxBody) {
  auto b = c.body(limit);
  return b ? *b : "";
}

}  // namespace

void addRoutes(App& app, http::Router& r) {
  // One gate for all replies, owned by the handler that captures it, so it lives on after
  // addRoutes returns and requests share its state.
  auto gate = std::make_shared<PaceGate>();

  r.get("/api/templates", [&app](http::Ctx& c) { answerJSON(c, listTemplates(*app.db)); });
  r.post("/api/templates", [&app](http::Ctx& c) {
    // Unlike for a campaign, a body that does not decode is not refused here: saveTemplate gets
    // the draft with whatever was filled in.
    Draft d;
    (void)decodeDraft(bodyOrEmpty(c), d);
    auto s = services(app);
    answerJSON(c, saveTemplate(s, std::move(d)));
  });
  r.del("/api/templates/{id}", [&app](http::Ctx& c) {
    auto s = services(app);
    if (auto st = deleteTemplate(s, idParam(c)); !st) return answerError(c, st.error());
    writeJSON(c.res, 200, okBody());
  });

  r.get("/api/campaigns", [&app](http::Ctx& c) { answerJSON(c, listCampaigns(*app.db)); });
  r.post("/api/campaigns", [&app](http::Ctx& c) {
    auto body = c.body();
    Draft d;
    // An unreadable body and one that does not decode get the same answer, before anything is
    // created.
    if (!body || !decodeDraft(*body, d)) return answerError(c, errBadInput("Invalid request"));
    auto s = services(app);
    auto created = createCampaign(s, std::move(d), nowSec());
    if (!created) return answerError(c, created.error());
    writeJSON(c.res, 200, ojson{{"id", created->id}, {"recipients", created->recipients}});
  });
  r.post("/api/campaigns/{id}/pause", [&app](http::Ctx& c) {
    if (auto st = pauseCampaign(*app.db, idParam(c)); !st) return answerError(c, st.error());
    writeJSON(c.res, 200, okBody());
  });
  r.post("/api/campaigns/{id}/resume", [&app](http::Ctx& c) {
    auto s = services(app);
    if (auto st = resumeCampaign(s, idParam(c)); !st) return answerError(c, st.error());
    writeJSON(c.res, 200, okBody());
  });
  r.post("/api/campaigns/{id}/retry", [&app](http::Ctx& c) {
    auto s = services(app);
    auto n = retryCampaign(s, idParam(c));
    if (!n) return answerError(c, n.error());
    writeJSON(c.res, 200, ojson{{"requeued", *n}});
  });
  r.del("/api/campaigns/{id}", [&app](http::Ctx& c) {
    auto s = services(app);
    if (auto st = deleteCampaign(s, idParam(c)); !st) return answerError(c, st.error());
    writeJSON(c.res, 200, okBody());
  });
  r.get("/api/recipients", [&app](http::Ctx& c) {
    const std::string tags = c.query("tags");
    // The count is always there; missing appears when a body is given, and estimate when gap is
    // above 0.
    ojson out{{"count", recipientCount(*app.db, tags)}};
    if (const std::string body = c.query("body"); !body.empty()) {
      auto missing = missingValues(*app.db, tags, body);
      // Set before the result is looked at, so a failed lookup gives an empty object instead of an
      // error.
      out["missing"] = ojson::object();
      if (missing)
        for (auto& [k, n] : *missing) out["missing"][k] = n;
    }
    if (pathId(c.query("gap")) > 0) {
      EstimateAsk a;
      // Reuses the count, so both figures in one answer agree.
      a.n = out["count"].get<int64_t>();
      a.gapSec = pathId(c.query("gap"));
      a.account = pathId(c.query("account"));
      // A missing or malformed date leaves the default of EstimateAsk.
      if (auto at = parseRFC3339(c.query("at"))) a.startSec = *at;
      a.from = c.query("from");
      a.until = c.query("until");
      out["estimate"] = estimateSending(*app.db, systemClock(), a);
    }
    writeJSON(c.res, 200, out);
  });

  r.get("/api/reports", [&app](http::Ctx& c) { answerJSON(c, reports(*app.db, accountQuery(c), nowSec())); });
  r.get("/api/campaigns/{id}/messages", [&app](http::Ctx& c) { answerJSON(c, campaignMessages(*app.db, c.param(0))); });
  r.get("/api/campaigns/{id}/export.csv", [&app](http::Ctx& c) {
    // Copies of the callback share this cursor, so each page starts where the last one ended. From
    // 0, the first page takes ids 1 and up.
    auto after = std::make_shared<int64_t>(0);
    // Digits alone keep quotes and path separators out of the file name; id 12 gives
    // campaign-12.csv.
    auto st = contacts::streamCSV(c.res, "campaign-" + contacts::digitsOnly(c.param(0)) + ".csv", kResultsHeader,
                                  [&app, id = c.param(0), after](contacts::CsvRows& rows) {
                                    return campaignResultsPage(*app.db, id, *after, rows);
                                  });
    if (!st) return answerError(c, st.error());
  });
  r.post("/api/test-send", [&app](http::Ctx& c) {
    auto s = services(app);
    auto to = testSend(s, decodeTestSend(bodyOrEmpty(c)));
    if (!to) return answerError(c, to.error());
    writeJSON(c.res, 200, ojson{{"to", *to}});
  });

  r.get("/api/inbox", [&app](http::Ctx& c) { answerJSON(c, listInbox(*app.db, accountQuery(c))); });
  r.post("/api/inbox/done", [&app](http::Ctx& c) {
    // A body over the limit counts as empty.
    if (auto st = markDone(*app.db, decodeDone(bodyOrEmpty(c, kMaxDoneBody))); !st) return answerError(c, st.error());
    writeJSON(c.res, 200, okBody());
  });
  r.post("/api/inbox/reply", [&app, gate](http::Ctx& c) {
    auto s = services(app);
    if (auto st = answer(s, *gate, decodeAnswer(bodyOrEmpty(c, kMaxAnswerBody))); !st)
      return answerError(c, st.error());
    writeJSON(c.res, 200, okBody());
  });
  r.get("/api/inbox.csv", [&app](http::Ctx& c) {
    auto before = std::make_shared<int64_t>(0);
    // The account is read once, up front, and held by value, so the callback does not need the
    // request for it.
    auto st = contacts::streamCSV(c.res, "inbox.csv", kInboxHeader,
                                  [&app, account = accountQuery(c), before](contacts::CsvRows& rows) {
                                    return inboxPage(*app.db, account, *before, rows);
                                  });
    if (!st) return answerError(c, st.error());
  });
}

}  // namespace quillomar::campaigns

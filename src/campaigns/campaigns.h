// Templates and campaigns: saving drafts, creating a campaign with its frozen
// recipient list, and the life cycle the page drives (pause, resume, retry,
// delete). Owns the templates and campaigns tables and the creation of
// messages rows.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/db.h"
#include "core/json.h"
#include "core/result.h"
#include "campaigns/render.h"
#include "media/store.h"

namespace quillomar::whatsapp { class Accounts; }

namespace quillomar::campaigns {

// What the campaign services reach besides the database.
struct Services {
  db::Db& db;
  whatsapp::Accounts& accounts;
  media::Store& media;
};

// A template or campaign draft as the page sends it.
struct Draft {
  std::string name, body;
  std::string rate, gap;  // as sent: numbers or text holding numbers
  std::optional<media::Media> media;
  std::string scheduledAt;
  std::vector<std::string> tags;
  int64_t account = 0;
  std::string sendFrom, sendUntil;  // local "HH:MM"; both or neither
};
// Reads what it can; false when the body is not a JSON object of these fields.
bool decodeDraft(std::string_view body, Draft& d);

Result<ojson> listTemplates(db::Db& db);
// {"replaced": bool}
Result<ojson> saveTemplate(Services& s, Draft d);
Status deleteTemplate(Services& s, const std::string& id);

// The waiting of running campaigns is judged on `clock`'s local time.
Result<ojson> listCampaigns(db::Db& db, const Clock& clock = systemClock());
struct Created {
  int64_t id = 0;
  int64_t recipients = 0;
};
Result<Created> createCampaign(Services& s, Draft d, int64_t nowSec);
Status pauseCampaign(db::Db& db, const std::string& id);
Status resumeCampaign(Services& s, const std::string& id);
Result<int64_t> retryCampaign(Services& s, const std::string& id);
Status deleteCampaign(Services& s, const std::string& id);

// Opted-in contacts a campaign with these tags (tag text) would reach.
int64_t recipientCount(db::Db& db, const std::string& tagText);
// Of those, per column placeholder of `body`, how many have no value there.
Result<std::map<std::string, int64_t>> missingValues(db::Db& db, const std::string& tagText, const std::string& body);

// What sending `n` messages from the account (0: no daily limit) would take,
// from `startSec`, at a gap in seconds and within the hours ("HH:MM" each, or
// empty): {"firstAt", "finishAt", "seconds", "perDay", "capRules",
// "dailyCap", "sentToday"}.
struct EstimateAsk {
  int64_t n = 0, gapSec = 10, account = 0, startSec = 0;
  std::string from, until;
};
ojson estimateSending(db::Db& db, const Clock& clock, const EstimateAsk& a);

// The contact list's columns, for render.
Columns listColumns(db::Db& db);

// The tags' condition on contact c, one parameter per tag; "" when none.
std::string tagCondition(size_t tags);

}  // namespace quillomar::campaigns

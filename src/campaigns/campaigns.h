// Templates and campaigns: saving drafts, creating a campaign with its frozen
// recipient list, and the life cycle the page drives (pause, resume, retry,
// delete). Owns the templates and campaigns tables and the creation of
// messages rows.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/db.h"
#include "core/json.h"
#include "core/result.h"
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
void deleteTemplate(Services& s, const std::string& id);

// The waiting of running campaigns is judged on `clock`'s local time.
Result<ojson> listCampaigns(db::Db& db, const Clock& clock = systemClock());
struct Created {
  int64_t id = 0;
  int64_t recipients = 0;
};
Result<Created> createCampaign(Services& s, Draft d, int64_t nowSec);
void pauseCampaign(db::Db& db, const std::string& id);
Status resumeCampaign(Services& s, const std::string& id);
Result<int64_t> retryCampaign(Services& s, const std::string& id);
void deleteCampaign(Services& s, const std::string& id);

// Opted-in contacts a campaign with these tags (tag text) would reach.
int64_t recipientCount(db::Db& db, const std::string& tagText);

// The tags' condition on contact c, one parameter per tag; "" when none.
std::string tagCondition(size_t tags);

}  // namespace quillomar::campaigns

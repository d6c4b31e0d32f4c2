// What other parts of the program ask of the campaign tables (campaigns,
// templates, messages, inbox), so that only campaigns writes SQL on them.
// Needs nothing but the database, so the account registry, the attachment
// store, the support report and the start-up wiring can call it without
// depending on the rest of campaigns.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/db.h"

namespace quillomar::campaigns {

// Campaigns of the account, running or paused, that still have queued messages.
Result<int64_t> unfinishedCampaigns(db::Conn& c, int64_t accountId);
// Pauses the account's running campaigns that still have queued messages;
// with `sentOnly`, only those that already sent one. Returns how many.
Result<int64_t> pauseUnfinished(db::Conn& c, int64_t accountId, bool sentOnly);
// Accounts with a running campaign that has queued messages.
Result<std::vector<int64_t>> accountsWithQueued(db::Conn& c);
// Whether a campaign or a received message names the account, so that its
// row must stay.
Result<bool> accountInUse(db::Conn& c, int64_t accountId);

// The newest campaigns, newest first, each as id, account, status, messages,
// waiting and failed.
Result<db::Rows> lastCampaigns(db::Conn& c, int64_t limit);
// The commonest texts of failed messages, commonest first, each as count and text.
Result<db::Rows> failureReasons(db::Conn& c, int64_t limit);

// The display name the newest campaign, else template, saved the attachment
// under; empty when none did.
std::string savedMediaName(db::Conn& c, const std::string& mediaId);
// Whether a running or paused campaign or a template still uses the attachment.
Result<bool> mediaInUse(db::Conn& c, const std::string& mediaId);
// Every attachment a campaign or template names.
Result<std::set<std::string>> mediaNamed(db::Conn& c);

}  // namespace quillomar::campaigns

// Reports: per-campaign and daily figures computed from the tables at request
// time, the message list and results file of one campaign, and the test send
// of a draft to the sending number itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "campaigns/campaigns.h"
#include "contacts/csv_writer.h"

namespace quillomar::campaigns {

struct campaignReport {
  int64_t id = 0, accountId = 0;
  std::string name, date, tags;
  int64_t scheduledAt = 0;  // Unix seconds, for the summary's window
  int64_t total = 0, sent = 0, delivered = 0, read = 0, failed = 0, skipped = 0, replied = 0, optedOut = 0;
};
ojson toJSON(const campaignReport& r);

struct dayReport {
  std::string day;  // local date
  int64_t sent = 0, replies = 0;
};

inline constexpr int kReportDays = 30;
inline constexpr size_t kReportCampaigns = 50;
inline constexpr size_t kMaxListedMessages = 500;

// Newest first; account 0: all accounts.
Result<std::vector<campaignReport>> campaignReports(db::Db& db, int64_t account);
// The 30 local dates up to today's, oldest first.
Result<std::vector<dayReport>> dailyReport(db::Db& db, int64_t account, int64_t nowSec);
// {"summary", "campaignCount", "daily", "campaigns"}
Result<ojson> reports(db::Db& db, int64_t account, int64_t nowSec);

Result<ojson> campaignMessages(db::Db& db, const std::string& id);
// The results export: its header row, and its rows a page at a time by
// message id after `after`, which moves on; no rows once all are out.
extern const std::vector<std::string> kResultsHeader;
Status campaignResultsPage(db::Db& db, const std::string& id, int64_t& after, contacts::CsvRows& rows);

struct TestSend {
  std::string body;
  std::optional<media::Media> media;
  int64_t account = 0;
};
TestSend decodeTestSend(std::string_view body);
// The number the test went to.
Result<std::string> testSend(Services& s, const TestSend& t);

}  // namespace quillomar::campaigns

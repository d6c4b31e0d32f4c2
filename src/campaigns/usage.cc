#include "campaigns/usage.h"

#include <cstdlib>

namespace quillomar::campaigns {

Result<int64_t> unfinishedCampaigns(db::Conn& c, int64_t accountId) {
  auto n = c.scalar(
      "SELECT COUNT(*) FROM campaigns c WHERE c.account_id = ? AND c.status IN ('running', 'paused') "
      "AND EXISTS (SELECT 1 FROM messages m WHERE m.campaign_id = c.id AND m.status = 'queued')",
      accountId);
  if (!n) return n.error();
  return n->value_or(0);
}

Result<int64_t> pauseUnfinished(db::Conn& c, int64_t accountId, bool sentOnly) {
  std::string sql =
      "UPDATE campaigns SET status = 'paused' WHERE account_id = ? AND status = 'running' "
      "AND EXISTS (SELECT 1 FROM messages m WHERE m.campaign_id = campaigns.id AND m.status = 'queued')";
  if (sentOnly)
    sql += " AND EXISTS (SELECT 1 FROM messages m WHERE m.campaign_id = campaigns.id AND m.sent_at IS NOT NULL "
           "AND m.sent_at <> '')";
  if (auto st = c.exec(sql, accountId); !st) return st.error();
  return c.changes();
}

Result<std::vector<int64_t>> accountsWithQueued(db::Conn& c) {
  auto rows = c.rows(
      "SELECT DISTINCT c.account_id FROM campaigns c WHERE c.status = 'running' AND EXISTS "
      "(SELECT 1 FROM messages m WHERE m.campaign_id = c.id AND m.status = 'queued')");
  if (!rows) return rows.error();
  std::vector<int64_t> ids;
  for (auto& r : *rows) ids.push_back(std::atoll(r[0].c_str()));
  return ids;
}

Result<bool> accountInUse(db::Conn& c, int64_t accountId) {
  auto n = c.scalar(
      "SELECT EXISTS (SELECT 1 FROM campaigns WHERE account_id = ?) OR EXISTS (SELECT 1 FROM inbox WHERE account_id = ?)",
      accountId, accountId);
  if (!n) return n.error();
  return n->value_or(0) != 0;
}

Result<db::Rows> lastCampaigns(db::Conn& c, int64_t limit) {
  return c.rows(
      "SELECT c.id, c.account_id, c.status, COUNT(m.id),"
      " COALESCE(SUM(m.status = 'queued'), 0), COALESCE(SUM(m.status = 'failed'), 0)"
      " FROM campaigns c LEFT JOIN messages m ON m.campaign_id = c.id"
      " GROUP BY c.id ORDER BY c.id DESC LIMIT ?",
      limit);
}

Result<db::Rows> failureReasons(db::Conn& c, int64_t limit) {
  return c.rows(
      "SELECT COUNT(*) AS n, error FROM messages WHERE status = 'failed' AND error IS NOT NULL AND error <> ''"
      " GROUP BY error ORDER BY n DESC, error LIMIT ?",
      limit);
}

std::string savedMediaName(db::Conn& c, const std::string& mediaId) {
  for (const char* sql : {"SELECT media_name FROM campaigns WHERE media = ? AND media_name != '' ORDER BY id DESC LIMIT 1",
                          "SELECT media_name FROM templates WHERE media = ? AND media_name != '' ORDER BY id DESC LIMIT 1"}) {
    auto rows = c.rows(sql, mediaId);
    if (rows && !rows->empty()) return (*rows)[0][0];
  }
  return "";
}

Result<bool> mediaInUse(db::Conn& c, const std::string& mediaId) {
  auto used = c.scalar(
      "SELECT (SELECT COUNT(*) FROM campaigns WHERE media = ? AND status IN ('running', 'paused'))"
      " + (SELECT COUNT(*) FROM templates WHERE media = ?)",
      mediaId, mediaId);
  if (!used) return used.error();
  return !*used || **used > 0;
}

Result<std::set<std::string>> mediaNamed(db::Conn& c) {
  std::set<std::string> named;
  for (const char* sql : {"SELECT media FROM campaigns WHERE media IS NOT NULL AND media != ''",
                          "SELECT media FROM templates WHERE media IS NOT NULL AND media != ''"}) {
    auto rows = c.rows(sql);
    if (!rows) return rows.error();
    for (auto& r : *rows) named.insert(r[0]);
  }
  return named;
}

}  // namespace quillomar::campaigns

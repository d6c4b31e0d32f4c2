/*
 * Stores message templates and campaigns, and reports their progress and expected finish. A
 * request body becomes a Draft, which saveTemplate or createCampaign checks and writes;
 * createCampaign also fixes the recipients as message rows, whose statuses listCampaigns later
 * adds up. Pausing, resuming and retrying work by changing status columns, so the WHERE clauses on
 * the old status are what keep an illegal step from happening. Attachments live in the media
 * store, and a row must stop using one before the store is asked to drop it.
 */
#include "campaigns/campaigns.h"

#include <algorithm>
#include <map>

#include "campaigns/limits.h"
#include "campaigns/request.h"
#include "campaigns/speed.h"
#include "contacts/store.h"
#include "contacts/tags.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "whatsapp/accounts.h"

namespace quillomar::campaigns {
namespace {

const char* kRemoved =
    "The number this campaign was sent from has been removed. Press Use again to send it from another number.";

// Binds the attachment's four columns from position `at`, NULL when empty.
void bindMedia(db::Stmt& st, int at, const std::optional<media::Media>& m) {
  // An empty text is stored as NULL, which the list queries turn back into an empty text with
  // COALESCE.
  auto col = [&](int i, const std::string& v) {
    if (v.empty()) st.bindOne(i, nullptr); else st.bindOne(i, v);
  };
  // Declared outside the conditional so that the reference x stays valid through the four binds
  // when there is no attachment.
  media::Media none;
  const media::Media& x = m ? *m : none;
  col(at, x.id);
  col(at + 1, x.name);
  col(at + 2, x.kind);
  col(at + 3, x.mime);
}

// Reads back what bindMedia wrote. The id at position at decides: when it is empty there is no
// attachment, and the other three columns are ignored. The row must hold id, name, kind and mime
// in that order.
std::optional<media::Media> mediaOf(const db::Rows::value_type& r, size_t at) {
  if (r[at].empty()) return std::nullopt;
  return media::Media{r[at], r[at + 1], r[at + 2], r[at + 3]};
}

// Columns 0 to 4 (id, name, body, rate, gap) as templates and campaigns both
// show them.
ojson savedMessage(const db::Rows::value_type& r) {
  // The rate is read first because shownGap needs it together with the stored gap, which is 0
  // where the column is NULL.
  int64_t rate = pathId(r[3]);
  ojson j;
  j["id"] = pathId(r[0]);
  j["name"] = r[1];
  j["body"] = r[2];
  j["rate_per_min"] = rate;
  j["gap_sec"] = shownGap(pathId(r[4]), rate);
  return j;
}

// Runs `fn` when the scope ends, however it ends.
template <class F>
struct Finally {
  // fn runs inside a destructor, so an exception leaving it would end the program.
  F fn;
  ~Finally() { fn(); }
};
// Deduces F from the lambda, whose type cannot be written out.
template <class F>
Finally(F) -> Finally<F>;

// Refuses with kRemoved when the campaign names an account that s.accounts no longer finds. A
// lookup that yields no account id passes, and the caller goes on to its own statement.
Status removedCheck(Services& s, const std::string& id) {
  auto account = s.db.scalar("SELECT account_id FROM campaigns WHERE id = ?", id);
  if (!account || !*account) return {};
  if (!s.accounts.get(**account)) return errBadInput(kRemoved);
  return {};
}

}  // namespace

// The text goes after an existing WHERE condition, and the caller binds one value per tag. Two
// tags end in IN (?, ?), so a contact with either tag matches. EXISTS keeps a contact that has
// both from appearing twice, which would send it two messages.
std::string tagCondition(size_t tags) {
  if (tags == 0) return "";
  std::string in;
  for (size_t i = 0; i < tags; ++i) in += i ? ", ?" : "?";
  return " AND EXISTS (SELECT 1 FROM contact_tags t WHERE t.contact_id = c.id AND t.tag IN (" + in + "))";
}

// The field readers share one ok flag, and all fields are read before it is returned. On false the
// draft may be partly filled and must not be used.
bool decodeDraft(std::string_view body, Draft& d) {
  auto v = parseJSON(body);
  if (!v || !v->is_object()) return false;
  bool ok = true;
  d.name = textField(*v, "Name", ok);
  d.body = textField(*v, "Body", ok);
  d.rate = numberText(*v, "RatePerMin", ok);
  d.gap = numberText(*v, "GapSeconds", ok);
  d.media = mediaField(*v, "Media", ok);
  d.scheduledAt = textField(*v, "ScheduledAt", ok);
  d.tags = textList(*v, "Tags", ok);
  d.account = intField(*v, "Account", ok);
  d.sendFrom = textField(*v, "SendFrom", ok);
  d.sendUntil = textField(*v, "SendUntil", ok);
  return ok;
}

Result<ojson> listTemplates(db::Db& db) {
  auto rd = db.read();
  // The first five columns must stay in the order savedMessage reads, and the attachment must
  // start at 5 for mediaOf. A template without a stored rate shows 6 per minute.
  auto rows = rd.rows(
      "SELECT id, name, body, COALESCE(rate_per_min, 6), COALESCE(gap_sec, 0), COALESCE(media, ''),"
      " COALESCE(media_name, ''), COALESCE(media_kind, ''), COALESCE(media_mime, '')"
      " FROM templates ORDER BY name COLLATE NOCASE, id");
  if (!rows) return rows.error();
  ojson out = ojson::array();
  for (auto& r : *rows) {
    ojson t = savedMessage(r);
    t["media"] = toJSON(mediaOf(r, 5));
    out.push_back(std::move(t));
  }
  return out;
}

// The trimmed name is the key: an existing template with that name, ignoring ASCII case, is
// overwritten, otherwise a new one is added. The result's replaced field tells which happened.
Result<ojson> saveTemplate(Services& s, Draft d) {
  d.name = trimUnicodeSpace(d.name);
  auto resolved = s.media.resolve(d.media);
  if (!resolved) return errBadInput(resolved.message());
  auto& m = *resolved;
  if (d.name.empty() || (onlyUnicodeSpace(d.body) && !m)) return errBadInput("Give the campaign a name and a message first");
  // An unusable speed does not stop the save; the template gets the default Speed. createCampaign
  // refuses the same input.
  auto speed = parseSpeed(d.gap, d.rate);
  Speed sp = speed ? *speed : Speed{};

  // old and newId are declared before drop, so they still exist when its destructor reads them.
  std::string old;
  const std::string newId = m ? m->id : "";
  // The replaced attachment is offered for deletion once this save is over,
  // whatever its outcome: the store keeps it while anything still uses it.
  Finally drop{[&] {
    if (!old.empty() && old != newId) s.media.dropSent(old);
  }};

  // The old attachment is read in the same turn on the writer as the save:
  // one wait in its queue instead of two, and no save in between.
  auto replaced = s.db.with([&](db::Conn& c) -> Result<bool> {
    // No row means a new template, and old stays empty, so nothing is dropped later.
    if (auto r = c.rows("SELECT COALESCE(media, '') FROM templates WHERE name = ? COLLATE NOCASE", d.name);
        r && !r->empty())
      old = (*r)[0][0];
    auto up = c.prepare(
        "UPDATE templates SET body = ?, rate_per_min = ?, gap_sec = ?, media = ?, media_name = ?, media_kind = ?,"
        " media_mime = ? WHERE name = ? COLLATE NOCASE");
    if (!up) return up.error();
    // These fill positions 1 to 3, the attachment takes 4 to 7 and the name in the WHERE clause is
    // 8. A gap of 0 is stored as NULL.
    up->bind(d.body, sp.rate, sp.gap ? std::optional<int>(sp.gap) : std::nullopt);
    bindMedia(*up, 4, m);
    up->bindOne(8, d.name);
    if (auto st = up->run(); !st) return st.error();
    // SQLite counts the rows the UPDATE matched, even if their values stay equal, so 0 means that
    // no template has this name. The name column is not set: saving as PROMO over Promo keeps the
    // spelling Promo.
    if (c.changes() > 0) return true;
    auto in = c.prepare(
        "INSERT INTO templates (name, body, rate_per_min, gap_sec, media, media_name, media_kind, media_mime)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (!in) return in.error();
    in->bind(d.name, d.body, sp.rate, sp.gap ? std::optional<int>(sp.gap) : std::nullopt);
    bindMedia(*in, 5, m);
    if (auto st = in->run(); !st) return st.error();
    return false;
  });
  if (!replaced) return replaced.error();
  return ojson{{"replaced", *replaced}};
}

// The attachment's id has to be read before the row goes, and dropped after it, when this template
// no longer uses the file.
Status deleteTemplate(Services& s, const std::string& id) {
  std::string mediaId;
  if (auto r = s.db.rows("SELECT COALESCE(media, '') FROM templates WHERE id = ?", id); r && !r->empty())
    mediaId = (*r)[0][0];
  if (auto st = s.db.exec("DELETE FROM templates WHERE id = ?", id); !st) return st;
  if (!mediaId.empty()) s.media.dropSent(mediaId);
  return {};
}

Result<ojson> listCampaigns(db::Db& db, const Clock& clock) {
  auto rd = db.read();
  auto rows = rd.rows(
      "SELECT id, name, body, rate_per_min, COALESCE(gap_sec, 0), status, scheduled_at, COALESCE(media, ''),"
      " COALESCE(media_name, ''), COALESCE(media_kind, ''), COALESCE(media_mime, ''), COALESCE(tags, ''), account_id,"
      " send_from IS NOT NULL AND send_until IS NOT NULL, COALESCE(send_from, ''), COALESCE(send_until, '')"
      " FROM campaigns ORDER BY id DESC");
  if (!rows) return rows.error();
  // Counted from the (campaign_id, status) index, without reading the messages.
  auto counts = rd.rows("SELECT campaign_id, status, COUNT(*) FROM messages GROUP BY campaign_id, status");
  if (!counts) return counts.error();
  // Outer key is the campaign id as text, inner key the message status, matching the text that
  // rows returns.
  std::map<std::string, std::map<std::string, int64_t>> byCampaign;
  for (auto& r : *counts) byCampaign[r[0]][r[1]] = pathId(r[2]);
  // Failed messages a retry would put back; few, found by the same index.
  auto passing = rd.rows("SELECT campaign_id, COUNT(*) FROM messages WHERE status = 'failed' AND lasting = 0 GROUP BY campaign_id");
  if (!passing) return passing.error();
  std::map<std::string, int64_t> retryable;
  for (auto& r : *passing) retryable[r[0]] = pathId(r[1]);

  // Read once, and only when some campaign is waiting to send.
  const int64_t now = clock.nowSec();
  std::optional<std::pair<std::map<int64_t, int64_t>, std::map<int64_t, int64_t>>> limits;  // caps, sent today
  // Loads both maps at the first call and reuses them for later campaigns. An account missing from
  // either map reads as 0, since operator[] adds a zero entry.
  auto capAndSent = [&](int64_t account) {
    if (!limits) {
      limits.emplace();
      if (auto caps = rd.rows("SELECT id, daily_cap FROM accounts"))
        for (auto& r : *caps) limits->first[pathId(r[0])] = pathId(r[1]);
      limits->second = sentTodayByAccount(db, clock, now);
    }
    return std::make_pair(limits->first[account], limits->second[account]);
  };

  ojson out = ojson::array();
  for (auto& r : *rows) {
    // A campaign without messages gets an empty map here, so its counts come out as 0.
    auto& n = byCampaign[r[0]];
    auto count = [&](std::initializer_list<const char*> statuses) {
      int64_t sum = 0;
      for (auto* st : statuses)
        if (auto it = n.find(st); it != n.end()) sum += it->second;
      return sum;
    };
    int64_t total = 0;
    for (auto& [st, k] : n) total += k;
    ojson c = savedMessage(r);
    c["status"] = r[5];
    c["scheduled_at"] = formatRFC3339(pathId(r[6]));
    c["total"] = total;
    c["queued"] = count({"queued"});
    // A message holds just its latest status, so the later stages are added to the earlier ones.
    // With 2 sent, 3 delivered and 5 read messages, sent shows 10, delivered 8 and read 5.
    c["sent"] = count({"sent", "delivered", "read"});
    c["delivered"] = count({"delivered", "read"});
    c["read"] = count({"read"});
    c["failed"] = count({"failed"});
    c["retryable"] = retryable[r[0]];
    c["skipped"] = count({"skipped"});
    c["media"] = toJSON(mediaOf(r, 7));
    c["tags"] = r[11];
    c["account_id"] = pathId(r[12]);
    // The SQL condition arrives as the text 1 when both ends of the window are stored; otherwise
    // both are shown as null.
    const bool hasWindow = r[13] == "1";
    c["send_from"] = hasWindow ? ojson(r[14]) : ojson(nullptr);
    c["send_until"] = hasWindow ? ojson(r[15]) : ojson(nullptr);
    Hold hold;
    ojson finishAt = nullptr;
    // Paused and done campaigns, and those with nothing queued, keep null for waitReason,
    // waitingUntil and finishAt.
    if (r[5] == "running" && count({"queued"}) > 0) {
      auto [cap, sent] = capAndSent(pathId(r[12]));
      auto window = hasWindow ? storedWindow(r[14], r[15]) : std::nullopt;
      // A campaign scheduled for later gets a finish time but no hold, as it has not begun to
      // wait. Its estimate starts at the scheduled time, an overdue one at now.
      if (pathId(r[6]) <= now) hold = holdOf(clock, window, cap, sent, now);
      // Each campaign as if it sent alone: others of the same number share its pace.
      auto f = estimateFinish(clock, std::max(now, pathId(r[6])), count({"queued"}), shownGap(pathId(r[4]), pathId(r[3])),
                              window, cap, sent);
      finishAt = formatRFC3339(f.endsAt);
    }
    c["waitReason"] = hold.reason.empty() ? ojson(nullptr) : ojson(hold.reason);
    c["waitingUntil"] = hold.reason.empty() ? ojson(nullptr) : ojson(formatRFC3339(hold.until));
    c["finishAt"] = finishAt;
    out.push_back(std::move(c));
  }
  return out;
}

// Everything that can be refused from the draft alone is checked before the transaction opens. The
// campaign and its messages are then committed together, so the queue cannot meet a campaign whose
// recipients are still being added.
Result<Created> createCampaign(Services& s, Draft d, int64_t nowSec) {
  auto sender = s.accounts.pick(d.account);
  if (!sender) return errBadInput(sender.message());
  auto resolved = s.media.resolve(d.media);
  if (!resolved) return errBadInput(resolved.message());
  auto& m = *resolved;
  if (onlyUnicodeSpace(d.name) || (onlyUnicodeSpace(d.body) && !m)) return errBadInput("A name and a message or attachment are required");

  // The list is joined and split again so that it passes through the same splitTags as the tag
  // text in recipientCount.
  std::string joined;
  for (size_t i = 0; i < d.tags.size(); ++i) joined += (i ? "," : "") + d.tags[i];
  std::vector<std::string> tags = contacts::splitTags(joined);
  // A tag found in contact_tags takes the spelling stored there; one that is not found stays as
  // typed and may match no contact.
  for (auto& t : tags)
    if (auto r = s.db.rows("SELECT tag FROM contact_tags WHERE tag = ? LIMIT 1", t); r && !r->empty())
      t = (*r)[0][0];

  auto speed = parseSpeed(d.gap, d.rate);
  if (!speed) return errBadInput(speed.message());
  auto window = parseWindow(d.sendFrom, d.sendUntil);
  if (!window) return errBadInput(window.message());
  // Without a schedule the campaign starts now. A time in the past is accepted too.
  int64_t start = nowSec;
  if (!d.scheduledAt.empty()) {
    auto t = parseRFC3339(d.scheduledAt);
    if (!t) return errBadInput("Invalid schedule time");
    start = *t;
  }
  std::string tagText;
  for (size_t i = 0; i < tags.size(); ++i) tagText += (i ? ", " : "") + tags[i];

  auto tx = s.db.begin();
  if (!tx) return tx.error();
  auto camp = tx->prepare(
      "INSERT INTO campaigns (name, body, rate_per_min, gap_sec, scheduled_at, media, media_name, media_kind,"
      " media_mime, tags, account_id, send_from, send_until) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!camp) return camp.error();
  // Positions must follow the column list: these are 1 to 5, the attachment 6 to 9, then tags,
  // account and the two ends of the window.
  camp->bind(d.name, d.body, speed->rate, speed->gap ? std::optional<int>(speed->gap) : std::nullopt, start);
  bindMedia(*camp, 6, m);
  camp->bindOne(10, tags.empty() ? std::optional<std::string>() : std::optional<std::string>(tagText));
  camp->bindOne(11, (*sender)->id());
  // Both ends are set or both stay NULL, which is the test listCampaigns uses for a window.
  std::optional<std::string> from, until;
  if (*window) from = clockText((*window)->from), until = clockText((*window)->until);
  camp->bindOne(12, from);
  camp->bindOne(13, until);
  if (auto st = camp->run(); !st) return st.error();
  // Must be read before the messages go in, since each inserted row moves the last id on.
  int64_t id = tx->lastInsertId();

  // The recipients are fixed here, in one statement: message ids follow
  // contact ids, which is the order the queue sends in.
  auto rec = tx->prepare("INSERT INTO messages (campaign_id, contact_id) SELECT ?, c.id FROM contacts c"
                         " WHERE c.opted_out = 0" + tagCondition(tags.size()) + " ORDER BY c.id");
  if (!rec) return rec.error();
  // The campaign id is the first placeholder, in the SELECT list, so the tags bind from 2.
  rec->bindOne(1, id);
  for (size_t i = 0; i < tags.size(); ++i) rec->bindOne(int(i) + 2, tags[i]);
  if (auto st = rec->run(); !st) return st.error();
  int64_t count = tx->changes();
  // Returns ahead of the commit, so a campaign without recipients is not kept.
  if (count == 0)
    return errBadInput(tags.empty() ? "No contacts to send to" : "No contacts with these tags can receive messages");
  // Lets go of both statements before the commit, so that neither is still open on the connection.
  camp = db::Stmt();
  rec = db::Stmt();
  if (auto st = tx->commit(); !st) return st.error();
  return Created{id, count};
}

// Messages keep their status, so a later resume carries on with those still queued. A campaign
// that is not running is left alone, and that is no error.
Status pauseCampaign(db::Db& db, const std::string& id) {
  return db.exec("UPDATE campaigns SET status = 'paused' WHERE id = ? AND status = 'running'", id);
}

Status resumeCampaign(Services& s, const std::string& id) {
  if (auto st = removedCheck(s, id); !st) return st;
  return s.db.exec("UPDATE campaigns SET status = 'running' WHERE id = ? AND status = 'paused'", id);
}

// Puts back the failed messages whose lasting is 0 and returns how many there were; the others
// stay failed.
Result<int64_t> retryCampaign(Services& s, const std::string& id) {
  if (auto st = removedCheck(s, id); !st) return st.error();
  if (auto r = s.db.rows("SELECT COALESCE(media, ''), COALESCE(media_kind, '') FROM campaigns WHERE id = ?", id);
      r && !r->empty()) {
    const std::string& mediaId = (*r)[0][0];
    const std::string& kind = (*r)[0][1];
    // A missing recording is refused here, before any message is changed. Attachments of other
    // kinds are not checked at this point.
    if (!mediaId.empty() && (kind == "voice" || kind == "audio")) {
      auto path = s.media.path(mediaId);
      if (!path || !files::exists(*path))
        return errBadInput(
            "The voice note was deleted from this computer after the campaign finished. Press Use again "
            "and record or attach it again.");
    }
  }
  // One transaction: messages put back under a campaign left done would never
  // be sent, and no later retry would find them failed to wake it.
  auto tx = s.db.begin();
  if (!tx) return tx.error();
  if (auto st = tx->exec("UPDATE messages SET status = 'queued', error = NULL WHERE campaign_id = ? AND status = 'failed'"
                         " AND lasting = 0",
                         id);
      !st)
    return st.error();
  // Read before the next UPDATE, which would replace the count with its own.
  const int64_t changed = tx->changes();
  // Just a done campaign is set running again. A paused one stays paused, and its requeued
  // messages wait for the resume.
  if (changed > 0)
    if (auto st = tx->exec("UPDATE campaigns SET status = 'running' WHERE id = ? AND status = 'done'", id); !st)
      return st.error();
  if (auto st = tx->commit(); !st) return st.error();
  return changed;
}

Status deleteCampaign(Services& s, const std::string& id) {
  std::string mediaId;
  if (auto r = s.db.rows("SELECT COALESCE(media, '') FROM campaigns WHERE id = ?", id); r && !r->empty())
    mediaId = (*r)[0][0];
  if (!mediaId.empty()) {
    // Done first, so that this campaign no longer counts as a user of the file.
    if (auto st = s.db.exec("UPDATE campaigns SET status = 'done' WHERE id = ?", id); !st) return st;
    s.media.dropSent(mediaId);
  }
  // If this fails, a campaign that had an attachment stays in the list as done.
  if (auto st = s.db.exec("DELETE FROM campaigns WHERE id = ?", id); !st) return st;
  // Runs once the campaign row is gone, so that it no longer refers to its account. A failure is
  // just logged, because the deletion itself has succeeded.
  if (auto st = s.accounts.prune(); !st) log::info("[accounts] deleting removed accounts: {}", st.message());
  return {};
}

// Applies the same rule as createCampaign: not opted out, and at least one of the tags if any are
// given. A database failure also gives 0, so the caller cannot tell it from an empty audience.
int64_t recipientCount(db::Db& db, const std::string& tagText) {
  auto tags = contacts::splitTags(tagText);
  // Counted from the tags' own rows, so a tag few contacts carry does not
  // read every contact; without tags, as all contacts less the few with
  // opted_out set (it is never NULL), which an index holds.
  std::string in;
  for (size_t i = 0; i < tags.size(); ++i) in += i ? ", ?" : "?";
  // With 1000 contacts of which 30 opted out, the untagged form gives 970. In the tagged form IN
  // counts a contact once, however many of the tags it has.
  std::string sql = tags.empty()
                        ? "SELECT (SELECT COUNT(*) FROM contacts) - (SELECT COUNT(*) FROM contacts WHERE opted_out <> 0)"
                        : "SELECT COUNT(*) FROM contacts c WHERE c.opted_out = 0"
                          " AND c.id IN (SELECT contact_id FROM contact_tags WHERE tag IN (" + in + "))";
  auto rd = db.read();
  // Called on the spot, so that a failed prepare or step ends in one Result.
  auto n = [&](db::Conn& c) -> Result<int64_t> {
    auto st = c.prepare(sql);
    if (!st) return st.error();
    for (size_t i = 0; i < tags.size(); ++i) st->bindOne(int(i) + 1, tags[i]);
    auto row = st->step();
    if (!row) return row.error();
    return *row ? st->i64(0) : 0;
  }(rd);
  return n ? *n : 0;
}

// Without an account, or if its cap cannot be read, cap and sent both stay 0. Today's count is
// looked up just for a cap above 0, so sentToday shows 0 otherwise.
ojson estimateSending(db::Db& db, const Clock& clock, const EstimateAsk& a) {
  int64_t cap = 0, sent = 0;
  if (a.account > 0) {
    if (auto v = db.scalar("SELECT daily_cap FROM accounts WHERE id = ?", a.account); v) cap = v->value_or(0);
    if (cap > 0)
      if (auto v = sentToday(db, clock, a.account, clock.nowSec()); v) sent = *v;
  }
  // A start in the past is moved up to now.
  auto f = estimateFinish(clock, std::max(a.startSec, clock.nowSec()), a.n, a.gapSec, storedWindow(a.from, a.until), cap,
                          sent);
  ojson o;
  o["firstAt"] = formatRFC3339(f.firstAt);
  o["finishAt"] = formatRFC3339(f.endsAt);
  // Measured from the first message, so a wait before it is not included.
  o["seconds"] = f.endsAt - f.firstAt;
  o["perDay"] = f.perDay;
  o["capRules"] = f.capRules;
  o["dailyCap"] = cap;
  o["sentToday"] = sent;
  return o;
}

Columns listColumns(db::Db& db) {
  auto rd = db.read();
  auto keys = contacts::variableKeys(rd);
  return Columns(keys.begin(), keys.end());
}

// Gives, for each column the body uses, the number of recipients for whom it would come out empty.
// A body that uses none returns an empty map without counting.
Result<std::map<std::string, int64_t>> missingValues(db::Db& db, const std::string& tagText, const std::string& body) {
  std::map<std::string, int64_t> out;
  auto used = columnsUsed(body, listColumns(db));
  if (used.empty()) return out;
  auto tags = contacts::splitTags(tagText);
  // One pass over the recipients, one sum per column; a value that is not
  // text, or is empty, renders as nothing, so it counts as missing.
  std::string sums;
  for (size_t i = 0; i < used.size(); ++i) {
    const std::string& k = used[i];
    std::string cond;
    // These three come from the contact's own row and tags; other names are looked up in the JSON
    // of vars.
    if (k == "name")
      cond = "c.name = ''";
    else if (k == "phone")
      cond = "c.phone = ''";
    else if (k == "tags")
      cond = "NOT EXISTS (SELECT 1 FROM contact_tags t WHERE t.contact_id = c.id)";
    else
      cond = "COALESCE(json_type(c.vars, ?" + std::to_string(i + 1) + "), '') <> 'text' OR json_extract(c.vars, ?" +
             std::to_string(i + 1) + ") = ''";
    // A condition is 1 or 0, so SUM counts the contacts it holds for. SUM over no rows is NULL,
    // hence the COALESCE to 0.
    sums += (i ? ", " : "") + std::string("COALESCE(SUM(") + cond + "), 0)";
  }
  std::string in;
  // Tags are numbered after all the columns: with two columns and one tag, the tag is ?3.
  // Numbering also lets one bound path serve both JSON calls of its column.
  for (size_t i = 0; i < tags.size(); ++i) in += (i ? ", ?" : "?") + std::to_string(used.size() + i + 1);
  std::string sql = "SELECT " + sums + " FROM contacts c WHERE c.opted_out = 0" +
                    (tags.empty() ? "" : " AND c.id IN (SELECT contact_id FROM contact_tags WHERE tag IN (" + in + "))");
  auto rd = db.read();
  auto st = rd.prepare(sql);
  if (!st) return st.error();
  for (size_t i = 0; i < used.size(); ++i)
    // Placeholder names are letters, marks, digits and _, so quoting the
    // label is enough for the JSON path.
    st->bindOne(int(i) + 1, "$.\"" + used[i] + "\"");
  for (size_t i = 0; i < tags.size(); ++i) st->bindOne(int(used.size() + i) + 1, tags[i]);
  auto row = st->step();
  if (!row) return row.error();
  for (size_t i = 0; i < used.size(); ++i) out[used[i]] = *row ? st->i64(int(i)) : 0;
  return out;
}

}  // namespace quillomar::campaigns

#include "contacts/importer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "contacts/contact_file.h"
#include "contacts/contact_index.h"
#include "contacts/csv_reader.h"
#include "contacts/optouts.h"
#include "contacts/parallel.h"
#include "contacts/phone.h"
#include "contacts/phone_reason.h"
#include "contacts/tags.h"
#include "contacts/text.h"
#include "core/text.h"
#include "contacts/upload.h"
#include "contacts/upload_file.h"
#include "contacts/xlsx_reader.h"
#include "core/files.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/mutex.h"
#include "core/platform.h"

namespace quillomar::contacts {
namespace {


constexpr const char* kFileTooLarge = "The file is too large or could not be read";

enum class Role { Skip, Name, Tag, Status, Var, First, Middle, Last };

// Undoes the CSV writer's formula guard: '=1+1 -> =1+1, '123 stays.
void dropFormulaGuard(std::string& v) {
  if (v.size() >= 2 && v[0] == '\'' && std::string_view("=+-@").find(v[1]) != std::string_view::npos)
    v.erase(0, 1);
}

void appendJSONString(std::string& out, const std::string& s) {
  out += '"';
  size_t run = 0;  // start of the stretch that needs no escape
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char hex[] = "0123456789abcdef";
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  }
  out.append(s, run, s.size() - run);
  out += '"';
}

// One "key":"value" member of a JSON object under construction. Built by
// hand: it runs for every cell of every imported row.
void appendMember(std::string& object, const std::string& key, const std::string& value) {
  if (object.size() > 1) object += ',';
  appendJSONString(object, key);
  object += ':';
  appendJSONString(object, value);
}

bool endsWithNoCase(const std::string& s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (asciiLower(s[s.size() - suffix.size() + i]) != suffix[i]) return false;
  return true;
}

// Sets one of a connection's pragmas for one import and puts the earlier
// value back after it. A pragma that does not take costs speed, never data,
// so its failure is let go.
template <class C>
class PragmaForImport {
 public:
  PragmaForImport(C& c, std::string name, int64_t value, int64_t fallback)
      : c_(c), name_(std::move(name)), old_(fallback) {
    if (auto v = c_.scalar("PRAGMA " + name_); v && *v) old_ = **v;
    (void)c_.exec("PRAGMA " + name_ + " = " + std::to_string(value));
  }
  ~PragmaForImport() { (void)c_.exec("PRAGMA " + name_ + " = " + std::to_string(old_)); }

 private:
  C& c_;
  std::string name_;
  int64_t old_;
};


// One row made ready for the database before the writer is taken.
struct Prepared {
  std::string phone;  // empty: nothing to store
  bool invalid = false;
  const char* reason = nullptr;  // why an invalid row has no number
  std::string name;
  std::string vars;    // every variable of the row, empty values included
  std::string filled;  // the non-empty ones, for a merge; empty when they are all of vars
  const std::vector<std::string>* tags = nullptr;  // of the tag cell, after the extra tags
  bool repeat = false;  // an earlier row of the file has the number
};

}  // namespace

struct ColumnPlan {
  std::vector<std::string> keys;
  std::vector<Role> roles;
  // Variable columns grouped by key, keys in sorted order, columns in file
  // order within a key: the JSON objects come out sorted without a map per row.
  std::vector<std::pair<std::string, std::vector<size_t>>> groups;
  std::vector<HeaderKind> kinds;
  size_t phone = 0;
  bool nameParts = false, familyFirst = false;
};

namespace {

using Columns = ColumnPlan;

// The header as describeHeader reads it, with the user's phone column in
// place of the detected one. Without requirePhone a header with no phone
// column reads every row as having no number.
Result<Columns> planColumns(const Row& header, const ImportChoice& choice, bool requirePhone = true) {
  if (choice.phoneColumn != kNoColumn && choice.phoneColumn >= header.size()) return errBadInput(kNoSuchColumn);
  Header h = describeHeader(header, choice.phoneColumn);
  if (h.phone == kNoColumn && requirePhone) return errBadInput(kNoPhoneColumn);
  Columns cols;
  cols.phone = h.phone;
  cols.familyFirst = h.familyFirst;
  cols.roles.assign(h.cells.size(), Role::Var);
  for (size_t i = 0; i < h.cells.size(); ++i) {
    cols.keys.push_back(h.cells[i].key);
    cols.kinds.push_back(h.cells[i].kind);
    switch (h.cells[i].kind) {
      case HeaderKind::Phone: cols.roles[i] = Role::Skip; break;
      case HeaderKind::Tags: cols.roles[i] = Role::Tag; break;
      case HeaderKind::Name: cols.roles[i] = Role::Name; break;
      case HeaderKind::First: cols.roles[i] = Role::First; break;
      case HeaderKind::Middle: cols.roles[i] = Role::Middle; break;
      case HeaderKind::Last: cols.roles[i] = Role::Last; break;
      case HeaderKind::Status: cols.roles[i] = Role::Status; break;
      case HeaderKind::Variable: cols.roles[i] = Role::Var; break;
      case HeaderKind::Ignored: cols.roles[i] = Role::Skip; break;
    }
    cols.nameParts = cols.nameParts || cols.roles[i] == Role::First || cols.roles[i] == Role::Middle ||
                     cols.roles[i] == Role::Last;
  }
  std::map<std::string, std::vector<size_t>> byKey;
  for (size_t i = 0; i < h.cells.size(); ++i)
    if (cols.roles[i] == Role::Var || cols.roles[i] == Role::Status) byKey[h.cells[i].key].push_back(i);
  cols.groups.assign(byKey.begin(), byKey.end());
  return cols;
}

// The stored form of the row's number; empty when it has none.
std::string numberOf(const Row& row, size_t phoneCol, const std::string& countryCode) {
  return phoneCol < row.size() ? normalizePhone(cleanPhoneCell(row[phoneCol]), countryCode) : "";
}

// Turns rows [begin, end) into Prepared ones; safe to run on several threads,
// each with its own tag cache.
class Preparer {
 public:
  Preparer(const Columns& cols, const std::string& countryCode) : cols_(cols), cc_(countryCode) {
    cells_.resize(cols.roles.size());
    present_.resize(cols.roles.size());
  }

  // False when the rows and what they become cost more than `budget` holds.
  bool run(const Row* rows, size_t n, Prepared* out, ImportBudget& budget) {
    size_t pending = 0;
    for (size_t r = 0; r < n; ++r) {
      Prepared& p = out[r];
      prepare(rows[r], p);
      pending += rowCost(rows[r]) + sizeof(Prepared) + cellCost(p.phone) + cellCost(p.name) + cellCost(p.vars) +
                 cellCost(p.filled) - 4 * sizeof(std::string) + cached_;
      cached_ = 0;
      if (pending > (size_t(1) << 20)) {
        if (!budget.take(pending)) return false;
        pending = 0;
      }
    }
    return budget.take(pending);
  }

  void prepare(const Row& row, Prepared& p) {
    size_t phoneCol = cols_.phone;
    p.phone = numberOf(row, phoneCol, cc_);
    if (p.phone.empty()) {
      p.invalid = !blankRow(row);
      if (p.invalid) p.reason = phoneRefusal(phoneCol < row.size() ? cleanPhoneCell(row[phoneCol]) : "", cc_);
      return;
    }
    fill(row, p);
  }

  // Everything of the row but its number.
  void fill(const Row& row, Prepared& p) {
    const auto& roles = cols_.roles;
    // Every column of the header gives the row its key: a workbook leaves
    // out the cells at a row's end that are empty.
    size_t width = roles.size();
    std::fill(present_.begin(), present_.end(), 0);
    std::string parts[3];
    for (size_t i = 0; i < width; ++i) {
      if (roles[i] == Role::Skip) continue;
      std::string v = i < row.size() ? trimUnicodeSpace(row[i]) : std::string();
      dropFormulaGuard(v);
      switch (roles[i]) {
        case Role::First:
        case Role::Middle:
        case Role::Last:
          parts[int(roles[i]) - int(Role::First)] = std::move(v);
          break;
        case Role::Tag: {
          auto it = tagCache_.find(v);
          if (it == tagCache_.end()) {
            it = tagCache_.emplace(v, splitTags(v)).first;
            cached_ += cellCost(it->first) + 4 * sizeof(void*) + it->second.capacity() * sizeof(std::string);
            for (auto& t : it->second) cached_ += cellCost(t) - sizeof(std::string);
          }
          p.tags = &it->second;
          break;
        }
        case Role::Name:
          p.name = std::move(v);
          break;
        case Role::Status:
          if (v == "opted in" || v == "opted out") break;
          [[fallthrough]];
        case Role::Var:
          // The variables are read back as strict JSON (the list's sample,
          // template placeholders), which refuses bytes that are not UTF-8: a
          // file in another character set would lose every variable of the
          // row, so such bytes go.
          cells_[i] = dropInvalidUTF8(v);
          present_[i] = 1;
          break;
        case Role::Skip:
          break;
      }
    }
    if (cols_.nameParts) p.name = joinName(parts[0], parts[1], parts[2], cols_.familyFirst);
    // A later column of the same key overwrites an earlier one; the merge
    // object keeps the last non-empty value of each key.
    p.vars = "{";
    std::string filled = "{";
    bool same = true;
    for (auto& [key, cols] : cols_.groups) {
      const std::string* last = nullptr;
      const std::string* lastFilled = nullptr;
      for (size_t c : cols) {
        if (!present_[c]) continue;
        last = &cells_[c];
        if (!cells_[c].empty()) lastFilled = &cells_[c];
      }
      if (last) appendMember(p.vars, key, *last);
      if (lastFilled) appendMember(filled, key, *lastFilled);
      same = same && last == lastFilled;
    }
    p.vars += '}';
    filled += '}';
    if (!same) p.filled = std::move(filled);
  }

 private:
  const Columns& cols_;
  const std::string& cc_;
  std::vector<std::string> cells_;
  std::vector<char> present_;
  // Tag cells repeat a few texts over and over; the entries stay put, so the
  // prepared rows can point at them.
  std::map<std::string, std::vector<std::string>, std::less<>> tagCache_;
  size_t cached_ = 0;  // what new entries of the cache cost, not yet charged
};

void bindText(sqlite3_stmt* s, int i, const std::string& v) {
  // The texts outlive the statement's step, so SQLite need not copy them.
  sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
}

constexpr size_t kContactsPerStatement = 100;

std::string contactInsert(size_t n) {
  std::string sql = "INSERT INTO contacts(phone, name, vars) VALUES(?, ?, ?)";
  for (size_t i = 1; i < n; ++i) sql += ",(?, ?, ?)";
  return sql + " ON CONFLICT(phone) DO NOTHING";
}

// Tags go in after the contacts, many per statement: one statement per tag
// costs more than the index work it does.
constexpr int kTagsPerStatement = 200;

std::string tagInsert(int n) {
  std::string sql = "INSERT OR IGNORE INTO contact_tags(contact_id, tag) VALUES(?, ?)";
  for (int i = 1; i < n; ++i) sql += ",(?, ?)";
  return sql;
}

// A piece of the file's rows after the header, in file order: a range of a
// table read whole, or a batch of a stream, which it then holds.
struct Chunk {
  Table owned;
  const Row* rows = nullptr;
  size_t n = 0;
  size_t first = 0;  // the file index of rows[0]; the header is 0
  std::vector<Prepared> prepared;
  bool ready = false;  // prepared; guarded by the pipeline's lock
};

// Hands out the rows after the header a chunk at a time, in file order; one
// thread at a time calls it.
class RowFeed {
 public:
  virtual ~RowFeed() = default;
  // False at the end.
  virtual Result<bool> next(Chunk& c) = 0;
  // How many threads are worth starting for the rows.
  virtual size_t threads() const = 0;
};

constexpr size_t kChunk = kStreamBatch;

class TableFeed final : public RowFeed {
 public:
  explicit TableFeed(const Table& rows) : rows_(rows) {}
  Result<bool> next(Chunk& c) override {
    if (at_ >= rows_.size()) return false;
    c.first = at_;
    c.rows = rows_.data() + at_;
    c.n = std::min(kChunk, rows_.size() - at_);
    at_ += c.n;
    return true;
  }
  size_t threads() const override { return threadsFor(rows_.size(), 20000); }

 private:
  const Table& rows_;
  size_t at_ = 1;
};

class StreamFeed final : public RowFeed {
 public:
  // `first`: the stream's first batch, its header row already taken.
  StreamFeed(RowStream& s, Table first) : s_(s), first_(std::move(first)) {}
  Result<bool> next(Chunk& c) override {
    if (at_ == 0) {
      at_ = 1;
      if (first_.size() > 1) {
        c.owned = std::move(first_);
        c.rows = c.owned.data() + 1;
        c.n = c.owned.size() - 1;
        c.first = 1;
        at_ = c.owned.size();
        return true;
      }
      Table().swap(first_);
    }
    auto more = s_.next(c.owned);
    // Nothing the stream reads is the database's: every failure is the file's.
    if (!more) return errBadInput(more.message());
    if (!*more) return false;
    c.rows = c.owned.data();
    c.n = c.owned.size();
    c.first = at_;
    at_ += c.n;
    return true;
  }
  // A file that fits in one batch is not worth a thread; for a longer one, a
  // few keep up with the writer, as the stream's reader has threads of its own.
  size_t threads() const override {
    return first_.size() < kStreamBatch ? 1 : std::min<size_t>(4, threadsFor(size_t(-1), 1));
  }

 private:
  RowStream& s_;
  Table first_;
  size_t at_ = 0;
};

// Reads and makes the rows ready a chunk at a time, in file order, on a few
// threads, while the writer stores the chunks already done: the writer waits
// only for the first chunk, and no more than kAhead chunks are held beyond
// the one it writes, so a file of any size costs the same memory. One more
// thread marks, in file order, the rows whose number came before.
class ReadyRows {
 public:
  static constexpr size_t kAhead = 4;

  ReadyRows(RowFeed& feed, const Columns& cols, const std::string& countryCode, ImportBudget& budget)
      : feed_(feed), budget_(budget), preparers_(std::max<size_t>(1, feed.threads()), Preparer(cols, countryCode)) {
    for (size_t w = 1; w < preparers_.size(); ++w) {
      try {
        threads_.emplace_back([this, w] { work(w); });
      } catch (const std::system_error&) {
        break;  // the writer reads and prepares what no thread takes
      }
    }
    try {
      marker_ = std::thread([this] { markRepeats(); });
    } catch (const std::system_error&) {
      markHere_ = true;
    }
  }
  ~ReadyRows() {
    {
      MutexLock l(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
    if (marker_.joinable()) marker_.join();
    // The rows are a great many small blocks; the answer need not wait for them.
    memory::freeLater(std::move(chunks_));
    memory::freeLater(std::move(dead_));
  }
  ReadyRows(const ReadyRows&) = delete;

  // Chunk c, prepared and its repeats marked; nullptr after the last. Fails
  // with the feed's error, or once the rows cost more than the budget holds.
  Result<Chunk*> waitFor(size_t c) {
    MutexLock l(mu_);
    for (;;) {
      if (!fits_) {
        log::info("[contacts] import: the rows take more memory than an import may");
        return errBadInput(kFileTooLarge);
      }
      if (failed_) return *failed_;
      if (c < chunks_.size() && chunks_[c]->ready) {
        if (markHere_ && marked_ == c) {
          mark(*chunks_[c]);
          marked_ = c + 1;
        }
        if (marked_ > c) return chunks_[c].get();
      }
      if (ended_ && c >= chunks_.size()) return nullptr;
      // No thread has taken the chunk the writer needs: it reads it itself.
      if (!pulling_ && !ended_ && chunks_.size() <= c) {
        pullLocked(0);
        continue;
      }
      changed_.wait(l);
    }
  }
  // The writer is done with chunk c: its rows go, and the feed may read on.
  void release(size_t c) {
    {
      MutexLock l(mu_);
      dead_.push_back(std::move(chunks_[c]));
      released_ = c + 1;
    }
    changed_.notify_all();
  }
  // The numbers of the file, each counted once; known once every chunk is marked.
  size_t distinct() const { return seenNumbers_.size() + seenOthers_.size(); }

 private:
  void work(size_t part) {
    MutexLock l(mu_);
    for (;;) {
      changed_.wait(l, [&]() REQUIRES(mu_) {
        return stop_ || ended_ || !dead_.empty() || (!pulling_ && chunks_.size() < released_ + kAhead);
      });
      if (stop_ || ended_) return;
      if (!dead_.empty()) {
        // Freed here, not on the writer's thread.
        auto gone = std::move(dead_);
        dead_.clear();
        l.unlock();
        gone.clear();
        l.lock();
        continue;
      }
      pullLocked(part);
    }
  }

  // Takes the next chunk from the feed and prepares it, without the lock
  // while it reads and prepares.
  void pullLocked(size_t part) REQUIRES(mu_) {
    pulling_ = true;
    mu_.unlock();
    auto chunk = std::make_unique<Chunk>();
    auto more = feed_.next(*chunk);
    mu_.lock();
    pulling_ = false;
    if (!more || !*more) {
      ended_ = true;
      if (!more) failed_ = more.error();
      changed_.notify_all();
      return;
    }
    Chunk* ch = chunk.get();
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();  // another thread may read on
    mu_.unlock();
    ch->prepared.resize(ch->n);
    // Past the budget, the rest is left unprepared: the import fails anyway.
    bool fits = preparers_[part].run(ch->rows, ch->n, ch->prepared.data(), budget_);
    mu_.lock();
    ch->ready = true;
    if (!fits) fits_ = false;
    changed_.notify_all();
  }

  // Marks the rows whose number an earlier row has, chunk after chunk in file
  // order: the writer inserts only the first row of a number and merges the
  // others, so no insert conflicts within the file.
  void markRepeats() {
    MutexLock l(mu_);
    for (size_t c = 0;; ++c) {
      changed_.wait(l, [&]() REQUIRES(mu_) {
        return stop_ || (c < chunks_.size() && chunks_[c]->ready) || (ended_ && c >= chunks_.size());
      });
      if (stop_ || c >= chunks_.size()) return;
      Chunk* ch = chunks_[c].get();
      l.unlock();
      mark(*ch);
      l.lock();
      marked_ = c + 1;
      changed_.notify_all();
    }
  }
  void mark(Chunk& ch) {
    for (auto& p : ch.prepared) {
      if (p.phone.empty()) continue;
      uint64_t n = numberKey(p.phone);
      p.repeat = n ? !seenNumbers_.insert(n).second : !seenOthers_.insert(p.phone).second;
    }
  }
  // A number of digits alone as one integer, its length in the top bits so
  // that leading zeros count; 0 for any other text. A file's numbers then cost
  // a third of what their strings would.
  static uint64_t numberKey(std::string_view phone) {
    if (phone.size() > 15) return 0;
    uint64_t v = 0;
    for (char c : phone) {
      if (c < '0' || c > '9') return 0;
      v = v * 10 + uint64_t(c - '0');
    }
    return (uint64_t(phone.size()) << 56) | v;
  }

  RowFeed& feed_;
  ImportBudget& budget_;
  std::vector<Preparer> preparers_;  // one each, for its tag cache; [0] is the writer's
  Mutex mu_;
  CondVar changed_;
  std::vector<std::unique_ptr<Chunk>> chunks_ GUARDED_BY(mu_);  // by index; released ones are null
  std::vector<std::unique_ptr<Chunk>> dead_ GUARDED_BY(mu_);    // released, not yet freed
  size_t released_ GUARDED_BY(mu_) = 0;
  size_t marked_ GUARDED_BY(mu_) = 0;  // the chunks before it are marked
  bool pulling_ GUARDED_BY(mu_) = false;  // a thread is in the feed
  bool ended_ GUARDED_BY(mu_) = false;    // the feed has given its last chunk
  bool fits_ GUARDED_BY(mu_) = true;
  bool stop_ GUARDED_BY(mu_) = false;
  std::optional<Error> failed_ GUARDED_BY(mu_);
  std::vector<std::thread> threads_;
  // The numbers seen so far; written by the marker alone, read at the end.
  std::unordered_set<uint64_t> seenNumbers_;
  std::unordered_set<std::string> seenOthers_;
  bool markHere_ = false;  // no marker thread: the writer marks
  std::thread marker_;
};

// Stores the rows the feed hands out under the header `header`.
Result<ImportCounts> importRows(db::Db& db, const Row& header, RowFeed& feed, const std::string& countryCode,
                                const std::vector<std::string>& extraTags, bool saveCountryCode,
                                const ImportChoice& choice) {
  ImportCounts counts;
  auto planned = planColumns(header, choice);
  if (!planned) return planned.error();
  const Columns& cols = *planned;

  // The rows are made ready on other threads while this one writes; the
  // rows read and the rows made of them are counted together, and a row's
  // variables repeat the header's keys.
  ImportBudget budget;
  budget.limit = kImportMemory + kImportMemory / 2;
  ReadyRows ready(feed, cols, countryCode, budget);

  // The statement journals of the many-row statements stay in memory: as a
  // file, each statement writes its pages out once more. SQLite takes this
  // setting only outside a transaction.
  PragmaForImport temp(db, "temp_store", 2, 0);
  // Every tag points at a contact this transaction just stored or found.
  auto tx = db.beginUnchecked();
  if (!tx) return tx.error();
  // A file's rows touch far more pages than the default cache holds; without
  // room, pages spill to the journal and are written many times over.
  PragmaForImport cache(*tx, "cache_size", -kImportCacheKiB, -2000);
  // A new number is a plain insert, many rows to a statement: the triggers'
  // look-ups of their one-row tables then run once per statement instead of
  // once per row. Only a number that exists already takes the slower merge.
  auto merge = tx->prepare(
      "UPDATE contacts SET name = CASE WHEN ?2 <> '' THEN ?2 ELSE name END,"
      " vars = json_patch(CASE WHEN json_valid(vars) THEN vars ELSE '{}' END, ?3)"
      " WHERE phone = ?1 RETURNING id");
  if (!merge) return merge.error();

  // A new contact's id is one more than the largest (the table's ids are
  // plain rowids), so a statement whose every row went in needs no answer.
  auto top = tx->scalar("SELECT COALESCE(MAX(id), 0) FROM contacts");
  if (!top) return top.error();
  int64_t lastId = top->value_or(0);
  std::vector<std::optional<db::Stmt>> inserts(kContactsPerStatement + 1);  // by the rows they take
  auto above = tx->prepare("SELECT id, phone FROM contacts WHERE id > ?");
  if (!above) return above.error();
  std::unordered_map<std::string, int64_t> inserted;
  std::vector<size_t> fresh;  // the batch's rows whose number is new to the file
  // The chunk's rows that carry a number, and the id each one ends up on.
  std::vector<size_t> stored;
  std::vector<int64_t> ids;
  // Every (contact, tag) pair, the extra tags first, then the tag cell's, for
  // the tags at the end; in blocks, so that it never stands in memory twice
  // while it grows.
  std::deque<std::pair<int64_t, const std::string*>> pairs;
  Chunk* ch = nullptr;
  // Stores stored[b, b + n) of the chunk in one statement: the first row of
  // each number is inserted, unless it is a contact already, and the others
  // merge into it, as if the rows were written one by one.
  auto write = [&](size_t b, size_t n) -> Status {
    fresh.clear();
    for (size_t k = 0; k < n; ++k)
      if (!ch->prepared[stored[b + k]].repeat) fresh.push_back(k);
    if (size_t m = fresh.size(); m > 0) {
      std::optional<db::Stmt>& slot = inserts[m];
      if (!slot) {
        auto st = tx->prepare(contactInsert(m));
        if (!st) return st.error();
        slot = std::move(*st);
      }
      sqlite3_stmt* ins = slot->raw();
      sqlite3_reset(ins);
      for (size_t j = 0; j < m; ++j) {
        const Prepared& p = ch->prepared[stored[b + fresh[j]]];
        bindText(ins, int(3 * j + 1), p.phone);
        bindText(ins, int(3 * j + 2), p.name);
        bindText(ins, int(3 * j + 3), p.vars);
      }
      auto ran = slot->run();
      sqlite3_reset(ins);
      if (!ran) return ran.error();
      sqlite3* h = sqlite3_db_handle(ins);
      auto went = int64_t(sqlite3_changes64(h));
      counts.created += went;
      if (went == int64_t(m) && sqlite3_last_insert_rowid(h) == lastId + went) {
        // Every row went in, numbered one after another in file order.
        for (size_t j = 0; j < m; ++j) ids[b + fresh[j]] = lastId + 1 + int64_t(j);
        lastId += went;
      } else if (went > 0) {
        // Some numbers were contacts already: the new ones are above the last id.
        inserted.clear();
        sqlite3_stmt* q = above->raw();
        sqlite3_reset(q);
        sqlite3_bind_int64(q, 1, lastId);
        for (;;) {
          auto row = above->step();
          if (!row) return row.error();
          if (!*row) break;
          int64_t id = above->i64(0);
          inserted.emplace(above->text(1), id);
          lastId = std::max(lastId, id);
        }
        if (int64_t(inserted.size()) != went) return err("the contacts were not stored");
        for (size_t j = 0; j < m; ++j)
          if (auto hit = inserted.find(ch->prepared[stored[b + fresh[j]]].phone); hit != inserted.end())
            ids[b + fresh[j]] = hit->second;
      }
    }
    // The merges run after the batch's insert; nothing they change is read by
    // the insert, so the stored result is that of writing row after row.
    for (size_t k = 0; k < n; ++k) {
      if (ids[b + k] != 0) continue;
      const Prepared& p = ch->prepared[stored[b + k]];
      sqlite3_stmt* m = merge->raw();
      sqlite3_reset(m);
      bindText(m, 1, p.phone);
      bindText(m, 2, p.name);
      bindText(m, 3, p.filled.empty() ? p.vars : p.filled);
      auto step = merge->step();
      if (!step) return step.error();
      if (!*step) return err("the contact was not stored");
      ids[b + k] = merge->i64(0);
      if (auto done = merge->step(); !done) return done.error();
    }
    return {};
  };
  for (size_t c = 0;; ++c) {
    auto got = ready.waitFor(c);
    if (!got) return got.error();
    if (!(ch = *got)) break;
    stored.clear();
    for (size_t i = 0; i < ch->n; ++i) {
      const Prepared& p = ch->prepared[i];
      if (!p.phone.empty()) {
        stored.push_back(i);
      } else if (!p.invalid) {
        ++counts.blank;
      } else {
        ++counts.invalid;
        const Row& row = ch->rows[i];
        if (counts.skipped.size() < kMaxSkipped)
          counts.skipped.push_back({int64_t(ch->first + i + choice.headerRow), cols.phone < row.size() ? row[cols.phone] : "",
                                    p.reason ? p.reason : kNoNumber, row});
      }
    }
    // Each chunk's rows are stored before the next is looked at, so the
    // chunk can go.
    ids.assign(stored.size(), 0);
    for (size_t b = 0; b < stored.size(); b += kContactsPerStatement)
      if (auto st = write(b, std::min(kContactsPerStatement, stored.size() - b)); !st) return st.error();
    size_t before = pairs.size();
    for (size_t k = 0; k < stored.size(); ++k) {
      for (auto& t : extraTags) pairs.emplace_back(ids[k], &t);
      if (auto* tags = ch->prepared[stored[k]].tags)
        for (auto& t : *tags) pairs.emplace_back(ids[k], &t);
    }
    if (!budget.take((pairs.size() - before) * sizeof(pairs[0]))) return errBadInput(kFileTooLarge);
    counts.imported += int64_t(stored.size());
    ready.release(c);
  }
  // A file with something in it must never look like a successful import of nothing.
  if (counts.imported == 0 && counts.invalid == 0) return errBadInput(kNoDataRows);

  if (!pairs.empty()) {
    auto many = tx->prepare(tagInsert(kTagsPerStatement));
    if (!many) return many.error();
    auto one = tx->prepare(tagInsert(1));
    if (!one) return one.error();
    size_t i = 0;
    for (; i + kTagsPerStatement <= pairs.size(); i += kTagsPerStatement) {
      sqlite3_stmt* s = many->raw();
      sqlite3_reset(s);
      for (int k = 0; k < kTagsPerStatement; ++k) {
        sqlite3_bind_int64(s, 2 * k + 1, pairs[i + k].first);
        bindText(s, 2 * k + 2, *pairs[i + k].second);
      }
      if (auto st = many->run(); !st) return st.error();
    }
    for (; i < pairs.size(); ++i) {
      sqlite3_stmt* s = one->raw();
      sqlite3_reset(s);
      sqlite3_bind_int64(s, 1, pairs[i].first);
      bindText(s, 2, *pairs[i].second);
      if (auto st = one->run(); !st) return st.error();
    }
  }
  // Inside the transaction: an opted-out number never shows up opted in.
  if (auto st = applyOptOuts(*tx); !st) return st.error();
  // With the rows, so that no second commit follows before the answer.
  if (saveCountryCode)
    if (auto st = db::saveSetting(*tx, "country_code", countryCode); !st) return st.error();
  if (auto st = settleContactsVersion(*tx); !st) return st.error();
  // Copying the import's pages from the log into the database file is left to
  // the next commit (the search indexer's, which follows every import), so the
  // answer does not wait for it. The commit itself is on disk as before.
  tx->leaveCheckpointToNextCommit();
  if (auto st = tx->commit(); !st) return st.error();
  // A number's rows after its first are repeats, and of the first rows, those
  // that did not create a contact updated one.
  size_t distinct = ready.distinct();
  counts.repeats = int64_t(counts.imported - int64_t(distinct));
  counts.updated = int64_t(distinct) - counts.created;
  return counts;
}

}  // namespace

Result<ImportCounts> importRecords(db::Db& db, const Table& rows, const std::string& countryCode,
                                   const std::vector<std::string>& extraTags, bool saveCountryCode,
                                   const ImportChoice& choice) {
  if (rows.empty()) {
    if (saveCountryCode)
      if (auto st = db::saveSetting(db, "country_code", countryCode); !st) return st.error();
    return ImportCounts{};
  }
  TableFeed feed(rows);
  return importRows(db, rows[0], feed, countryCode, extraTags, saveCountryCode, choice);
}

Result<ImportCounts> importRecords(db::Db& db, RowStream& rows, const std::string& countryCode,
                                   const std::vector<std::string>& extraTags, bool saveCountryCode,
                                   size_t phoneColumn) {
  Table first;
  auto any = rows.next(first);
  if (!any) return errBadInput(any.message());
  if (!*any) {
    if (saveCountryCode)
      if (auto st = db::saveSetting(db, "country_code", countryCode); !st) return st.error();
    return ImportCounts{};
  }
  // The header row is known once the first batch is out.
  ImportChoice choice{phoneColumn, rows.info().headerRow};
  Row header = first[0];
  StreamFeed feed(rows, std::move(first));
  return importRows(db, header, feed, countryCode, extraTags, saveCountryCode, choice);
}

Result<MemberCounts> importMembers(db::Db& db, const std::vector<memberRecord>& members,
                                   const std::vector<std::string>& tags, bool tagExisting) {
  MemberCounts counts;
  auto tx = db.begin();
  if (!tx) return tx.error();
  for (const auto& m : members) {
    auto found = tx->scalar("SELECT id FROM contacts WHERE phone = ? OR wa_user = ? ORDER BY id LIMIT 1", m.phone,
                            m.phone);
    if (!found) return found.error();
    int64_t contactId;
    if (!*found) {
      if (auto st = tx->exec("INSERT INTO contacts(phone, wa_user, name) VALUES (?, ?, ?)", m.phone, m.phone, m.name);
          !st)
        return st.error();
      contactId = tx->lastInsertId();
      ++counts.added;
    } else {
      ++counts.existing;
      if (!tagExisting) continue;
      contactId = **found;
    }
    for (const auto& tag : tags)
      if (auto st = tx->exec("INSERT OR IGNORE INTO contact_tags(contact_id, tag) VALUES (?, ?)", contactId, tag); !st)
        return st.error();
  }
  // Someone who opted out in the past is imported but stays opted out.
  if (auto st = applyOptOuts(*tx); !st) return st.error();
  if (auto st = tx->commit(); !st) return st.error();
  return counts;
}

Result<std::map<std::string, std::string>> knownNumbers(db::Conn& c) {
  std::map<std::string, std::string> status;
  auto put = [&](const std::string& phone, const char* st) {
    auto [it, fresh] = status.emplace(phone, st);
    if (!fresh && it->second != "optout") it->second = st;
  };
  auto listed = c.rows("SELECT phone FROM optouts");
  if (!listed) return listed.error();
  for (auto& r : *listed) put(r[0], "optout");
  auto known = c.rows("SELECT c.phone, COALESCE(c.wa_user, ''), " + kOptedOutSQL + " FROM contacts c ORDER BY c.id");
  if (!known) return known.error();
  for (auto& r : *known) put(r[0], r[2] == "1" ? "optout" : "existing");
  for (auto& r : *known)
    if (!r[1].empty()) put(r[1], r[2] == "1" ? "optout" : "existing");
  return status;
}

ojson toJSON(const folderResult& r) {
  ojson o{{"file", r.file},       {"imported", r.imported}, {"invalid", r.invalid}, {"created", r.created},
          {"updated", r.updated}, {"repeats", r.repeats},   {"blank", r.blank}};
  if (!r.encoding.empty()) o["encoding"] = r.encoding;
  if (!r.error.empty()) o["error"] = r.error;
  return o;
}

std::string programFolder() {
  std::string exe = platform::exePath();
  if (exe.empty()) return "";
  return files::parent(exe);
}

std::vector<folderResult> importFolder(db::Db& db, const std::string& folder, const std::string& countryCode,
                                       const std::string& language) {
  std::vector<folderResult> results;
  if (folder.empty()) return results;
  std::vector<std::string> csvs, books, cards;
  for (auto& e : files::list(folder)) {
    const std::string& name = e.name;
    if (name.rfind("~$", 0) == 0) continue;
    if (endsWithNoCase(name, ".csv")) csvs.push_back(name);
    else if (endsWithNoCase(name, ".xlsx")) books.push_back(name);
    else if (endsWithNoCase(name, ".vcf")) cards.push_back(name);
  }
  std::sort(csvs.begin(), csvs.end());
  std::sort(books.begin(), books.end());
  std::sort(cards.begin(), cards.end());
  csvs.insert(csvs.end(), books.begin(), books.end());
  csvs.insert(csvs.end(), cards.begin(), cards.end());

  for (auto& name : csvs) {
    folderResult res;
    res.file = name;
    const std::string p = files::join(folder, name);
    auto size = files::size(p);
    if (!size || *size > kMaxFolderFile) {
      res.error = "file is too large or unreadable";
    } else if (auto data = files::read(p); !data) {
      res.error = data.message();
    } else {
      auto file = readContactFile(kindOfFile(name), *data, language);
      if (!file) {
        res.error = file.message();
      } else {
        res.encoding = file->info.encoding;
        auto counts = importRecords(db, file->rows, countryCode, {}, false, {kNoColumn, file->info.headerRow});
        memory::freeLater(std::move(file->rows));
        if (!counts) {
          res.error = counts.message();
        } else {
          res.imported = counts->imported;
          res.invalid = counts->invalid;
          res.created = counts->created;
          res.updated = counts->updated;
          res.repeats = counts->repeats;
          res.blank = counts->blank;
        }
      }
    }
    log::info("[contacts] {}: imported {}, invalid {} {}", res.file, res.imported, res.invalid, res.error);
    results.push_back(std::move(res));
  }
  return results;
}

std::vector<folderResult> importProgramFolder(db::Db& db, const std::string& countryCode, const std::string& language) {
  return importFolder(db, programFolder(), countryCode, language);
}

void importAtStart(db::Db& db) {
  auto [cc, found] = db::getSetting(db, "country_code");
  if (found) (void)importProgramFolder(db, cc, db::getSetting(db, kImportLanguage).first);
}

Result<ImportCounts> importUpload(db::Db& db, const UploadRequest& req) {
  std::string cc = digitsOnly(req.countryCode);
  auto up = uploadBytes(req);
  if (!up) return up.error();
  auto tags = splitTags(req.tag);
  auto rows = openContactFile(up->kind, up->bytes, req.language, up->textIsUTF8, up->choice);
  // Nothing before the rows reads the database: every failure is the file's.
  if (!rows) return errBadInput(rows.message());
  auto counts = importRecords(db, **rows, cc, tags, true, up->choice.phoneColumn);
  if (counts) {
    counts->file = (*rows)->info();
  } else if (up->kind == FileKind::Xlsx && counts.message() == kExcelUnreadable) {
    // Nothing of it stayed. Read whole, the workbook gives the verdict it
    // always gave: rows that come back to rows already stored (which no
    // spreadsheet program writes) take their places, a broken file fails.
    rows->reset();
    auto whole = readContactFile(FileKind::Xlsx, up->bytes, req.language, false, up->choice);
    if (!whole) return errBadInput(whole.message());
    counts = importRecords(db, whole->rows, cc, tags, true, {up->choice.phoneColumn, whole->info.headerRow});
    if (counts) counts->file = std::move(whole->info);
  }
  if (!counts) return counts;
  rows->reset();
  memory::freeLater(std::move(up->decoded));
  // The folder import at start reads legacy code pages in the same language.
  if (!req.language.empty())
    if (auto st = db.with([&](db::Conn& c) { return db::saveSetting(c, kImportLanguage, req.language); }); !st)
      return st.error();
  return counts;
}

RowReader::RowReader(RowReader&&) noexcept = default;
RowReader::~RowReader() = default;

Result<RowReader> RowReader::forHeader(const Row& header, const ImportChoice& choice, bool requirePhone) {
  auto plan = planColumns(header, choice, requirePhone);
  if (!plan) return plan.error();
  RowReader r;
  r.plan_ = std::make_unique<ColumnPlan>(std::move(*plan));
  for (size_t i = 0; i < r.plan_->keys.size(); ++i) {
    HeaderKind kind = r.plan_->kinds[i];
    const char* role = "variable";
    switch (kind) {
      case HeaderKind::Phone: role = "phone"; break;
      case HeaderKind::Name:
      case HeaderKind::First:
      case HeaderKind::Middle:
      case HeaderKind::Last: role = "name"; break;
      case HeaderKind::Tags: role = "tags"; break;
      case HeaderKind::Status: role = "status"; break;
      case HeaderKind::Variable: break;
      case HeaderKind::Ignored: role = "ignored"; break;
    }
    r.columns_.push_back({r.plan_->keys[i], role, kind});
  }
  return r;
}

size_t RowReader::phoneColumn() const { return plan_->phone; }

std::string RowReader::number(const Row& row, const std::string& countryCode, const char*& reason) const {
  std::string phone = numberOf(row, plan_->phone, countryCode);
  reason = nullptr;
  if (phone.empty() && !blankRow(row))
    reason = phoneRefusal(plan_->phone < row.size() ? cleanPhoneCell(row[plan_->phone]) : "", countryCode);
  return phone;
}

RowRead RowReader::read(const Row& row, const std::string& countryCode,
                        const std::vector<std::string>& extraTags) const {
  Preparer prep(*plan_, countryCode);
  Prepared p;
  prep.prepare(row, p);
  RowRead out;
  out.phone = p.phone;
  if (p.phone.empty()) {
    // The importer stops at a refused number; the rest is read for the user
    // to see which row it is.
    number(row, countryCode, out.reason);
    prep.fill(row, p);
  }
  out.name = p.name;
  out.vars = p.vars;
  // As the tags table keeps them: once each, letter case aside.
  auto add = [&](const std::string& t) {
    for (auto& have : out.tags)
      if (asciiEqualNoCase(have, t)) return;
    out.tags.push_back(t);
  };
  for (auto& t : extraTags) add(t);
  if (p.tags)
    for (auto& t : *p.tags) add(t);
  return out;
}

}  // namespace quillomar::contacts

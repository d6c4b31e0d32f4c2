#include "core/db.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/log.h"

namespace quillomar::db {
namespace {

Error sqlErr(sqlite3* db) { return err(sqlite3_errmsg(db)); }

// Statements without parameters or rows; a failure carries SQLite's text.
Status execPlain(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return {};
  std::string m = msg ? msg : sqlite3_errmsg(db);
  sqlite3_free(msg);
  return err(m);
}

// Reads run beside the writer rather than behind it: with the write-ahead
// journal each read connection sees the last commit before its read began,
// while a long write (an import of a quarter of a million rows) goes on.
// Sixteen serve fifty clients at once while imports follow one another (with
// eight, the lists computed afresh after each import held them all and every
// other read queued behind them); a request that finds them all busy waits
// for one. Each is opened at its first need, so an idle program has few.
constexpr int kReadConnections = 16;

// After a commit, the log's pages go into the database once there are this
// many, as SQLite's own automatic checkpoint does.
constexpr int kCheckpointFrames = 1000;
// Readers that never all pause at once (a busy page, a campaign, imports)
// keep such a checkpoint from ever catching up, so the log would only grow,
// and every read slows down with it: half a gigabyte in a minute of imports
// beside fifty clients. Past this length (16 MiB of pages) a checkpoint
// waits a moment for the readers of older pages to finish, so that the next
// write starts the log again from its beginning.
constexpr int kRestartFrames = 4096;
constexpr int kRestartWaitMs = 250;

bool inMemory(const std::string& path) {
  return path.empty() || path == ":memory:" || path.rfind("file::memory:", 0) == 0;
}

sqlite3* openReader(const std::string& path) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    log::line(std::string("[db] read connection: ") + (h ? sqlite3_errmsg(h) : "out of memory"));
    if (h) sqlite3_close(h);
    return nullptr;
  }
  sqlite3_busy_timeout(h, 10000);
  sqlite3_extended_result_codes(h, 0);
  if (sqlite3_exec(h, "PRAGMA foreign_keys=ON; PRAGMA query_only=ON;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    log::line(std::string("[db] read connection: ") + sqlite3_errmsg(h));
    sqlite3_close(h);
    return nullptr;
  }
  return h;
}

std::string shortestReal(double v) {
  char buf[40];
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

}  // namespace

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (s_) sqlite3_finalize(s_);
    db_ = o.db_;
    s_ = o.s_;
    o.s_ = nullptr;
  }
  return *this;
}

Stmt::~Stmt() {
  if (s_) sqlite3_finalize(s_);
}

void Stmt::bindOne(int i, std::nullptr_t) { sqlite3_bind_null(s_, i); }
void Stmt::bindOne(int i, long long v) { sqlite3_bind_int64(s_, i, v); }
void Stmt::bindOne(int i, double v) { sqlite3_bind_double(s_, i, v); }
void Stmt::bindOne(int i, std::string_view v) {
  sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

Result<bool> Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlErr(db_);
}

Status Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) {
      sqlite3_reset(s_);
      return r.error();
    }
    if (!*r) break;
  }
  sqlite3_reset(s_);
  return {};
}

void Stmt::reset() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
}

int Stmt::columns() const { return sqlite3_column_count(s_); }
bool Stmt::isNull(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
int64_t Stmt::i64(int c) const { return sqlite3_column_int64(s_, c); }
double Stmt::f64(int c) const { return sqlite3_column_double(s_, c); }

std::string Stmt::text(int c) const {
  switch (sqlite3_column_type(s_, c)) {
    case SQLITE_NULL: return {};
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(s_, c));
    case SQLITE_FLOAT: return shortestReal(sqlite3_column_double(s_, c));
    default: {
      auto p = static_cast<const char*>(sqlite3_column_blob(s_, c));
      int n = sqlite3_column_bytes(s_, c);
      return p ? std::string(p, size_t(n)) : std::string();
    }
  }
}

std::optional<int64_t> Stmt::optI64(int c) const {
  if (isNull(c)) return std::nullopt;
  return i64(c);
}

Result<Stmt> Conn::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &s, nullptr) != SQLITE_OK) {
    return sqlErr(db_);
  }
  return Stmt(db_, s);
}

Status Conn::script(const std::string& sql) { return execPlain(db_, sql.c_str()); }

int64_t Conn::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
int64_t Conn::changes() const { return sqlite3_changes64(db_); }

Result<Rows> Conn::readRows(Stmt& st) {
  Rows out;
  for (;;) {
    auto r = st.step();
    if (!r) return r.error();
    if (!*r) break;
    std::vector<std::string> row;
    int n = st.columns();
    row.reserve(size_t(n));
    for (int i = 0; i < n; ++i) row.push_back(st.text(i));
    out.push_back(std::move(row));
  }
  return out;
}

Held::Held(Db* d) : d_(d) {
  if (d_->owner_.load() == std::this_thread::get_id()) {
    // A statement outside the open transaction on the same thread would wait
    // for itself forever; fail loudly instead of hanging.
    log::line("[db] statement issued outside its own transaction");
    std::abort();
  }
  d_->mu_.lock();
  d_->owner_ = std::this_thread::get_id();
}

Held::~Held() {
  if (!d_) return;
  d_->owner_ = std::thread::id{};
  d_->mu_.unlock();
}

Tx::Tx(Db* owner, Held held, bool foreignKeysOff)
    : Conn(owner->db_), owner_(owner), held_(std::move(held)), foreignKeysOff_(foreignKeysOff) {}

Tx::Tx(Tx&& o) noexcept
    : Conn(o.db_), owner_(o.owner_), held_(std::move(o.held_)), done_(o.done_), foreignKeysOff_(o.foreignKeysOff_) {
  o.done_ = true;
  o.foreignKeysOff_ = false;
}

Tx::~Tx() {
  if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  checkForeignKeysAgain();
}

void Tx::checkForeignKeysAgain() {
  if (!foreignKeysOff_) return;
  foreignKeysOff_ = false;
  if (sqlite3_exec(db_, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // Every later write would go unchecked: better to stop.
    log::line(std::string("[db] foreign keys: ") + sqlite3_errmsg(db_));
    std::abort();
  }
}

Status Tx::commit() {
  if (done_) return err("transaction already ended");
  done_ = true;
  auto st = execPlain(db_, "COMMIT");
  if (!st) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  owner_->skipCheckpoint_ = false;
  checkForeignKeysAgain();
  return st;
}

Result<std::unique_ptr<Db>> Db::open(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  sqlite3* h = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &h, flags, nullptr) != SQLITE_OK) {
    std::string m = h ? sqlite3_errmsg(h) : "out of memory";
    if (h) sqlite3_close(h);
    return err(m);
  }
  sqlite3_busy_timeout(h, 10000);
  sqlite3_extended_result_codes(h, 0);
  // Recursive triggers make a REPLACE that deletes a row fire its delete
  // triggers, which the contact list's bookkeeping relies on.
  if (auto st = execPlain(h, "PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; PRAGMA recursive_triggers=ON;"); !st) {
    sqlite3_close(h);
    return st.error();
  }
  return std::unique_ptr<Db>(new Db(h, path));
}

Db::Db(sqlite3* db, std::string path)
    : db_(db), path_(std::move(path)), restartAt_(kRestartFrames), maxReaders_(inMemory(path_) ? 0 : kReadConnections) {
  sqlite3_wal_hook(db_, &Db::afterCommit, this);
}

int Db::afterCommit(void* self, sqlite3* c, const char* name, int frames) {
  Db* db = static_cast<Db*>(self);
  if (db->skipCheckpoint_.exchange(false) || frames < kCheckpointFrames) return SQLITE_OK;
  if (frames < db->restartAt_) {
    sqlite3_wal_checkpoint_v2(c, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  // The wait holds up the next writer, so it is short; a reader that holds on
  // longer (a download of every contact) is waited for again only once the
  // log has grown as much once more.
  sqlite3_busy_timeout(c, kRestartWaitMs);
  int rc = sqlite3_wal_checkpoint_v2(c, name, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  sqlite3_busy_timeout(c, 10000);
  db->restartAt_ = rc == SQLITE_OK ? kRestartFrames : frames + kRestartFrames;
  return SQLITE_OK;
}

void Tx::leaveCheckpointToNextCommit() { owner_->skipCheckpoint_ = true; }

Db::~Db() {
  for (sqlite3* c : idle_) sqlite3_close_v2(c);
  sqlite3_close_v2(db_);
}

sqlite3* Db::checkout() {
  MutexLock l(poolMu_);
  for (;;) {
    if (!idle_.empty()) {
      sqlite3* c = idle_.back();
      idle_.pop_back();
      return c;
    }
    if (readers_ < maxReaders_) break;
    if (readers_ == 0) return nullptr;
    poolFree_.wait(l);
  }
  ++readers_;
  l.unlock();
  sqlite3* c = openReader(path_);
  if (!c) {
    // Reads go back to the writer from now on rather than failing again and
    // again; the connections that did open stay in use.
    l.lock();
    --readers_;
    maxReaders_ = readers_;
    poolFree_.notify_all();
  }
  return c;
}

void Db::giveBack(sqlite3* c) {
  MutexLock l(poolMu_);
  // A connection left inside a transaction would pin an old snapshot for
  // every later reader; close it instead.
  if (sqlite3_get_autocommit(c)) {
    idle_.push_back(c);
  } else {
    sqlite3_close_v2(c);
    --readers_;
  }
  poolFree_.notify_one();
}

namespace {
// The pooled connection this thread reads each database on, if any: a read
// taken inside another shares its snapshot instead of waiting for a second
// connection, which a full pool might never give.
thread_local std::vector<std::pair<const Db*, sqlite3*>> tlReads;

sqlite3* readOf(const Db* d) {
  for (auto& [owner, c] : tlReads)
    if (owner == d) return c;
  return nullptr;
}
}  // namespace

void Db::releaseMemory() {
  with([](Conn& c) { sqlite3_db_release_memory(c.raw()); });
  MutexLock l(poolMu_);
  for (sqlite3* c : idle_) sqlite3_db_release_memory(c);
}

Read Db::read() {
  if (owner_.load() == std::this_thread::get_id()) return Read(nullptr, db_, std::nullopt, false);
  if (sqlite3* c = readOf(this)) return Read(nullptr, c, std::nullopt, false);
  if (sqlite3* c = checkout()) {
    (void)sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
    tlReads.emplace_back(this, c);
    return Read(this, c, std::nullopt, true);
  }
  Held held = hold();
  (void)sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  return Read(nullptr, db_, std::move(held), true);
}

Read::Read(Db* pool, sqlite3* c, std::optional<Held> held, bool ownTx)
    : Conn(c), pool_(pool), held_(std::move(held)), ownTx_(ownTx) {}

Read::Read(Read&& o) noexcept : Conn(o.db_), pool_(o.pool_), held_(std::move(o.held_)), ownTx_(o.ownTx_) {
  o.pool_ = nullptr;
  o.held_.reset();
  o.ownTx_ = false;
  o.db_ = nullptr;
}

Read::~Read() {
  if (!db_) return;
  if (ownTx_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (ownTx_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (pool_) {
    std::erase(tlReads, std::pair<const Db*, sqlite3*>(pool_, db_));
    pool_->giveBack(db_);
  }
  // held_ releases the writer after the transaction has ended.
}

Result<Tx> Db::begin() {
  Held held = hold();
  if (auto st = execPlain(db_, "BEGIN IMMEDIATE"); !st) return st.error();
  return Tx(this, std::move(held));
}

Result<Tx> Db::beginUnchecked() {
  Held held = hold();
  // Takes effect only outside a transaction, so it comes first.
  if (auto st = execPlain(db_, "PRAGMA foreign_keys=OFF"); !st) return st.error();
  // From here the Tx turns the checks back on, whether BEGIN works or not.
  Tx tx(this, std::move(held), true);
  if (auto st = execPlain(db_, "BEGIN IMMEDIATE"); !st) {
    tx.done_ = true;
    return st.error();
  }
  return tx;
}

std::pair<std::string, bool> getSetting(Db& db, std::string_view key) {
  auto rd = db.read();
  auto v = [&](Conn& c) -> std::optional<std::string> {
    auto st = c.prepare("SELECT value FROM settings WHERE key = ?");
    if (!st) return std::nullopt;
    st->bind(key);
    auto r = st->step();
    if (!r || !*r) return std::nullopt;
    return st->text(0);
  }(rd);
  if (!v) return {"", false};
  return {*v, true};
}

Status saveSetting(Conn& c, std::string_view key, std::string_view value) {
  return c.exec(
      "INSERT INTO settings(key, value) VALUES(?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

Status saveSetting(Db& db, std::string_view key, std::string_view value) {
  return db.with([&](Conn& c) { return saveSetting(c, key, value); });
}

}  // namespace quillomar::db

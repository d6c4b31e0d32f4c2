// Storage: a thin RAII layer over SQLite. Db owns one writer connection and
// serialises every statement on it; a transaction (Tx) holds that connection
// until it commits or leaves scope, and code inside it speaks through the Tx
// only. Reads of the page's GET routes take a Read instead: a read-only
// connection of a small pool, so they never wait behind a write.
// Called from every thread: HTTP workers, send loops, connector events, the
// indexer and the clean-up tasks.
#pragma once
#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "core/result.h"

namespace quillomar::db {

using Rows = std::vector<std::vector<std::string>>;

// A prepared statement. Bind with bind(...) (positions from 1, in order), then
// step() through the rows or run() it to the end.
class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  Stmt(Stmt&& o) noexcept : db_(o.db_), s_(o.s_) { o.s_ = nullptr; }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  template <class... A>
  Stmt& bind(A&&... args) {
    int i = 1;
    (bindOne(i++, std::forward<A>(args)), ...);
    return *this;
  }
  void bindOne(int i, std::nullptr_t);
  // int64_t is long on LP64: every narrower form goes to the long long one.
  void bindOne(int i, int v) { bindOne(i, static_cast<long long>(v)); }
  void bindOne(int i, long v) { bindOne(i, static_cast<long long>(v)); }
  void bindOne(int i, long long v);
  void bindOne(int i, unsigned v) { bindOne(i, static_cast<long long>(v)); }
  void bindOne(int i, bool v) { bindOne(i, static_cast<long long>(v ? 1 : 0)); }
  void bindOne(int i, double v);
  void bindOne(int i, std::string_view v);
  void bindOne(int i, const std::string& v) { bindOne(i, std::string_view(v)); }
  void bindOne(int i, const char* v) { bindOne(i, std::string_view(v)); }
  template <class T>
  void bindOne(int i, const std::optional<T>& v) {
    if (v) bindOne(i, *v); else bindOne(i, nullptr);
  }

  // true: a row is ready; false: the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows.
  Status run();
  // Ready for new bindings and another run.
  void reset();

  int columns() const;
  bool isNull(int col) const;
  int64_t i64(int col) const;
  double f64(int col) const;
  // NULL reads as empty text; integers as their digits; reals in shortest form.
  std::string text(int col) const;
  std::optional<int64_t> optI64(int col) const;

  sqlite3_stmt* raw() const { return s_; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
};

// Statements on a connection whose lock the caller already holds.
class Conn {
 public:
  explicit Conn(sqlite3* db) : db_(db) {}
  Result<Stmt> prepare(std::string_view sql);
  // Several statements separated by semicolons, no arguments.
  Status script(const std::string& sql);
  template <class... A>
  Status exec(std::string_view sql, A&&... args) {
    auto st = prepare(sql);
    if (!st) return st.error();
    st->bind(std::forward<A>(args)...);
    return st->run();
  }
  // All rows as text, as queryRows describes.
  template <class... A>
  Result<Rows> rows(std::string_view sql, A&&... args) {
    auto st = prepare(sql);
    if (!st) return st.error();
    st->bind(std::forward<A>(args)...);
    return readRows(*st);
  }
  // The first column of the first row; nullopt when there is no row or it is NULL.
  template <class... A>
  Result<std::optional<int64_t>> scalar(std::string_view sql, A&&... args) {
    auto st = prepare(sql);
    if (!st) return st.error();
    st->bind(std::forward<A>(args)...);
    auto r = st->step();
    if (!r) return r.error();
    if (!*r) return std::optional<int64_t>();
    return st->optI64(0);
  }
  int64_t lastInsertId() const;
  int64_t changes() const;
  sqlite3* raw() const { return db_; }

  static Result<Rows> readRows(Stmt& st);

 protected:
  sqlite3* db_;
};

class Db;

// The connection's lock, held by one thread.
class Held {
 public:
  explicit Held(Db* d);
  Held(Held&& o) noexcept : d_(o.d_) { o.d_ = nullptr; }
  Held(const Held&) = delete;
  ~Held();

 private:
  Db* d_;
};

// A transaction: holds the connection; rolls back unless commit() ran.
class Tx : public Conn {
 public:
  Tx(Tx&& o) noexcept;
  Tx(const Tx&) = delete;
  ~Tx();
  Status commit();
  // This commit leaves the log's pages for the next one to copy into the
  // database, so a bulk write's answer need not wait for them.
  void leaveCheckpointToNextCommit();

 private:
  friend class Db;
  Tx(Db* owner, Held held, bool foreignKeysOff = false);
  // Turns the checks back on once the transaction has ended, still holding
  // the connection, so no other writer ever runs without them.
  void checkForeignKeysAgain();
  Db* owner_;
  Held held_;
  bool done_ = false;
  bool foreignKeysOff_ = false;
};

// A consistent view for reading: one read transaction on a read-only pooled
// connection, so every statement sees the same committed state. Goes back to
// the pool when it leaves scope. Taken on a thread that holds the writer (in a
// Tx or Db::with), it reads through the writer and sees that thread's own
// uncommitted writes, exactly as the statements of the Tx would.
class Read : public Conn {
 public:
  Read(Read&& o) noexcept;
  Read(const Read&) = delete;
  ~Read();

 private:
  friend class Db;
  Read(Db* pool, sqlite3* c, std::optional<Held> held, bool ownTx);
  Db* pool_;                   // set when the connection is one of the pool's
  std::optional<Held> held_;   // set when reading on the writer
  bool ownTx_;
};

class Db {
 public:
  // Foreign keys on, write-ahead journal, 10 s busy timeout; backslashes in the
  // path become slashes.
  static Result<std::unique_ptr<Db>> open(std::string path);
  ~Db();

  // Runs f(Conn&) with the connection held: for a few statements that belong
  // together but need no transaction.
  template <class F>
  auto with(F&& f) {
    auto lock = hold();
    Conn c(db_);
    return f(c);
  }
  template <class... A>
  Status exec(std::string_view sql, A&&... args) {
    return with([&](Conn& c) { return c.exec(sql, std::forward<A>(args)...); });
  }
  template <class... A>
  Result<Rows> rows(std::string_view sql, A&&... args) {
    return with([&](Conn& c) { return c.rows(sql, std::forward<A>(args)...); });
  }
  template <class... A>
  Result<std::optional<int64_t>> scalar(std::string_view sql, A&&... args) {
    return with([&](Conn& c) { return c.scalar(sql, std::forward<A>(args)...); });
  }
  // BEGIN IMMEDIATE, so a writer never fails half-way on a lock upgrade.
  Result<Tx> begin();
  // The same without checking foreign keys, for a bulk write whose every
  // reference points at a row the same transaction wrote or found: the checks
  // would cost a look-up per row and could not fail.
  Result<Tx> beginUnchecked();
  // For reads that lead to no write; never fails (when no read connection can
  // be opened, it reads on the writer).
  Read read();
  // Gives back the page caches of the writer and of the idle read connections.
  void releaseMemory();

  const std::string& path() const { return path_; }
  sqlite3* raw() const { return db_; }

 private:
  friend class Held;
  friend class Tx;
  friend class Read;
  Db(sqlite3* db, std::string path);
  Held hold() { return Held(this); }
  // A pooled read connection, opened on first need; null when none can be had.
  sqlite3* checkout();
  void giveBack(sqlite3* c);
  sqlite3* db_;
  std::string path_;
  // The writer's lock, taken and let go by Held (a Tx keeps it for its life,
  // beyond any one scope the analysis could follow).
  FairMutex mu_;
  std::atomic<std::thread::id> owner_{};
  // Called by SQLite after each of the writer's commits, with the log's length.
  static int afterCommit(void* self, sqlite3* c, const char* name, int frames);
  std::atomic<bool> skipCheckpoint_{false};
  // The log's length at which the next checkpoint waits for readers; only
  // afterCommit, under the writer's lock, uses it.
  int restartAt_;

  Mutex poolMu_;
  CondVar poolFree_;
  // State below is guarded by poolMu_.
  std::vector<sqlite3*> idle_ GUARDED_BY(poolMu_);
  int readers_ GUARDED_BY(poolMu_) = 0;  // open read connections, idle or checked out
  int maxReaders_ GUARDED_BY(poolMu_);
};

// Settings table helpers.
std::pair<std::string, bool> getSetting(Db& db, std::string_view key);
Status saveSetting(Db& db, std::string_view key, std::string_view value);
// The same inside a transaction the caller holds.
Status saveSetting(Conn& c, std::string_view key, std::string_view value);
// Every row of a small query as text (NULL as empty text).
template <class... A>
Result<Rows> queryRows(Db& db, std::string_view sql, A&&... args) {
  return db.rows(sql, std::forward<A>(args)...);
}

}  // namespace quillomar::db

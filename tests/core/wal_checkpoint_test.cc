// The writer's log: a commit may leave its checkpoint to the next one, and
// beside readers that never all pause the log still starts again from its
// beginning instead of growing with every write.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/db.h"
#include "support/temp_dir.h"

namespace quillomar::db {
namespace {

using testing::TempDir;

class WalCheckpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = Db::open(dir.file("app.db"));
    ASSERT_TRUE(d.ok());
    db = std::move(*d);
    ASSERT_TRUE(db->exec("CREATE TABLE t (x BLOB)").ok());
  }
  // About `pages` pages of the log in one transaction.
  void write(Tx& tx, int pages) {
    for (int i = 0; i < pages; ++i) ASSERT_TRUE(tx.exec("INSERT INTO t VALUES (randomblob(3900))").ok());
  }
  uintmax_t size(const std::string& name) { return std::filesystem::file_size(dir.file(name)); }

  TempDir dir;
  std::unique_ptr<Db> db;
};

TEST_F(WalCheckpoint, ALeftCheckpointIsTheNextCommitsToDo) {
  {
    auto tx = db->begin();
    ASSERT_TRUE(tx.ok());
    write(*tx, 2000);
    tx->leaveCheckpointToNextCommit();
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_LT(size("app.db"), 1u << 20) << "the import's commit copied its pages";
  ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)").ok());
  EXPECT_GT(size("app.db"), 7u << 20) << "the next commit left them in the log";
}

TEST_F(WalCheckpoint, TheLogStartsAgainBesideReadersThatNeverAllPause) {
  // Three readers in turns that overlap: at every moment one of them holds a
  // snapshot, so a checkpoint that never waits can never catch up.
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      std::this_thread::sleep_for(std::chrono::milliseconds(3 * r));
      while (!stop) {
        auto rd = db->read();
        (void)rd.scalar("SELECT COUNT(*) FROM t");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  uintmax_t largest = 0;
  for (int i = 0; i < 200; ++i) {
    auto tx = db->begin();
    ASSERT_TRUE(tx.ok());
    write(*tx, 250);
    ASSERT_TRUE(tx->commit().ok());
    largest = std::max(largest, size("app.db-wal"));
  }
  stop = true;
  for (auto& t : readers) t.join();
  // 200 MB were written; the log stays within a few restarts' length, with
  // room for a loaded machine on which some waits for the readers run out.
  EXPECT_LT(largest, uintmax_t(100) << 20) << "the log grew to " << (largest >> 20) << " MB";
}

}  // namespace
}  // namespace quillomar::db

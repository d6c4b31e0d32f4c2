// Reads on the pool of read-only connections: they never wait for the writer,
// see committed data only (or, inside the writer's own transaction, that
// transaction's writes), share one snapshot when nested, cannot write, and
// leave compaction free to run.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/db.h"
#include "support/temp_dir.h"

namespace quillomar::db {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Long enough never to fire on a loaded machine; it only turns a hang into a failure.
constexpr auto kHang = 20s;

class ReadPool : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = Db::open(dir.file("app.db"));
    ASSERT_TRUE(d.ok());
    db = std::move(*d);
    ASSERT_TRUE(db->exec("CREATE TABLE t (x INTEGER)").ok());
  }
  int64_t countOn(Conn& c) {
    auto n = c.scalar("SELECT COUNT(*) FROM t");
    EXPECT_TRUE(n.ok()) << (n ? "" : n.message());
    return n && *n ? **n : -1;
  }
  int64_t count() {
    auto rd = db->read();
    return countOn(rd);
  }
  TempDir dir;
  std::unique_ptr<Db> db;
};

TEST_F(ReadPool, AReadDoesNotWaitForAnOpenWriteAndSeesOnlyWhatWasCommitted) {
  ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)").ok());
  std::promise<void> written, release;
  std::thread writer([&] {
    auto tx = db->begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->exec("INSERT INTO t VALUES (2)").ok());
    written.set_value();
    release.get_future().wait();
    ASSERT_TRUE(tx->commit().ok());
  });
  written.get_future().wait();
  auto during = std::async(std::launch::async, [&] { return count(); });
  bool answered = during.wait_for(kHang) == std::future_status::ready;
  release.set_value();
  writer.join();
  ASSERT_TRUE(answered) << "the read waited for the write";
  EXPECT_EQ(during.get(), 1);
  EXPECT_EQ(count(), 2);
}

TEST_F(ReadPool, AReadInsideTheWritersTransactionSeesItsWrites) {
  {
    auto tx = db->begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->exec("INSERT INTO t VALUES (1)").ok());
    EXPECT_EQ(count(), 1);
  }
  EXPECT_EQ(count(), 0) << "rolled back";
}

TEST_F(ReadPool, NestedReadsShareOneSnapshotEvenWhenThePoolIsFull) {
  auto rd = db->read();
  EXPECT_EQ(countOn(rd), 0);
  ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)").ok());
  EXPECT_EQ(count(), 0) << "a nested read takes the outer snapshot";
  EXPECT_EQ(countOn(rd), 0);

  // Many more threads than connections, each reading inside a read: with a
  // second connection per nested read they would wait for each other forever.
  std::vector<std::future<int64_t>> readers;
  for (int i = 0; i < 32; ++i)
    readers.push_back(std::async(std::launch::async, [&] {
      auto outer = db->read();
      std::this_thread::sleep_for(5ms);
      return count() + countOn(outer);
    }));
  for (auto& r : readers) {
    ASSERT_EQ(r.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(r.get(), 2);
  }
}

TEST_F(ReadPool, ReadConnectionsCannotWrite) {
  auto rd = db->read();
  EXPECT_FALSE(rd.exec("INSERT INTO t VALUES (1)").ok());
}

TEST_F(ReadPool, CompactionRunsBesideIdleAndOpenReads) {
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(db->exec("INSERT INTO t VALUES (?)", i).ok());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(count(), 1000);  // connections opened and back in the pool
  ASSERT_TRUE(db->exec("DELETE FROM t").ok());
  EXPECT_TRUE(db->exec("VACUUM").ok());

  ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)").ok());
  std::promise<void> reading, release;
  std::thread reader([&] {
    auto rd = db->read();
    EXPECT_EQ(countOn(rd), 1);
    reading.set_value();
    release.get_future().wait();
    EXPECT_EQ(countOn(rd), 1);
  });
  reading.get_future().wait();
  auto vacuum = db->exec("VACUUM");
  release.set_value();
  reader.join();
  EXPECT_TRUE(vacuum.ok()) << vacuum.message();
  EXPECT_EQ(count(), 1);
}

TEST(ReadPoolInMemory, ReadsGoThroughTheOneConnection) {
  auto d = Db::open(":memory:");
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE((*d)->exec("CREATE TABLE t (x INTEGER); ").ok());
  ASSERT_TRUE((*d)->exec("INSERT INTO t VALUES (7)").ok());
  auto n = (*d)->read().scalar("SELECT x FROM t");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->value_or(0), 7);
}

}  // namespace
}  // namespace quillomar::db

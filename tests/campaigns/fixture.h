// The campaign tests' common ground: a migrated app.db in a temporary folder,
// a manual clock, a mock-mode registry, an attachment store, and small helpers
// to write and read rows.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "campaigns/campaigns.h"
#include "campaigns/queue.h"
#include "core/clock.h"
#include "core/db.h"
#include "media/store.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "whatsapp/accounts.h"
#include "whatsapp/mock_library.h"

namespace quillomar::campaigns::testing {

class CampaignDb : public ::testing::Test {
 protected:
  quillomar::testing::TempDir dir;
  std::unique_ptr<db::Db> db;
  ManualClock clock;
  std::unique_ptr<media::Store> store;
  std::unique_ptr<whatsapp::Library> mock;
  std::unique_ptr<whatsapp::Accounts> accounts;

  void SetUp() override {
    db = quillomar::testing::migratedDb(dir);
    ASSERT_TRUE(db);
    store = std::make_unique<media::Store>(dir.path(), *db, clock);
  }
  void TearDown() override { accounts.reset(); }

  // Mock-mode accounts: every one is "ready" at once.
  void startAccounts(bool mockFail = false, const std::string& mockBan = "") {
    mock = whatsapp::mockLibrary({mockBan, mockFail, ""}, clock);
    accounts = std::make_unique<whatsapp::Accounts>(*db, nullptr, clock);
    ASSERT_TRUE(accounts->Start(db.get(), mock.get()).ok());
  }
  Services services() { return Services{*db, *accounts, *store}; }

  void sql(const std::string& q) {
    auto st = db->exec(q);
    ASSERT_TRUE(st.ok()) << q << ": " << st.message();
  }
  std::string one(const std::string& q) {
    auto r = db->rows(q);
    EXPECT_TRUE(r.ok()) << q;
    return r && !r->empty() ? (*r)[0][0] : "<none>";
  }
  std::vector<std::string> column(const std::string& q) {
    std::vector<std::string> out;
    if (auto r = db->rows(q))
      for (auto& row : *r) out.push_back(row[0]);
    return out;
  }
  int64_t contact(const std::string& phone, const std::string& name = "", std::vector<std::string> tags = {},
                  bool optedOut = false, const std::string& vars = "{}") {
    auto id = db->with([&](db::Conn& c) -> int64_t {
      EXPECT_TRUE(c.exec("INSERT INTO contacts(phone, name, vars, opted_out) VALUES (?, ?, ?, ?)", phone, name, vars,
                         optedOut ? 1 : 0)
                      .ok());
      return c.lastInsertId();
    });
    for (auto& t : tags)
      EXPECT_TRUE(db->exec("INSERT INTO contact_tags(contact_id, tag) VALUES (?, ?)", id, t).ok());
    return id;
  }
  // A voice note (Ogg Opus) in the attachment store; `seed` makes it unique.
  media::Media voiceNote(const std::string& seed) {
    std::string bytes = std::string("OggS\0\2", 6) + std::string(22, '\0') + "OpusHead" + seed;
    auto m = store->save("note.ogg", bytes, false, true, 0, 0, 3, "");
    EXPECT_TRUE(m.ok()) << (m ? "" : m.message());
    EXPECT_EQ(m ? m->kind : "", "voice");
    return m ? *m : media::Media{};
  }
  bool stored(const media::Media& m) {
    auto p = store->path(m.id);
    return p && std::filesystem::exists(*p);
  }
};

// A queue with no number to send from, for what arrives (receipts, replies)
// and what the queue writes of its own; one campaign to hang messages on.
class NoSenders : public Senders {
 public:
  std::vector<int64_t> ids() const override { return {}; }
  std::shared_ptr<Sender> sender(int64_t) const override { return nullptr; }
  void hook(AckFn, IncomingFn) override {}
};

class QueueDb : public CampaignDb {
 protected:
  NoSenders senders;
  std::unique_ptr<Queue> queue;
  void SetUp() override {
    CampaignDb::SetUp();
    queue = std::make_unique<Queue>(*db, senders, store.get(), clock);
    sql("INSERT INTO campaigns(name, body, rate_per_min, scheduled_at) VALUES ('c', 'b', 6, 0)");
  }
  void TearDown() override {
    queue.reset();
    CampaignDb::TearDown();
  }
};

}  // namespace quillomar::campaigns::testing

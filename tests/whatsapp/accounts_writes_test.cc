// The registry's writes on a database that refuses them: each reports the
// failure, and the accounts and their sessions stay as they were.
#include <gtest/gtest.h>

#include <functional>

#include "support/refuse_writes.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "whatsapp/accounts.h"
#include "whatsapp/mock_library.h"

namespace quillomar::whatsapp {
namespace {

using namespace std::chrono_literals;

TEST(RegistryWrites, AFailedWriteIsReportedAndChangesNothing) {
  struct Case {
    std::string name;
    std::function<Status(Accounts&)> write;
    ErrorCode code = ErrorCode::kNone;
  };
  std::vector<Case> cases = {
      {"rename", [](Accounts& a) { return a.change(1, "Shop", std::nullopt); }},
      {"daily limit", [](Accounts& a) { return a.change(1, std::nullopt, 50); }},
      {"remove", [](Accounts& a) { return a.remove(2); }},
      {"prune", [](Accounts& a) { return a.prune(); }},
      {"reset", [](Accounts& a) { return a.reset(); }},
      // The accounts API answers every failure of an add as a refusal.
      {"add", [](Accounts& a) -> Status {
         if (auto id = a.add("Third"); !id) return id.error();
         return {};
       },
       ErrorCode::kBadInput},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto db = testing::migratedDb(dir);
    ASSERT_TRUE(db);
    ManualClock clock;
    auto lib = mockLibrary({}, clock);
    ASSERT_TRUE(db->exec("INSERT INTO accounts(id, label) VALUES (2, 'Second')").ok());
    Accounts acc(*db, nullptr, clock);
    ASSERT_TRUE(acc.Start(db.get(), lib.get()).ok());
    // A removed account nothing refers to, which a prune deletes.
    ASSERT_TRUE(db->exec("INSERT INTO accounts(id, label, removed) VALUES (3, 'Gone', 1)").ok());
    clock.advance(0ms);
    auto one = acc.get(1), two = acc.get(2);
    ASSERT_TRUE(one && two);
    auto listed = [&] {
      std::string out;
      for (auto& a : acc.list()) out += toJSON(a).dump() + "\n";
      return out;
    };
    std::string before = listed();
    ASSERT_EQ(testing::refuseWrites(dir.file("app.db")), "");

    auto st = c.write(acc);
    clock.advance(0ms);
    EXPECT_FALSE(st.ok());
    if (st.ok()) continue;
    EXPECT_NE(st.message().find("writes refused"), std::string::npos) << st.message();
    EXPECT_EQ(st.error().code, c.code);
    EXPECT_EQ(listed(), before);
    EXPECT_TRUE(acc.get(1) == one);
    EXPECT_TRUE(acc.get(2) == two);
    EXPECT_FALSE(one->isClosed());
    EXPECT_FALSE(two->isClosed());
  }
}

}  // namespace
}  // namespace quillomar::whatsapp

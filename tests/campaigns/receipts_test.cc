// Receipts and replies: messages move forward only, replies of known contacts
// reach the inbox, STOP and START change the opt-out list.
#include <gtest/gtest.h>

#include "campaigns/queue.h"
#include "fixture.h"

namespace quillomar::campaigns {
namespace {

class Replies : public testing::QueueDb {
 protected:
  void message(const std::string& waId, const std::string& status) {
    int64_t c = contact("6011" + std::to_string(1000000 + ++n_));
    sql("INSERT INTO messages(campaign_id, contact_id, status, wa_id) VALUES (1, " + std::to_string(c) + ", '" +
        status + "', '" + waId + "')");
  }
  std::string statusOf(const std::string& waId) {
    return one("SELECT status FROM messages WHERE wa_id = '" + waId + "'");
  }
  std::string reply(const std::string& phone, const std::string& text, int64_t account = 1) {
    ::testing::internal::CaptureStderr();
    queue->incoming(account, phone, text);
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  int n_ = 0;
};

TEST_F(Replies, ReceiptsMoveMessagesForwardOnly) {
  struct Case {
    std::string name, from;
    std::vector<bool> receipts;  // read flags, in arrival order
    std::string want;
  };
  std::vector<Case> cases = {
      {"delivered", "sent", {false}, "delivered"},
      {"read straight from sent", "sent", {true}, "read"},
      {"delivered after read stays read", "sent", {true, false}, "read"},
      {"delivered then read", "sent", {false, true}, "read"},
      {"queued is not touched", "queued", {true}, "queued"},
      {"failed is not touched", "failed", {false}, "failed"},
  };
  int i = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "wa-" + std::to_string(++i);
    message(id, c.from);
    for (bool read : c.receipts) queue->ack(id, read);
    queue->drain();
    EXPECT_EQ(statusOf(id), c.want);
  }
  ::testing::internal::CaptureStderr();
  queue->ack("unknown", true);
  queue->drain();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing logged for an id no campaign sent";
}

TEST_F(Replies, KnownContactsRepliesAreStoredStrangersAreNot) {
  contact("0123456789", "Aminah");
  std::string log = reply("60123456789", "Thanks!");
  EXPECT_NE(log.find("[inbox] stored a reply"), std::string::npos);
  EXPECT_EQ(one("SELECT phone || '|' || body || '|' || account_id || '|' || done || '|' || direction FROM inbox"),
            "60123456789|Thanks!|1|0|in");

  log = reply("60198765432", "STOP");
  EXPECT_NE(log.find("[inbox] ignored a message from a number that is not in Contacts (ends in 5432)"),
            std::string::npos);
  EXPECT_EQ(log.find("60198765432"), std::string::npos) << "only the last four digits";
  EXPECT_EQ(one("SELECT COUNT(*) FROM inbox"), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM optouts"), "0") << "a stranger's STOP changes nothing";

  // Seven digits once the zeros go: matched only exactly or by wa_user.
  contact("0001234567", "Short");
  reply("601234567", "hi");
  EXPECT_EQ(one("SELECT COUNT(*) FROM inbox"), "1");
  sql("UPDATE contacts SET wa_user = '601234567' WHERE phone = '0001234567'");
  reply("601234567", "hi");
  EXPECT_EQ(one("SELECT COUNT(*) FROM inbox"), "2");
}

TEST_F(Replies, OnlyTheOneWordRepliesOptOut) {
  struct Case {
    std::string text;
    bool stops;
  };
  std::vector<Case> cases = {
      {"Stop", true},        {" STOP! ", true},      {"stop.", true},      {"\tstop \n", true},
      {"stop please", false}, {"STOP!!", false},     {"unsubscribe", false}, {"stop .", true},
      {"\u00a0stop", false},  // not ASCII white space
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    sql("DELETE FROM contacts");
    sql("DELETE FROM optouts");
    sql("DELETE FROM inbox");
    contact("60123456789", "A");
    reply("60123456789", c.text);
    EXPECT_EQ(one("SELECT opted_out FROM contacts"), c.stops ? "1" : "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM optouts"), c.stops ? "1" : "0");
    EXPECT_EQ(one("SELECT done FROM inbox"), c.stops ? "1" : "0");
  }
}

TEST_F(Replies, StopAndStartCoverEveryNumberOfTheContact) {
  int64_t bySuffix = contact("0123456789", "Trunk zero");
  int64_t byPhone = contact("60123456789", "Full");
  int64_t other = contact("60199999999", "Other");
  std::string log = reply("60123456789", "STOP");
  EXPECT_NE(log.find("[queue] a contact opted out (replied STOP)"), std::string::npos);
  EXPECT_EQ(column("SELECT phone || '|' || reason || '|' || (at IS NOT NULL) FROM optouts ORDER BY phone"),
            (std::vector<std::string>{"0123456789|replied STOP|1", "60123456789|replied STOP|1"}));
  EXPECT_EQ(column("SELECT id FROM contacts WHERE opted_out = 1 ORDER BY id"),
            (std::vector<std::string>{std::to_string(bySuffix), std::to_string(byPhone)}));
  EXPECT_EQ(one("SELECT done FROM inbox"), "1");

  // START from the same number, with one more row under the contact's WhatsApp number.
  sql("UPDATE contacts SET wa_user = '60111000111' WHERE id = " + std::to_string(bySuffix));
  sql("INSERT INTO optouts(phone, reason) VALUES ('60111000111', 'typed'), ('60199999999', 'typed')");
  sql("UPDATE contacts SET opted_out = 1 WHERE id = " + std::to_string(other));
  log = reply("60123456789", "start!");
  EXPECT_NE(log.find("[queue] a contact opted back in (replied START)"), std::string::npos);
  EXPECT_EQ(column("SELECT phone FROM optouts"), (std::vector<std::string>{"60199999999"}));
  EXPECT_EQ(column("SELECT id FROM contacts WHERE opted_out = 1"), (std::vector<std::string>{std::to_string(other)}));
  EXPECT_EQ(one("SELECT group_concat(done) FROM inbox"), "1,1");
}

}  // namespace
}  // namespace quillomar::campaigns

// The queue, the inbox and the test send over real account sessions on the
// scriptable fake of the WhatsApp library: the paths that mock mode skips.
#include <gtest/gtest.h>

#include "campaigns/inbox.h"
#include "campaigns/queue.h"
#include "campaigns/reports.h"
#include "core/http.h"
#include "fixture.h"
#include "support/fake_whatsapp.h"
#include "whatsapp/attachments.h"

namespace quillomar::campaigns {
namespace {

using namespace std::chrono_literals;
using whatsapp::JID;
using whatsapp::kUserServer;

// The registry's senders, with a hook that runs right after each send
// returns (to drop the connection under it, as the network would).
class HookedSenders : public Senders {
 public:
  explicit HookedSenders(std::unique_ptr<Senders> inner) : inner_(std::move(inner)) {}
  std::vector<int64_t> ids() const override { return inner_->ids(); }
  std::shared_ptr<Sender> sender(int64_t id) const override {
    auto s = inner_->sender(id);
    return s ? std::make_shared<Hooked>(s, afterSend) : nullptr;
  }
  void hook(AckFn a, IncomingFn i) override { inner_->hook(std::move(a), std::move(i)); }
  std::function<void()> afterSend;

 private:
  struct Hooked : Sender {
    Hooked(std::shared_ptr<Sender> s, std::function<void()> f) : s_(std::move(s)), f_(std::move(f)) {}
    bool ready() const override { return s_->ready(); }
    Result<whatsapp::Sent> Send(const std::string& p, const std::string& t,
                                const std::optional<media::Media>& m) override {
      auto r = s_->Send(p, t, m);
      if (f_) f_();
      return r;
    }
    std::shared_ptr<Sender> s_;
    std::function<void()> f_;
  };
  std::unique_ptr<Senders> inner_;
};

class OverTheLibrary : public testing::CampaignDb {
 protected:
  quillomar::testing::FakeWhatsApp wa;
  std::unique_ptr<whatsapp::Attachments> attachments;
  std::unique_ptr<HookedSenders> senders;
  std::unique_ptr<Queue> queue;
  const JID own{"60100000001", 1, kUserServer};

  void SetUp() override {
    CampaignDb::SetUp();
    attachments = whatsapp::storeAttachments(*store);
    accounts = std::make_unique<whatsapp::Accounts>(*db, attachments.get(), clock);
    senders = std::make_unique<HookedSenders>(registrySenders(*accounts));
    queue = std::make_unique<Queue>(*db, *senders, store.get(), clock);
    queue->jitter = [] { return 0; };
    queue->Start();  // before the accounts, which copy the handlers
    ASSERT_TRUE(accounts->Start(db.get(), &wa.library()).ok());
    clock.advance(0ms);
    ASSERT_TRUE(wa.client());
    ASSERT_TRUE(wa.client()->qr({"code", "2@x"}));
    wa.client()->pair(own);
    ASSERT_EQ(accounts->get(1)->State().status, "ready");
    clock.advance(1s);  // the watcher starts the account's loop
  }
  void TearDown() override {
    queue.reset();
    accounts.reset();
  }
  void knows(const std::string& phone, const std::string& user) {
    wa.script().onWhatsApp["+" + phone] = whatsapp::OnWhatsApp{"+" + phone, true, JID{user, 0, kUserServer}};
  }
  int64_t create(const std::string& body = "Hi {name}") {
    auto s = services();
    Draft d;
    d.name = "c";
    d.body = body;
    d.gap = "3";
    auto r = createCampaign(s, d, clock.nowSec());
    EXPECT_TRUE(r.ok()) << r.message();
    return r ? r->id : 0;
  }
  std::string status(int64_t id) {
    return one("SELECT status || '|' || COALESCE(error, '') FROM messages WHERE id = " + std::to_string(id));
  }
};

TEST_F(OverTheLibrary, NumberCheckHiccupsAreRetriedThenTheMessageGoes) {
  contact("60111111111", "Aminah");
  knows("60111111111", "60111111111");
  wa.script().numberCheck = err("timeout");
  create();
  ::testing::internal::CaptureStderr();
  clock.advance(1s);
  EXPECT_EQ(status(1), "queued|");
  clock.advance(3s);
  wa.script().numberCheck.reset();
  clock.advance(3s);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[queue] send hiccup, will retry (1 of 2): could not check the number on WhatsApp: timeout"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(2 of 2)"), std::string::npos);
  EXPECT_EQ(status(1), "sent|");
  ASSERT_EQ(wa.sent().size(), 1u);
  EXPECT_EQ(wa.sent()[0].msg.text, "Hi Aminah");
  EXPECT_EQ(one("SELECT status FROM campaigns"), "done");
}

TEST_F(OverTheLibrary, ANumberWhatsAppKnowsUnderOtherDigitsIsLearntAndMatched) {
  contact("525512345678", "Mexico");
  knows("525512345678", "5215512345678");
  create();
  clock.advance(1s);
  ASSERT_EQ(wa.sent().size(), 1u);
  EXPECT_EQ(wa.sent()[0].to.user, "5215512345678");
  EXPECT_EQ(one("SELECT wa_user FROM contacts"), "5215512345678");
  std::string waId = one("SELECT wa_id FROM messages");

  // Receipts and replies come back under the other digits.
  whatsapp::Receipt read;
  read.messageIds = {waId};
  read.type = "read";
  read.chat = JID{"5215512345678", 0, kUserServer};
  wa.client()->emit(read);
  queue->drain();
  EXPECT_EQ(status(1), "read|");
  whatsapp::Message stop;
  stop.id = "in-1";
  stop.chat = stop.sender = JID{"5215512345678", 0, kUserServer};
  stop.conversation = "STOP";
  wa.client()->emit(stop);
  clock.advance(0ms);
  EXPECT_EQ(one("SELECT phone || '|' || done FROM inbox"), "5215512345678|1");
  EXPECT_EQ(one("SELECT opted_out FROM contacts"), "1");
  EXPECT_EQ(column("SELECT phone FROM optouts ORDER BY phone"),
            (std::vector<std::string>{"5215512345678", "525512345678"}));
}

TEST_F(OverTheLibrary, ALostConnectionKeepsTheMessageQueuedUntilTheAccountIsBack) {
  contact("60111111111", "A");
  contact("60122222222", "B");
  knows("60111111111", "60111111111");
  knows("60122222222", "60122222222");
  wa.script().sends = {err("websocket: close 1006")};
  bool dropped = false;
  senders->afterSend = [&] {
    if (dropped) return;
    dropped = true;
    wa.client()->emit(whatsapp::Disconnected{});
  };
  create();
  clock.advance(1s);
  EXPECT_EQ(accounts->get(1)->State().status, "disconnected");
  EXPECT_EQ(status(1), "queued|");
  clock.advance(5s);
  EXPECT_EQ(wa.sent().size(), 1u) << "nothing while the account is away";

  wa.client()->emit(whatsapp::Connected{});
  ASSERT_EQ(accounts->get(1)->State().status, "ready");
  clock.advance(1s);
  EXPECT_EQ(status(1), "sent|") << "at once: the lost attempt did not use its turn";
  clock.advance(3s);
  EXPECT_EQ(status(2), "sent|");
  EXPECT_EQ(one("SELECT COUNT(*) FROM messages WHERE status = 'sent'"), "2");
  ASSERT_EQ(wa.sent().size(), 3u);
  EXPECT_EQ(wa.sent()[0].to.user, wa.sent()[1].to.user);
}

TEST_F(OverTheLibrary, TestSendGoesToTheOwnNumberWithTheSampleContact) {
  knows(own.user, own.user);
  auto s = services();
  auto to = testSend(s, decodeTestSend(R"({"body":"Hello {name}, {phone}"})"));
  ASSERT_TRUE(to.ok()) << to.message();
  EXPECT_EQ(*to, own.user);
  ASSERT_EQ(wa.sent().size(), 1u);
  EXPECT_EQ(wa.sent()[0].msg.text, "Hello Example, 60100000001");

  contact("60111111111", "Opted", {}, true);
  contact("60122222222", "Bob", {"vip", "Alpha"});
  ASSERT_TRUE(testSend(s, decodeTestSend(R"({"body":"Hi {name} [{tags}]"})")).ok());
  EXPECT_EQ(wa.sent()[1].msg.text, "Hi Bob [Alpha, vip]");
  EXPECT_EQ(wa.sent()[1].to.user, own.user);

  // The fake answers sends by their count: the third one fails.
  wa.script().sends = {Result<std::string>("m1"), Result<std::string>("m2"),
                       Result<std::string>(err("server error 500"))};
  auto failed = testSend(s, decodeTestSend(R"({"body":"x"})"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(http::statusOf(failed.error()), 502);
  EXPECT_EQ(failed.message(), "Could not send the test: server error 500");
}

}  // namespace
}  // namespace quillomar::campaigns

#include "whatsapp/mock_library.h"

#include <fmt/format.h>

#include <atomic>

#include "core/files.h"
#include "core/log.h"
#include "whatsapp/errors.h"
#include "whatsapp/session.h"

namespace quillomar::whatsapp {
namespace {

class MockLine : public Line {
 public:
  MockLine(const MockOptions& o, Clock& clock, int64_t startSec, int64_t account,
           std::function<void(const Event&)> events)
      : o_(o), clock_(clock), startSec_(startSec), account_(account), me_("mock" + std::to_string(account)),
        events_(std::move(events)) {}

  std::variant<std::string, TemporaryBan> opening() override {
    if (o_.ban == std::to_string(account_)) return TemporaryBan{101, std::chrono::minutes(30)};
    return me_;
  }

  Result<Sent> send(const std::string& phone) override {
    if (o_.fail && phone.ends_with("000")) return errNotOnWhatsApp();
    std::string id = fmt::format("mock-{}-{}-{}", startSec_, account_, ++sent_);
    if (!o_.sendLog.empty()) {
      if (auto st = files::append(o_.sendLog, fmt::format("{} {}\n", account_, phone)); !st)
        log::info("[mock] writing the send log: {}", st.message());
      clock_.sleep(Millis(300));
    }
    clock_.after(Millis(50), [events = events_, id] {
      Receipt delivered;
      delivered.messageIds = {id};
      events(delivered);
    });
    if (phone != me_) {
      clock_.after(Millis(100), [events = events_, phone, reply = phone.ends_with("777") ? "STOP" : "=Thanks, got it"] {
        Message m;
        m.chat = m.sender = JID{phone, 0, kUserServer};
        m.conversation = reply;
        events(m);
      });
    }
    return Sent{id, phone};
  }

  std::vector<WaGroup> groups() override { return mockGroups(account_); }

 private:
  const MockOptions o_;
  Clock& clock_;
  const int64_t startSec_, account_;
  const std::string me_;
  std::function<void(const Event&)> events_;
  std::atomic<int64_t> sent_{0};
};

// Every account is a line: nothing is ever linked, so no device or client is made.
class MockStore : public Store {
 public:
  MockStore(MockOptions o, Clock& clock, int64_t startSec) : o_(std::move(o)), clock_(clock), startSec_(startSec) {}
  Status upgrade() override { return {}; }
  Result<std::vector<std::shared_ptr<Device>>> devices() override { return std::vector<std::shared_ptr<Device>>{}; }
  Result<std::shared_ptr<Device>> device(const JID&) override { return std::shared_ptr<Device>(); }
  std::shared_ptr<Device> newDevice() override { return nullptr; }
  Status deleteDevice(const std::shared_ptr<Device>&) override { return {}; }
  std::shared_ptr<Client> newClient(const std::shared_ptr<Device>&) override { return nullptr; }
  std::shared_ptr<Line> line(int64_t accountId, std::function<void(const Event&)> events) override {
    return std::make_shared<MockLine>(o_, clock_, startSec_, accountId, std::move(events));
  }

 private:
  const MockOptions o_;
  Clock& clock_;
  const int64_t startSec_;
};

class MockLibrary : public Library {
 public:
  MockLibrary(MockOptions o, Clock& clock) : o_(std::move(o)), clock_(clock), startSec_(clock.nowSec()) {}
  Result<std::unique_ptr<Store>> openStore(db::Db&) override {
    return std::unique_ptr<Store>(new MockStore(o_, clock_, startSec_));
  }

 private:
  const MockOptions o_;
  Clock& clock_;
  const int64_t startSec_;
};

}  // namespace

std::unique_ptr<Library> mockLibrary(MockOptions opts, Clock& clock) {
  return std::make_unique<MockLibrary>(std::move(opts), clock);
}

std::unique_ptr<Store> mockStore(MockOptions opts, Clock& clock) {
  return std::make_unique<MockStore>(std::move(opts), clock, clock.nowSec());
}

std::vector<WaGroup> mockGroups(int64_t accountId) {
  std::string n = fmt::format("{:04d}", accountId);
  WaGroup vip{"12036300000000" + n + "@g.us", "VIP customers", true, {}, 2};
  const char* names[6] = {"Aisyah Rahman", "", "Kedai Runcit Seri Maju", "", "", "Daniel Lim"};
  for (int i = 0; i < 6; ++i) vip.members.push_back({std::to_string(accountId * 1000 + 60120000001 + i), names[i]});
  WaGroup residents{"12036311111111" + n + "@g.us", "Taman Jaya residents", false, {}, 0};
  for (int i = 0; i < 4; ++i) residents.members.push_back({std::to_string(accountId * 1000 + 60120000100 + i), ""});
  WaGroup staff{"12036322222222" + n + "@g.us", "Shop staff", true, {}, 0};
  return {vip, residents, staff};
}

}  // namespace quillomar::whatsapp

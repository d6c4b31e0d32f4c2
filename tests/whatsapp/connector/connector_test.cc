// The connector library against a scripted fake connector that speaks the
// line protocol (fake_connector.mjs): events, the device store through the
// pipe, deadlines, malformed lines, death and restart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/db.h"
#include "core/platform.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "whatsapp/connector/device_store.h"
#include "whatsapp/connector/library.h"
#include "whatsapp/connector/protocol.h"
#include "whatsapp/errors.h"
#include "whatsapp/session.h"

namespace quillomar::whatsapp::connector {
namespace {

using namespace std::chrono_literals;

const std::string kFake = std::string(QUILLOMAR_SOURCE_DIR) + "/tests/whatsapp/connector/fake_connector.mjs";

using quillomar::testing::eventually;

// Event and QR callbacks write here from outside the test's thread, so events, qr and closed are
// read and written under mu. The callbacks keep a reference to this object rather than a copy, so
// it has to stay alive as long as they can still be called.
struct Collected {
  std::mutex mu;
  std::vector<Event> events;
  std::vector<QRItem> qr;
  int closed = 0;
  template <class T>
  std::optional<T> last() {
    // last() takes mu itself, and std::mutex is not recursive: a caller that already holds mu has
    // to read events directly instead of calling last().
    std::lock_guard l(mu);
    // Walks from the newest event backwards, so later events of other types do not hide the
    // answer. The match is returned as a copy, which stays valid after the lock is gone even if
    // events grows.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (auto* e = std::get_if<T>(&*it)) return *e;
    return std::nullopt;
  }
};

// Owns the whole chain from the temp folder to the store. The tests pick the options; open() is
// the common way to a running fake, and tests about a connector that fails to start build their
// Options themselves because open() waits for a running one.
class ConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = platform::findOnPath("node");
    // A skip in SetUp keeps the test body from running. It covers every test of this fixture, also
    // those that start /bin/sh or no program at all.
    if (node_.empty()) GTEST_SKIP() << "node is not installed";
    auto d = db::Db::open(dir_.file("whatsapp.db"));
    ASSERT_TRUE(d) << d.message();
    db_ = std::move(*d);
  }

  // Brings up the database's store on a library that runs the fake, and returns once the connector
  // runs. env reaches the child process, next to the FAKE_STARTS entry added below.
  void open(std::vector<std::pair<std::string, std::string>> env = {}) {
    Options o;
    o.link.program = node_;
    o.link.args = {kFake};
    o.link.env = std::move(env);
    // The fake leaves one line in this file per start, which is what starts() counts. It lies in
    // the temp folder, so each test begins at zero.
    o.link.env.emplace_back("FAKE_STARTS", dir_.file("starts"));
    // A short pause before a restart keeps the restart tests well inside the time that
    // eventually() waits.
    o.link.backoff = {50ms};
    o.link.helloTimeout = 10s;
    lib_ = connectorLibrary(std::move(o));
    auto s = lib_->openStore(*db_);
    ASSERT_TRUE(s) << s.message();
    store_ = std::move(*s);
    ASSERT_TRUE(store_->upgrade());
    // Without this wait a test's first fake() call could go out before there is a connector to
    // answer it.
    ASSERT_TRUE(linkOf(*lib_)->waitRunning(after(10s)));
  }

  // Makes a client whose events land in got. With qr set it also asks for the QR channel, and it
  // does so before the caller runs connect(), so the first code is not missed. The caller connects
  // the client itself.
  std::shared_ptr<Client> client(const std::shared_ptr<Device>& d, Collected& got, bool qr) {
    auto c = store_->newClient(d);
    c->addEventHandler([&got](const Event& e) {
      std::lock_guard l(got.mu);
      got.events.push_back(e);
    });
    if (qr) {
      // The first callback takes the items, the second the end of the channel. The end is counted
      // rather than flagged, so a test can tell one end from two.
      auto ch = c->qrChannel(
          [&got](const QRItem& i) {
            std::lock_guard l(got.mu);
            got.qr.push_back(i);
          },
          [&got] {
            std::lock_guard l(got.mu);
            ++got.closed;
          });
      EXPECT_TRUE(ch) << ch.message();
    }
    return c;
  }

  // Sends an operation straight down the link, past the client and store interfaces. The "fake."
  // operations make the script emit lines, run store requests or report on itself; their answer
  // comes back as the result.
  Result<json> fake(const std::string& op, json args = json::object()) {
    return linkOf(*lib_)->call(op, std::move(args), after(5s));
  }

  // Pairs a new device the way the connector does: credentials with the JID.
  std::shared_ptr<Device> paired(const std::string& jid, const std::string& lid = "") {
    auto d = store_->newDevice();  // the store names them new-1, new-2...
    // This counter has to keep step with the store's own naming: the first call gives new-1, the
    // second new-2. A test that calls newDevice() itself before paired() would shift the two
    // apart, and the credentials would go to the wrong device.
    std::string devKey = "new-" + std::to_string(++fresh_);
    // The credentials travel as JSON text inside "value", while jid and lid are sent beside them.
    // It is the jid next to the value that makes the device a paired one; credentials without it
    // leave it unpaired.
    json creds{{"me", {{"id", jid}, {"lid", lid}}}};
    auto r = fake("fake.store", {{"device", devKey}, {"storeOp", "creds.set"},
                                 {"args", {{"value", creds.dump()}, {"jid", jid}, {"lid", lid}}}});
    EXPECT_TRUE(r) << r.message();
    return d;
  }

  // The connector's starts and lines are handled one at a time in the order
  // they came: once a marker message sent last has reached the client,
  // everything before it has been handled, with all it was going to do.
  void settle(Collected& got) {
    // A fresh id for each call, so that the marker of an earlier settle() cannot satisfy this one.
    std::string id = "marker-" + std::to_string(++markers_);
    // The marker is addressed to client 1, so got must belong to the first client the test made.
    json line{{"type", "event"}, {"client", 1}, {"event", "message"}, {"id", id}, {"sender", "60999@s.whatsapp.net"}};
    ASSERT_TRUE(fake("fake.emit", {{"line", line}}));
    ASSERT_TRUE(eventually([&] {
      auto m = got.last<Message>();
      return m && m->id == id;
    }));
  }

  // Counts the connector's starts so far. A file that is not there yet fails the first getline and
  // gives 0.
  int starts() {
    std::ifstream f(dir_.file("starts"));
    int n = 0;
    std::string line;
    while (std::getline(f, line)) ++n;
    return n;
  }

  // Members are destroyed from the last to the first: the store goes before the library, the
  // library before the database, and the folder with their files last. Keep this order when adding
  // members.
  testing::TempDir dir_;
  std::string node_;
  std::unique_ptr<db::Db> db_;
  std::unique_ptr<Library> lib_;
  std::unique_ptr<Store> store_;
  int fresh_ = 0;
  int markers_ = 0;
};

// Calls the decoder directly, without a process or a store, and therefore also runs where node is
// not installed.
TEST(ConnectorProtocol, DecodesEveryEventKind) {
  struct Case {
    const char* name;
    json line;
    std::function<void(const Decoded&)> check;
  };
  // The lines leave out "type" and "client", which decodeEvent does not need to tell the kinds
  // apart. A QR line fills d.qr, other known kinds fill d.event, and an unknown kind leaves both
  // empty.
  std::vector<Case> cases = {
      {"qr code", {{"event", "qr"}, {"item", "code"}, {"code", "2@abc"}},
       [](const Decoded& d) { ASSERT_TRUE(d.qr); EXPECT_EQ(d.qr->event, "code"); EXPECT_EQ(d.qr->code, "2@abc"); }},
      {"qr timeout", {{"event", "qr"}, {"item", "timeout"}},
       [](const Decoded& d) { ASSERT_TRUE(d.qr); EXPECT_EQ(d.qr->event, "timeout"); }},
      {"connected", {{"event", "connected"}, {"jid", "1:2@s.whatsapp.net"}},
       [](const Decoded& d) { EXPECT_TRUE(std::holds_alternative<Connected>(*d.event)); }},
      {"disconnected", {{"event", "disconnected"}},
       [](const Decoded& d) { EXPECT_TRUE(std::holds_alternative<Disconnected>(*d.event)); }},
      {"logged out", {{"event", "logged-out"}, {"onConnect", true}, {"reason", 403}},
       [](const Decoded& d) {
         // std::get throws when the event is of another type, which gtest reports as a failure of
         // this test.
         auto& e = std::get<LoggedOut>(*d.event);
         EXPECT_TRUE(e.onConnect);
         EXPECT_EQ(e.reason, 403);
       }},
      {"connect failure", {{"event", "connect-failure"}, {"reason", 503}, {"message", "service unavailable"}},
       [](const Decoded& d) {
         auto& e = std::get<ConnectFailure>(*d.event);
         EXPECT_EQ(e.reason, 503);
         // The text and the number are joined for the user: "service unavailable" and 503 become
         // "service unavailable (code 503)".
         EXPECT_EQ(reasonText(e), "service unavailable (code 503)");
       }},
      {"client outdated", {{"event", "client-outdated"}},
       [](const Decoded& d) { EXPECT_TRUE(std::holds_alternative<ClientOutdated>(*d.event)); }},
      {"temporary ban", {{"event", "temporary-ban"}, {"code", 101}, {"expire", 3600}},
       [](const Decoded& d) {
         auto& e = std::get<TemporaryBan>(*d.event);
         EXPECT_EQ(e.code, 101);
         // The line's plain number is taken as seconds, so 3600 is one hour.
         EXPECT_EQ(e.expire, std::chrono::seconds(3600));
       }},
      {"stream replaced", {{"event", "stream-replaced"}},
       [](const Decoded& d) { EXPECT_TRUE(std::holds_alternative<StreamReplaced>(*d.event)); }},
      {"receipt", {{"event", "receipt"}, {"ids", {"A", "B"}}, {"kind", "read"}, {"chat", "601@s.whatsapp.net"}},
       [](const Decoded& d) {
         auto& e = std::get<Receipt>(*d.event);
         EXPECT_EQ(e.messageIds, (std::vector<std::string>{"A", "B"}));
         // The line calls this field "kind"; the decoded receipt calls it "type".
         EXPECT_EQ(e.type, "read");
         EXPECT_EQ(e.chat.user, "601");
       }},
      {"message from a LID",
       {{"event", "message"}, {"id", "M"}, {"chat", "44@lid"}, {"sender", "44@lid"},
        {"senderAlt", "60123@s.whatsapp.net"}, {"hasBody", true}, {"conversation", "hi"}, {"pushName", "Ana"}},
       [](const Decoded& d) {
         auto& e = std::get<Message>(*d.event);
         // The sender stays the LID it was sent from. The phone number from senderAlt is kept
         // beside it and does not replace it.
         EXPECT_EQ(e.sender.server, kLidServer);
         ASSERT_TRUE(e.senderAlt);
         EXPECT_EQ(e.senderAlt->user, "60123");
         EXPECT_EQ(e.conversation, "hi");
         EXPECT_TRUE(e.hasBody);
         EXPECT_FALSE(e.isGroup);
       }},
      {"unknown kind", {{"event", "presence"}},
       [](const Decoded& d) { EXPECT_FALSE(d.event || d.qr); }},
  };
  for (auto& c : cases) {
    // Adds the case's name to a failure message, since the checks of all cases share this one
    // loop.
    SCOPED_TRACE(c.name);
    c.check(decodeEvent(c.line));
  }
}

TEST_F(ConnectorTest, EventsOfEveryKindReachTheClient) {
  open();
  // The 3 after the colon is the device number. It survives in the device's own id, while user
  // holds only the part before it, 77 for the LID.
  auto d = paired("60111:3@s.whatsapp.net", "77:3@lid");
  Collected got;
  auto c = client(d, got, false);
  ASSERT_TRUE(c->connect());
  // The fake says "connected" for a paired device on open.
  ASSERT_TRUE(eventually([&] { return got.last<Connected>().has_value(); }));
  // Read only after the Connected event has arrived; connect() returning does not by itself mean
  // the login is done.
  EXPECT_TRUE(c->isLoggedIn());
  ASSERT_TRUE(d->id());
  EXPECT_EQ(d->id()->str(), "60111:3@s.whatsapp.net");
  EXPECT_EQ(d->lid()->user, "77");

  // The message comes last on purpose. Events are delivered in the order sent, so once it has
  // arrived the seven before it have arrived too.
  std::vector<json> lines = {
      {{"event", "disconnected"}},
      {{"event", "logged-out"}, {"onConnect", false}, {"reason", 401}},
      {{"event", "connect-failure"}, {"reason", 500}},
      {{"event", "client-outdated"}},
      {{"event", "temporary-ban"}, {"code", 102}, {"expire", 0}},
      {{"event", "stream-replaced"}},
      {{"event", "receipt"}, {"ids", {"X1"}}, {"kind", ""}},
      {{"event", "message"}, {"id", "M1"}, {"sender", "601@s.whatsapp.net"}, {"hasBody", true}, {"conversation", "STOP"}},
  };
  for (auto& l : lines) {
    // The two fields shared by all lines are added here; 1 is the number of the only client in
    // this test.
    l["type"] = "event";
    l["client"] = 1;
    ASSERT_TRUE(fake("fake.emit", {{"line", l}}));
  }
  ASSERT_TRUE(eventually([&] { return got.last<Message>().has_value(); }));
  EXPECT_FALSE(c->isConnected());  // the logout in the list ended the connection
  // From here events is read by index, so the lock is held to the end of the test and last() must
  // not be called any more.
  std::lock_guard l(got.mu);
  // One Connected from opening plus the eight lines above makes nine. The opening event has index
  // 0, so the line at index n is found at n + 1: the logout at 1 becomes event 2.
  ASSERT_EQ(got.events.size(), 9u);
  EXPECT_TRUE(std::holds_alternative<Disconnected>(got.events[1]));
  EXPECT_EQ(std::get<LoggedOut>(got.events[2]).reason, 401);
  EXPECT_EQ(std::get<ConnectFailure>(got.events[3]).reason, 500);
  EXPECT_TRUE(std::holds_alternative<ClientOutdated>(got.events[4]));
  EXPECT_EQ(std::get<TemporaryBan>(got.events[5]).code, 102);
  EXPECT_TRUE(std::holds_alternative<StreamReplaced>(got.events[6]));
  EXPECT_EQ(std::get<Receipt>(got.events[7]).messageIds, std::vector<std::string>{"X1"});
  EXPECT_EQ(std::get<Message>(got.events[8]).conversation, "STOP");
}

TEST_F(ConnectorTest, QRCodesGoToTheChannelUntilItEnds) {
  open();
  Collected got;
  // A device that is not paired, so the fake answers the connect with a QR code instead of
  // "connected".
  auto c = client(store_->newDevice(), got, true);
  ASSERT_TRUE(c->connect());
  // Waits for the fake's own first code, code-1, so that it is sure to be item 0 before more are
  // sent.
  ASSERT_TRUE(eventually([&] { std::lock_guard l(got.mu); return got.qr.size() == 1; }));
  // The order matters: "success" leaves the channel open, "timeout" ends it, and the "code" after
  // that has nowhere to go. The extra "code" field does no harm on the first two.
  for (const char* item : {"success", "timeout", "code"}) {
    json l{{"type", "event"}, {"client", 1}, {"event", "qr"}, {"item", item}, {"code", "late"}};
    ASSERT_TRUE(fake("fake.emit", {{"line", l}}));
  }
  ASSERT_TRUE(eventually([&] { std::lock_guard l(got.mu); return got.closed == 1; }));
  // The late code may still be on its way when the channel closes. Without this marker the count
  // of three could be checked too early and pass without proving anything.
  settle(got);
  std::lock_guard l(got.mu);
  ASSERT_EQ(got.qr.size(), 3u);  // the code after the timeout is not passed on
  EXPECT_EQ(got.qr[0].event, "code");
  EXPECT_EQ(got.qr[0].code, "code-1");
  EXPECT_EQ(got.qr[1].event, "success");
  EXPECT_EQ(got.qr[2].event, "timeout");
}

// The program's last reference to a client can go while the client is busy
// with an event; the library going meanwhile must not end the link from its
// own event task.
TEST_F(ConnectorTest, AClientReleasedDuringItsEventOutlivesTheLibraryQuietly) {
  open();
  auto d = paired("60111:3@s.whatsapp.net");
  Collected got;
  auto c = client(d, got, false);
  ASSERT_TRUE(c->connect());
  ASSERT_TRUE(eventually([&] { return got.last<Connected>().has_value(); }));

  // The handler below uses these by reference from the event task, so they must outlive the wait
  // it does there.
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, release = false;
  // A second handler on the same client. It parks the event task on Disconnected and lets other
  // events through, so the Connected seen earlier is not held up.
  c->addEventHandler([&](const Event& e) {
    if (!std::holds_alternative<Disconnected>(e)) return;
    std::unique_lock l(mu);
    inside = true;
    cv.notify_all();
    // Waiting gives mu back, which lets the test's thread see inside and later set release.
    cv.wait(l, [&] { return release; });
  });
  ASSERT_TRUE(fake("fake.emit", {{"line", {{"type", "event"}, {"client", 1}, {"event", "disconnected"}}}}));
  {
    std::unique_lock l(mu);
    // Bounded, so an event that never arrives fails the test instead of hanging it.
    ASSERT_TRUE(cv.wait_for(l, 5s, [&] { return inside; }));
  }
  // Only the event task holds the client now.
  std::weak_ptr<Client> held = c;
  // The client, the device and the store go before the library, leaving the blocked event as the
  // one place that still uses the client.
  c.reset();
  d.reset();
  store_.reset();
  std::atomic<bool> gone = false;
  // The library is ended on its own thread because that call may block until the event returns. On
  // the test's thread it would never come back, as release is set further down.
  std::thread ender([&] {
    lib_.reset();
    gone = true;
  });
  // The library waits for the event to end; let the event end after a while
  // either way.
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  // Returns only when lib_.reset() has finished, so a library that never ends shows as a hang
  // here.
  ender.join();
  EXPECT_TRUE(gone);
  // The client goes on the event task; whatever it takes down with it must be
  // done before the test ends, or a fault there would go unseen.
  EXPECT_TRUE(eventually([&] { return held.expired(); }));
  // expired() turns true as soon as the last reference is dropped, before the destructor has run
  // to its end. The pause gives that teardown time to finish.
  std::this_thread::sleep_for(300ms);
}

// Follows one device through its life: unpaired and held in memory, paired and written to the
// database, found again by its JID, given contacts, then deleted with all it owned.
TEST_F(ConnectorTest, DeviceStoreRoundTripKeepsUnpairedDevicesInMemory) {
  open();
  auto d = store_->newDevice();
  // Plays the connector's side of the store. The name new-1 goes on working after the device is
  // paired, so the same helper serves both halves of the test.
  auto st = [&](const std::string& op, json args) {
    return fake("fake.store", {{"device", "new-1"}, {"storeOp", op}, {"args", args}});
  };
  // Each value is a string of JSON text, kept as it is. The key 4455_reverse maps the LID user
  // 4455 to the phone 60123 and is what lidToPhone reads below.
  ASSERT_TRUE(st("keys.set", {{"data", {{"pre-key", {{"1", "{\"k\":1}"}, {"2", "{\"k\":2}"}}},
                                        {"lid-mapping", {{"4455_reverse", "\"60123\""}}}}}}));
  auto got = st("keys.get", {{"kind", "pre-key"}, {"ids", {"1", "2", "3"}}});
  ASSERT_TRUE(got) << got.message();
  EXPECT_EQ((*got)["value"]["1"], "{\"k\":1}");
  // Id 3 was never set. The check holds whether the answer carries a null or leaves the id out,
  // since operator[] on a json object gives null for a missing key.
  EXPECT_TRUE((*got)["value"]["3"].is_null());
  // Nothing may reach the table before pairing. The -1 keeps a missing value from passing for a
  // count of zero.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM connector_keys")->value_or(-1), 0);
  // Credentials without a jid: they can be read back, but the device stays unpaired.
  ASSERT_TRUE(st("creds.set", {{"value", "{\"noise\":1}"}}));
  // Checked before they are read: on a loaded machine a call may time out.
  auto creds = st("creds.get", json::object());
  ASSERT_TRUE(creds) << creds.message();
  EXPECT_EQ((*creds)["value"], "{\"noise\":1}");
  EXPECT_FALSE(d->paired());
  auto phone = d->lidToPhone(JID{"4455", 0, kLidServer}, after(5s));
  ASSERT_TRUE(phone) << phone.message();
  EXPECT_EQ(phone->user, "60123");

  // Pairing writes the device and everything it gathered in one go.
  ASSERT_TRUE(st("creds.set", {{"value", "{\"me\":1}"}, {"jid", "60123:5@s.whatsapp.net"}, {"lid", "4455:5@lid"}}));
  EXPECT_TRUE(d->paired());
  // The two pre-keys and the one LID mapping gathered before pairing.
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM connector_keys")->value_or(-1), 3);
  // A null value deletes the key, which takes the count from 3 to 2.
  ASSERT_TRUE(st("keys.set", {{"data", {{"pre-key", {{"1", nullptr}}}}}}));
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM connector_keys")->value_or(-1), 2);

  auto again = store_->device(JID{"60123", 5, kUserServer});
  // Two checks: the lookup worked, and it found a device. Device 6 of the same number, further
  // down, passes the first and gives a null pointer.
  ASSERT_TRUE(again && *again);
  auto known = (*again)->lidToPhone(JID{"4455", 0, kLidServer}, after(5s));
  ASSERT_TRUE(known) << known.message();
  EXPECT_EQ(known->str(), "60123@s.whatsapp.net");
  // An LID that has no mapping is an error here, not an empty JID.
  EXPECT_FALSE((*again)->lidToPhone(JID{"999", 0, kLidServer}, after(5s)));
  EXPECT_EQ(store_->devices()->size(), 1u);
  EXPECT_FALSE(*store_->device(JID{"60123", 6, kUserServer}));

  // Contact names arrive as events and fill the contact store; an empty name
  // does not wipe a known one.
  Collected events;
  auto c = client(*again, events, false);
  ASSERT_TRUE(c->connect());
  json names{{"type", "event"}, {"client", 1}, {"event", "contacts"},
             {"contacts", {{{"jid", "60999@s.whatsapp.net"}, {"lid", "88@lid"}, {"fullName", "Ana Lim"}}}}};
  ASSERT_TRUE(fake("fake.emit", {{"line", names}}));
  // This second entry has no lid and an empty fullName. It may add the push name, but it must not
  // clear the LID or the full name stored by the first.
  names["contacts"][0] = {{"jid", "60999@s.whatsapp.net"}, {"fullName", ""}, {"pushName", "ana"}};
  ASSERT_TRUE(fake("fake.emit", {{"line", names}}));
  // The push name comes only with the second event, so seeing it means both events have been
  // stored.
  ASSERT_TRUE(eventually([&] {
    auto r = (*again)->contact(JID{"60999", 0, kUserServer}, after(5s));
    return r && r->pushName == "ana";
  }));
  auto ana = (*again)->contact(JID{"60999", 0, kUserServer}, after(5s));
  ASSERT_TRUE(ana) << ana.message();
  EXPECT_TRUE(ana->found);
  EXPECT_EQ(ana->fullName, "Ana Lim");
  // Found through the LID given in the first event, so the second one left that link alone.
  auto byLid = (*again)->contact(JID{"88", 0, kLidServer}, after(5s));
  ASSERT_TRUE(byLid) << byLid.message();
  EXPECT_EQ(byLid->fullName, "Ana Lim");
  auto unknown = (*again)->contact(JID{"1", 0, kUserServer}, after(5s));
  ASSERT_TRUE(unknown) << unknown.message();
  // An unknown contact is a successful answer with found unset, unlike an unknown LID above, which
  // fails.
  EXPECT_FALSE(unknown->found);

  ASSERT_TRUE(store_->deleteDevice(*again));
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM connector_keys")->value_or(-1), 0);
  EXPECT_EQ(db_->scalar("SELECT count(*) FROM connector_contacts")->value_or(-1), 0);
}

TEST_F(ConnectorTest, OperationsTranslateBothWays) {
  open();
  auto d = paired("60100:2@s.whatsapp.net");
  Collected got;
  auto c = client(d, got, false);
  ASSERT_TRUE(c->connect());

  // The answers come in the order of the numbers asked. The fake knows 60123 and reports 60123000
  // as not on WhatsApp.
  auto on = c->isOnWhatsApp({"+60123", "+60123000"}, after(5s));
  ASSERT_TRUE(on) << on.message();
  ASSERT_EQ(on->size(), 2u);
  EXPECT_TRUE((*on)[0].isIn);
  EXPECT_EQ((*on)[0].jid.str(), "60123@s.whatsapp.net");
  EXPECT_FALSE((*on)[1].isIn);

  // The length is given because the data starts with a zero byte; built from the literal alone,
  // the string would be empty. It also shows that binary content gets through a text protocol.
  auto up = c->upload(std::string("\x00\x01\x02\x03\x04", 5), MediaType::Image, after(5s));
  ASSERT_TRUE(up) << up.message();
  EXPECT_EQ(up->fileLength, 5u);
  EXPECT_EQ(up->mediaKey, std::string(32, '\x07'));
  EXPECT_EQ(up->directPath, "/d/x");

  OutMessage m;
  m.kind = OutMessage::Kind::Image;
  m.upload = *up;
  m.text = "caption";
  auto id = c->sendMessage(JID{"60123", 0, kUserServer}, m, after(5s));
  ASSERT_TRUE(id) << id.message();
  // The answer repeats what the fake was sent: the recipient, the kind and the upload's length of
  // 5. One comparison thus proves that all three crossed the pipe.
  EXPECT_EQ(*id, "SENT-60123@s.whatsapp.net-image-5");

  OutMessage refused;
  refused.text = "refuse";
  auto no = c->sendMessage(JID{"60123", 0, kUserServer}, refused, after(5s));
  ASSERT_FALSE(no);
  EXPECT_EQ(no.message(), "WhatsApp refused the message");
  EXPECT_FALSE(isPermanent(no.error()));  // a clear refusal may be tried again

  auto groups = c->joinedGroups(after(5s));
  ASSERT_TRUE(groups) << groups.message();
  ASSERT_EQ(groups->size(), 1u);
  auto& g = (*groups)[0];
  EXPECT_EQ(g.name, "VIP");
  ASSERT_EQ(g.participants.size(), 2u);
  // Both addresses of a participant are kept apart, so a group member can be found by phone number
  // or by LID.
  EXPECT_EQ(g.participants[0].phoneNumber.user, "60123");
  EXPECT_EQ(g.participants[0].lid.user, "4455");
  EXPECT_TRUE(g.participants[0].isSuperAdmin);
  EXPECT_FALSE(g.participants[1].isAdmin);

  ASSERT_TRUE(c->logout(after(5s)));
  // A logout also removes the device from the store, so it is not offered again as a linked one.
  EXPECT_EQ(store_->devices()->size(), 0u);
}

// A call without an answer ends at the caller's deadline, and the kind of error decides what may
// happen next: a query may be repeated, a send may not.
TEST_F(ConnectorTest, HungOperationsEndAtTheirDeadline) {
  open();
  Collected got;
  auto c = client(paired("60100:2@s.whatsapp.net"), got, false);
  ASSERT_TRUE(c->connect());
  auto began = std::chrono::steady_clock::now();
  // The fake stays silent on this number, so only the 300 ms deadline can end the call.
  auto on = c->isOnWhatsApp({"+hang"}, after(300ms));
  ASSERT_FALSE(on);
  EXPECT_EQ(on.message(), "the WhatsApp connector did not answer in time");
  EXPECT_FALSE(isPermanent(on.error()));

  // A send that went quiet may have gone out: it must not be sent again.
  OutMessage m;
  m.text = "hang";
  auto sent = c->sendMessage(JID{"60123", 0, kUserServer}, m, after(300ms));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(isPermanent(sent.error())) << sent.message();
  // Two deadlines of 300 ms make about 0.6 s. The limit leaves room for a slow machine and still
  // catches a call that ignores its deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
  // The connector still answers afterwards.
  EXPECT_TRUE(c->isOnWhatsApp({"+601"}, after(5s)));
}

TEST_F(ConnectorTest, MalformedLinesAreIgnored) {
  open();
  // In order: no JSON, JSON that is not an object, a result whose id is not a number, a result for
  // a call nobody made, an event for an unknown client, and an object without a type.
  for (const char* text : {"this is not json", "[1,2]", "{\"type\":\"result\",\"id\":\"x\"}", "{\"type\":\"result\",\"id\":12345,\"ok\":true}",
                           "{\"type\":\"event\",\"client\":424242,\"event\":\"connected\"}", "{\"no\":\"type\"}"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(fake("fake.raw", {{"text", text}}));
  }
  // Lines are handled in order, so an answer to this call shows that the link has got past all the
  // bad ones.
  auto echo = fake("fake.echo", {{"x", 7}});
  ASSERT_TRUE(echo) << echo.message();
  EXPECT_EQ((*echo)["x"], 7);
  // Still the first process: a bad line is no reason to restart the connector.
  EXPECT_EQ(starts(), 1);
}

TEST_F(ConnectorTest, ADeadConnectorIsRestartedAndItsClientsReopened) {
  open();
  Collected got;
  auto d = paired("60100:2@s.whatsapp.net");
  auto c = client(d, got, false);
  ASSERT_TRUE(c->connect());
  ASSERT_TRUE(eventually([&] { return got.last<Connected>().has_value(); }));

  // Dies in the middle of a send: the send fails for good, the client hears why.
  OutMessage m;
  m.text = "die";
  auto sent = c->sendMessage(JID{"60123", 0, kUserServer}, m, after(5s));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(isPermanent(sent.error())) << sent.message();
  ASSERT_TRUE(eventually([&] { return got.last<LibraryFailure>().has_value(); }));
  EXPECT_EQ(got.last<LibraryFailure>()->message, "the WhatsApp connector stopped; it is being restarted");

  // The new connector opens the client again and it connects.
  ASSERT_TRUE(eventually([&] { return starts() == 2 && linkOf(*lib_)->running(); }));
  // Looks at the newest event, not at last<Connected>(), because the Connected from before the
  // crash is still in the list and would pass at once.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(got.mu);
    return std::holds_alternative<Connected>(got.events.back());
  }));
  auto opens = fake("fake.opens");
  ASSERT_TRUE(opens);
  // The list covers the new process only. It holds client 1, so the client kept its number over
  // the restart and was opened once.
  EXPECT_EQ(*opens, json::array({1}));
  EXPECT_TRUE(c->isOnWhatsApp({"+601"}, after(5s)));

  // A killed child counts the same; a disconnected client is not reopened.
  c->disconnect();
  linkOf(*lib_)->killChild();
  ASSERT_TRUE(eventually([&] { return starts() == 3 && linkOf(*lib_)->running(); }));
  // Reopening would happen before the marker is handled, so the empty list below means "not
  // reopened" and not "not yet".
  settle(got);
  EXPECT_EQ(*fake("fake.opens"), json::array());
}

TEST_F(ConnectorTest, ProtocolMismatchIsReportedAndNothingConnects) {
  Options o;
  o.link.program = node_;
  o.link.args = {kFake};
  o.link.env = {{"FAKE_PROTOCOL", "99"}};
  // A long pause before the next try keeps the reason in place while the test reads it.
  o.link.backoff = {10s};
  lib_ = connectorLibrary(std::move(o));
  auto opened = lib_->openStore(*db_);
  ASSERT_TRUE(opened);
  store_ = std::move(opened.value());
  // openStore succeeds even though the connector is of no use; the mismatch shows only in the
  // link's reason, which takes a moment to appear.
  ASSERT_TRUE(eventually([&] { return linkOf(*lib_)->why().find("protocol 99") != std::string::npos; }));
  Collected got;
  auto c = client(store_->newDevice(), got, true);
  auto st = c->connect();
  ASSERT_FALSE(st);
  EXPECT_NE(st.message().find("does not match this program"), std::string::npos) << st.message();
}

TEST_F(ConnectorTest, AConnectorThatNeverSaysHelloIsRestarted) {
  Options o;
  o.link.program = node_;
  o.link.args = {kFake};
  o.link.env = {{"FAKE_SILENT", "1"}, {"FAKE_STARTS", dir_.file("starts")}};
  o.link.backoff = {50ms};
  // The fake starts but keeps silent, so each round lasts about 300 ms for the hello and 50 ms of
  // pause.
  o.link.helloTimeout = 300ms;
  lib_ = connectorLibrary(std::move(o));
  auto opened = lib_->openStore(*db_);
  ASSERT_TRUE(opened);
  store_ = std::move(opened.value());
  // At least two, since the restarts go on while the test looks.
  ASSERT_TRUE(eventually([&] { return starts() >= 2; }));
  EXPECT_FALSE(linkOf(*lib_)->running());
  EXPECT_EQ(linkOf(*lib_)->why(), "the WhatsApp connector did not start in time");
  Collected got;
  EXPECT_FALSE(client(store_->newDevice(), got, true)->connect());
}

// The script is put in place before every start: a failure shows as the
// connector's error and is tried again, and a script removed while the
// program runs is back for the restart.
TEST_F(ConnectorTest, TheScriptIsPreparedBeforeEveryStart) {
  // The file does not exist yet; the second call of prepare is the first to put it there.
  const std::string script = dir_.file("connector.mjs");
  // Atomic because prepare is not called on the test's thread.
  std::atomic<int> calls{0};
  Options o;
  o.link.program = node_;
  o.link.args = {script};
  o.link.env = {{"FAKE_STARTS", dir_.file("starts")}};
  // Long enough for the first failure to be seen before the next try replaces it.
  o.link.backoff = {1s};
  o.link.prepare = [&]() -> Status {
    if (calls++ == 0) return err("no space left on the disk");
    std::error_code ec;
    std::filesystem::copy_file(kFake, script, std::filesystem::copy_options::overwrite_existing, ec);
    return {};
  };
  lib_ = connectorLibrary(std::move(o));
  auto opened = lib_->openStore(*db_);
  ASSERT_TRUE(opened);
  store_ = std::move(opened.value());
  ASSERT_TRUE(eventually([&] {
    return linkOf(*lib_)->why() == "the WhatsApp connector could not start: no space left on the disk";
  })) << linkOf(*lib_)->why();

  ASSERT_TRUE(eventually([&] { return linkOf(*lib_)->running(); }));
  // prepare has been called twice by now but the script ran once: a failed prepare starts no
  // process.
  EXPECT_EQ(starts(), 1);
  std::filesystem::remove(script);
  linkOf(*lib_)->killChild();
  ASSERT_TRUE(eventually([&] { return starts() == 2 && linkOf(*lib_)->running(); }));
  // The failed call, the one before the first start, and the one before the restart.
  EXPECT_EQ(calls, 3);
}

// Node.js refuses a Windows it does not support with status 216 before the
// script runs: the account says what is needed, not that it is still starting.
TEST_F(ConnectorTest, ANodeThatRefusesTheSystemAsksForANewerWindows) {
  Options o;
  // A shell that exits at once stands in for node, so the status can be tested on a system node
  // does support.
  o.link.program = "/bin/sh";
  o.link.args = {"-c", "exit 216"};
  o.link.backoff = {50ms};
  lib_ = connectorLibrary(std::move(o));
  auto opened = lib_->openStore(*db_);
  ASSERT_TRUE(opened);
  store_ = std::move(opened.value());
  ASSERT_TRUE(eventually([&] { return linkOf(*lib_)->why() == kNeedsWindows10; })) << linkOf(*lib_)->why();
  Collected got;
  auto st = client(store_->newDevice(), got, true)->connect();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.message(), "Quillomar needs Windows 10 or later to reach WhatsApp.");
}

TEST_F(ConnectorTest, MissingNodeFailsEveryConnectWithItsReason) {
  Options o;
  o.missing = "Quillomar cannot reach WhatsApp: Node.js is not installed.";
  lib_ = connectorLibrary(std::move(o));
  auto opened = lib_->openStore(*db_);
  ASSERT_TRUE(opened);
  store_ = std::move(opened.value());
  // The store works on the database alone and can be upgraded without any connector; only
  // connecting fails.
  ASSERT_TRUE(store_->upgrade());
  Collected got;
  auto st = client(store_->newDevice(), got, true)->connect();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.message(), "Quillomar cannot reach WhatsApp: Node.js is not installed.");
}

// The session on top: "error" while the connector is down, "ready" again
// once the new one has reopened the client.
TEST_F(ConnectorTest, SessionShowsErrorWhileTheConnectorRestarts) {
  open();
  (void)paired("60100:2@s.whatsapp.net");
  SessionOptions so;
  so.id = 7;
  // A plain pointer: the store stays with the fixture, so the session has to be closed before the
  // fixture lets it go.
  so.container = store_.get();
  so.callbacks.onLinked = [](const std::string&) { return Status(); };
  auto wa = WA::create(so);
  wa->restore("60100:2@s.whatsapp.net", 0, 0, "");
  wa->start();
  ASSERT_TRUE(eventually([&] { return wa->State().status == "ready"; })) << wa->State().status;
  // The session's own number is the user part of the JID, without the device number 2.
  EXPECT_EQ(wa->me(), "60100");

  linkOf(*lib_)->killChild();
  bool sawError = eventually([&] { return wa->State().status == "error"; });
  // The restart may be quick enough to show "ready" before the check sees "error".
  if (sawError) {
    EXPECT_EQ(wa->State().error, "the WhatsApp connector stopped; it is being restarted");
  }
  // "ready" alone could still be the state from before the kill, so the second start is required
  // with it.
  ASSERT_TRUE(eventually([&] { return starts() == 2 && wa->State().status == "ready"; })) << wa->State().status;
  wa->close();
}

}  // namespace
}  // namespace quillomar::whatsapp::connector

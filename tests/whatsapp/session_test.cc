/*
 * Follows one session from its start through linking, ready, loss, bans, logout and close, and
 * checks the QR picture it shows. Tests push events into the fake client and read the effect from
 * State(), the recorded callbacks and the counted library calls. Work that the session puts off,
 * such as connecting or a retry, happens only when the test runs the clock, so the order of emit
 * and run matters throughout. Most tests clear the counted calls just before the step they
 * examine, to leave out what the setup did.
 */
#include "whatsapp/session.h"

#include <gtest/gtest.h>
#include <png.h>
#include <qrencode.h>

#include "core/dates.h"
#include "core/text.h"
#include "support/fake_whatsapp.h"
#include "whatsapp/mock_library.h"
#include "whatsapp/qr.h"

namespace quillomar::whatsapp {
namespace {

using testing::FakeClient;
using testing::FakeWhatsApp;
using namespace std::chrono_literals;

const JID kPhone{"60123456789", 7, kUserServer};

// One onBan call, with both times in milliseconds. Zeros mean that the restriction is over.
struct Ban {
  int64_t retry, until;
  std::string reason;
};

// One session on the fake library and a manual clock, with every callback recorded.
class Session : public ::testing::Test {
 protected:
  ManualClock clock;
  FakeWhatsApp wa;
  std::vector<std::pair<std::string, bool>> acks;
  std::vector<std::pair<std::string, std::string>> incoming;
  std::vector<std::string> linkedCalls;
  std::vector<Ban> bans;
  // What onLinked answers. It accepts by default; a test sets an error here to have the link
  // refused.
  Status linkAnswer;
  std::unique_ptr<Store> mockWa;
  std::shared_ptr<WA> s;

  void make(bool mock = false, std::string mockBan = "") {
    SessionOptions o;
    o.id = 3;
    if (mock) mockWa = mockStore({std::move(mockBan), false, ""}, clock);
    o.container = mock ? mockWa.get() : &wa.store();
    o.clock = &clock;
    o.callbacks.onAck = [this](const std::string& id, bool read) { acks.emplace_back(id, read); };
    o.callbacks.onIncoming = [this](const std::string& p, const std::string& t) { incoming.emplace_back(p, t); };
    o.callbacks.onLinked = [this](const std::string& j) {
      // Recorded before the answer is given, so a refused link shows up too. An empty JID is the
      // report that the link is gone.
      linkedCalls.push_back(j);
      return linkAnswer;
    };
    o.callbacks.onBan = [this](int64_t r, int64_t u, const std::string& why) { bans.push_back({r, u, why}); };
    // Creates the session without starting it, so a test can still call restore first.
    s = WA::create(std::move(o));
  }
  // Without an argument the time stands still and only the work already due is run.
  void run(Millis d = 0ms) { clock.advance(d); }
  std::shared_ptr<FakeClient> client() { return wa.client(); }
  std::string status() { return s->State().status; }
  // Started, code shown, then the phone scanned it.
  void toReady() {
    make();
    s->start();
    run();
    ASSERT_TRUE(client()->qr({"code", "2@abc"}));
    client()->pair(kPhone);
    ASSERT_EQ(status(), "ready");
  }
};

// Reads four bytes with the highest first, so 00 00 01 2C gives 256 + 44 = 300. Each byte is made
// unsigned before it is widened; a char of 0x80 or more could otherwise turn negative and spoil
// the higher bits. The caller makes sure that four bytes follow at.
uint32_t be32(const std::string& s, size_t at) {
  return uint32_t((unsigned char)s[at]) << 24 | uint32_t((unsigned char)s[at + 1]) << 16 |
         uint32_t((unsigned char)s[at + 2]) << 8 | uint32_t((unsigned char)s[at + 3]);
}

TEST(QRCode, IsAPngDataURLOf300By300) {
  auto url = qrDataURL("2@aBcD,eFgH,iJkL,1");
  ASSERT_TRUE(url.ok());
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url->rfind(prefix, 0), 0u);
  // Text that does not decode becomes empty and stops at the size check, before any byte is read.
  std::string png = base64DecodeStrict(url->substr(prefix.size())).value_or("");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The width follows the 8-byte signature and the length and type of the first chunk, 4 bytes
  // each, so it starts at 16 and the height at 20.
  EXPECT_EQ(be32(png, 16), 300u);
  EXPECT_EQ(be32(png, 20), 300u);
}

// Decodes the picture and compares it, module by module, with a code that libqrencode makes from
// the same text.
TEST(QRCode, ModulesAreTheLevelMCodeOfTheText) {
  const std::string text = "2@Qx7/abc+def==,AbCdEf0123456789,XyZ+/=,Mn12";
  auto png = qrPNG(text);
  ASSERT_TRUE(png.ok());
  // libpng's simplified reader wants the structure zeroed and the version set before the first
  // call.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&img, png->data(), png->size()));
  // Set before the buffer is sized, since PNG_IMAGE_SIZE depends on the format. Gray gives one
  // byte a pixel, which the index below relies on.
  img.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr));
  ASSERT_EQ(img.width, 300u);

  // Version 0 lets the library take the smallest code that holds the text at level M. The result
  // belongs to the caller and is freed after the comparison.
  QRcode* want = QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                                   QR_ECLEVEL_M);
  ASSERT_NE(want, nullptr);
  int w = want->width;
  // The 8 keeps at least four light modules free on each side. A code 33 modules wide, for
  // example, gets 300 / 41 = 7 pixels a module and starts at (300 - 231) / 2 = 34.
  int scale = 300 / (w + 8);
  int offset = (300 - scale * w) / 2;
  int wrong = 0;
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) {
      // Only the lowest bit tells the colour; the other bits describe what the module is used for.
      bool dark = want->data[y * w + x] & 1;
      // Samples the middle of the module, so a rounded edge would not count as a wrong one.
      unsigned char v = px[size_t(offset + y * scale + scale / 2) * 300 + offset + x * scale + scale / 2];
      if (dark != (v < 128)) ++wrong;
    }
  QRcode_free(want);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(px[0], 255) << "a white quiet zone";
}

TEST_F(Session, FirstStartShowsEachNewCodeAndLinksOnScan) {
  make();
  s->start();
  // start() only queues the connection, so the session is still starting until the clock runs.
  EXPECT_EQ(status(), "starting");
  run();
  EXPECT_EQ(wa.count("qrChannel"), 1u);
  EXPECT_EQ(wa.count("connect"), 1u);
  ASSERT_TRUE(client()->qr({"code", "2@first"}));
  auto first = s->State();
  EXPECT_EQ(first.status, "scan_qr");
  EXPECT_EQ(first.qr.rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(first.error, "");
  ASSERT_TRUE(client()->qr({"code", "2@second"}));
  // A new code replaces the picture shown before, since a phone can only scan the latest one.
  EXPECT_NE(s->State().qr, first.qr);

  client()->pair(kPhone);
  auto st = s->State();
  EXPECT_EQ(st.status, "ready");
  EXPECT_EQ(st.me, "60123456789");
  EXPECT_EQ(st.qr, "");
  // The link is reported with its device number, because that is the JID that restore needs to
  // find the device again.
  EXPECT_EQ(linkedCalls, std::vector<std::string>{"60123456789:7@s.whatsapp.net"});
  EXPECT_EQ(s->jid(), "60123456789:7@s.whatsapp.net");
}

TEST_F(Session, LinkedDeviceConnectsWithoutCode) {
  wa.addPairedDevice(kPhone);
  make();
  // The device is in the store and its JID is restored, so the session connects straight away and
  // never opens a code channel.
  s->restore(kPhone.str(), 0, 0, "");
  s->start();
  run();
  EXPECT_EQ(status(), "connecting");
  EXPECT_EQ(wa.count("qrChannel"), 0u);
  EXPECT_EQ(wa.count("connect"), 1u);
  client()->emit(Connected{});
  EXPECT_EQ(status(), "ready");
  EXPECT_TRUE(linkedCalls.empty()) << "the same JID is no change";
}

TEST_F(Session, RecordedDeviceGoneFromStoreForgetsTheLink) {
  make();
  s->restore(kPhone.str(), 0, 0, "");
  s->start();
  run();
  // The store answered and does not have the device, so the old link is reported as gone and a
  // code is shown. A store that fails to answer is treated differently, as
  // DeviceStoreFailureKeepsTheRecordedLink shows.
  EXPECT_EQ(linkedCalls, std::vector<std::string>{""});
  EXPECT_EQ(s->jid(), "");
  EXPECT_EQ(wa.count("qrChannel"), 1u);
}

// Events on a ready session: the state they lead to and whether and when a
// new connection follows.
TEST_F(Session, EventsFromReady) {
  struct Case {
    std::string name;
    Event ev;
    std::string status, error;
    Millis reconnectAfter;  // 0: none expected within 6 hours
  };
  std::vector<Case> cases = {
      {"disconnected", Disconnected{}, "disconnected", "connection lost", 0ms},
      {"connect failure", ConnectFailure{405, "client failure"}, "error",
       "WhatsApp refused the connection: client failure (code 405)", 5min},
      {"client outdated", ClientOutdated{}, "outdated", "", 0ms},
      {"stream replaced", StreamReplaced{}, "error", "this session was opened somewhere else", 0ms},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    wa.clearCalls();
    toReady();
    // Cleared once more after getting ready, so that only a client made because of the event is
    // counted.
    wa.clearCalls();
    client()->emit(c.ev);
    auto st = s->State();
    EXPECT_EQ(st.status, c.status);
    EXPECT_EQ(st.error, c.error);
    if (c.reconnectAfter > 0ms) {
      // Checked one second before the time and again at it, so a retry that comes too early fails
      // as well as one that never comes.
      run(c.reconnectAfter - 1s);
      EXPECT_EQ(wa.count("newClient"), 0u);
      run(1s);
      EXPECT_EQ(wa.count("newClient"), 1u);
    } else {
      run(6h);
      EXPECT_EQ(wa.count("newClient"), 0u);
    }
  }
}

TEST_F(Session, DisconnectedOutsideReadyChangesNothing) {
  make();
  s->start();
  run();
  ASSERT_TRUE(client()->qr({"code", "2@x"}));
  // Only a ready session can lose its connection. While a code is shown the event must leave it in
  // place for the phone to scan.
  client()->emit(Disconnected{});
  EXPECT_EQ(status(), "scan_qr");
}

TEST_F(Session, LoggedOutShowsANewCodeWithTheRightNotice) {
  struct Case {
    std::string name;
    LoggedOut ev;
    std::string notice;
  };
  // The first value tells whether the logout came while connecting and the second is the reason
  // code. The notice about a ban needs code 403; a 401 gives the same text whether it came while
  // connecting or from the phone.
  std::vector<Case> cases = {
      {"from the phone", {false, 401}, "This number was unlinked (from the phone's Linked devices, or by WhatsApp). "
                                       "Scan the code to link it again."},
      {"while connecting, 401", {true, 401}, "This number was unlinked (from the phone's Linked devices, or by "
                                             "WhatsApp). Scan the code to link it again."},
      {"while connecting, banned", {true, 403}, "WhatsApp logged this number out. Open WhatsApp on the phone: if it "
                                                "says the account is banned or locked, the number cannot be linked "
                                                "again until WhatsApp restores it."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each row because the list outlives the session that toReady replaces.
    linkedCalls.clear();
    toReady();
    client()->emit(c.ev);
    EXPECT_EQ(status(), "starting");
    EXPECT_EQ(linkedCalls.back(), "");
    run();
    ASSERT_TRUE(client()->qr({"code", "2@again"}));
    // The notice has to outlast the new connection and appear with the new code, as the state at
    // the moment of the logout is soon replaced.
    EXPECT_EQ(s->State().error, c.notice);
    client()->pair(kPhone);
    EXPECT_EQ(s->State().error, "") << "the notice goes once linked";
  }
}

TEST_F(Session, DuplicateNumberIsLoggedOutAndExplainedUnderTheNextCode) {
  make();
  s->start();
  run();
  ASSERT_TRUE(client()->qr({"code", "2@x"}));
  const std::string dup = "That number is already linked as \u201cShop\u201d. Scan with a different number.";
  // This error is the one that undoes a link: the session logs the device out again and keeps the
  // text to show with the next code.
  linkAnswer = errDuplicateNumber(dup);
  client()->pair(kPhone);
  EXPECT_EQ(status(), "connecting") << "the status is not changed by the refused link";
  // Accepting again before the background work runs, so that only the scan itself was refused.
  linkAnswer = {};
  run();  // Logout in the background
  EXPECT_EQ(wa.count("logout"), 1u);
  EXPECT_EQ(s->jid(), "");
  run();
  ASSERT_TRUE(client()->qr({"code", "2@y"}));
  EXPECT_EQ(s->State().error, dup);

  // A logout event meanwhile keeps the duplicate text.
  client()->emit(LoggedOut{false, 401});
  run();
  // Without the stored duplicate text this code would carry the notice about an unlinked number,
  // which explains nothing to someone who just scanned.
  ASSERT_TRUE(client()->qr({"code", "2@z"}));
  EXPECT_EQ(s->State().error, dup);
}

TEST_F(Session, OtherLinkErrorsAreLoggedAndTheSessionIsReady) {
  make();
  s->start();
  run();
  // Any error other than the duplicate one must not cost the user the link: the connection works,
  // only the record of it failed.
  linkAnswer = err("database is locked");
  client()->pair(kPhone);
  EXPECT_EQ(status(), "ready");
  EXPECT_EQ(s->jid(), "") << "the refused JID is not kept";
}

TEST_F(Session, QRItems) {
  struct Case {
    std::string name;
    std::string item;
    std::string status;
    bool restartsAfter2s;
  };
  std::vector<Case> cases = {
      {"success", "success", "connecting", false},
      {"outdated", "err-client-outdated", "outdated", false},
      {"timeout", "timeout", "scan_qr", true},
      {"other error", "err-unexpected-state", "scan_qr", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    s->start();
    run();
    ASSERT_TRUE(client()->qr({"code", "2@x"}));
    // The channel that showed the first code has been counted already, so it is cleared to leave
    // only a restart.
    wa.clearCalls();
    ASSERT_TRUE(client()->qr({c.item, ""}));
    EXPECT_EQ(status(), c.status);
    // 1900 and 100 ms add up to the 2 seconds after which a timeout or an unexpected error opens a
    // new channel. An outdated client gets none, as a new code would not help it.
    run(1900ms);
    EXPECT_EQ(wa.count("qrChannel"), 0u);
    run(100ms);
    EXPECT_EQ(wa.count("qrChannel"), c.restartsAfter2s ? 1u : 0u);
    // Ends the session of this row, so nothing it has left on the clock shows up in the counts of
    // the next one.
    s->close();
  }
}

TEST_F(Session, QRTimeoutDoesNotRestartAnErrorState) {
  make();
  s->start();
  run();
  ASSERT_TRUE(client()->qr({"code", "2@x"}));
  // The session was opened somewhere else, and that error must stay. A restart by the ending code
  // channel, due after 2 seconds, would hide it; 3 seconds are enough to see that none comes.
  client()->emit(StreamReplaced{});
  wa.clearCalls();
  ASSERT_TRUE(client()->qr({"timeout", ""}));
  run(3s);
  EXPECT_EQ(wa.count("newClient"), 0u);
}

TEST_F(Session, LibraryFailuresRetryEvery10Seconds) {
  struct Case {
    std::string name;
    std::function<void(testing::FakeScript&)> breakIt;
    std::string error;
  };
  std::vector<Case> cases = {
      {"qr channel", [](auto& sc) { sc.qrChannel = err("websocket not connected"); }, "websocket not connected"},
      {"connect", [](auto& sc) { sc.connect = err("dial tcp: timeout"); }, "dial tcp: timeout"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    wa.script() = {};
    c.breakIt(wa.script());
    make();
    s->start();
    run();
    EXPECT_EQ(status(), "error");
    EXPECT_EQ(s->State().error, c.error);
    // The library is mended before the retry is due, so the second attempt can go all the way to a
    // code.
    wa.script() = {};
    wa.clearCalls();
    // 9999 ms and then one more put the retry at exactly 10 seconds.
    run(9999ms);
    EXPECT_EQ(wa.count("newClient"), 0u);
    run(1ms);
    EXPECT_EQ(wa.count("newClient"), 1u);
    ASSERT_TRUE(client()->qr({"code", "2@x"}));
    EXPECT_EQ(status(), "scan_qr");
    s->close();
  }
}

TEST_F(Session, DeviceStoreFailureKeepsTheRecordedLink) {
  wa.script().deviceLookup = err("database disk image is malformed");
  make();
  s->restore(kPhone.str(), 0, 0, "");
  s->start();
  run();
  EXPECT_EQ(status(), "error");
  // A failed lookup does not prove that the device is gone. Dropping the JID here would make the
  // user scan again after a passing fault.
  EXPECT_EQ(s->jid(), kPhone.str());
}

TEST_F(Session, TemporaryBans) {
  struct Case {
    std::string name;
    TemporaryBan ban;
    std::string reason;
    Millis reconnectFrom, reconnectBy;  // window in which the watcher connects
    bool until;
  };
  // The retry comes one minute after the ban ends, so one hour gives 61 minutes; a ban without an
  // end is retried after 6 hours. The connection may follow up to 30 seconds later, hence the two
  // times. An unknown code restricts the session just the same but leaves the reason empty.
  std::vector<Case> cases = {
      {"one hour, code 101", {101, 1h}, "it messaged too many people who do not have it in their contacts", 61min,
       61min + 30s, true},
      {"no expiry, code 104", {104, 0s}, "it sent the same message to too many people", 6h, 6h + 30s, false},
      {"unknown code", {999, 10min}, "", 11min, 11min + 30s, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    bans.clear();
    toReady();
    int64_t at = clock.nowMs();
    wa.clearCalls();
    client()->emit(c.ban);
    auto st = s->State();
    EXPECT_EQ(st.status, "restricted");
    EXPECT_EQ(st.error, c.reason);
    // The clock counts milliseconds and the date is made from seconds, hence the division. A ban
    // without an end shows no date.
    EXPECT_EQ(st.until, c.until ? formatRFC3339((at + std::chrono::duration_cast<Millis>(c.ban.expire).count()) / 1000) : "");
    ASSERT_EQ(bans.size(), 1u);
    EXPECT_EQ(bans[0].retry, at + (c.until ? std::chrono::duration_cast<Millis>(c.ban.expire).count() + 60000
                                           : 6 * 3600000));
    EXPECT_EQ(bans[0].reason, c.reason);
    // Stops one millisecond short of the window, then goes to its end. Exactly one client must
    // have been made by then.
    run(c.reconnectFrom - 1ms);
    EXPECT_EQ(wa.count("newClient"), 0u);
    run(c.reconnectBy - c.reconnectFrom + 1ms);
    EXPECT_EQ(wa.count("newClient"), 1u);
    // The next Connected clears the stored restriction.
    client()->emit(Connected{});
    EXPECT_EQ(status(), "ready");
    ASSERT_EQ(bans.size(), 2u);
    // Zeros tell the owner of the record to clear it; otherwise a restart would restore a
    // restriction that is over.
    EXPECT_EQ(bans[1].retry, 0);
    EXPECT_EQ(bans[1].until, 0);
  }
}

TEST_F(Session, RestoredRestriction) {
  // Retry time ahead: restricted at once with the same end, no connection.
  make();
  int64_t now = clock.nowMs();
  // The restriction ends in 9 minutes and the retry is due in 10. The state must show the end,
  // while the connection waits for the retry time.
  s->restore("", now + 600000, now + 540000, "too many people blocked it");
  s->start();
  run();
  auto st = s->State();
  EXPECT_EQ(st.status, "restricted");
  EXPECT_EQ(st.error, "too many people blocked it");
  EXPECT_EQ(st.until, formatRFC3339((now + 540000) / 1000));
  EXPECT_EQ(wa.count("newClient"), 0u);
  run(10min + 30s);
  EXPECT_EQ(wa.count("newClient"), 1u);

  // Retry time passed: connects at once.
  make();
  // The retry time lies one second back, so the stored reason no longer counts and the session
  // starts as usual.
  s->restore("", clock.nowMs() - 1000, 0, "x");
  s->start();
  EXPECT_EQ(status(), "starting");
  wa.clearCalls();
  run();
  EXPECT_EQ(wa.count("newClient"), 1u);
}

TEST_F(Session, ReceiptsCallOnAckForDeliveredAndReadOnly) {
  toReady();
  // One receipt may name several messages, and each of them gets its own call.
  client()->emit(Receipt{{"A", "B"}, "", {}, {}, false});
  client()->emit(Receipt{{"C"}, "read", {}, {}, false});
  // Neither "played" nor "read-self" is passed on, so D and E are missing from the expected list.
  client()->emit(Receipt{{"D"}, "played", {}, {}, false});
  client()->emit(Receipt{{"E"}, "read-self", {}, {}, false});
  std::vector<std::pair<std::string, bool>> want = {{"A", false}, {"B", false}, {"C", true}};
  EXPECT_EQ(acks, want);
}

TEST_F(Session, IncomingMessages) {
  // Gives the library a phone number for the LID 111222. The LID 999 gets none.
  wa.script().lids["111222"] = JID{"60199998888", 0, kUserServer};
  struct Case {
    std::string name;
    Message m;
    std::string phone, text;  // empty phone: no callback
  };
  JID user{"60111111111", 0, kUserServer};
  JID knownLid{"111222", 0, kLidServer}, unknownLid{"999", 0, kLidServer};
  // Builds a message in a private chat, where the sender and the chat are the same.
  auto msg = [](JID sender, std::string conv, std::string ext = "") {
    Message m;
    m.sender = m.chat = sender;
    m.conversation = conv;
    m.extendedText = ext;
    return m;
  };
  std::vector<Case> cases;
  cases.push_back({"plain text, untrimmed", msg(user, " hi "), "60111111111", " hi "});
  cases.push_back({"extended text", msg(user, "", "see https://x"), "60111111111", "see https://x"});
  cases.push_back({"mapped LID", msg(knownLid, "yo"), "60199998888", "yo"});
  {
    auto m = msg(knownLid, "alt");
    // The message brings its own phone number, and that one wins over the 60199998888 that the
    // library has for the LID.
    m.senderAlt = JID{"60177777777", 0, kUserServer};
    cases.push_back({"LID with phone alternative", m, "60177777777", "alt"});
  }
  // Without a phone number there is nobody to assign the text to, so the message is dropped.
  cases.push_back({"unmapped LID", msg(unknownLid, "hello"), "", ""});
  cases.push_back({"photo with caption", msg(user, ""), "", ""});
  {
    auto m = msg(user, "in group");
    m.isGroup = true;
    cases.push_back({"group", m, "", ""});
  }
  {
    auto m = msg(user, "mine");
    m.fromMe = true;
    cases.push_back({"own", m, "", ""});
  }
  {
    auto m = msg(user, "");
    // A message without a body must be skipped before its text is read.
    m.hasBody = false;
    cases.push_back({"no body", m, "", ""});
  }
  toReady();
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    incoming.clear();
    client()->emit(c.m);
    if (c.phone.empty()) {
      EXPECT_TRUE(incoming.empty());
    } else {
      ASSERT_EQ(incoming.size(), 1u);
      EXPECT_EQ(incoming[0].first, c.phone);
      EXPECT_EQ(incoming[0].second, c.text);
    }
  }
}

TEST_F(Session, LogoutUnlinksAndShowsANewCode) {
  toReady();
  // Kept because client() returns the new client after the run, and the old one is to be checked
  // for having been disconnected.
  auto linkedClient = client();
  s->Logout();
  // Unlinking is finished when Logout returns; only the new connection waits for the clock.
  EXPECT_EQ(wa.count("logout"), 1u);
  EXPECT_EQ(wa.deviceCount(), 0u);
  EXPECT_EQ(linkedCalls.back(), "");
  EXPECT_EQ(status(), "starting");
  run();
  EXPECT_TRUE(linkedClient->disconnected());
  ASSERT_TRUE(client()->qr({"code", "2@new"}));
  EXPECT_EQ(status(), "scan_qr");
}

TEST_F(Session, FailedLogoutStillDeletesTheDevice) {
  toReady();
  // The device is deleted locally even though WhatsApp could not be told. If it stayed in the
  // store, the session could connect with it again instead of showing a code.
  wa.script().logout = err("context deadline exceeded");
  s->Logout();
  EXPECT_EQ(wa.count("deleteDevice"), 1u);
  EXPECT_EQ(wa.deviceCount(), 0u);
}

TEST_F(Session, CloseWhileCodeShownEndsItForGood) {
  make();
  s->start();
  run();
  auto c = client();
  ASSERT_TRUE(c->qr({"code", "2@x"}));
  s->close();
  EXPECT_TRUE(c->qrCancelled());
  // False means that nobody takes codes from this channel any more.
  EXPECT_FALSE(c->qr({"code", "2@y"}));
  wa.clearCalls();
  run(1h);
  // Even a direct call must not bring a closed session back, and after an hour no retry may be
  // left over either.
  s->connect();
  EXPECT_EQ(wa.count("newClient"), 0u);
  client()->emit(Connected{});
  EXPECT_EQ(status(), "scan_qr") << "a closed session ignores events";
}

TEST_F(Session, NewConnectRetiresTheOldCodeTask) {
  make();
  s->start();
  run();
  auto old = client();
  ASSERT_TRUE(old->qr({"code", "2@x"}));
  // Connecting while a code is shown cancels the old channel. Its end must not be taken for a
  // timeout, which would start yet another client after 2 seconds; 5 seconds cover that wait.
  s->connect();
  EXPECT_TRUE(old->qrCancelled());
  wa.clearCalls();
  run(5s);
  EXPECT_EQ(wa.count("newClient"), 0u) << "the old channel's end does not reconnect";
}

TEST_F(Session, Stuck) {
  toReady();
  EXPECT_FALSE(s->stuck(3h));
  client()->emit(Disconnected{});
  run(3h);
  // The limit itself is not over it: exactly 3 hours is not stuck, one millisecond more is. Being
  // ready again ends the count.
  EXPECT_FALSE(s->stuck(3h));
  run(1ms);
  EXPECT_TRUE(s->stuck(3h));
  client()->emit(Connected{});
  EXPECT_FALSE(s->stuck(3h));
  client()->emit(TemporaryBan{101, 10s});
  EXPECT_TRUE(s->stuck(3h)) << "restricted counts at once";
}

TEST_F(Session, MockStartsReadyOrBanned) {
  // The session has id 3 and the ban is for 4, so it is ready straight from start(), without a run
  // of the clock.
  make(true, "4");
  s->start();
  EXPECT_EQ(status(), "ready");
  EXPECT_EQ(s->me(), "mock3");

  make(true, "3");
  int64_t at = clock.nowMs();
  s->start();
  auto st = s->State();
  EXPECT_EQ(st.status, "restricted");
  EXPECT_EQ(st.error, "it messaged too many people who do not have it in their contacts");
  EXPECT_EQ(st.until, formatRFC3339((at + 30 * 60000) / 1000));
  ASSERT_EQ(bans.size(), 1u);
  // Far beyond the 30 minutes of the ban: unlike a real session, the mock does not retry when the
  // time is up.
  run(24h);
  EXPECT_EQ(status(), "restricted") << "never connects";
  EXPECT_EQ(wa.clientCount(), 0u);
}

}  // namespace
}  // namespace quillomar::whatsapp

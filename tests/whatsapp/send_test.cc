/*
 * Checks what a session sends, in which order, and how it reports failures. The first tests call
 * the message builders directly; the others use a fixture that joins one session to a fake or mock
 * library, a manual clock and a fake attachment store. A message goes in through Send, and its
 * effect is read from the result, the fake library's record of sent messages and the recorded
 * callbacks. The clock moves only when a test advances it, so a send that pauses has to run on a
 * second thread while the test moves the time on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fake_whatsapp.h"
#include "support/temp_dir.h"
#include "whatsapp/mock_library.h"
#include "whatsapp/send.h"
#include "whatsapp/session.h"

namespace quillomar::whatsapp {
namespace {

using testing::FakeWhatsApp;
using testing::TempDir;
using namespace std::chrono_literals;

// 68 characters without a slash, which is long enough for FakeAttachments::path to accept it.
const std::string kId = std::string(64, 'a') + ".jpg";

// The attachment store's part in sending, over a temporary folder.
class FakeAttachments : public Attachments {
 public:
  explicit FakeAttachments(std::string dir) : dir_(std::move(dir)) {}
  // Only checks the form of the id and builds the path; whether the file exists is left to the
  // sender to find out. An id like "../x" fails for its length as well as for its slash.
  Result<std::string> path(const std::string& id) const override {
    // Counted before the check, so a refused id counts too and zero means that nobody asked.
    ++paths;
    if (id.size() < 66 || id.find('/') != std::string::npos) return err("bad attachment id");
    return dir_ + "/" + id;
  }
  std::pair<media::MediaInfo, std::optional<std::string>> info(const std::string&) const override {
    return {meta, thumb};
  }
  // Sends fixed bytes instead of reading the file, but through the real client call, so an upload
  // failure scripted in the fake library comes back out of Send.
  Result<UploadResult> upload(Client& client, int64_t, const media::Media& m, Deadline d) override {
    return client.upload("bytes", uploadType(m.kind), d);
  }
  void forget(int64_t id) override { forgotten.push_back(id); }

  media::MediaInfo meta;
  std::optional<std::string> thumb;
  // Mutable because path() is const and still has to count.
  mutable int paths = 0;
  std::vector<int64_t> forgotten;

 private:
  std::string dir_;
};

TEST(MediaMessage, ShapeByKind) {
  UploadResult up{"https://mmg/x", "/v/x", "key", "enc", "plain", 1234};
  // Every kind gets the same details, all filled in, so the table shows which of them each kind
  // leaves out.
  media::MediaInfo info;
  info.w = 640;
  info.h = 480;
  info.seconds = 12;
  info.wave = std::string("\x01\x40\x64", 3);
  using K = OutMessage::Kind;
  struct Case {
    std::string name, kind, text;
    K want;
    std::string caption;
    bool gif, ptt, wave, thumb;
    uint32_t w, h, seconds;
  };
  // Trimming only decides whether there is a caption: three spaces give none, while "  hi  " is
  // kept with its spaces. The text of audio and voice is dropped here because the session sends it
  // as a message of its own. A kind that is not known, such as "sticker", becomes a document.
  std::vector<Case> cases = {
      {"image without caption", "image", "   ", K::Image, "", false, false, false, true, 640, 480, 0},
      {"image keeps spaces", "image", "  hi  ", K::Image, "  hi  ", false, false, false, true, 640, 480, 0},
      {"gif", "gif", "look", K::Video, "look", true, false, false, true, 640, 480, 12},
      {"video", "video", "", K::Video, "", false, false, false, true, 640, 480, 12},
      {"audio", "audio", "listen", K::Audio, "", false, false, false, false, 0, 0, 12},
      {"voice", "voice", "listen", K::Audio, "", false, true, true, false, 0, 0, 12},
      {"document", "document", "the price list", K::Document, "the price list", false, false, false, false, 0, 0,
       0},
      {"unknown kind", "sticker", "", K::Document, "", false, false, false, false, 0, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    media::Media m{kId, "Price list.pdf", c.kind, "application/pdf"};
    auto msg = mediaMessage(m, up, c.text, info, "JPEG");
    EXPECT_EQ(msg.kind, c.want);
    EXPECT_EQ(msg.text, c.caption);
    EXPECT_EQ(msg.gifPlayback, c.gif);
    EXPECT_EQ(msg.ptt, c.ptt);
    EXPECT_EQ(msg.waveform, c.wave ? info.wave : "");
    EXPECT_EQ(msg.jpegThumbnail, c.thumb ? "JPEG" : "");
    EXPECT_EQ(msg.width, c.w);
    EXPECT_EQ(msg.height, c.h);
    EXPECT_EQ(msg.seconds, c.seconds);
    EXPECT_EQ(msg.mimetype, "application/pdf");
    ASSERT_TRUE(msg.upload.has_value());
    EXPECT_EQ(msg.upload->directPath, "/v/x");
    EXPECT_EQ(msg.upload->fileLength, 1234u);
    // Only a document carries the name of the file, both as file name and as title.
    bool doc = c.want == K::Document;
    EXPECT_EQ(msg.fileName, doc ? "Price list.pdf" : "");
    EXPECT_EQ(msg.title, doc ? "Price list.pdf" : "");
  }
}

TEST(MediaMessage, UploadTypeByKind) {
  EXPECT_EQ(uploadType("image"), MediaType::Image);
  EXPECT_EQ(uploadType("gif"), MediaType::Video);
  EXPECT_EQ(uploadType("voice"), MediaType::Audio);
  // "pdf" is not one of the kinds, so this checks the fallback, which matches the document that
  // mediaMessage makes of an unknown kind.
  EXPECT_EQ(uploadType("pdf"), MediaType::Document);
}

class Sending : public ::testing::Test {
 protected:
  // The session gets plain pointers to the clock, the stores and the files, and its callbacks
  // write into the lists. Members are destroyed in reverse order, so s has to stay last for the
  // fixture to let go of the session before anything it uses.
  ManualClock clock;
  FakeWhatsApp wa;
  TempDir dir;
  FakeAttachments files{dir.path()};
  std::vector<std::pair<std::string, bool>> acks;
  std::vector<std::pair<std::string, std::string>> incoming;
  std::unique_ptr<Store> mockWa;
  std::shared_ptr<WA> s;

  // Starts session 3 and brings it to ready. The mock gets there without a scan; on the fake
  // library the phone has to pair first.
  void make(bool mock = false, bool mockFail = false) {
    SessionOptions o;
    o.id = 3;
    if (mock) mockWa = mockStore({"", mockFail, ""}, clock);
    o.container = mock ? mockWa.get() : &wa.store();
    o.media = &files;
    o.clock = &clock;
    o.callbacks.onAck = [this](const std::string& id, bool read) { acks.emplace_back(id, read); };
    o.callbacks.onIncoming = [this](const std::string& p, const std::string& t) { incoming.emplace_back(p, t); };
    // Accepts each link, since a refused one could keep the session from getting ready.
    o.callbacks.onLinked = [](const std::string&) { return Status(); };
    s = WA::create(std::move(o));
    s->start();
    // Connecting is put off to the clock. Advancing by nothing runs what is already due, and only
    // then is there a client to pair.
    clock.advance(0ms);
    if (!mock) wa.client()->pair(JID{"60100000001", 2, kUserServer});
    ASSERT_EQ(s->State().status, "ready");
  }
  // Scripts the library's answer for one number. The digits in the answer may differ from the
  // phone that was asked about, and a phone without an entry counts as not on WhatsApp.
  void onWhatsApp(const std::string& phone, const std::string& digits) {
    wa.script().onWhatsApp["+" + phone] = OnWhatsApp{"+" + phone, true, JID{digits, 0, kUserServer}};
  }
  media::Media file(const std::string& kind, bool present = true) {
    // Written under the name that FakeAttachments::path returns for kId. The file stays for the
    // rest of the test, so a missing file needs another id or a test that never wrote it.
    if (present) testing::writeFile(dir.file(kId), "x");
    return media::Media{kId, "a.jpg", kind, "image/jpeg"};
  }
  // Runs the send on its own task while this one moves the clock on.
  Result<Sent> sendAdvancing(const std::string& phone, const std::string& text, std::optional<media::Media> m,
                             int64_t* elapsed) {
    // Atomic because the sending thread sets it while this one polls it.
    std::atomic<bool> done{false};
    std::optional<Result<Sent>> out;
    int64_t start = clock.nowMs();
    std::thread t([&] {
      out.emplace(s->Send(phone, text, m));
      done = true;
    });
    while (!done) {
      // Each round waits a real millisecond and moves the manual clock by 10, so a pause of one
      // second takes about a hundred rounds. The measured time can overshoot a little, which is
      // why callers check a range.
      std::this_thread::sleep_for(1ms);
      if (!done) clock.advance(10ms);
    }
    // Joined before the result is read, so the other thread has finished with out and with the
    // test's objects.
    t.join();
    *elapsed = clock.nowMs() - start;
    return std::move(*out);
  }
};

TEST_F(Sending, FailuresAndTheirKinds) {
  make();
  onWhatsApp("60123456789", "60123456789");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string phone;
    std::optional<media::Media> m;
    std::string error;
    ErrorCode code;
  };
  // file("image") runs while this table is built, so kId exists during every row; the row with the
  // missing file uses an id of b's for that reason. The last row shows that a plain send error
  // keeps its text and gets no code, whereas a failed number check gets both a prefix and a code.
  std::vector<Case> cases = {
      {"bad attachment id", [] {}, "60123456789", media::Media{"../x", "x", "image", "image/jpeg"},
       "the attachment is not valid", ErrorCode::kPermanent},
      {"attachment file gone", [] {}, "60123456789", media::Media{std::string(64, 'b') + ".jpg", "b", "image", "image/jpeg"},
       "the attachment file is missing; attach it again", ErrorCode::kPermanent},
      {"not on WhatsApp", [] {}, "60999999999", std::nullopt, "Number is not on WhatsApp", ErrorCode::kNotOnWhatsApp},
      {"number check fails", [this] { wa.script().numberCheck = err("info query timed out"); }, "60123456789",
       std::nullopt, "could not check the number on WhatsApp: info query timed out", ErrorCode::kNumberCheck},
      {"upload fails", [this] { wa.script().upload = err("could not upload the attachment: 500", ErrorCode::kTransientUpload); },
       "60123456789", file("image"), "could not upload the attachment: 500", ErrorCode::kTransientUpload},
      {"send fails", [this] { wa.script().sends = {err("server returned error 479")}; }, "60123456789",
       std::nullopt, "server returned error 479", ErrorCode::kNone},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row may break the script, so it is put back right after the send and the failure cannot
    // reach the next row.
    auto keep = wa.script();
    c.arrange();
    auto r = s->Send(c.phone, "hello", c.m);
    wa.script() = keep;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), c.error);
    EXPECT_EQ(r.error().code, c.code);
  }
}

TEST_F(Sending, NotConnectedFailsBeforeAnyAttachmentCheck) {
  make();
  wa.client()->emit(Disconnected{});
  // The id "bad" would be refused as well, so getting the connection error, with no path asked
  // for, shows which check comes first.
  auto r = s->Send("60123456789", "hi", media::Media{"bad", "x", "image", "image/jpeg"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "WhatsApp not connected");
  EXPECT_EQ(files.paths, 0);
  // A restricted session refuses to send with the same message as a disconnected one.
  wa.client()->emit(TemporaryBan{101, 1h});
  EXPECT_EQ(s->Send("60123456789", "hi", std::nullopt).message(), "WhatsApp not connected");
}

TEST_F(Sending, TextGoesToTheJIDWhatsAppAnswered) {
  make();
  // The number is asked about as typed, but the message goes to the number in the answer, and
  // waUser returns that one to the caller. The text goes out untouched, with its spaces and
  // braces.
  onWhatsApp("0123456789", "60123456789");
  auto r = s->Send("0123456789", " Hi {there} ", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->id, "msg-1");
  EXPECT_EQ(r->waUser, "60123456789");
  auto sent = wa.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to.str(), "60123456789@s.whatsapp.net");
  EXPECT_EQ(sent[0].msg.kind, OutMessage::Kind::Text);
  EXPECT_EQ(sent[0].msg.text, " Hi {there} ");
  EXPECT_EQ(wa.count("isOnWhatsApp +0123456789"), 1u);
}

TEST_F(Sending, VoiceNoteThenItsTextAfterAPause) {
  make();
  onWhatsApp("60123456789", "60123456789");
  struct Case {
    std::string name, kind, text;
    size_t messages;
  };
  std::vector<Case> cases = {
      {"voice with text", "voice", "Hi", 2},
      {"audio with text", "audio", "Hi", 2},
      {"voice with blank text", "voice", " \t", 1},
      {"image with text", "image", "Hi", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake's list keeps growing over the rows, so each row counts from here. The second row
    // starts at 2, for example, and expects the note as msg-3 and its text as msg-4.
    size_t before = wa.sent().size();
    int64_t elapsed = 0;
    auto r = sendAdvancing("60123456789", c.text, file(c.kind), &elapsed);
    ASSERT_TRUE(r.ok()) << r.message();
    auto sent = wa.sent();
    ASSERT_EQ(sent.size() - before, c.messages);
    if (c.messages == 2) {
      EXPECT_EQ(sent[before].msg.kind, OutMessage::Kind::Audio);
      EXPECT_EQ(sent[before + 1].msg.kind, OutMessage::Kind::Text);
      EXPECT_EQ(sent[before + 1].msg.text, c.text);
      // The pause must last at least a second; the upper bound leaves room for the steps of the
      // clock in sendAdvancing.
      EXPECT_GE(elapsed, 1000);
      EXPECT_LE(elapsed, 2600);
      EXPECT_EQ(r->id, "msg-" + std::to_string(before + 1)) << "the note's id";
    }
  }
}

TEST_F(Sending, FailedTextAfterTheVoiceNoteStillCountsAsSent) {
  make();
  onWhatsApp("60123456789", "60123456789");
  // The answers are used in order: the note gets an id and the text after it fails. The note has
  // already reached the person by then, so an error here could lead a caller to send it a second
  // time.
  wa.script().sends = {std::string("note-id"), err("connection closed")};
  int64_t elapsed = 0;
  auto r = sendAdvancing("60123456789", "Hi", file("voice"), &elapsed);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->id, "note-id");
}

TEST_F(Sending, MockMode) {
  make(true);
  auto r = s->Send("60123456777", "x", std::nullopt);
  ASSERT_TRUE(r.ok());
  // The 3 is the id of the session and the last number counts its sends, so the next one below
  // ends in 3-2.
  EXPECT_EQ(r->id, "mock-1700000000-3-1");
  EXPECT_EQ(r->waUser, "60123456777");
  // The receipt comes exactly 50 ms after the send and the reply at 100 ms, so 49 ms must show
  // nothing yet.
  clock.advance(49ms);
  EXPECT_TRUE(acks.empty());
  clock.advance(1ms);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0], std::make_pair(std::string("mock-1700000000-3-1"), false));
  clock.advance(50ms);
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(incoming[0].second, "STOP");

  auto other = s->Send("60123456000", "x", std::nullopt);
  ASSERT_TRUE(other.ok()) << "000 fails only with MOCK_FAIL";
  EXPECT_EQ(other->id, "mock-1700000000-3-2");
  clock.advance(100ms);
  EXPECT_EQ(incoming.back().second, "=Thanks, got it");

  // The mock mode still looks for the attachment file, so a missing one fails as it does on the
  // real path.
  EXPECT_EQ(s->Send("60123456789", "x", file("image", false)).message(),
            "the attachment file is missing; attach it again");
  EXPECT_EQ(wa.clientCount(), 0u);
}

TEST_F(Sending, MockFailRefusesNumbersEndingIn000) {
  make(true, true);
  auto r = s->Send("60123456000", "x", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(isNotOnWhatsApp(r.error()));
  // The other number shows that the option refuses only certain numbers and not the whole send.
  EXPECT_TRUE(s->Send("60123456001", "x", std::nullopt).ok());
}

TEST_F(Sending, CloseForgetsTheAccountsUploads) {
  make();
  s->close();
  // The store is told the id of the account, the 3 set in make, exactly once.
  EXPECT_EQ(files.forgotten, std::vector<int64_t>{3});
}

}  // namespace
}  // namespace quillomar::whatsapp

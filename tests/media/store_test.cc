/*
 * Exercises the attachment store on a real temporary folder and database: saving under a content
 * hash, the .meta and .thumb side files, resolving saved references, uploading and removing. The
 * fixture gives the store a clock that tests move by hand, so cached uploads expire without
 * waiting. Uploads go to a fake client that counts calls, which is how the tests see whether the
 * cache answered. Files are aged by setting their times against the same clock. The last two tests
 * check the id and name rules without a store.
 */
#include "media/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "media/convert.h"
#include "media/images.h"
#include "media/media_support.h"
#include "support/temp_dir.h"
#include "support/test_db.h"
#include "whatsapp/client.h"
#include "whatsapp/send.h"

namespace quillomar::media {
namespace {

using namespace quillomar::testing::media;
using quillomar::testing::readFile;
using quillomar::testing::TempDir;
using quillomar::testing::writeFile;
namespace fs = std::filesystem;

// Counts uploads; everything else is unused by the store.
class UploadClient : public whatsapp::Client {
 public:
  // Counts calls, including those made to fail, and also numbers the URLs handed out.
  int uploads = 0;
  // The media class of each call in order, so back() belongs to the latest upload.
  std::vector<whatsapp::MediaType> types;
  // While this is not empty, each upload fails with it as the message.
  std::string failWith;

  void addEventHandler(std::function<void(const whatsapp::Event&)>) override {}
  Result<std::function<void()>> qrChannel(std::function<void(const whatsapp::QRItem&)>,
                                          std::function<void()>) override {
    return err("unused");
  }
  Status connect() override { return {}; }
  void disconnect() override {}
  Status logout(whatsapp::Deadline) override { return {}; }
  bool isConnected() const override { return true; }
  bool isLoggedIn() const override { return true; }
  Result<std::vector<whatsapp::OnWhatsApp>> isOnWhatsApp(const std::vector<std::string>&,
                                                         whatsapp::Deadline) override {
    return err("unused");
  }
  Result<whatsapp::UploadResult> upload(const std::string& bytes, whatsapp::MediaType type,
                                        whatsapp::Deadline) override {
    // Counting comes before the failure check, so a failed attempt is visible to the tests as
    // well.
    ++uploads;
    types.push_back(type);
    if (!failWith.empty()) return err(failWith);
    whatsapp::UploadResult r;
    // The call number makes each URL different, so equal URLs prove that a cached answer was
    // returned.
    r.url = "https://mmg.example/" + std::to_string(uploads);
    r.fileLength = bytes.size();
    return r;
  }
  Result<std::string> sendMessage(const whatsapp::JID&, const whatsapp::OutMessage&, whatsapp::Deadline) override {
    return err("unused");
  }
  Result<std::vector<whatsapp::GroupInfo>> joinedGroups(whatsapp::Deadline) override { return err("unused"); }
  Result<whatsapp::JID> lidToPhone(const whatsapp::JID&, whatsapp::Deadline) override { return err("unused"); }
  Result<whatsapp::ContactInfo> contact(const whatsapp::JID&, whatsapp::Deadline) override { return err("unused"); }
};

// The store's upload through this client, as the sessions' adapter makes it.
Result<whatsapp::UploadResult> upload(Store& store, UploadClient& client, int64_t account, const Media& m,
                                      whatsapp::Deadline deadline) {
  // The store decides whether to run this callback; when it still has an upload for the account,
  // the client is not touched. The class comes from the kind in m, not from the file.
  return store.upload(account, m, [&](const std::string& bytes) {
    return client.upload(bytes, whatsapp::uploadType(m.kind), deadline);
  });
}

class StoreTest : public ::testing::Test {
 protected:
  // The assertion comes first because the store's constructor is given *db, and a failed migration
  // would leave nothing to dereference.
  void SetUp() override {
    db = quillomar::testing::migratedDb(dir);
    ASSERT_TRUE(db);
    store = std::make_unique<Store>(dir.path(), *db, clock);
  }
  std::string file(const std::string& name) const { return store->folder() + "/" + name; }
  bool has(const std::string& name) const { return fs::exists(file(name)); }
  // An absent side file and an empty one both give an empty string, which the tables use for kinds
  // that have no .meta.
  std::string meta(const std::string& id) const { return has(id + ".meta") ? readFile(file(id + ".meta")) : ""; }
  // Saves with no display facts. A failure is recorded and an empty Media returned, so the calling
  // test goes on with an empty id.
  Media save(const std::string& name, const std::string& bytes, bool voice = false) {
    auto m = store->save(name, bytes, false, voice, 0, 0, 0, "");
    EXPECT_TRUE(m.ok()) << m.message();
    return m.ok() ? *m : Media{};
  }
  // Sets the file's time relative to the manual clock, not to the system's, in whole seconds.
  void age(const std::string& name, int64_t seconds) {
    struct utimbuf t;
    t.actime = t.modtime = time_t(clock.nowSec() - seconds);
    ASSERT_EQ(::utime(file(name).c_str(), &t), 0);
  }

  // Members are destroyed in reverse order, so the store goes first, then the database, the clock
  // and the folder it was built on. Keep store last.
  TempDir dir;
  // Starts at the real time, in milliseconds, because files just written get their times from the
  // system; a clock far from it would make them look very old or not yet written.
  ManualClock clock{int64_t(::time(nullptr)) * 1000};
  std::unique_ptr<db::Db> db;
  std::unique_ptr<Store> store;
};

// The extension in the id comes from the file name, lower-cased, while kind and MIME type come
// from the bytes: a JPEG called photo.png gets .png together with image/jpeg. Extensions that are
// missing, too long or hold other characters become .bin, and the display name stays as given.
TEST_F(StoreTest, SavesByContentWithItsKindAndName) {
  const std::string jpeg = makeJPEG(16, 16), webm = fixture("chromium.webm");
  // ext is the end of the id and display the name returned; they differ for PHOTO.JPG, whose id
  // ends in .jpg. The voice flag changes the WebM recording, which is converted to Ogg, but has no
  // effect on a picture.
  struct Case {
    const char* name;
    std::string file, bytes;
    bool voice;
    std::string kind, mime, ext, display;
  } cases[] = {
      {"JPEG named png", "photo.png", jpeg, false, "image", "image/jpeg", ".png", "photo.png"},
      {"upper-case extension", "PHOTO.JPG", jpeg, false, "image", "image/jpeg", ".jpg", "PHOTO.JPG"},
      {"no extension", "notes", "some text", false, "document", "application/octet-stream", ".bin", "notes"},
      {"extension of nine letters", "a.abcdefghi", "x", false, "document", "application/octet-stream", ".bin",
       "a.abcdefghi"},
      {"extension with other characters", "backup.tar~", "x", false, "document", "application/octet-stream", ".bin",
       "backup.tar~"},
      {"PDF", "C:\\Users\\me\\Price list.pdf", "%PDF-1.4\n", false, "document", "application/pdf", ".pdf",
       "Price list.pdf"},
      {"recorded voice note", "Voice note 1.webm", webm, true, "voice", "audio/ogg; codecs=opus", ".ogg",
       "Voice note 1.ogg"},
      {"the same WebM without the flag", "Voice note 1.webm", webm, false, "document", "video/webm", ".webm",
       "Voice note 1.webm"},
      {"voice flag on a picture", "p.jpg", jpeg, true, "image", "image/jpeg", ".jpg", "p.jpg"},
      {"MP4 video", "clip.mp4", fixture("plain.mp4"), false, "video", "video/mp4", ".mp4", "clip.mp4"},
      {"nameless", "", "x", false, "document", "application/octet-stream", ".bin", "file.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = store->save(c.file, c.bytes, false, c.voice, 0, 0, 0, "");
    ASSERT_TRUE(m.ok()) << m.message();
    EXPECT_TRUE(validId(m->id));
    EXPECT_EQ(m->id.substr(64), c.ext);
    EXPECT_EQ(m->kind, c.kind);
    EXPECT_EQ(m->mime, c.mime);
    EXPECT_EQ(m->name, c.display);
    EXPECT_TRUE(has(m->id));
    // The temporary name must be gone once the save has returned.
    EXPECT_FALSE(has(m->id + ".tmp"));
  }
}

TEST_F(StoreTest, RefusesWhatCannotBeStored) {
  auto empty = store->save("a.jpg", "", false, false, 0, 0, 0, "");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.message(), "the file is empty");
  // Cutting at 0x90 keeps the start of the recording, so it still looks like WebM and the failure
  // comes from converting it.
  std::string broken = fixture("chromium.webm").substr(0, 0x90);  // tracks, no cluster yet
  auto bad = store->save("Voice.webm", broken, false, true, 0, 0, 0, "");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "The recording could not be read. Record it again.");
}

// The id depends on the content, so two names share one stored file. The name is returned to each
// caller and is not tied to the first save.
TEST_F(StoreTest, StoresTheSameContentOnceAndAnswersTheLatestName) {
  std::string jpeg = makeJPEG(20, 20);
  Media a = save("first.jpg", jpeg), b = save("second.jpg", jpeg);
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(b.name, "second.jpg");
  int files = 0;
  // The comparison yields 0 or 1, so this counts the .jpg files and leaves out the side files.
  for (auto& e : fs::directory_iterator(store->folder())) files += e.path().extension() == ".jpg";
  EXPECT_EQ(files, 1);
}

// A reader keeps opening the file while six threads at a time save the same content. It may find
// no file, but when it finds one, the file has to be complete.
TEST_F(StoreTest, ConcurrentSavesOfOneFileNeverShowHalfOfIt) {
  // 4 MiB makes a write last long enough for the reader to meet it.
  std::string bytes(4u << 20, '\0');
  // The bytes vary, so an end that is not yet written, and would read as zeros, differs from the
  // expected tail.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 + 7);
  // The first save is there to learn the id, which the reader and the file removal below need.
  std::string id = store->save("x.bin", bytes, false, false, 0, 0, 0, "")->id;
  std::atomic<bool> done{false};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    // Checks the size and then the last 1024 bytes, the ones a writer reaches last. The size test
    // comes first in the condition, so the offset cannot wrap around on a shorter file.
    std::string tail(1024, '\0');
    while (!done)
      if (auto f = store->open(id); f.ok() &&
          (f->size != bytes.size() || !f->read(f->size - tail.size(), tail.size(), tail.data()) ||
           tail != bytes.substr(bytes.size() - tail.size())))
        ++partial;
  });
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> writers;
    for (int i = 0; i < 6; ++i)
      writers.emplace_back([&] { EXPECT_TRUE(store->save("x.bin", bytes, false, false, 0, 0, 0, "").ok()); });
    // The first save finds the file there; drop it so every round writes anew.
    for (auto& w : writers) w.join();
    std::filesystem::remove(file(id));
  }
  // Has to be set before the join, since the reader loops until it sees it.
  done = true;
  reader.join();
  EXPECT_EQ(partial.load(), 0);
  for (auto& e : fs::directory_iterator(store->folder())) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

// A picture is used because it has all three files: the attachment, its .meta and its .thumb.
TEST_F(StoreTest, KeepsFilesOwnerOnly) {
  Media m = save("a.png", makePNG(200, 100));
  struct stat st {};
  ASSERT_EQ(::stat(store->folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const std::string& f : {m.id, m.id + ".meta", m.id + ".thumb"}) {
    SCOPED_TRACE(f);
    ASSERT_EQ(::stat(file(f).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Facts out of range are limited and not refused: width 10000 becomes 8192, 40000 seconds become
// 36000 and -5 is left out. A converted voice note keeps the 2 seconds measured by the converter
// and not the 99 passed in, and a document gets no side file.
TEST_F(StoreTest, WritesTheSideFilesOfEachKind) {
  // One hundred levels of 50 with a first one of 255 test both limits at once: the count is cut to
  // 64 and the first level to 100.
  std::string wave100(100, char(50));
  wave100[0] = char(255);
  std::string frag = fixture("frag.mp4");
  // An empty meta means that no .meta file is written. In the large picture row the data is a PNG
  // header without pixels, so the size has to come from the header and no preview can be made.
  struct Case {
    const char* name;
    std::string file, bytes;
    bool gif, voice;
    int w, h, seconds;
    std::string wave;
    std::string kind, meta;
    bool thumb;
  } cases[] = {
      {"video size limited", "v.mp4", fixture("plain.mp4"), false, false, 10000, 720, -5, "", "video",
       R"({"w":8192,"h":720})", false},
      {"gif", "g.mp4", frag, true, false, 320, 240, 3, "", "gif", R"({"gif":true,"w":320,"h":240,"seconds":3})",
       false},
      {"audio wave cut to 64 levels", "a.mp3", "ID3\x04" + std::string(100, '\0'), false, false, 0, 0, 40000,
       wave100, "audio", R"({"seconds":36000,"wave":"ZDIy)" + [] {
         // The 64 stored levels in Base64: "ZDIy" is 100, 50, 50, then twenty groups of three 50s,
         // then "Mg==" for the last one, which makes 3 + 60 + 1.
         std::string s;
         for (int i = 0; i < 20; ++i) s += "MjIy";
         return s;
       }() + R"(Mg=="})",
       false},
      {"voice takes the converter's duration", "Voice.webm", fixture("ffmpeg.webm"), false, true, 0, 0, 99, "", "voice",
       R"({"seconds":2})", false},
      {"picture", "p.png", makePNG(1000, 500), false, false, 0, 0, 0, "", "image", R"({"w":1000,"h":500})", true},
      {"huge picture keeps its size without a preview", "big.png", pngHeaderOnly(10000, 10000), false, false, 0, 0,
       0, "", "image", R"({"w":10000,"h":10000})", false},
      {"document", "d.pdf", "%PDF-1.4 x", false, false, 5, 5, 5, "", "document", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = store->save(c.file, c.bytes, c.gif, c.voice, c.w, c.h, c.seconds, c.wave);
    ASSERT_TRUE(m.ok()) << m.message();
    EXPECT_EQ(m->kind, c.kind);
    EXPECT_EQ(meta(m->id), c.meta);
    EXPECT_EQ(has(m->id + ".thumb"), c.thumb);
    // Reading back goes through the store, so the Base64 and JSON written above are decoded again
    // by the code that uses them.
    auto [info, thumb] = store->info(m->id);
    EXPECT_EQ(thumb.has_value(), c.thumb);
    if (c.kind == "audio") {
      ASSERT_EQ(info.wave.size(), 64u);
      EXPECT_EQ(info.wave[0], char(100));
      EXPECT_EQ(info.wave[1], char(50));
    }
  }
}

// A fragmented video is stored as a plain MP4. The comparison with a second conversion holds
// because plainMP4 gives the same bytes for the same input, which storing by content also relies
// on.
TEST_F(StoreTest, RewritesAFragmentedVideoBeforeHashingIt) {
  std::string frag = fixture("frag.mp4");
  Media m = save("clip.mp4", frag);
  std::string stored = readFile(file(m.id));
  // The comparisons are made inside the macros so that a failure does not print whole videos.
  EXPECT_FALSE(stored == frag);
  EXPECT_FALSE(fragmentedMP4(stored));
  EXPECT_TRUE(stored == plainMP4(frag));
}

// The two side files are read independently: broken JSON gives zero facts, while the preview is
// still returned. A malformed id gives an empty result and not an error.
TEST_F(StoreTest, ReadsInfoOfMissingOrBrokenSideFiles) {
  Media m = save("p.png", makePNG(300, 300));
  writeFile(file(m.id + ".meta"), "{not json");
  auto [info, thumb] = store->info(m.id);
  EXPECT_EQ(info.w, 0);
  EXPECT_TRUE(thumb.has_value());
  auto [none, noThumb] = store->info("../../etc/passwd");
  EXPECT_EQ(none.w, 0);
  EXPECT_FALSE(noThumb.has_value());
}

// Each refused row is wrong in one respect, so its message shows which check caught it.
TEST_F(StoreTest, SavesAPreviewOnlyForAStoredAttachment) {
  Media m = save("clip.mp4", fixture("plain.mp4"));
  std::string small = makeJPEG(64, 36);
  // The JPEG is padded to 65,537 bytes, one more than 64 KiB, and still starts as a valid picture.
  std::string big = small + std::string(65537 - small.size(), '\0');
  // This passes the signature test and fails when the picture is parsed, which gives the other
  // message.
  std::string fake = std::string("\xFF\xD8\xFF", 3) + "garbage";
  struct Case {
    const char* name;
    std::string id, bytes, error;
  } cases[] = {
      {"bad id", "../" + m.id, small, "bad attachment id"},
      {"capital hex", std::string(64, 'A') + ".mp4", small, "bad attachment id"},
      {"unknown attachment", std::string(64, 'a') + ".mp4", small, "no such attachment"},
      {"empty", m.id, "", "the preview must be a small JPEG"},
      {"one byte too many", m.id, big, "the preview must be a small JPEG"},
      {"PNG", m.id, makePNG(10, 10), "the preview must be a small JPEG"},
      {"JPEG signature only", m.id, fake, "the preview is not a valid JPEG"},
      {"JPEG signature and zeros", m.id, std::string("\xFF\xD8\xFF", 3) + std::string(100, '\0'),
       "the preview is not a valid JPEG"},
      {"cut before its frame header", m.id, small.substr(0, 20), "the preview is not a valid JPEG"},
      {"valid", m.id, small, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = store->saveThumb(c.id, c.bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << st.message();
      // The preview is stored exactly as sent, without being encoded again.
      EXPECT_TRUE(readFile(file(m.id + ".thumb")) == small);
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.message(), c.error);
    }
  }
}

// Kind and MIME type in a saved reference are not believed but worked out again from the stored
// file, and the name is cleaned: "  old/name.jpg " becomes name.jpg.
TEST_F(StoreTest, ResolvesReferencesFromTheFile) {
  Media pic = save("p.jpg", makeJPEG(8, 8));
  // The bytes are those of an ordinary video; the gif flag passed here is kept in .meta, and that
  // is where the gif kind in the last row comes from.
  auto gif = store->save("g.mp4", fixture("plain.mp4"), true, false, 0, 0, 0, "");
  ASSERT_TRUE(gif.ok());
  // none marks success without an attachment, for a missing reference as well as an empty id. That
  // differs from error, where an id was given but cannot be used.
  struct Case {
    const char* name;
    std::optional<Media> in;
    std::string error;
    bool none;
    std::string kind, mime, display;
  } cases[] = {
      {"no attachment", std::nullopt, "", true, "", "", ""},
      {"empty id", Media{"", "x", "image", "image/png"}, "", true, "", "", ""},
      {"bad id", Media{"../app.db", "x", "", ""}, "The attachment is not valid; attach it again", false, "", "", ""},
      {"missing file", Media{std::string(64, 'b') + ".jpg", "x", "", ""},
       "The attachment file is missing; attach it again", false, "", "", ""},
      {"stale kind is recomputed", Media{pic.id, "  old/name.jpg ", "document", "text/plain"}, "", false, "image",
       "image/jpeg", "name.jpg"},
      {"gif from the side file", Media{gif->id, "g.mp4", "video", "video/mp4"}, "", false, "gif", "video/mp4",
       "g.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = store->resolve(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.message();
    // The outer result says whether resolving worked, the inner optional whether there is an
    // attachment, so both have to be checked.
    if (c.none) {
      EXPECT_FALSE(r->has_value());
      continue;
    }
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->kind, c.kind);
    EXPECT_EQ((*r)->mime, c.mime);
    EXPECT_EQ((*r)->name, c.display);
  }
}

// Uploads are remembered by account and file. Account 1 uploads at hour 0, is answered from memory
// at hour 5 and uploads again at hour 6, so an entry exactly six hours old has already expired.
TEST_F(StoreTest, UploadsOncePerAccountForSixHours) {
  UploadClient client;
  Media m = save("p.jpg", makeJPEG(8, 8));
  auto deadline = whatsapp::after(std::chrono::seconds(60));
  auto first = upload(*store, client, 1, m, deadline);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(client.uploads, 1);
  // The same file for another account is not in the cache and has to be uploaded again.
  EXPECT_TRUE(upload(*store, client, 2, m, deadline).ok());
  EXPECT_EQ(client.uploads, 2);
  clock.advance(std::chrono::hours(5));
  auto again = upload(*store, client, 1, m, deadline);
  EXPECT_EQ(client.uploads, 2);
  EXPECT_EQ(again->url, first->url);
  clock.advance(std::chrono::hours(1));
  auto later = upload(*store, client, 1, m, deadline);
  EXPECT_EQ(client.uploads, 3);
  EXPECT_NE(later->url, first->url);
  // The new upload replaced the expired one, so its URL is the one remembered now.
  EXPECT_EQ(upload(*store, client, 1, m, deadline)->url, later->url);

  (void)upload(*store, client, 3, m, deadline);
  EXPECT_EQ(client.uploads, 4);
  // Drops the entries of account 1 alone. Of the two uploads that follow, account 1 reaches the
  // client and account 3 does not, which takes the count from 4 to 5.
  store->forget(1);
  (void)upload(*store, client, 1, m, deadline);
  (void)upload(*store, client, 3, m, deadline);
  EXPECT_EQ(client.uploads, 5);
}

// The kind decides the class: a gif goes up as video, a voice note as audio, and an empty kind as
// a document.
TEST_F(StoreTest, UploadsInTheMediaClassOfTheKind) {
  UploadClient client;
  Media m = save("p.jpg", makeJPEG(8, 8));
  struct Case {
    std::string kind;
    whatsapp::MediaType type;
  } cases[] = {{"image", whatsapp::MediaType::Image}, {"gif", whatsapp::MediaType::Video},
               {"video", whatsapp::MediaType::Video}, {"voice", whatsapp::MediaType::Audio},
               {"audio", whatsapp::MediaType::Audio}, {"document", whatsapp::MediaType::Document},
               {"", whatsapp::MediaType::Document}};
  // A new account for each row keeps the cache out of the way. With one account, the same file
  // would be answered from memory and back() would show an earlier row.
  int64_t account = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Media withKind = m;
    withKind.kind = c.kind;
    ASSERT_TRUE(upload(*store, client, account++, withKind, whatsapp::after(std::chrono::seconds(5))).ok());
    EXPECT_EQ(client.types.back(), c.type);
  }
}

// A bad id and a missing file fail before the client is called, while a failure of the client
// itself carries a code that marks it as transient.
TEST_F(StoreTest, UploadFailuresTellWhatWentWrong) {
  UploadClient client;
  Media m = save("p.jpg", makeJPEG(8, 8));
  auto deadline = whatsapp::after(std::chrono::seconds(5));

  auto bad = upload(*store, client, 1, Media{"../x.jpg", "x", "image", "image/jpeg"}, deadline);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "bad attachment id");

  auto missing = upload(*store, client, 1, Media{std::string(64, 'c') + ".jpg", "x", "image", ""}, deadline);
  ASSERT_FALSE(missing.ok());
  // Only the start of the message is compared, because what follows it is not fixed here.
  EXPECT_EQ(missing.message().rfind("attachment file is missing: ", 0), 0u) << missing.message();
  // Another try cannot bring a missing file back, so this must not look like a failure that may
  // pass.
  EXPECT_NE(missing.error().code, ErrorCode::kTransientUpload);

  client.failWith = "media conn timed out";
  auto failed = upload(*store, client, 1, m, deadline);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "could not upload the attachment: media conn timed out");
  EXPECT_EQ(failed.error().code, ErrorCode::kTransientUpload);
  client.failWith.clear();
  EXPECT_TRUE(upload(*store, client, 1, m, deadline).ok());
  EXPECT_EQ(client.uploads, 2);  // the failure was not cached
}

// A sent voice note stays while a template or an unfinished campaign refers to it. The test takes
// these references away one by one and tries again after each step.
TEST_F(StoreTest, DropsASentVoiceNoteNothingElseUses) {
  UploadClient client;
  Media note = save("Voice.webm", fixture("ffmpeg.webm"), true);
  ASSERT_EQ(note.kind, "voice");
  Media pic = save("p.jpg", makeJPEG(8, 8));
  // The arguments are media and then status, but the SQL binds status first, following its column
  // list.
  auto campaign = [&](const std::string& media, const std::string& status) {
    ASSERT_TRUE(db->exec("INSERT INTO campaigns (name, body, rate_per_min, scheduled_at, status, media) "
                         "VALUES ('c', 'b', 10, 0, ?, ?)",
                         status, media)
                    .ok());
  };
  // Finished campaigns refer to both files from the start, and for the note this alone must not
  // prevent the drop at the end.
  campaign(note.id, "done");
  campaign(pic.id, "done");
  ASSERT_TRUE(db->exec("INSERT INTO templates (name, body, media) VALUES ('t', 'b', ?)", note.id).ok());
  (void)upload(*store, client, 1, note, whatsapp::after(std::chrono::seconds(5)));

  store->dropSent(note.id);
  EXPECT_TRUE(has(note.id)) << "a template still uses it";

  ASSERT_TRUE(db->exec("DELETE FROM templates").ok());
  campaign(note.id, "paused");
  store->dropSent(note.id);
  EXPECT_TRUE(has(note.id)) << "a paused campaign still uses it";

  // Updates all campaigns, so no reference to the note is left in one that may still send.
  ASSERT_TRUE(db->exec("UPDATE campaigns SET status = 'done'").ok());
  store->dropSent(note.id);
  EXPECT_FALSE(has(note.id));
  EXPECT_FALSE(has(note.id + ".meta"));
  // Its cached upload went with it: a new file of that content uploads again.
  Media again = save("Voice.webm", fixture("ffmpeg.webm"), true);
  (void)upload(*store, client, 1, again, whatsapp::after(std::chrono::seconds(5)));
  // Same account and same content as the first upload, so without dropping the cached entry the
  // count would have stayed at 1.
  EXPECT_EQ(client.uploads, 2);

  // The picture has just as few references as the note had, so it is the kind that keeps it.
  store->dropSent(pic.id);
  EXPECT_TRUE(has(pic.id)) << "pictures are never dropped";
  // A malformed id and an id without a file have to be passed over quietly; these two calls check
  // that nothing is thrown.
  store->dropSent("../" + pic.id);
  store->dropSent(std::string(64, 'd') + ".ogg");
}

// A file goes when it is old and nothing refers to it. One file is old, one is too young, and one
// is older still but used by a campaign.
TEST_F(StoreTest, CleansUpOldUnreferencedFiles) {
  // The widths 200, 201 and 202 make the contents differ; equal pictures would share one id and
  // one file.
  Media old = save("old.png", makePNG(200, 200));
  Media fresh = save("new.png", makePNG(201, 200));
  Media used = save("used.png", makePNG(202, 200));
  // The campaign is done, yet its reference still protects the file here, unlike in dropSent,
  // where a finished campaign does not count.
  ASSERT_TRUE(db->exec("INSERT INTO campaigns (name, body, rate_per_min, scheduled_at, status, media) "
                       "VALUES ('c', 'b', 10, 0, 'done', ?)",
                       used.id)
                  .ok());
  // A half-written file left by an interrupted save. It has no finished file beside it and is
  // removed by its own age.
  writeFile(file(std::string(64, 'e') + ".jpg.tmp"), "half");
  // The empty suffix stands for the attachment itself. Side files are aged with it, so all three
  // have to go or stay together.
  for (std::string suffix : {"", ".meta", ".thumb"}) {
    age(old.id + suffix, 25 * 3600);
    age(fresh.id + suffix, 3600);
    age(used.id + suffix, 100 * 3600);
  }
  age(std::string(64, 'e') + ".jpg.tmp", 25 * 3600);

  store->cleanup();
  for (std::string suffix : {"", ".meta", ".thumb"}) {
    SCOPED_TRACE(suffix);
    EXPECT_FALSE(has(old.id + suffix));
    EXPECT_TRUE(has(fresh.id + suffix));
    EXPECT_TRUE(has(used.id + suffix));
  }
  EXPECT_FALSE(has(std::string(64, 'e') + ".jpg.tmp"));
}

// An id is 64 lower-case hex digits, a dot and one to eight lower-case letters or digits, with
// nothing before or after. Ids become file names, so a slash, a second dot or a line break must
// not get through.
TEST(ValidId, AcceptsOnlyTheHashPattern) {
  const std::string hex(64, 'a');
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {hex + ".jpg", true},
      {hex + ".12345678", true},
      {hex + ".123456789", false},
      {hex + ".", false},
      {hex, false},
      {std::string(64, 'A') + ".jpg", false},
      {std::string(63, 'a') + ".jpg", false},
      {hex + ".JPG", false},
      {"../" + hex + ".jpg", false},
      {hex + ".jpg/..", false},
      {hex + "/.jpg", false},
      {hex + ".j.g", false},
      {hex + ".jpg\n", false},
      {std::string(64, 'g') + ".jpg", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(validId(c.id), c.ok);
  }
}

// Takes the last path element with either kind of slash, ignoring a slash at the end, so
// "dir/sub/" gives "sub". Control characters are removed, wide Unicode spaces are trimmed like
// ordinary ones, and an invalid UTF-8 byte becomes the replacement character.
TEST(CleanName, KeepsTheLastPathElementAsShown) {
  // When nothing usable is left of a name, the result is "file" plus the extension of this id,
  // which gives file.pdf in the last rows.
  const std::string id = std::string(64, 'a') + ".pdf";
  // Some literals are split, as in "bell\x07" "and": a hex escape takes all hex digits that
  // follow, so the "a" would otherwise become part of it.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"C:\\Users\\me\\report.pdf", "report.pdf"},
      {"/tmp/dir/report.pdf", "report.pdf"},
      {"dir/sub/", "sub"},
      {"  spaced name.pdf \t", "spaced name.pdf"},
      {"bell\x07" "and\x7f" "del.pdf", "bellanddel.pdf"},
      {"\xE2\x80\x83wide\xE3\x80\x80", "wide"},
      {std::string(130, 'x'), std::string(120, 'x')},
      {"\xC3\xA9t\xC3\xA9.pdf", "\xC3\xA9t\xC3\xA9.pdf"},
      {"bad\xFFutf8.pdf", "bad\xEF\xBF\xBDutf8.pdf"},
      {"", "file.pdf"},
      {"   ", "file.pdf"},
      {".", "file.pdf"},
      {"/", "file.pdf"},
      {"\\\\", "file.pdf"},
      {"\x01\x02", "file.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanName(c.in, id), c.out);
  }
  // 120 code points, not bytes.
  std::string accents;
  for (int i = 0; i < 130; ++i) accents += "\xC3\xA9";
  // 130 two-byte letters are cut to 120, which is 240 bytes. A limit counted in bytes would give
  // 120.
  EXPECT_EQ(cleanName(accents, id).size(), 240u);
}

}  // namespace
}  // namespace quillomar::media

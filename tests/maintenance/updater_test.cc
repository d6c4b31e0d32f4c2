/*
 * Drives the updater through checking, downloading, installing and restarting, against a scripted
 * server on loopback. The fixture publishes a signed manifest and matching bytes, and builds
 * updaters whose program, server address and restart it controls. Most cases call Check to obtain
 * an offer, change what the server does, then pass the offer to Apply and look at the program on
 * disk. The remaining tests cover the choice of a name for the old program, the removal of
 * leftovers, and where the server address comes from.
 */
#include "maintenance/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "maintenance/update_fixture.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace quillomar::maintenance {
namespace {

namespace fs = std::filesystem;
using quillomar::testing::readFile;
using quillomar::testing::TempDir;
using quillomar::testing::writeFile;
using testkit::TestKey;
using testkit::UpdateServer;

// An updater on a local server with a program file of its own in a temporary
// folder; restarting only records what it would start.
class UpdaterTest : public ::testing::Test {
 public:
  UpdaterTest() {
    program = dir.file("quillomar");
    writeFile(program, "the running program");
    server = std::make_unique<UpdateServer>();
    // Kept apart from the server so that a test can blank it or point it elsewhere. A replaced
    // server has another port, so address must then be set again.
    address = server->url();
  }

  // The callbacks hold this and read the fixture when they are called. Changing address or
  // restartResult therefore affects an updater that already exists, while maxDownload is read only
  // here. The updater must not outlive the fixture.
  Updater make() {
    Updater::Options o;
    o.serverURL = [this] { return address; };
    o.keys = {key.publicHex()};
    o.platform = "linux";
    o.current = "1.25.2";
    o.programFile = [this]() -> Result<std::string> { return program; };
    o.restart = [this](const std::string& p) -> Status {
      started.push_back(p);
      return restartResult;
    };
    if (maxDownload) o.maxDownload = maxDownload;
    return Updater(std::move(o));
  }

  // A signed manifest for `bytes`, served with the bytes themselves.
  // `shout` writes the fingerprint in capitals with spaces around it.
  Update publish(const std::string& version, const std::string& bytes, bool shout = false) {
    Update u;
    u.version = version;
    u.notes = "What is new";
    u.files = {{"linux", "quillomar-linux"}, {"windows", "Quillomar.exe"}};
    // The fingerprint belongs to exactly these bytes; a test that later changes only the download
    // answer creates a mismatch.
    std::string hash = sha256Hex(bytes);
    if (shout)
      for (auto& ch : hash) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    // The altered spelling is part of what gets signed, so the signature holds and only the
    // fingerprint comparison has to cope with capitals, the space and the tab.
    u.sha256 = {{"linux", shout ? " " + hash + "\t" : hash}, {"windows", std::string(64, '0')}};
    key.signInto(u);
    server->manifest(u);
    // Every version is served at the same path, so publishing again also replaces the earlier
    // download.
    server->answer("/download/quillomar-linux", {200, bytes, ""});
    return u;
  }

  TempDir dir;
  std::string program;
  std::unique_ptr<UpdateServer> server;
  std::string address;
  TestKey key;
  std::vector<std::string> started;
  // A default Status means success, so restarts succeed unless a test sets an error.
  Status restartResult;
  size_t maxDownload = 0;  // 0: the updater's own
};

// Leaves the program as it was and no .new file behind.
void expectUntouched(const std::string& program) {
  // Not EXPECT_EQ: a replaced program would print a megabyte.
  EXPECT_TRUE(readFile(program) == "the running program") << "the program was replaced";
  // Neither the downloaded program nor a set-aside old one may remain after a refusal.
  EXPECT_FALSE(fs::exists(program + ".new"));
  EXPECT_FALSE(fs::exists(program + ".old"));
}

TEST_F(UpdaterTest, CheckOffersANewerSignedVersion) {
  publish("1.26.0", testkit::programBytes(1'000'000));
  auto u = make();
  auto s = u.Check();
  EXPECT_EQ(s.current, "1.25.2");
  EXPECT_EQ(s.latest, "1.26.0");
  EXPECT_EQ(s.notes, "What is new");
  EXPECT_TRUE(s.available);
  EXPECT_EQ(u.Latest(), "1.26.0");
  // Checking asks for the manifest alone; the program is not fetched before Apply.
  EXPECT_EQ(server->requests(), std::vector<std::string>{"/version.json"});
  EXPECT_EQ(server->lastHeader("User-Agent"), "Quillomar/" + std::string(kVersion));
  // Only the length of the client token is checked, not its value.
  EXPECT_EQ(server->lastHeader("X-Quillomar-Client").size(), 32u);
}

TEST_F(UpdaterTest, CheckResults) {
  struct Case {
    std::string name;
    // Changes made in before are covered by the signature and test the version rules. Changes made
    // in after break the signature, so latest must come back empty.
    std::function<void(Update&)> before, after;  // around signing
    std::string latest;
    bool available;
  };
  auto none = [](Update&) {};
  std::vector<Case> cases = {
      {"same version", none, none, "1.25.2", false},
      {"older version", [](Update& u) { u.version = "1.25.1"; }, none, "1.25.1", false},
      {"unsigned", none, [](Update& u) { u.sig.clear(); }, "", false},
      {"notes changed after signing", none, [](Update& u) { u.notes = "Something else"; }, "", false},
      {"no program for this platform", [](Update& u) { u.files.erase("linux"), u.sha256.erase("linux"); }, none,
       "1.25.2", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Update m;
    m.version = "1.25.2";
    m.files = {{"linux", "q"}, {"windows", "Q.exe"}};
    m.sha256 = {{"linux", std::string(64, 'b')}, {"windows", std::string(64, 'c')}};
    c.before(m);
    key.signInto(m);
    c.after(m);
    server->manifest(m);
    // A new updater for each case keeps a manifest verified earlier from affecting the result.
    auto s = make().Check();
    EXPECT_EQ(s.latest, c.latest);
    EXPECT_EQ(s.available, c.available);
  }
}

// Getting no usable answer differs from getting a refused one. An error status or unreadable text
// makes this check report nothing, but the manifest verified before stays stored.
TEST_F(UpdaterTest, CheckWithoutAnswerKeepsTheLastVerifiedManifest) {
  publish("1.26.0", testkit::programBytes(1'000'000));
  auto u = make();
  ASSERT_TRUE(u.Check().available);
  server->answer("/version.json", {500, "", ""});
  auto s = u.Check();
  EXPECT_FALSE(s.available);
  // The result describes this check alone, whereas Latest() below still gives the stored version.
  EXPECT_EQ(s.latest, "");
  EXPECT_EQ(u.Latest(), "1.26.0");
  server->answer("/version.json", {200, "not json", ""});
  EXPECT_FALSE(u.Check().available);
  EXPECT_EQ(u.Latest(), "1.26.0");
}

TEST_F(UpdaterTest, RefusedManifestIsLoggedOncePerVersionAndClearsTheStoredOne) {
  publish("1.26.0", testkit::programBytes(1'000'000));
  auto u = make();
  ASSERT_TRUE(u.Check().available);
  // A second key gives a manifest that is complete and correctly formed, with the signer as its
  // only flaw.
  TestKey other;
  Update bad;
  bad.version = "1.27.0";
  bad.files = {{"linux", "q"}};
  bad.sha256 = {{"linux", std::string(64, 'b')}};
  other.signInto(bad);
  server->manifest(bad);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(u.Check().available);
  EXPECT_FALSE(u.Check().available);
  std::string logged = ::testing::internal::GetCapturedStderr();
  const std::string line = "update 1.27.0 ignored: it is not signed with the Ovenbird Studio release key";
  EXPECT_NE(logged.find(line), std::string::npos) << logged;
  // The first and last occurrence being the same means the line was written once, although Check
  // ran twice.
  EXPECT_EQ(logged.find(line), logged.rfind(line)) << "logged twice:\n" << logged;
  // A refused manifest also drops the 1.26.0 offer verified before, unlike a failed request, which
  // keeps it.
  EXPECT_EQ(u.Latest(), "");
  EXPECT_EQ(u.Offered().fileName, "");
  // The offer is now empty, and an empty version does not count as newer.
  EXPECT_EQ(u.Apply(u.Offered()).error().code, ErrorCode::kNotNewer);
}

TEST_F(UpdaterTest, TrailingSlashesAndRedirectsReachTheSameManifest) {
  publish("1.26.0", testkit::programBytes(1'000'000));
  // The slashes must be trimmed before "/version.json" is added; the server matches paths exactly
  // and would answer 404 to a doubled slash.
  address = server->url() + "//";
  EXPECT_TRUE(make().Check().available);
  // The Location is relative, so it has to be resolved against the server that sent it.
  server->answer("/moved/version.json", {302, "", "/version.json"});
  address = server->url() + "/moved";
  EXPECT_TRUE(make().Check().available);
}

TEST_F(UpdaterTest, NoServerMeansNothingAvailable) {
  publish("1.26.0", testkit::programBytes(1'000'000));
  auto u = make();
  ASSERT_TRUE(u.Check().available);
  // The updater asks for the address on every call, so blanking it takes effect without building a
  // new one.
  address = "";
  EXPECT_FALSE(u.Check().available);
  // Apply gives up for lack of an address, although 1.26.0 was on offer a moment ago.
  EXPECT_EQ(u.Apply(u.Offered()).message(), "no update to apply");
  auto t = u.Test();
  EXPECT_FALSE(t.configured);
  EXPECT_EQ(t.status, "notset");
}

TEST_F(UpdaterTest, ApplyReplacesTheProgramAndStartsIt) {
  std::string bytes = testkit::programBytes(1'000'000, 'k');
  // Published with the fingerprint in capitals and padded, so this also shows that such a spelling
  // is accepted.
  publish("1.26.0", bytes, true);
  auto u = make();
  ASSERT_TRUE(u.Check().available);
  auto st = u.Apply(u.Offered());
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_EQ(readFile(program), bytes);
  // The old program is set aside under another name, not deleted; Apply leaves it there for
  // cleanupOldUpdate to remove.
  EXPECT_EQ(readFile(program + ".old"), "the running program");
  EXPECT_FALSE(fs::exists(program + ".new"));
  EXPECT_EQ(started, std::vector<std::string>{program});
  struct stat s{};
  ASSERT_EQ(::stat(program.c_str(), &s), 0);
  // The fixture never sets an executable bit, so the mode must come from the updater.
  EXPECT_EQ(s.st_mode & 0777, 0755u);
}

TEST_F(UpdaterTest, ApplyRefusals) {
  std::string good = testkit::programBytes(1'000'000);
  struct Case {
    std::string name;
    std::function<void(UpdaterTest&)> setup;  // after a good manifest is published
    std::string error;
  };
  std::vector<Case> cases = {
      {"short download", [](UpdaterTest& t) {
         // One byte below the size floor of 1,000,000. The offer still carries the first program's
         // fingerprint, so getting "incomplete" here shows that the size is tested before the
         // fingerprint.
         std::string shortBytes = testkit::programBytes(999'999);
         t.publish("1.26.0", shortBytes);
       }, "download was incomplete; please try again"},
      {"wrong fingerprint", [](UpdaterTest& t) {
         // Same length but another seed, so the size passes and only the fingerprint can tell.
         t.server->answer("/download/quillomar-linux", {200, testkit::programBytes(1'000'000, 'z'), ""});
       }, "the downloaded file does not match the published fingerprint; not installed. Try again later"},
      {"download missing", [](UpdaterTest& t) { t.server->answer("/download/quillomar-linux", {404, "", ""}); },
       "download failed: server returned 404"},
      {"redirect to plain http elsewhere", [](UpdaterTest& t) {
         // Plain http is accepted for the loopback server but not for another host, even when a
         // redirect leads there.
         t.server->answer("/download/quillomar-linux", {302, "", "http://example.com/quillomar-linux"});
       }, "download failed: refusing to follow a redirect to an insecure address"},
      {"five redirects", [](UpdaterTest& t) {
         // The chain is /download to /r1, /r2, /r3, /r4 and /r5, five redirects in all. /r5 has no
         // answer, so following the fifth would end in a 404 and a different message.
         t.server->answer("/download/quillomar-linux", {302, "", "/r1"});
         for (int i = 1; i <= 4; ++i)
           t.server->answer("/r" + std::to_string(i), {307, "", "/r" + std::to_string(i + 1)});
       }, "download failed: too many redirects"},
      {"server unreachable", [](UpdaterTest& t) { t.server.reset(); }, "download failed:"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Publishing again puts back the good manifest and download that the previous case replaced.
    publish("1.26.0", good);
    auto u = make();
    ASSERT_TRUE(u.Check().available);
    // Runs after Check, so the offer is good and only the download stage can fail.
    c.setup(*this);
    auto st = u.Apply(u.Offered());
    ASSERT_FALSE(st.ok());
    // Only the beginning is compared, because the unreachable case goes on with a reason that is
    // not fixed here.
    EXPECT_EQ(st.message().substr(0, c.error.size()), c.error) << st.message();
    expectUntouched(program);
    EXPECT_TRUE(started.empty());
    // The unreachable case destroys the server; a new one on a new port lets any case after it
    // publish.
    if (!server) server = std::make_unique<UpdateServer>(), address = server->url();
  }
}

TEST_F(UpdaterTest, InstallsTheOfferThatWasCheckedNotALaterOne) {
  std::string bytes = testkit::programBytes(1'000'000, 'n');
  publish("1.26.0", bytes);
  auto u = make();
  ASSERT_TRUE(u.Check().available);
  // A copy taken at this moment. It has to stay as it is while later checks change what the
  // updater stores.
  auto offer = u.Offered();
  EXPECT_EQ(offer.version, "1.26.0");
  // Another page checks meanwhile and finds an older, validly signed release.
  publish("1.24.0", testkit::programBytes(1'000'000, 'o'));
  (void)u.Check();
  ASSERT_EQ(u.Latest(), "1.24.0");
  // Publishing 1.24.0 replaced the bytes at the shared path. Putting the 1.26.0 bytes back means
  // that only the offer's own fingerprint can match them.
  server->answer("/download/quillomar-linux", {200, bytes, ""});
  auto st = u.Apply(offer);
  ASSERT_TRUE(st.ok()) << st.message();
  EXPECT_TRUE(readFile(program) == bytes) << "a different program was installed";
}

TEST_F(UpdaterTest, ApplyRefusesWhatIsNotNewer) {
  for (std::string version : {"1.25.2", "1.25.1", "1.25.2.0", ""}) {
    SCOPED_TRACE(version);
    publish("1.26.0", testkit::programBytes(1'000'000));
    auto u = make();
    ASSERT_TRUE(u.Check().available);
    auto offer = u.Offered();
    // Everything else in the offer remains installable, which leaves the version as the only cause
    // for refusal.
    offer.version = version;
    auto st = u.Apply(offer);
    EXPECT_EQ(st.error().code, ErrorCode::kNotNewer);
    EXPECT_EQ(st.message(), "You already have the latest version.");
    auto asked = server->requests();
    // The refusal comes before any download is requested.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/download/quillomar-linux"), 0);
    expectUntouched(program);
  }
}

TEST_F(UpdaterTest, DownloadsLargerThanTheLimitAreRefused) {
  struct Case {
    std::string name;
    size_t limit;  // 0: the updater's own
    UpdateServer::Answer answer;
    std::string error;
  };
  std::string bytes = testkit::programBytes(1'000'000);
  // The fourth value announces a length, the fifth streams without one. size_t(-1) is the largest
  // size_t, so arithmetic on it could wrap. The 3,000,000-byte stream shows that bytes are counted
  // as they arrive. The last two cases fix the boundary: 1,000,001 bytes against a limit of
  // 1,000,000 are refused, and exactly 1,000,000 pass.
  std::vector<Case> cases = {
      {"announces more than the built-in limit", 0, {200, bytes, "", kMaxDownload + 1}, "download failed: the file is too large"},
      {"announces 2^64", 0, {200, bytes, "", size_t(-1)}, "download failed: the file is too large"},
      {"streams past the limit without a length", 1'500'000, {200, "", "", 0, 3'000'000},
       "download failed: the file is too large"},
      {"announces a byte more than the limit", 1'000'000, {200, bytes + "x", ""}, "download failed: the file is too large"},
      {"exactly the limit", 1'000'000, {200, bytes, ""}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to be set before make(), which copies it into the options.
    maxDownload = c.limit;
    publish("1.26.0", bytes);
    server->answer("/download/quillomar-linux", c.answer);
    auto u = make();
    ASSERT_TRUE(u.Check().available);
    auto st = u.Apply(u.Offered());
    // The successful case replaces the program and records a restart, so it must stay last: a
    // refusal checked after it would find neither untouched.
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << st.message();
      continue;
    }
    EXPECT_EQ(st.message(), c.error);
    expectUntouched(program);
    EXPECT_TRUE(started.empty());
  }
}

TEST_F(UpdaterTest, ClientTokenGoesOnlyToTheUpdateServer) {
  UpdateServer elsewhere;
  std::string bytes = testkit::programBytes(1'000'000);
  Update m = publish("1.26.0", bytes);
  elsewhere.manifest(m);
  elsewhere.answer("/files/quillomar-linux", {200, bytes, ""});
  elsewhere.answer("/back", {302, "", server->url() + "/home"});
  server->answer("/version.json", {302, "", elsewhere.url() + "/version.json"});
  server->answer("/download/quillomar-linux", {302, "", elsewhere.url() + "/files/quillomar-linux"});
  // This route leaves the update server and returns to it: /ping/version.json, then /back on the
  // other server, then /home.
  server->answer("/ping/version.json", {302, "", elsewhere.url() + "/back"});
  server->answer("/home", {200, "{}", ""});

  auto u = make();
  ASSERT_TRUE(u.Check().available);
  auto st = u.Apply(u.Offered());
  ASSERT_TRUE(st.ok()) << st.message();
  // The manifest path is added to the whole address, so this one asks for /ping/version.json.
  address = server->url() + "/ping";
  EXPECT_EQ(make().Test().status, "ok");

  EXPECT_EQ(elsewhere.requests(),
            (std::vector<std::string>{"/version.json", "/files/quillomar-linux", "/back"}));
  EXPECT_EQ(elsewhere.requestsWith("X-Quillomar-Client"), 0u);
  // The User-Agent goes to each server on the way; only the token is held back.
  EXPECT_EQ(elsewhere.requestsWith("User-Agent"), 3u);
  // The way back to the update server's own address carries it again.
  EXPECT_EQ(server->requestsWith("X-Quillomar-Client"), server->requests().size());
  EXPECT_EQ(server->requests().back(), "/home");
}

TEST_F(UpdaterTest, FourRedirectsAreFollowed) {
  std::string bytes = testkit::programBytes(1'000'000);
  publish("1.26.0", bytes);
  server->answer("/download/quillomar-linux", {301, "", "/r1"});
  // Together with the first hop this makes four redirects, ending at /r4. It is the counterpart of
  // the refused chain of five and fixes the limit from below.
  for (int i = 1; i <= 3; ++i) server->answer("/r" + std::to_string(i), {302, "", "/r" + std::to_string(i + 1)});
  server->answer("/r4", {200, bytes, ""});
  auto u = make();
  ASSERT_TRUE(u.Check().available);
  auto st = u.Apply(u.Offered());
  EXPECT_TRUE(st.ok()) << st.message();
}

TEST_F(UpdaterTest, ApplyRefusesAPlainAddressElsewhere) {
  Update m;
  m.version = "1.26.0";
  m.files = {{"linux", "quillomar-linux"}};
  // The fingerprint belongs to no real bytes, which does not matter because Apply must stop before
  // downloading.
  m.sha256 = {{"linux", std::string(64, 'd')}};
  key.signInto(m);
  server->manifest(m);
  // The name localhost counts as local too, so Check works over plain http.
  address = "http://localhost:" + std::to_string(server->port());
  auto u = make();
  ASSERT_TRUE(u.Check().available);
  address = "http://127.0.0.1.nip.invalid:" + std::to_string(server->port());
  EXPECT_EQ(u.Apply(u.Offered()).message(), "updates need an https:// server address in server-url.txt");
}

TEST_F(UpdaterTest, RestartFailureLeavesTheNewProgramInPlace) {
  std::string bytes = testkit::programBytes(1'000'000);
  publish("1.26.0", bytes);
  // The error is returned by the fixture's restart callback, which runs after the program has been
  // replaced.
  restartResult = err("exec format error");
  auto u = make();
  ASSERT_TRUE(u.Check().available);
  EXPECT_EQ(u.Apply(u.Offered()).message(), "installed, but could not restart: please open Quillomar again (exec format error)");
  // A failed restart is not rolled back; the user is told to open the program by hand.
  EXPECT_EQ(readFile(program), bytes);
}

TEST_F(UpdaterTest, ServerTestStates) {
  auto u = make();
  // An empty object is enough, because this test of the server looks at the answer's status and
  // not for a valid manifest.
  server->answer("/version.json", {200, "{}", ""});
  auto ok = u.Test();
  // Compared as text, so the order of the keys and the absence of detail are checked too.
  EXPECT_EQ(toJSON(ok).dump(), R"({"configured":true,"httpCode":200,"status":"ok"})");
  server->answer("/version.json", {503, "", ""});
  EXPECT_EQ(toJSON(u.Test()).dump(),
            R"({"configured":true,"httpCode":503,"status":"responded","detail":"The server answered with an error (503). Contact Ovenbird Studio."})");
  // Closes the port while address still names it, so the connection fails and no httpCode is
  // reported.
  server.reset();
  EXPECT_EQ(toJSON(u.Test()).dump(),
            R"({"configured":true,"status":"unreachable","detail":"Could not reach the Ovenbird Studio server. Check your internet connection."})");
}

TEST(OldProgramName, SkipsNamesThatCannotBeFreed) {
  TempDir dir;
  std::string program = dir.file("quillomar");
  EXPECT_EQ(oldProgramName(program), program + ".old");
  // An ordinary leftover is deleted by the call itself, which frees the first name again.
  writeFile(program + ".old", "stale");
  EXPECT_EQ(oldProgramName(program), program + ".old");
  EXPECT_FALSE(fs::exists(program + ".old"));
  // A folder with content cannot be deleted, like a file still in use on Windows.
  for (const char* busy : {".old", ".old1"}) {
    fs::create_directories(program + busy);
    writeFile(program + busy + "/x", "");
  }
  // With .old and .old1 both occupied, the search moves on to the next number.
  EXPECT_EQ(oldProgramName(program), program + ".old2");
  for (const char* busy : {".old2", ".old3", ".old4"}) {
    fs::create_directories(program + busy);
    writeFile(program + busy + "/x", "");
  }
  // The highest suffix tried here is also the highest one that cleanupOldUpdate removes below.
  EXPECT_EQ(oldProgramName(program), program + ".old5");
}

TEST(CleanupOldUpdate, RemovesLeftoversOnly) {
  TempDir dir;
  std::string program = dir.file("quillomar");
  std::vector<std::string> leftovers = {".new", ".old", ".old1", ".old2", ".old3", ".old4", ".old5"};
  writeFile(program, "me");
  // One number past the range the updater uses, so it must survive the cleanup.
  writeFile(program + ".old6", "not ours");
  for (auto& s : leftovers) writeFile(program + s, "x");
  cleanupOldUpdate(program);
  for (auto& s : leftovers) EXPECT_FALSE(fs::exists(program + s)) << s;
  EXPECT_TRUE(fs::exists(program));
  EXPECT_TRUE(fs::exists(program + ".old6"));
}

}  // namespace
}  // namespace quillomar::maintenance

namespace quillomar::maintenance {
namespace {

TEST(ServerResolver, GivenThenFileThenSetting) {
  if (kRelease) GTEST_SKIP() << "a release build has a fixed address";
  struct Case {
    std::string name;
    std::string given;
    // Empty means that no server-url.txt exists, which is a different case from one holding only
    // blanks.
    std::optional<std::string> file;
    std::string setting;
    std::string want, savedAfter;
  };
  std::vector<Case> cases = {
      {"given wins", " https://env.example ", "https://file.example", "https://saved.example",
       "https://env.example", "https://saved.example"},
      {"blank given falls through", "  ", "\xEF\xBB\xBF https://file.example\r\n", "",
       "https://file.example", "https://file.example"},
      {"blank file falls through", "", " \n", "https://saved.example", "https://saved.example",
       "https://saved.example"},
      {"setting alone", "", std::nullopt, "https://saved.example", "https://saved.example",
       "https://saved.example"},
      {"nothing", "", std::nullopt, "", "", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder and database for each case, so an address saved by one cannot answer for the
    // next.
    TempDir dir;
    auto db = quillomar::testing::migratedDb(dir);
    ASSERT_TRUE(db);
    // Left unset when empty, so the "nothing" case runs without a stored row.
    if (!c.setting.empty()) ASSERT_TRUE(db::saveSetting(*db, "server_url", c.setting).ok());
    if (c.file) writeFile(dir.file("server-url.txt"), *c.file);
    auto resolve = serverResolver(*db, c.given, [&] { return dir.path(); });
    EXPECT_EQ(resolve(), c.want);
    // Read after resolving, so that any saving done on the way is included.
    EXPECT_EQ(db::getSetting(*db, "server_url").first, c.savedAfter);
  }
}

}  // namespace
}  // namespace quillomar::maintenance

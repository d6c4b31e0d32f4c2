// The update service in the real program, against a local update server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/json.h"
#include "maintenance/update_fixture.h"
#include "support/body.h"
#include "support/eventually.h"
#include "support/server_process.h"

namespace quillomar::maintenance {
namespace {

namespace fs = std::filesystem;
using quillomar::testing::readFile;
using quillomar::testing::body;
using quillomar::testing::eventually;
using quillomar::testing::ServerOptions;
using quillomar::testing::ServerProcess;
using quillomar::testing::TempDir;
using quillomar::testing::writeFile;
using testkit::TestKey;
using testkit::UpdateServer;

// A copy of the program in a folder of its own, so it can be replaced.
std::string copyProgram(const TempDir& dir) {
  std::string program = dir.file("quillomar");
  // This form of copy_file throws if the target exists, so each caller passes a fresh folder.
  fs::copy_file(QUILLOMAR_TEST_BINARY, program);
  ::chmod(program.c_str(), 0755);
  return program;
}

// Builds a signed manifest whose linux fingerprint matches bytes. The windows fingerprint is only
// filler of the right length. Signing comes last because the signature covers the contents as they
// stand at that moment.
Update manifestFor(const TestKey& key, const std::string& version, const std::string& bytes) {
  Update u;
  u.version = version;
  u.notes = "Test release";
  u.files = {{"linux", "quillomar-linux"}, {"windows", "Quillomar.exe"}};
  u.sha256 = {{"linux", sha256Hex(bytes)}, {"windows", std::string(64, 'e')}};
  key.signInto(u);
  return u;
}

TEST(UpdateEndToEnd, InstallsTheNewProgramAndTheNewProcessAnswers) {
  TempDir dir;
  std::string program = copyProgram(dir);
  // Bytes after the end of an executable do not change how it runs, so the
  // new program is the same one with a mark that shows it was replaced.
  const std::string mark = "\n-- quillomar test build 9.9.9 --\n";
  // The fingerprint is taken over the program and the mark together, so the served bytes must be
  // this same string.
  std::string fresh = readFile(QUILLOMAR_TEST_BINARY) + mark;
  UpdateServer updates;
  TestKey key;
  updates.manifest(manifestFor(key, "9.9.9", fresh));
  // The path is "/download/" followed by the linux file name from the manifest.
  updates.answer("/download/quillomar-linux", {200, fresh, ""});

  ServerOptions opts;
  opts.binary = program;
  opts.env = {{"QUILLOMAR_SERVER", updates.url()}, {"QUILLOMAR_UPDATE_KEYS", key.publicHex()}};
  ServerProcess app(opts);
  // The process started by the update is not the one app launched, so it is asked over HTTP to
  // quit. The guard does this even when an ASSERT leaves the test early, and being declared after
  // app it runs while app still exists.
  auto quitNew = [&] { (void)app.post("/api/quit"); };
  struct Guard {
    std::function<void()> f;
    ~Guard() { f(); }
  } guard{quitNew};

  auto check = body(app.get("/api/update"));
  // The running version is spelled out here and in the tests below, so these strings have to
  // change together with the program's version.
  EXPECT_EQ(check["current"], "1.25.2");
  EXPECT_EQ(check["latest"], "9.9.9");
  EXPECT_EQ(check["available"], true);
  EXPECT_EQ(check["notes"], "Test release");

  auto res = app.post("/api/update");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(body(res)["restarting"], "9.9.9");
  // The reply arrives first, and then the old process must end by itself with code 0 within five
  // seconds.
  EXPECT_EQ(app.waitExit(5000), 0);

  // Nothing listens between the old process's exit and the new one's start, so failed requests are
  // expected for a while and are simply tried again.
  bool answered = eventually([&] {
    auto r = app.get("/api/update");
    return r && r->status == 200;
  }, std::chrono::seconds(15), std::chrono::milliseconds(100));
  ASSERT_TRUE(answered) << "the new program did not answer\n" << app.err();
  std::string installed = readFile(program);
  // Size and trailing mark are enough to tell the new program from the old, without printing a
  // whole executable on failure.
  EXPECT_EQ(installed.size(), fresh.size());
  EXPECT_EQ(installed.substr(installed.size() - mark.size()), mark);
  // The new process removed what the update left behind.
  EXPECT_FALSE(fs::exists(program + ".old"));
  EXPECT_FALSE(fs::exists(program + ".new"));
  std::string log = readFile(app.dataDir() + "/quillomar.log");
  EXPECT_NE(log.find("updated to 9.9.9 - restarting"), std::string::npos) << log;
  EXPECT_NE(app.err().find("started; data folder:"), std::string::npos);
}

TEST(UpdateEndToEnd, SameVersionIsNotInstalled) {
  UpdateServer updates;
  TestKey key;
  // A one-byte program is enough here, as the update is turned down for its version.
  updates.manifest(manifestFor(key, "1.25.2", "x"));
  ServerOptions opts;
  // This case also covers a server address with a trailing slash and a key given in Base64 instead
  // of hex.
  opts.env = {{"QUILLOMAR_SERVER", updates.url() + "/"}, {"QUILLOMAR_UPDATE_KEYS", key.publicBase64()}};
  ServerProcess app(opts);
  auto check = body(app.get("/api/update"));
  // The notes are still shown for a version already installed; only available is false.
  EXPECT_EQ(check, json::parse(R"({"current":"1.25.2","latest":"1.25.2","available":false,"notes":"Test release"})"));
  auto res = app.post("/api/update");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(body(res)["error"], "You already have the latest version.");
}

TEST(UpdateEndToEnd, ManifestSignedWithAnotherKeyIsIgnored) {
  UpdateServer updates;
  // The manifest is signed with key while the program is given only the other one, so the
  // signature is well formed but does not verify.
  TestKey key, trusted;
  updates.manifest(manifestFor(key, "9.9.9", "x"));
  ServerOptions opts;
  opts.env = {{"QUILLOMAR_SERVER", updates.url()}, {"QUILLOMAR_UPDATE_KEYS", trusted.publicHex()}};
  ServerProcess app(opts);
  // A refused manifest leaves no trace in the answer: neither latest nor notes is present.
  EXPECT_EQ(body(app.get("/api/update")), json::parse(R"({"current":"1.25.2","available":false})"));
  auto res = app.post("/api/update");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(app.err().find("update 9.9.9 ignored: it is not signed with the Ovenbird Studio release key"),
            std::string::npos);
}

TEST(UpdateEndToEnd, ServerAddressFromTheFileBesideTheProgramIsRemembered) {
  TempDir dir;
  std::string program = copyProgram(dir);
  UpdateServer updates;
  // An empty object is no usable manifest, but the address check looks at whether the server
  // answers.
  updates.answer("/version.json", {200, "{}", ""});
  std::string address = updates.url() + "/";
  // A byte order mark, blanks and a Windows line end surround the address, and all must be
  // stripped before use.
  writeFile(dir.file("server-url.txt"), "\xEF\xBB\xBF  " + address + " \r\n");
  TempDir data;
  ServerOptions opts;
  opts.binary = program;
  opts.dataDir = data.file("d");
  // An empty variable counts as not given, so the address beside the program gets its turn.
  opts.env = {{"QUILLOMAR_SERVER", ""}};
  {
    // The inner scope ends this process before the next one opens the same data folder.
    ServerProcess app(opts);
    EXPECT_EQ(body(app.get("/api/server")), json::parse(R"({"configured":true,"httpCode":200,"status":"ok"})"));
    EXPECT_NE(app.err().find("server address set from server-url.txt: " + address), std::string::npos) << app.err();
  }
  fs::remove(dir.file("server-url.txt"));
  {
    ServerProcess app(opts);
    // A 502 still gives "responded", which shows that the address was remembered although
    // server-url.txt is gone. Had it been forgotten, the status would be "notset".
    updates.answer("/version.json", {502, "", ""});
    EXPECT_EQ(body(app.get("/api/server"))["status"], "responded");
  }
  TempDir fresh;
  // The same program with an empty data folder knows no address, so the memory lives in the data
  // folder and not beside the program.
  opts.dataDir = fresh.file("d");
  ServerProcess app(opts);
  EXPECT_EQ(body(app.get("/api/server")), json::parse(R"({"configured":false,"status":"notset"})"));
}

TEST(UpdateEndToEnd, ReleaseBuildIgnoresTestServerAndKeys) {
  const char* release = std::getenv("QUILLOMAR_RELEASE_BIN");
  if (!release || !*release) GTEST_SKIP() << "QUILLOMAR_RELEASE_BIN not set";
  UpdateServer updates;
  TestKey key;
  updates.manifest(manifestFor(key, "9.9.9", "x"));
  // A private configuration folder keeps the run away from the settings of the user who starts the
  // tests.
  TempDir config;
  ServerOptions opts;
  opts.binary = release;
  opts.env = {{"QUILLOMAR_SERVER", updates.url()},
              {"QUILLOMAR_UPDATE_KEYS", key.publicHex()},
              {"XDG_CONFIG_HOME", config.path()}};
  ServerProcess app(opts);
  auto check = body(app.get("/api/update"));
  EXPECT_EQ(check["available"], false);
  // This is the real proof: available would also be false after a refused manifest, but then the
  // local server would have seen a request.
  EXPECT_TRUE(updates.requests().empty());
}

// A shipped build made without release keys can verify no update: it says so
// once, and answers the page with that instead of asking the server.
TEST(UpdateEndToEnd, AReleaseBuildWithoutKeysHasUpdatesOff) {
  const char* bin = std::getenv("QUILLOMAR_RELEASE_BIN");
  // Unlike the test above, a path that does not exist also skips.
  if (!bin || !fs::exists(bin)) GTEST_SKIP() << "QUILLOMAR_RELEASE_BIN not set";
  TempDir home;
  ServerOptions o;
  o.binary = bin;
  o.env["XDG_CONFIG_HOME"] = home.file("config");
  ServerProcess app(o);
  EXPECT_EQ(json::parse(app.get("/api/update")->body),
            json::parse(R"({"current":"1.25.2","available":false,"off":true})"));
  EXPECT_EQ(json::parse(app.get("/api/server")->body), json::parse(R"({"configured":false,"status":"off"})"));
  auto res = app.post("/api/update");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(json::parse(res->body), json::parse(R"({"error":"Updates are off in this build"})"));
  std::string log = readFile(app.dataDir() + "/quillomar.log");
  const std::string line = "updates are off in this build: it carries no release key";
  auto at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  // If the line was not found, at + 1 wraps round to 0 and the search just runs again from the
  // start, so only the first check fails.
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "said once";
}

}  // namespace
}  // namespace quillomar::maintenance

// The real binary, started as a user would: its lines, its log, its exits.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "e2e/request_table.h"
#include "media/media_support.h"
#include "support/eventually.h"
#include "support/server_process.h"
#include "ui/assets.h"

namespace quillomar {
namespace {

using testing::eventually;
using testing::ServerOptions;
using testing::ServerProcess;
using testing::TempDir;

// Gives the path in QUILLOMAR_RELEASE_BIN only when something exists there. An unset variable and
// a stale path both come back as an empty string, which callers take as "no release build": they
// skip the test or run the dev build alone.
std::string releaseBinary() {
  const char* b = std::getenv("QUILLOMAR_RELEASE_BIN");
  return b && std::filesystem::exists(b) ? b : "";
}


// The whole of standard output is compared, so one more line printed at start fails here. The log
// is matched only by its time stamp and the start of its text.
TEST(Startup, PrintsTwoLinesAndLogs) {
  ServerProcess s;
  auto url = s.url();
  EXPECT_EQ(s.out(), "Quillomar by Ovenbird Studio is running. Open " + url +
                         " in your browser. Close this window to stop it.\nData folder: " + s.dataDir() + "\n");
  std::string log = testing::readFile(s.dataDir() + "/quillomar.log");
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d started; data folder: )")))
      << log;
  struct stat st{};
  ASSERT_EQ(::stat(s.dataDir().c_str(), &st), 0);
  // st_mode also carries the file type bits; the mask 0777 leaves just the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((s.dataDir() + "/quillomar.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// whatsapp.db holds the WhatsApp login keys: no file of the data folder may be
// readable by others, also not the ones an older version left at 0644.
TEST(Startup, EveryDataFileIsTheOwnersAlone) {
  // Runs the same writes on an empty folder and on one prepared with modes that are too open, so
  // it covers both the mode files are created with and the tightening of those already there.
  struct Case {
    const char* name;
    bool olderFiles;
  } cases[] = {{"fresh data folder", false}, {"files left open by an older version", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string data = dir.file("data");
    if (c.olderFiles) {
      std::filesystem::create_directories(data);
      std::filesystem::create_directories(data + "/media");
      ::chmod(data.c_str(), 0755);
      ::chmod((data + "/media").c_str(), 0755);
      // Empty files are enough here: SQLite takes a database file of zero bytes as a new, empty
      // database, so the server can still start on them.
      for (const char* f : {"app.db", "whatsapp.db", "app.db-wal", "app.db-shm", "media/old.jpg"}) {
        std::ofstream(data + "/" + f).close();
        ::chmod((data + "/" + f).c_str(), 0644);
      }
    }
    {
      // The upload and the import give the server something to write first, so the walk below also
      // meets files made while it ran, not only those made at start.
      ServerProcess s({.env = {{"WA_MOCK", "1"}}, .dataDir = data});
      auto up = s.client()->Post("/api/media", std::string(2048, 'x'), "application/octet-stream");
      ASSERT_TRUE(up);
      ASSERT_EQ(up->status, 200) << up->body;
      auto imp = s.post("/api/contacts/import", R"({"csv":"Name,Phone\nAli,0123456789\n","countryCode":"60"})");
      ASSERT_TRUE(imp);
      ASSERT_EQ(imp->status, 200) << imp->body;
    }
    // Counts every entry of the walk, folders included. It exists for the lower bound at the end:
    // without that, a walk that found nothing would pass.
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data)) {
      struct stat st{};
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      // The mask 077 looks at group and others only, so 0700 on a folder and 0600 on a file both
      // pass, while 0644 leaves 044 and fails.
      EXPECT_EQ(st.st_mode & 077, 0u) << e.path() << " has mode " << std::oct << (st.st_mode & 0777);
      ++files;
    }
    struct stat top{};
    ASSERT_EQ(::stat(data.c_str(), &top), 0);
    EXPECT_EQ(top.st_mode & 0777, 0700u);
    EXPECT_GE(files, 4);
  }
}

// The order matters to the page: the complete answer has to arrive before the process goes, and
// the exit code has to be that of a normal end.
TEST(Startup, QuitAnswersThenEndsWithZero) {
  ServerProcess s;
  auto r = s.post("/api/quit");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(s.waitExit(3000), 0);
  EXPECT_NE(testing::readFile(s.dataDir() + "/quillomar.log").find("quit from the app"), std::string::npos);
}

TEST(Startup, FatalSignalLeavesALineAndBacktraceInTheLog) {
  ServerProcess s;
  // A pid of 0 or -1 would make kill() signal the test's own process group, or every process it
  // may reach, so the test stops here before sending anything.
  ASSERT_GT(s.pid(), 0);
  ::kill(s.pid(), SIGSEGV);
  // SIGSEGV is 11 on Linux, so this expects 139, the form in which a shell reports death by a
  // signal. The handler that writes the log must not turn the crash into an ordinary exit code.
  EXPECT_EQ(s.waitExit(3000), 128 + SIGSEGV);
  std::string log = testing::readFile(s.dataDir() + "/quillomar.log");
  EXPECT_NE(log.find("fatal signal: Segmentation fault"), std::string::npos) << log;
  EXPECT_NE(log.find("quillomar("), std::string::npos) << log;  // frames of the binary
}

TEST(Startup, OversizeLogIsDeletedAtStart) {
  // The two sizes sit on either side of the limit of 5 * 1024 * 1024 = 5242880 bytes: a log of
  // exactly that size is kept, one byte more and it is deleted.
  struct Case { size_t size; bool kept; };
  for (auto c : {Case{5242880, true}, Case{5242881, false}}) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    std::string data = dir.file("data");
    std::filesystem::create_directories(data);
    testing::writeFile(data + "/quillomar.log", std::string(c.size, 'x'));
    ServerOptions o;
    o.dataDir = data;
    ServerProcess s(o);
    auto size = std::filesystem::file_size(data + "/quillomar.log");
    // A kept log must have grown, because the start appends its own lines to it. A deleted one is
    // made anew and holds only those lines, far below 4096 bytes.
    if (c.kept) EXPECT_GT(size, c.size);
    else EXPECT_LT(size, 4096u);
  }
}

// A start that fails tells what failed and, where the user can act, how:
// on standard error always, in the log once it is open.
TEST(Startup, FailuresSayWhatToDo) {
  // Sets up three obstacles first, then starts one server against each. The held socket and the
  // open transaction must both last until the loop is over.
  TempDir dir;
  // Something that takes connections on the port but is no Quillomar.
  int held = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0: a port found free first may be taken by a parallel test before
  // the bind.
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nobody calls accept(), but the kernel completes connections into the backlog on its own. A
  // start that probes this port therefore gets connected and then never hears an answer.
  ASSERT_EQ(::listen(held, 4), 0);
  socklen_t addrLen = sizeof addr;
  // The bind asked for port 0, so the number the kernel chose has to be read back, and it comes in
  // network byte order.
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &addrLen), 0);
  int heldPort = ntohs(addr.sin_port);
  // An ordinary file used as a parent folder: no folder can be made beneath it, whatever rights
  // the test runs with.
  testing::writeFile(dir.file("plain-file"), "x");
  // Another writer holds app.db for longer than the busy wait.
  std::string busy = dir.file("busy");
  std::filesystem::create_directories(busy);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((busy + "/app.db").c_str(), &other), SQLITE_OK);
  // The transaction is left open on purpose. WAL mode allows one writer at a time, so the server's
  // migration cannot get the write lock while this connection lives.
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);",
                         nullptr, nullptr, nullptr), SQLITE_OK);

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string dataDir;
    std::string says;
    // Set only for the database case, which fails after the log has been opened; the other two are
    // checked on standard error alone.
    bool inLog;
  } cases[] = {
      {"port held by another program", {{"PORT", std::to_string(heldPort)}}, "",
       "Port " + std::to_string(heldPort) + " is used by another program: close it, or set PORT to choose another port.",
       false},
      {"data folder cannot be made", {}, dir.file("plain-file") + "/data", "cannot use the data folder ", false},
      {"database held by another writer", {}, busy, "migrate: database is locked", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions o;
    o.env = c.env;
    o.dataDir = c.dataDir;
    // These starts are meant to end by themselves, so there is no ready server to wait for.
    o.waitReady = false;
    ServerProcess s(o);
    // The limit has to outlast the server's own busy wait on the locked database, not just a quick
    // refusal.
    EXPECT_EQ(s.waitExit(30000), 1);
    EXPECT_NE(s.err().find(c.says), std::string::npos) << s.err();
    if (c.inLog) EXPECT_NE(testing::readFile(c.dataDir + "/quillomar.log").find(c.says), std::string::npos);
  }
  // Closing the connection rolls back its open transaction and so frees the write lock; done
  // before the loop, it would let the last case start normally.
  sqlite3_close(other);
  ::close(held);
}

// The same options are used twice: without a password the start must fail, and with one added it
// must serve, but only to clients that give it.
TEST(Startup, PublicAddressNeedsPassword) {
  ServerOptions o;
  o.env["HOST"] = "0.0.0.0";
  o.waitReady = false;
  ServerProcess refused(o);
  EXPECT_EQ(refused.waitExit(5000), 1);
  EXPECT_NE(refused.err().find("Refusing to listen on a public address without APP_PASSWORD set."), std::string::npos);

  o.env["APP_PASSWORD"] = "s3cret";
  o.waitReady = true;
  ServerProcess s(o);
  httplib::Client c("127.0.0.1", s.port());
  // A foreign Host name gets 401 here and not 403: with a public address it is the password that
  // decides, while local mode refuses such a name outright.
  c.set_default_headers({{"Host", "anything.example:80"}});
  auto r = c.Get("/base.css");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(r->body, "Password required\n");
  EXPECT_EQ(r->get_header_value("WWW-Authenticate"), "Basic realm=\"Quillomar\"");
  // The user name is made up, and the request still passes: only the password is compared. The
  // empty password further down must fail, so giving credentials at all is not enough.
  c.set_basic_auth("whoever", "s3cret");
  r = c.Get("/base.css");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  c.set_basic_auth("whoever", "");
  EXPECT_EQ(c.Get("/base.css")->status, 401);
}

// The host name is compared with its case, so LOCALHOST counts as a public address and, with no
// password set, the start is refused.
TEST(Startup, HostInCapitalsIsNotLocal) {
  ServerOptions o;
  o.env["HOST"] = "LOCALHOST";
  o.waitReady = false;
  ServerProcess s(o);
  EXPECT_EQ(s.waitExit(5000), 1);
}

// The same HOST without a password ends a dev build with 1. Here the server has to come up all the
// same, and still in local mode.
TEST(Startup, ReleaseBuildIgnoresHost) {
  std::string bin = releaseBinary();
  if (bin.empty()) GTEST_SKIP() << "QUILLOMAR_RELEASE_BIN not set";
  TempDir home;
  ServerOptions o;
  o.binary = bin;
  o.env["HOST"] = "0.0.0.0";
  o.env["XDG_CONFIG_HOME"] = home.file("config");
  ServerProcess s(o);
  ASSERT_TRUE(s.running());
  EXPECT_EQ(s.get("/base.css")->status, 200);
  // Local mode: only the loopback Host names pass.
  httplib::Client c("127.0.0.1", s.port());
  c.set_default_headers({{"Host", "192.168.1.5:" + std::to_string(s.port())}});
  // This client sends no key either, yet the answer is 403 and not the 401 for a missing key: the
  // Host check comes first.
  EXPECT_EQ(c.Get("/")->status, 403);
}

TEST(Frame, HeadersAndPlainRefusals) {
  ServerProcess s;
  // An empty body means the body is not checked, but an empty cache means the Cache-Control header
  // must be absent.
  struct Case {
    std::string name, method, path;
    httplib::Headers headers;
    int status;
    std::string body;   // exact, when not empty
    std::string cache;  // expected Cache-Control
  };
  std::vector<Case> cases = {
      {"page", "GET", "/", {}, 200, "", ""},
      {"asset", "GET", "/base.js", {}, 200, "", "no-cache"},
      {"unknown file", "GET", "/nothing.txt", {}, 404, "404 page not found\n", ""},
      {"api with wrong method", "DELETE", "/api/wake", {{"X-Quillomar", "1"}}, 404, "404 page not found\n", "no-store"},
      {"write without header", "POST", "/api/wake", {}, 403, "Forbidden\n", "no-store"},
      {"foreign host", "GET", "/", {{"Host", "evil.example:1"}}, 403,
       "Forbidden: open this page as http://127.0.0.1:<port>\n", ""},
      {"cross-site api", "GET", "/api/events", {{"Sec-Fetch-Site", "cross-site"}}, 403, "Forbidden\n", "no-store"},
      {"wake", "POST", "/api/wake", {{"X-Quillomar", "1"}}, 200, "{\"ok\":true}\n", "no-store"},
      {"media path has no no-store", "GET", "/api/media/x", {}, 404, "", ""},
      {"guide", "POST", "/api/guide?lang=de", {{"X-Quillomar", "1"}}, 200, "{\"url\":\"/guide.html\"}\n", "no-store"},
      {"guide zh", "POST", "/api/guide?lang=zh", {{"X-Quillomar", "1"}}, 200, "{\"url\":\"/guide.html#zh-s1\"}\n", "no-store"},
  };
  // The five checks on headers run for every case, refusals included, so an answer made early by
  // an outer layer must carry them too. The key is added to each request, which leaves the
  // refusals in the table to come from other rules.
  testing::sendEach(s.port(), cases, [](const Case& c, const httplib::Response& r) {
    if (!c.body.empty()) EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.get_header_value("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(r.get_header_value("Content-Security-Policy"), ui::pagePolicy());
    EXPECT_EQ(r.get_header_value("Cache-Control"), c.cache);
    // get_header_value returns a single value, so the count is needed to catch a header set twice,
    // or one present but empty where none is expected.
    EXPECT_EQ(r.get_header_value_count("Cache-Control"), c.cache.empty() ? 0u : 1u);
    // The 404 for the media path lists no body and is left out here; the other refusals must be
    // plain text.
    if (c.status == 403 || (c.status == 404 && c.body.size()))
      EXPECT_EQ(r.get_header_value("Content-Type"), "text/plain; charset=utf-8");
  }, {{"Authorization", "Bearer " + s.key()}});
}

// A page's event stream keeps the process; 2 s after the last one closes, the
// idle stop ends it.
TEST(Lifecycle, IdleStopAfterLastPageLeaves) {
  ServerOptions o;
  // Emptied so that the idle stop can act; the tests that expect a server to end by itself all do
  // this.
  o.env["KEEP_RUNNING"] = "";
  ServerProcess s(o);
  // Longer than the 2 s of the idle stop, so a countdown that began at the start would already
  // have ended the process.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_TRUE(s.running());  // no page has come and gone yet
  testing::EventStream a(s), b(s);
  ASSERT_TRUE(a.opened() && b.opened());
  a.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  EXPECT_TRUE(s.running());  // one page still open
  // Taken before the close, so the time measured can only be longer than the server's own wait.
  // The bound of 1900 ms leaves 100 ms for differences between timers.
  auto left = std::chrono::steady_clock::now();
  b.close();
  EXPECT_EQ(s.waitExit(6000), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - left, std::chrono::milliseconds(1900));
  EXPECT_NE(testing::readFile(s.dataDir() + "/quillomar.log").find("browser closed and nothing left to send; stopping"),
            std::string::npos);
}

// A start that opened a browser which never connected ends like an idle
// stop; one told to open nothing (NO_BROWSER) waits for a page as before.
TEST(Lifecycle, NoPageWithinTwoMinutesEndsUnlessNoneWasOpened) {
  TempDir home;
  std::filesystem::create_directories(home.file("bin"));
  // Stands in for the browser: placed first in PATH, it appends its arguments to a file. Since it
  // appends, a second opening would add a line and break the exact comparison below.
  testing::writeFile(home.file("bin/xdg-open"), "#!/bin/sh\necho \"$@\" >> " + home.file("opened") + "\n");
  std::filesystem::permissions(home.file("bin/xdg-open"), std::filesystem::perms::owner_all);
  ServerOptions o;
  o.env = {{"KEEP_RUNNING", ""}, {"NO_BROWSER", ""}, {"QUILLOMAR_WINDOW", "0"},
           {"PATH", home.file("bin") + ":" + std::string(std::getenv("PATH"))}};
  auto started = std::chrono::steady_clock::now();
  ServerProcess opened(o);
  ServerOptions quiet;
  quiet.env = {{"KEEP_RUNNING", ""}};
  // Runs beside the other server, so that one wait of two minutes serves both halves of the test.
  ServerProcess headless(quiet);
  EXPECT_TRUE(eventually([&] { return testing::readFile(home.file("opened")) == opened.url() + "/?key=" + opened.key() + "\n"; }, std::chrono::seconds(5)));
  EXPECT_EQ(opened.waitExit(150000), 0);
  // The clock was read before the process was launched; 119 s is the two minutes less one second
  // of tolerance.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(119));
  EXPECT_NE(testing::readFile(opened.dataDir() + "/quillomar.log")
                .find("no page connected within two minutes and nothing left to send; stopping"),
            std::string::npos);
  EXPECT_TRUE(headless.running());
}

TEST(Lifecycle, WakeHoldsTheIdleStopOff) {
  ServerOptions o;
  o.env["KEEP_RUNNING"] = "";
  ServerProcess s(o);
  testing::EventStream page(s);
  ASSERT_EQ(s.post("/api/wake")->status, 200);
  page.close();
  // Twice the 2 s after which the closed page would otherwise have ended the server.
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  EXPECT_TRUE(s.running());
}

// Only the release build holds the instance lock.
TEST(Lifecycle, SecondCopyHandsOverToTheFirst) {
  std::string bin = releaseBinary();
  if (bin.empty()) GTEST_SKIP() << "QUILLOMAR_RELEASE_BIN not set";
  TempDir home;
  std::filesystem::create_directories(home.file("bin"));
  testing::writeFile(home.file("bin/xdg-open"), "#!/bin/sh\necho \"$@\" >> " + home.file("opened") + "\n");
  std::filesystem::permissions(home.file("bin/xdg-open"), std::filesystem::perms::owner_all);
  ServerOptions o;
  o.binary = bin;
  // Both copies get this folder, so they meet at the same instance.lock and share one key.
  o.env["XDG_CONFIG_HOME"] = home.file("config");
  o.env["QUILLOMAR_WINDOW"] = "0";
  o.env["PATH"] = home.file("bin") + ":" + std::string(std::getenv("PATH"));
  ServerProcess first(o);
  ASSERT_TRUE(first.running());
  // The lock file holds the bare address with no line end. It is how a second copy learns where
  // the first one answers.
  EXPECT_EQ(testing::readFile(home.file("config/Quillomar/instance.lock")), first.url());

  ServerOptions o2 = o;
  o2.waitReady = false;
  ServerProcess second(o2);
  // Handing over counts as success, so the exit code is 0. The notice goes to standard error, and
  // standard output stays empty because this copy never serves.
  EXPECT_EQ(second.waitExit(10000), 0);
  EXPECT_NE(second.err().find("Quillomar is already running on this computer: " + first.url()), std::string::npos)
      << second.err();
  EXPECT_EQ(second.out(), "");
  // The address opened carries the first copy's key; without it the page would be refused with
  // 401.
  EXPECT_TRUE(eventually([&] { return testing::readFile(home.file("opened")) == first.url() + "/?key=" + first.key() + "\n"; }, std::chrono::seconds(3)));
  EXPECT_TRUE(first.running());
}

// The first copy stays alive and keeps the lock, but its address is gone from the file, so the
// second can neither start nor hand over. It has to give up in bounded time, and still with 0.
TEST(Lifecycle, LockHeldWithoutAnAddressGivesUpAfterTwelveSeconds) {
  std::string bin = releaseBinary();
  if (bin.empty()) GTEST_SKIP() << "QUILLOMAR_RELEASE_BIN not set";
  TempDir home;
  ServerOptions o;
  o.binary = bin;
  o.env["XDG_CONFIG_HOME"] = home.file("config");
  ServerProcess first(o);
  // Something else in the lock file: no wake is tried.
  testing::writeFile(home.file("config/Quillomar/instance.lock"), "not an address");
  ServerOptions o2 = o;
  o2.waitReady = false;
  auto start = std::chrono::steady_clock::now();
  ServerProcess second(o2);
  EXPECT_EQ(second.waitExit(20000), 0);
  // A lower bound: the second copy must go on waiting for the full time, as a first copy that is
  // still starting may not have written its address yet.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
  EXPECT_NE(second.err().find("another copy of Quillomar holds the lock but does not answer: "), std::string::npos);
}

TEST(Lifecycle, PortHeldByAnotherCopyHandsOver) {
  ServerProcess first;
  TempDir home;
  std::filesystem::create_directories(home.file("bin"));
  testing::writeFile(home.file("bin/xdg-open"), "#!/bin/sh\necho \"$@\" >> " + home.file("opened") + "\n");
  std::filesystem::permissions(home.file("bin/xdg-open"), std::filesystem::perms::owner_all);
  ServerOptions o;
  o.env["PORT"] = std::to_string(first.port());
  // The shared folder gives both the same key, by which the second start can tell that the port is
  // held by this user's own copy. With another key the same situation ends with 1.
  o.env["XDG_CONFIG_HOME"] = first.configDir();
  o.env["QUILLOMAR_WINDOW"] = "0";
  o.env["PATH"] = home.file("bin") + ":" + std::string(std::getenv("PATH"));
  o.waitReady = false;
  ServerProcess second(o);
  EXPECT_EQ(second.waitExit(10000), 0);
  EXPECT_TRUE(eventually([&] { return testing::readFile(home.file("opened")) == first.url() + "/?key=" + first.key() + "\n"; }, std::chrono::seconds(3)));
}

// The server maps the window toolkit never and FFmpeg only once a fragmented
// video needs its rewrite: both cost start time and memory that most runs
// never use.
TEST(Startup, LoadsTheWindowToolkitNeverAndFFmpegOnlyForAFragmentedVideo) {
  struct Run {
    std::string name, binary;
  };
  std::vector<Run> runs = {{"dev build", QUILLOMAR_TEST_BINARY}};
  if (!releaseBinary().empty()) runs.push_back({"release build", releaseBinary()});
  for (auto& run : runs) {
    SCOPED_TRACE(run.name);
    ServerOptions o;
    o.binary = run.binary;
    ServerProcess s(o);
    ASSERT_TRUE(s.running());
    auto mapped = [&](const std::string& lib) {
      // The maps file lists each shared library the process has loaded, whether linked at build
      // time or opened later, so a plain search for the name is enough.
      return testing::readFile("/proc/" + std::to_string(s.pid()) + "/maps").find(lib) != std::string::npos;
    };
    for (const char* lib : {"libgtk-3", "libwebkit2gtk", "libjavascriptcore", "libavformat", "libavcodec"})
      EXPECT_FALSE(mapped(lib)) << lib;

    auto upload = [&](const std::string& bytes) {
      return s.client()->Post("/api/media", {{"X-File-Name", "clip.mp4"}}, bytes, "application/octet-stream");
    };
    // The plain video has to go first: once the fragmented one has brought the library in, its
    // absence could no longer be shown.
    auto plain = upload(testing::media::fixture("plain.mp4"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_FALSE(mapped("libavformat"));

    auto frag = upload(testing::media::fixture("frag.mp4"));
    ASSERT_TRUE(frag);
    EXPECT_EQ(frag->status, 200);
    EXPECT_TRUE(mapped("libavformat"));
    EXPECT_FALSE(mapped("libgtk-3"));
  }
}

}  // namespace
}  // namespace quillomar

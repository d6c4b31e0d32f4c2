// The page key against the real binary: who gets in, who is refused, and what
// a second start or --quit does with whatever answers on the port.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "e2e/request_table.h"
#include "support/raw_http.h"
#include "support/server_process.h"

namespace quillomar {
namespace {

using testing::ServerOptions;
using testing::ServerProcess;
using testing::TempDir;

TEST(Key, MadeOwnerOnlyAndKeptAcrossStarts) {
  TempDir home;
  std::string first;
  for (int run = 0; run < 2; ++run) {
    ServerProcess s({.env = {{"XDG_CONFIG_HOME", home.file("config")}}});
    ASSERT_EQ(s.key().size(), 64u);
    if (run == 0) first = s.key();
    else EXPECT_EQ(s.key(), first);
  }
  struct stat st{};
  ASSERT_EQ(::stat(home.file("config/Quillomar/key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Key, OnlyRequestsWithTheKeyGetIn) {
  ServerProcess s({.env = {{"WA_MOCK", "1"}}});
  const std::string key = s.key();
  ASSERT_EQ(key.size(), 64u);
  const std::string wrong(64, 'a');
  struct Case {
    std::string name, method, path;
    httplib::Headers headers;
    int status;
    std::string bodyHas;
  };
  std::vector<Case> cases = {
      {"page without key", "GET", "/", {}, 401, "Open Quillomar from its shortcut."},
      {"api without key", "GET", "/api/contacts", {}, 401, "{\"error\":\"Open Quillomar from its shortcut.\"}"},
      {"write without key", "POST", "/api/wake", {{"X-Quillomar", "1"}}, 401, "shortcut"},
      {"wrong bearer", "GET", "/api/contacts", {{"Authorization", "Bearer " + wrong}}, 401, ""},
      {"wrong cookie", "GET", "/", {{"Cookie", "quillomar_key=" + wrong}}, 401, ""},
      {"key of the wrong length", "GET", "/", {{"Cookie", "quillomar_key=" + key + "0"}}, 401, ""},
      {"key in the query of an api path", "GET", "/api/contacts?key=" + key, {}, 401, ""},
      {"key in the query of another page file", "GET", "/guide.html?key=" + key, {}, 401, ""},
      {"wrong key in the address, right cookie", "GET", "/?key=" + wrong, {{"Cookie", "quillomar_key=" + key}}, 401,
       ""},
      {"right bearer", "GET", "/api/contacts", {{"Authorization", "Bearer " + key}}, 200, ""},
      {"right cookie", "GET", "/", {{"Cookie", "quillomar_key=" + key}}, 200, "<html"},
      {"right cookie among others", "GET", "/api/contacts",
       {{"Cookie", "a=1; quillomar_key=" + wrong + "; quillomar_key=" + key}}, 200, ""},
      {"the proof answers without the key", "GET", "/api/proof?challenge=" + wrong, {}, 200, "proof"},
  };
  testing::sendEach(s.port(), cases, [](const Case& c, const httplib::Response& r) {
    if (!c.bodyHas.empty()) EXPECT_NE(r.body.find(c.bodyHas), std::string::npos) << r.body;
    if (c.status == 401 && c.path.rfind("/api/", 0) != 0) {
      // The page cannot load to translate the refusal: it carries all three.
      EXPECT_NE(r.body.find("请从 Quillomar 的快捷方式打开它。"), std::string::npos);
      EXPECT_NE(r.body.find("Buka Quillomar daripada pintasannya."), std::string::npos);
    }
  });

  // The key in the address sets the cookie and leaves the address at once.
  httplib::Client cli("127.0.0.1", s.port());
  auto r = cli.Get("/?key=" + key);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  EXPECT_EQ(r->get_header_value("Set-Cookie"), "quillomar_key=" + key + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(cli.Get("/?key=" + key + "&next=/guide.html")->get_header_value("Location"), "/guide.html");
  EXPECT_EQ(cli.Get("/?key=" + key + "&next=//evil.example/")->get_header_value("Location"), "/");
}

// A client without the key is answered on its headers: the body it announces
// is never waited for.
TEST(Key, RefusedBeforeTheBodyIsRead) {
  ServerProcess s;
  testing::RawConnection c(s.port(), 3000);
  ASSERT_TRUE(c.send("POST /api/contacts HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                     "\r\nX-Quillomar: 1\r\nContent-Type: application/json\r\nContent-Length: 20000000\r\n\r\n{"));
  auto start = std::chrono::steady_clock::now();
  auto r = c.read();
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.status, 401);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Whatever else holds the port is given nothing: no page opens, no key is
// sent, and the second start ends with a failure.
TEST(Key, SecondStartOpensNothingOnAPortHeldByAnotherProgram) {
  struct Case {
    std::string name;
    bool otherCopy;  // another user's Quillomar, with a key of its own; else a plain web server
  } cases[] = {{"a foreign web server", false}, {"another user's copy", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    std::filesystem::create_directories(home.file("bin"));
    testing::writeFile(home.file("bin/xdg-open"), "#!/bin/sh\necho \"$@\" >> " + home.file("opened") + "\n");
    std::filesystem::permissions(home.file("bin/xdg-open"), std::filesystem::perms::owner_all);

    std::unique_ptr<ServerProcess> other;
    httplib::Server foreign;
    std::string seenAuth;
    std::thread serving;
    int port = 0;
    if (c.otherCopy) {
      other = std::make_unique<ServerProcess>();
      port = other->port();
    } else {
      port = testing::freePort();
      foreign.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        seenAuth += req.get_header_value("Authorization");
        res.set_content("{\"proof\":\"00\"}", "application/json");
      });
      foreign.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
        seenAuth += req.get_header_value("Authorization");
        res.set_content("{\"ok\":true}", "application/json");
      });
      ASSERT_TRUE(foreign.bind_to_port("127.0.0.1", port));
      serving = std::thread([&] { foreign.listen_after_bind(); });
    }
    ServerOptions o;
    o.env["PORT"] = std::to_string(port);
    o.env["XDG_CONFIG_HOME"] = home.file("config");
    o.env["QUILLOMAR_WINDOW"] = "0";
    o.env["PATH"] = home.file("bin") + ":" + std::string(std::getenv("PATH"));
    o.waitReady = false;
    ServerProcess second(o);
    EXPECT_EQ(second.waitExit(10000), 1);
    EXPECT_NE(second.err().find("port " + std::to_string(port) + " is used by another program"), std::string::npos)
        << second.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the opener waits 500 ms
    EXPECT_EQ(testing::readFile(home.file("opened")), "");
    if (!c.otherCopy) {
      EXPECT_EQ(seenAuth, "");
      foreign.stop();
      serving.join();
    } else {
      EXPECT_TRUE(other->running());
    }
  }
}

int runQuit(const std::string& bin, int port, const std::string& config) {
  std::string cmd = "PORT=" + std::to_string(port) + " XDG_CONFIG_HOME='" + config + "' '" + bin + "' --quit 2>/dev/null";
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The release build finds its copy by the instance lock as well.
TEST(Key, QuitStopsOnlyThisUsersCopy) {
  std::vector<std::string> bins = {QUILLOMAR_TEST_BINARY};
  const char* release = std::getenv("QUILLOMAR_RELEASE_BIN");
  if (release && std::filesystem::exists(release)) bins.push_back(release);
  for (const auto& bin : bins) {
    SCOPED_TRACE(bin);
    ServerProcess own({.binary = bin});
    ServerProcess stranger({.binary = bin});  // another key folder: not this user's copy
    // Another user's copy is not stopped, and none of this user's runs there.
    EXPECT_EQ(runQuit(bin, stranger.port(), own.configDir() + "-none"), 0);
    EXPECT_TRUE(stranger.running());
    // The port given need not be the copy's: the release build reads the lock.
    int askedPort = bin == QUILLOMAR_TEST_BINARY ? own.port() : testing::freePort();
    EXPECT_EQ(runQuit(bin, askedPort, own.configDir()), 0);
    EXPECT_EQ(own.waitExit(3000), 0);
    EXPECT_NE(testing::readFile(own.dataDir() + "/quillomar.log").find("quit from the app"), std::string::npos);
    // Nothing left to stop.
    EXPECT_EQ(runQuit(bin, own.port(), own.configDir()), 0);
  }
}

}  // namespace
}  // namespace quillomar

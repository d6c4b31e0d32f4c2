// The program's own folders and files on a computer shared with other users:
// a folder another user owns or can write in is refused, and a file name
// planted as a link is never followed.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/files.h"
#include "core/platform.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "whatsapp/connector/bundle.h"

namespace quillomar {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::ServerOptions;
using testing::ServerProcess;
using testing::TempDir;
using testing::writeFile;

// Another user to own things: tests run as root here, which may give them away.
uid_t nobody() {
  struct passwd* pw = ::getpwnam("nobody");
  return pw ? pw->pw_uid : 0;
}

#define NEEDS_ROOT()                                                             \
  if (::geteuid() != 0 || nobody() == 0) GTEST_SKIP() << "needs root and the user nobody"

std::string releaseBinary() {
  const char* b = std::getenv("QUILLOMAR_RELEASE_BIN");
  return b && fs::exists(b) ? b : "";
}

void giveAway(const std::string& path) { ASSERT_EQ(::chown(path.c_str(), nobody(), nobody()), 0) << path; }

struct FolderCase {
  std::string name;
  std::function<void(const std::string&)> spoil;
  std::string why;  // empty: accepted
};

std::vector<FolderCase> folderCases() {
  return {
      {"missing, made owner-only", [](const std::string&) {}, ""},
      {"ours, readable by others", [](const std::string& p) { fs::create_directories(p); ::chmod(p.c_str(), 0755); }, ""},
      {"another user's", [](const std::string& p) { fs::create_directories(p); giveAway(p); }, "it belongs to another user"},
      {"ours, writable by the group",
       [](const std::string& p) { fs::create_directories(p); ::chmod(p.c_str(), 0770); }, "other users can write in it"},
      {"ours, writable by anyone",
       [](const std::string& p) { fs::create_directories(p); ::chmod(p.c_str(), 01777); }, "other users can write in it"},
  };
}

TEST(PrivateFolders, OnlyTheUsersOwnFolderIsUsed) {
  NEEDS_ROOT();
  for (const auto& c : folderCases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string folder = dir.file("Quillomar");
    c.spoil(folder);
    auto st = platform::makePrivateDir(folder);
    if (c.why.empty()) {
      ASSERT_TRUE(st) << st.message();
      struct stat s{};
      ASSERT_EQ(::stat(folder.c_str(), &s), 0);
      if (c.name.starts_with("missing")) EXPECT_EQ(s.st_mode & 0777, 0700u);
      continue;
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.message(), "refusing the folder " + folder + ": " + c.why);
  }
}

TEST(PrivateFolders, TheConnectorIsNotWrittenInAnotherUsersCacheFolder) {
  NEEDS_ROOT();
  TempDir dir;
  std::string folder = dir.file("Quillomar");
  fs::create_directories(folder);
  giveAway(folder);
  auto r = whatsapp::connector::installScript(folder, "console.log(1);\n", "00112233445566778899aabbccddeeff");
  ASSERT_FALSE(r);
  EXPECT_NE(r.message().find("it belongs to another user"), std::string::npos) << r.message();
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(PrivateFolders, NodeRunsOnlyWhatNoOtherUserCanChange) {
  NEEDS_ROOT();
  TempDir dir;
  struct Case {
    std::string name;
    std::function<void(const std::string& folder, const std::string& file)> spoil;
    bool accepted;
  };
  std::vector<Case> cases = {
      {"ours all the way", [](auto&, auto&) {}, true},
      {"the file another user's", [](auto&, auto& f) { giveAway(f); }, false},
      {"the file writable by others", [](auto&, auto& f) { ::chmod(f.c_str(), 0666); }, false},
      {"a folder on the way open to others", [](auto& d, auto&) { ::chmod(d.c_str(), 0777); }, false},
      {"a sticky folder on the way, like /tmp", [](auto& d, auto&) { ::chmod(d.c_str(), 01777); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = dir.file(std::to_string(&c - cases.data()));
    fs::create_directories(folder + "/bin");
    std::string file = folder + "/bin/node";
    writeFile(file, "#!/bin/sh\n");
    ::chmod(file.c_str(), 0755);
    ::chmod((folder + "/bin").c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    c.spoil(folder, file);
    auto st = platform::noOtherUserCanChange(file);
    EXPECT_EQ(bool(st), c.accepted) << (st ? "" : st.message());
  }
}

TEST(PrivateFiles, AnExistingFileMustBeAPlainFileOfOurOwn) {
  NEEDS_ROOT();
  TempDir dir;
  writeFile(dir.file("victim"), "keep me");
  struct Case {
    std::string name;
    std::function<void(const std::string&)> plant;
    bool opens;
  };
  std::vector<Case> cases = {
      {"new", [](auto&) {}, true},
      {"ours", [](auto& p) { writeFile(p, "old"); }, true},
      {"a link to another file", [&](auto& p) { fs::create_symlink(dir.file("victim"), p); }, false},
      {"a link to nothing", [&](auto& p) { fs::create_symlink(dir.file("nothing"), p); }, false},
      {"another name of another file", [&](auto& p) { fs::create_hard_link(dir.file("victim"), p); }, false},
      {"another user's", [](auto& p) { writeFile(p, "theirs"); giveAway(p); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("f" + std::to_string(&c - cases.data()));
    c.plant(path);
    for (bool append : {false, true}) {
      auto f = append ? platform::openAppend(path) : platform::openReadWrite(path);
      EXPECT_EQ(bool(f), c.opens) << (f ? "" : f.message());
      if (f) EXPECT_TRUE(platform::writeAll(*f, "x"));
    }
    EXPECT_FALSE(fs::exists(dir.file("nothing")));
    EXPECT_EQ(readFile(dir.file("victim")), "keep me");
  }
}

// The real binary: a link planted as its lock or its log leaves the file it
// points at as it was, and a data folder of another user is refused.
TEST(PrivateFiles, TheProgramFollowsNoLinkAndRefusesAnotherUsersDataFolder) {
  NEEDS_ROOT();
  std::string release = releaseBinary();
  struct Case {
    std::string name;
    bool release;
    std::string link;  // relative to the home folder
  };
  std::vector<Case> cases = {
      {"instance.lock", true, "config/Quillomar/instance.lock"},
      {"quillomar.log", false, "data/quillomar.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.release && release.empty()) continue;
    TempDir home;
    writeFile(home.file("victim"), "keep me");
    fs::create_directories(fs::path(home.file(c.link)).parent_path());
    ::chmod(fs::path(home.file(c.link)).parent_path().c_str(), 0700);
    fs::create_symlink(home.file("victim"), home.file(c.link));
    ServerOptions o;
    if (c.release) o.binary = release;
    o.dataDir = home.file("data");
    o.env["XDG_CONFIG_HOME"] = home.file("config");
    o.env["XDG_CACHE_HOME"] = home.file("cache");
    o.env["WA_MOCK"] = "1";
    ServerProcess p(o);
    ASSERT_TRUE(p.running()) << p.err();
    EXPECT_EQ(p.get("/api/accounts")->status, 200);
    EXPECT_EQ(readFile(home.file("victim")), "keep me");
    EXPECT_TRUE(fs::is_symlink(home.file(c.link)));
  }

  TempDir home;
  fs::create_directories(home.file("data"));
  giveAway(home.file("data"));
  ServerOptions o;
  o.dataDir = home.file("data");
  o.waitReady = false;
  ServerProcess p(o);
  EXPECT_EQ(p.waitExit(10000), 1);
  EXPECT_NE(p.err().find("refusing the folder " + home.file("data") + ": it belongs to another user"),
            std::string::npos)
      << p.err();
  EXPECT_TRUE(fs::is_empty(home.file("data")));
}

TEST(PrivateFiles, AnotherUsersFolderBesideTheProgramGivesWayToTheUsersOwn) {
  NEEDS_ROOT();
  TempDir home;
  fs::create_directories(home.file("app/Quillomar-data"));
  giveAway(home.file("app/Quillomar-data"));
  fs::copy_file(QUILLOMAR_TEST_BINARY, home.file("app/quillomar"));
  fs::permissions(home.file("app/quillomar"), fs::perms::owner_all);
  ServerOptions o;
  o.binary = home.file("app/quillomar");
  o.env["DATA_DIR"] = "";  // unset: the program picks its own
  o.env["XDG_CONFIG_HOME"] = home.file("config");
  o.env["WA_MOCK"] = "1";
  ServerProcess p(o);
  ASSERT_TRUE(p.running()) << p.err();
  EXPECT_NE(p.out().find("Data folder: " + home.file("config/Quillomar")), std::string::npos) << p.out();
  EXPECT_NE(p.err().find("[data] refusing the folder " + home.file("app/Quillomar-data") +
                         ": it belongs to another user"),
            std::string::npos)
      << p.err();
  EXPECT_TRUE(fs::is_empty(home.file("app/Quillomar-data")));
}

}  // namespace
}  // namespace quillomar

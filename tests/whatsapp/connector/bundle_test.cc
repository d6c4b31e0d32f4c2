// The connector script compiled into the program and its copy in the cache
// folder: written once under its version's name, owner-only, and written
// again only when what lies there is not exactly the script.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/digest.h"
#include "support/temp_dir.h"
#include "whatsapp/connector/bundle.h"

namespace quillomar::whatsapp::connector {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Large enough that a copy cut to 1000 bytes is clearly partial. The hash below is computed from
// it and has to stay after it, since these constants are initialized in the order they stand.
const std::string kScript = "console.log('connector');\n" + std::string(200000, 'x') + "\n";
const std::string kHash = sha256Hex(kScript);

// Uses lstat, which does not follow links, so a link in the script's place shows as a link and not
// as the file it points to.
struct stat statOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// An hour back, so that a rewrite within the test shows in the time.
void age(const std::string& path) {
  auto t = fs::last_write_time(path) - std::chrono::hours(1);
  fs::last_write_time(path, t);
}

// The hash is stored beside the script, not computed when asked for, so the two could drift apart;
// this compares them. The file name carries the first 16 hex digits of it.
TEST(ConnectorBundle, TheCompiledScriptCarriesItsOwnHash) {
  ASSERT_GT(bundledScript().size(), 100000u);
  EXPECT_EQ(bundledScriptHash(), sha256Hex(bundledScript()));
  EXPECT_EQ(scriptFileName(bundledScriptHash()), "connector-" + std::string(bundledScriptHash().substr(0, 16)) + ".mjs");
}

TEST(ConnectorBundle, WritesTheScriptOwnerOnlyUnderItsHashedName) {
  TempDir dir;
  // Neither "cache" nor the folder in it exists yet, so installing has to create both.
  const std::string folder = dir.file("cache/Quillomar");
  auto path = installScript(folder, kScript, kHash);
  ASSERT_TRUE(path) << path.message();
  EXPECT_EQ(*path, folder + "/connector-" + kHash.substr(0, 16) + ".mjs");
  EXPECT_EQ(readFile(*path), kScript);
  EXPECT_EQ(statOf(*path).st_mode & 0777, 0600u);
  EXPECT_EQ(statOf(folder).st_mode & 0777, 0700u);
  // Nothing but the script is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The two checks catch different rewrites: a new file moved into place would have another inode,
// and a write into the old file would move its time, which was set an hour back.
TEST(ConnectorBundle, AnIdenticalCopyIsLeftAlone) {
  TempDir dir;
  auto path = installScript(dir.path(), kScript, kHash);
  ASSERT_TRUE(path);
  age(*path);
  auto before = statOf(*path);
  auto again = installScript(dir.path(), kScript, kHash);
  ASSERT_TRUE(again);
  auto after = statOf(*path);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// Each row spoils a good copy in one way and installs again. Size alone is not enough to accept a
// copy, nor is content: the mode has to be exactly 0600, and the path has to be a regular file.
TEST(ConnectorBundle, ACopyThatIsNotExactlyTheScriptIsWrittenAgain) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> spoil;
  };
  std::vector<Case> cases = {
      {"truncated", [](const std::string& p) { fs::resize_file(p, 1000); }},
      {"empty, as after a power cut", [](const std::string& p) { fs::resize_file(p, 0); }},
      {"one byte changed, same size",
       [](const std::string& p) {
         std::string s = kScript;
         // Position 100 lies among the x's, so this really changes a byte while the size stays the
         // same.
         s[100] = 'y';
         writeFile(p, s);
       }},
      {"longer", [](const std::string& p) { writeFile(p, kScript + "process.exit(1);\n"); }},
      {"writable by others", [](const std::string& p) { ::chmod(p.c_str(), 0666); }},
      {"readable by the group", [](const std::string& p) { ::chmod(p.c_str(), 0640); }},
      {"a link to another file",
       [](const std::string& p) {
         // The target has the right content and the right mode, so the link itself is the only
         // thing wrong with the path.
         std::string other = p + ".elsewhere";
         writeFile(other, kScript);
         ::chmod(other.c_str(), 0600);
         // The name has to be free first, as create_symlink fails on one that exists.
         fs::remove(p);
         fs::create_symlink(other, p);
       }},
      {"a folder in its place",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = installScript(dir.path(), kScript, kHash);
    ASSERT_TRUE(path);
    c.spoil(*path);
    auto again = installScript(dir.path(), kScript, kHash);
    // This row is picked out by its name, so a new wording in the table has to be repeated here.
    if (c.name == "a folder in its place") {
      // Not its own to remove: the connector cannot start, and says why.
      ASSERT_FALSE(again);
      EXPECT_NE(again.message().find("write the WhatsApp connector"), std::string::npos) << again.message();
      continue;
    }
    ASSERT_TRUE(again) << again.message();
    auto st = statOf(*path);
    // Checked without following links, so this fails if the link was kept and only its target
    // written.
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(*path), kScript);
  }
}

// Old copies are known by the whole pattern of the name. One file kept here shares only the
// beginning "connector-", the other only the ending ".mjs", and the folder shares neither.
TEST(ConnectorBundle, ANewVersionRemovesTheOlderCopiesOnly) {
  TempDir dir;
  const std::string old = "console.log('old');\n";
  // The other content gives another hash and so another file name, which is why the old copy is
  // not simply overwritten.
  auto oldPath = installScript(dir.path(), old, sha256Hex(old));
  ASSERT_TRUE(oldPath);
  writeFile(dir.file("connector-notes.txt"), "kept");
  writeFile(dir.file("other.mjs"), "kept");
  fs::create_directory(dir.file("window"));

  auto path = installScript(dir.path(), kScript, kHash);
  ASSERT_TRUE(path);
  EXPECT_FALSE(fs::exists(*oldPath));
  EXPECT_TRUE(fs::exists(*path));
  EXPECT_TRUE(fs::exists(dir.file("connector-notes.txt")));
  EXPECT_TRUE(fs::exists(dir.file("other.mjs")));
  EXPECT_TRUE(fs::exists(dir.file("window")));
}

TEST(ConnectorBundle, AFolderThatCannotBeMadeIsAnError) {
  TempDir dir;
  // A plain file where the parent folder should be makes creating the folder fail whatever rights
  // the user running the test has.
  writeFile(dir.file("cache"), "a file, not a folder");
  auto r = installScript(dir.file("cache/Quillomar"), kScript, kHash);
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace quillomar::whatsapp::connector
#endif

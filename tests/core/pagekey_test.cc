#include "core/pagekey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace quillomar::pagekey {
namespace {

using testing::TempDir;

TEST(PageKey, MadeOnceThenRead) {
  TempDir dir;
  auto a = loadOrCreate(dir.file("Quillomar"));
  ASSERT_TRUE(a) << a.message();
  EXPECT_TRUE(wellFormed(*a));
  auto b = loadOrCreate(dir.file("Quillomar"));
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  struct stat st{};
  ASSERT_EQ(::stat(dir.file("Quillomar/key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(*newKey(), *newKey());
}

// First starts that race share one key: the one whose file lands first.
TEST(PageKey, RacingFirstStartsAgreeOnOneKey) {
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    const std::string folder = dir.file("Quillomar");
    std::vector<std::string> keys(8);
    std::vector<std::thread> starts;
    for (auto& k : keys)
      starts.emplace_back([&] {
        auto got = loadOrCreate(folder);
        if (got) k = *got;
      });
    for (auto& t : starts) t.join();
    std::set<std::string> distinct(keys.begin(), keys.end());
    ASSERT_EQ(distinct.size(), 1u) << "round " << round;
    EXPECT_TRUE(wellFormed(*distinct.begin()));
  }
}

// What lies in the key's place and cannot be trusted is replaced, never
// followed or kept: the file a link points at stays as it was.
TEST(PageKey, UntrustedFilesAreReplaced) {
  const std::string victimText = "not yours";
  struct Case {
    const char* name;
    void (*make)(const std::string& path, const std::string& victim);
  } cases[] = {
      {"a link", [](const std::string& p, const std::string& v) { ASSERT_EQ(::symlink(v.c_str(), p.c_str()), 0); }},
      {"readable by others",
       [](const std::string& p, const std::string&) {
         testing::writeFile(p, std::string(64, 'a'));
         ::chmod(p.c_str(), 0644);
       }},
      {"no key in it",
       [](const std::string& p, const std::string&) {
         testing::writeFile(p, "short");
         ::chmod(p.c_str(), 0600);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir.file("Quillomar"));
    std::string victim = dir.file("victim");
    testing::writeFile(victim, victimText);
    std::string path = dir.file("Quillomar/key");
    c.make(path, victim);
    auto key = loadOrCreate(dir.file("Quillomar"));
    ASSERT_TRUE(key) << key.message();
    EXPECT_TRUE(wellFormed(*key));
    EXPECT_NE(*key, std::string(64, 'a'));
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(testing::readFile(victim), victimText);
    EXPECT_EQ(testing::readFile(path), *key);
  }
}

TEST(PageKey, ProofIsBoundToKeyPortAndChallenge) {
  std::string k1(64, '1'), k2(64, '2'), ch(64, 'c');
  std::string p = proof(k1, "3000", ch);
  EXPECT_EQ(p.size(), 64u);
  EXPECT_EQ(p, proof(k1, "3000", ch));
  EXPECT_NE(p, proof(k2, "3000", ch));
  EXPECT_NE(p, proof(k1, "3001", ch));
  EXPECT_NE(p, proof(k1, "3000", std::string(64, 'd')));
  EXPECT_TRUE(same(k1, k1));
  EXPECT_FALSE(same(k1, k2));
  EXPECT_FALSE(same(k1.substr(1), k1));
  EXPECT_FALSE(same("", ""));
}

}  // namespace
}  // namespace quillomar::pagekey

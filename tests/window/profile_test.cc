#include "window/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace quillomar::window {
namespace {

using quillomar::testing::readFile;
using quillomar::testing::TempDir;
using quillomar::testing::writeFile;

// A profile folder with the embedded browser's Preferences file.
struct Profile {
  TempDir dir;
  std::string prefs() const { return dir.path() + "/EBWebView/Default/Preferences"; }
  void write(const std::string& text) {
    std::filesystem::create_directories(dir.path() + "/EBWebView/Default");
    writeFile(prefs(), text);
  }
  std::string read() const { return readFile(prefs()); }
};

std::string mic(const std::string& entries) {
  return R"({"profile":{"content_settings":{"exceptions":{"media_stream_mic":{)" + entries + "}}}}}";
}

TEST(ForgetMicBlock, RemovesOnlyBlocksOfLocalPages) {
  Profile p;
  p.write(R"({"zoom":1.50,"big":123456789012345678901234,"html":"<a&b>","name":"caf\u00e9 ü",)"
          R"("profile":{"content_settings":{"exceptions":{"media_stream_mic":{)"
          R"("http://127.0.0.1:3000,*":{"last_modified":"13350000000000000","setting":2},)"
          R"("https://meet.example:443,*":{"last_modified":"13350000000000001","setting":1},)"
          R"("https://other.example:443,*":{"setting":2},)"
          R"("http://127.0.0.1:4000,*":{"setting":1}},"geolocation":{}}},"exit_type":"Normal"}})");
  ASSERT_TRUE(forgetMicBlock(p.dir.path()).ok());
  // Order, numbers as written, HTML characters and text stay as they were;
  // the file ends without a line end.
  EXPECT_EQ(p.read(),
            R"({"zoom":1.50,"big":123456789012345678901234,"html":"<a&b>","name":"café ü",)"
            R"("profile":{"content_settings":{"exceptions":{"media_stream_mic":{)"
            R"("https://meet.example:443,*":{"last_modified":"13350000000000001","setting":1},)"
            R"("https://other.example:443,*":{"setting":2},)"
            R"("http://127.0.0.1:4000,*":{"setting":1}},"geolocation":{}}},"exit_type":"Normal"}})");
  struct stat st{};
  ASSERT_EQ(::stat(p.prefs().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(p.prefs() + ".quillomar-new"));
}

TEST(ForgetMicBlock, LeavesFilesWithoutABlockUntouched) {
  struct Case {
    std::string name, text;
  };
  std::vector<Case> cases = {
      {"allowed only", mic(R"("http://127.0.0.1:3000,*":{"setting":1})")},
      {"block of another site", mic(R"("https://evil.example:443,*":{"setting":2})")},
      {"setting 2.0 is not the block code", mic(R"("http://127.0.0.1:3000,*":{"setting":2.0})")},
      {"no setting", mic(R"("http://127.0.0.1:3000,*":{})")},
      {"no microphone settings", R"({"profile":{"content_settings":{"exceptions":{}}}})"},
      {"microphone settings not an object", R"({"profile":{"content_settings":{"exceptions":{"media_stream_mic":[]}}}})"},
      {"profile not an object", R"({"profile":"x"})"},
      {"document not an object", R"([1,2])"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    p.write(c.text + "\n");
    auto before = std::filesystem::last_write_time(p.prefs());
    EXPECT_TRUE(forgetMicBlock(p.dir.path()).ok());
    EXPECT_EQ(p.read(), c.text + "\n");
    EXPECT_EQ(std::filesystem::last_write_time(p.prefs()), before);
  }
}

TEST(ForgetMicBlock, BlockWrittenAsTextCounts) {
  Profile p;
  p.write(mic(R"("http://127.0.0.1:3000,*":{"setting":"2"},"http://127.0.0.1:3001,*":{"setting":2})"));
  ASSERT_TRUE(forgetMicBlock(p.dir.path()).ok());
  EXPECT_EQ(p.read(), mic(""));
}

TEST(ForgetMicBlock, MissingFileIsNotAnErrorButBrokenJsonIs) {
  TempDir empty;
  EXPECT_TRUE(forgetMicBlock(empty.path()).ok());
  EXPECT_TRUE(forgetMicBlock(empty.path() + "/no/such/folder").ok());

  Profile p;
  p.write(R"({"profile":{"content_settings":)");
  auto st = forgetMicBlock(p.dir.path());
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("Preferences"), std::string::npos) << st.message();
  EXPECT_EQ(p.read(), R"({"profile":{"content_settings":)");
}

TEST(ForgetMicBlock, FailedWriteIsReportedAndTheFileKept) {
  Profile p;
  std::string text = mic(R"("http://127.0.0.1:3000,*":{"setting":2})");
  p.write(text);
  // A folder where the new file would go: no one can write it, root neither.
  std::filesystem::create_directories(p.prefs() + ".quillomar-new");
  auto st = forgetMicBlock(p.dir.path());
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(p.read(), text);
}

TEST(ProfileFolder, LivesInTheCacheFolder) {
  const char* old = std::getenv("XDG_CACHE_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_CACHE_HOME", "/somewhere/cache", 1);
  EXPECT_EQ(profileFolder(), "/somewhere/cache/Quillomar/window");
  if (old) ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace quillomar::window

// The release script's keys and manifests are the ones the program accepts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "maintenance/manifest.h"
#include "support/temp_dir.h"

namespace quillomar::maintenance {
namespace {

// Returns what the command printed, but only if it exited with 0. A failed start or any other exit
// status gives an empty string.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  // Appends by the count read, so the output may be longer than the buffer.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return ::pclose(p) == 0 ? out : "";
}

TEST(ReleaseSigning, TheScriptSignsWhatTheProgramVerifies) {
  testing::TempDir dir;
  const std::string script = std::string(QUILLOMAR_SOURCE_DIR) + "/scripts/sign-update.sh";
  // Line feed, quotes and non-ASCII letters must survive the script's JSON escaping unchanged, or
  // the notes would hash differently here.
  testing::writeFile(dir.file("notes.txt"), "Faster sending.\n\"Quoted\" and ünïcode");
  testing::writeFile(dir.file("Quillomar.exe"), "windows program");
  testing::writeFile(dir.file("quillomar"), "linux program");
  std::string key = run("bash " + script + " new-key " + dir.file("release.pem"));
  ASSERT_EQ(key.size(), 45u) << key;  // 44 characters of Base64 and a line end
  // Drops the line end so that the bare Base64 text goes into the key list.
  key.pop_back();

  std::string manifest = run("bash " + script + " sign " + dir.file("release.pem") + " 1.26.0 " + dir.file("notes.txt") +
                             " windows=" + dir.file("Quillomar.exe") + " linux=" + dir.file("quillomar"));
  auto u = parseUpdate(manifest);
  ASSERT_TRUE(u) << manifest;
  EXPECT_EQ(u->notes, "Faster sending.\n\"Quoted\" and ünïcode");
  // The script was given a full path, but the manifest carries only the file name.
  EXPECT_EQ(u->files.at("windows"), "Quillomar.exe");
  EXPECT_TRUE(verifyUpdate({key}, *u));

  // One added full stop changes the hash of the notes, so the same signature no longer fits.
  Update changed = *u;
  changed.notes += ".";
  EXPECT_FALSE(verifyUpdate({key}, changed));
  // A second key does not overwrite the first.
  EXPECT_EQ(run("bash " + script + " new-key " + dir.file("release.pem") + " 2>/dev/null"), "");
}

}  // namespace
}  // namespace quillomar::maintenance

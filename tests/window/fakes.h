// Stand-ins for the programs the launcher starts: fake browsers and openers on
// PATH, and window children, each a small script that records its arguments.
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace quillomar::window::testing {

// Sets an environment variable (or removes it, for nullptr) for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  EnvVar(const EnvVar&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

class FakePrograms {
 public:
  // Writes an executable script; `body` runs after its arguments were saved to
  // name + ".args", one a line. Only shell built-ins and absolute paths work:
  // PATH holds nothing but this folder.
  std::string add(const std::string& name, const std::string& body = "") {
    std::string path = dir_.file(name);
    quillomar::testing::writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + path + ".args.part'\n" +
                                            "echo $$ > '" + path + ".pid'\n" + "/bin/mv '" + path +
                                            ".args.part' '" + path + ".args'\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }
  const std::string& dir() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  bool ran(const std::string& name) const { return std::filesystem::exists(dir_.file(name + ".args")); }
  // The arguments of the first run, once it happened (empty after the wait).
  std::vector<std::string> argsOf(const std::string& name,
                                  std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) const {
    std::vector<std::string> out;
    if (!quillomar::testing::eventually([&] { return ran(name); }, wait)) return out;
    std::string text = quillomar::testing::readFile(dir_.file(name + ".args"));
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(text.substr(start, nl - start));
    return out;
  }
  // Waits until every program this test process started has ended. The
  // launcher starts its programs before it returns, so a fake that has not
  // marked itself as run by then was not started at all.
  static bool allEnded(std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    return quillomar::testing::eventually([] { return runningChildren() == 0; }, wait);
  }
  int pidOf(const std::string& name) const {
    std::string t = quillomar::testing::readFile(dir_.file(name + ".pid"));
    return t.empty() ? 0 : std::atoi(t.c_str());
  }

 private:
  // Children that have not ended (one that ended but is not reaped yet is done).
  static int runningChildren() {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc")) {
      std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat = quillomar::testing::readFile(e.path().string() + "/stat");
      auto close = stat.rfind(')');
      int ppid = 0;
      char state = 0;
      if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
      if (ppid == ::getpid() && state != 'Z' && state != 'X') ++n;
    }
    return n;
  }

  quillomar::testing::TempDir dir_;
};

}  // namespace quillomar::window::testing

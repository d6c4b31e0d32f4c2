// A child process with pipes on its standard input, output and error: the
// connector runs in one. The object owns the process and the pipe ends; it
// kills and reaps the child when it goes. The platform layer starts it.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/platform.h"
#include "core/result.h"

namespace quillomar::whatsapp::connector {

class Child {
 public:
  // `program` is a path; the environment is this process's with `env` on top.
  static Result<Child> start(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& env = {});
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  ~Child();

  // Writes all of `text` before the deadline; fails when the child's input is
  // closed or the deadline passes (the line may then be cut).
  Status write(const std::string& text, std::chrono::steady_clock::time_point deadline);
  // Reads the next line (without its line end) from standard output or error;
  // false at the end of the stream.
  bool readLine(std::string& line) { return readFrom(out_, outBuf_, line); }
  bool readErrLine(std::string& line) { return readFrom(err_, errBuf_, line); }
  // Closes its input: a well-behaved child ends by itself.
  void closeInput();
  void kill();
  // Waits for the child to end; its exit status, or -signal.
  int wait();
  long pid() const { return long(proc_.pid); }

 private:
  bool readFrom(platform::File& f, std::string& buf, std::string& line);
  // A whole line from the front of what was read; at the end of the stream
  // the unfinished rest as the last line.
  static bool takeLine(std::string& buf, std::string& line);
  static bool takeRest(std::string& buf, std::string& line);
  void release();
  platform::Process proc_;
  platform::File in_, out_, err_;
  std::string outBuf_, errBuf_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace quillomar::whatsapp::connector

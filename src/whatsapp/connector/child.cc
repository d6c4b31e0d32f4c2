/*
 * Runs the connector as a child process and exchanges lines of text with it over three pipes.
 * Output and error each have a buffer that keeps what was read beyond the current line. The
 * process is reaped once; its exit status is kept, so later waits return it again.
 */
#include "whatsapp/connector/child.h"

#include <algorithm>
#include <utility>

namespace quillomar::whatsapp::connector {

Result<Child> Child::start(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  auto started =
      platform::startChild(program, args, {.env = env, .pipeIn = true, .pipeOut = true, .pipeErr = true});
  if (!started) return started.error();
  Child c;
  c.proc_ = started->process;
  c.in_ = std::move(started->in);
  c.out_ = std::move(started->out);
  c.err_ = std::move(started->err);
  return c;
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // The child held so far must go first; overwriting its handle would leave it running with
    // nobody to reap it.
    release();
    // The source is left without a process, so its destructor does not kill the child that moved
    // here.
    proc_ = std::exchange(o.proc_, platform::Process{});
    in_ = std::move(o.in_);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    outBuf_ = std::move(o.outBuf_);
    errBuf_ = std::move(o.errBuf_);
    reaped_ = std::exchange(o.reaped_, false);
    status_ = o.status_;
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  // A reaped process is not killed again, since the system may have given its pid to another one.
  if (proc_.pid > 0 && !reaped_) {
    platform::killProcess(proc_);
    wait();
  }
  if (proc_.pid > 0) platform::releaseProcess(proc_);
  proc_ = {};
  in_.close();
  out_.close();
  err_.close();
}

Status Child::write(const std::string& text, std::chrono::steady_clock::time_point deadline) {
  if (!in_.valid()) return err("the connector's input is closed");
  std::string_view left = text;
  while (!left.empty()) {
    auto n = platform::writeSome(in_, left);
    if (!n) return err("write to the connector: " + n.message());
    left.remove_prefix(*n);
    // Nothing was taken, so wait for room, at most a second at a time, and look at the deadline
    // again before each wait.
    if (*n == 0) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (wait.count() <= 0) return err("the connector does not read its input");
      platform::waitWritable(in_, std::min(wait, std::chrono::milliseconds(1000)));
    }
  }
  return {};
}

bool Child::readFrom(platform::File& f, std::string& buf, std::string& line) {
  for (;;) {
    // One read may bring several lines: after "a\nb\nc" two calls return a and b from the buffer,
    // and c waits for more input.
    if (takeLine(buf, line)) return true;
    if (!f.valid()) return false;
    char chunk[65536];
    auto n = platform::readSome(f, chunk, sizeof chunk);
    // At the end of the stream or on a read error, an unfinished line is still returned; the call
    // after that returns false.
    if (!n || *n == 0) return takeRest(buf, line);
    buf.append(chunk, *n);
  }
}

void Child::closeInput() { in_.close(); }

void Child::kill() {
  if (proc_.pid > 0 && !reaped_) platform::killProcess(proc_);
}

int Child::wait() {
  if (proc_.pid <= 0) return -1;
  if (reaped_) return status_;
  status_ = platform::waitExitStatus(proc_);
  reaped_ = true;
  return status_;
}

bool Child::takeLine(std::string& buf, std::string& line) {
  auto nl = buf.find('\n');
  if (nl == std::string::npos) return false;
  line.assign(buf, 0, nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  buf.erase(0, nl + 1);
  return true;
}

bool Child::takeRest(std::string& buf, std::string& line) {
  if (buf.empty()) return false;
  line = std::move(buf);
  buf.clear();
  return true;
}

}  // namespace quillomar::whatsapp::connector

// What the child object does alike on every system; child.cc and child_win.cc
// hold the rest.
#include <utility>

#include "whatsapp/connector/child.h"

namespace quillomar::whatsapp::connector {

// The new object holds no process yet, so the release() inside the assignment has nothing to end.
Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, 0);
    proc_ = std::exchange(o.proc_, 0);
    // -1 marks a closed end, so releasing the source later does not close the pipes that moved
    // here.
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    outBuf_ = std::move(o.outBuf_);
    errBuf_ = std::move(o.errBuf_);
    reaped_ = std::exchange(o.reaped_, false);
    status_ = o.status_;
  }
  return *this;
}

Child::~Child() { release(); }

// Takes "ab" from "ab\r\ncd" and leaves "cd"; without a newline the buffer stays as it is, for the
// next read to extend.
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

// A 16 MiB voice recording converted to Ogg Opus in memory, against an
// `ffmpeg -c copy` process remuxing the same file. Seeded, so every run
// converts the same bytes.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "data.h"
#include "media/convert.h"
#include "report.h"

using namespace quillomar::bench;

namespace {

// Writes v with the highest byte first and drops leading zero bytes, so 0xA3 becomes one byte and
// 0x2AD7B1 three. Zero bytes after the first nonzero one are kept.
std::string id(uint32_t v) {
  std::string out;
  for (int s = 24; s >= 0; s -= 8)
    if ((v >> s) || !out.empty()) out.push_back(char((v >> s) & 0xFF));
  return out;
}

// The length always takes eight bytes: the first is overwritten with the marker 0x01, the other
// seven hold the number. A body of 19 bytes gives 01 00 00 00 00 00 00 13, and 56 bits are left
// for the length.
std::string size8(uint64_t n) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, n >>= 8) out[i] = char(n & 0xFF);
  out[0] = char(0x01);
  return out;
}

std::string el(uint32_t i, const std::string& body) { return id(i) + size8(body.size()) + body; }

// Exactly n bytes, highest first, padded with zeros: uint(1000000, 4) is 00 0F 42 40. Bits that do
// not fit in n bytes are dropped.
std::string uint(uint64_t v, int n) {
  std::string out(n, '\0');
  for (int i = n - 1; i >= 0; --i, v >>= 8) out[i] = char(v & 0xFF);
  return out;
}

// Clusters of 1,000 packets of 20 ms each, the way a browser records: the
// Segment and every Cluster of unknown size.
std::string recording(size_t target) {
  std::mt19937 rng(20261231);
  // The length 19 is given because the literal holds zero bytes; without it the string would end
  // at the first one.
  std::string head = std::string("OpusHead\x01\x01\x38\x01\x80\xBB\x00\x00\x00\x00\x00", 19);
  std::string out = el(0x1A45DFA3, el(0x4282, "webm") + el(0x4287, uint(4, 1)) + el(0x4285, uint(2, 1)));
  out += id(0x18538067) + std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
  out += el(0x1549A966, el(0x2AD7B1, uint(1000000, 4)));
  out += el(0x1654AE6B, el(0xAE, el(0xD7, uint(1, 1)) + el(0x83, uint(2, 1)) + el(0x86, "A_OPUS") +
                                     el(0x63A2, head) + el(0xE1, el(0x9F, uint(1, 1)) + el(0xB5, "\x47\x3B\x80\x00"))));
  uint64_t packet = 0;
  while (out.size() < target) {
    out += id(0x1F43B675) + std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
    // `packet` runs on across clusters while `k` restarts, so the second full cluster starts at
    // 1000 * 20 = 20000.
    out += el(0xE7, uint(packet * 20, 4));
    for (int k = 0; k < 1000 && out.size() < target; ++k, ++packet) {
      // The block's time counts from its cluster in a signed 16-bit field. The largest here is 999
      // * 20 = 19980, below the limit of 32767; much longer clusters would overflow it.
      std::string block = std::string("\x81", 1) + uint(uint64_t(k * 20), 2) + "\x80";
      size_t n = 120 + rng() % 160;
      std::string p(n, '\0');
      p[0] = char(0xF8);
      for (size_t i = 1; i < n; ++i) p[i] = char(rng());
      block += p;
      // Two size bytes, with 0x40 as the marker and 14 bits for the length. Blocks are 124 to 283
      // bytes; 283 is written as 41 1B.
      out += id(0xA3) + std::string{char(0x40 | (block.size() >> 8)), char(block.size() & 0xFF)} + block;
    }
  }
  return out;
}

// The time covers starting the process and its file reads and writes, not only the remuxing. A
// missing ffmpeg ends the child with 127 and so returns -1, like any other failure.
double runFfmpeg(const std::string& in, const std::string& out) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in.c_str(), "-c", "copy", out.c_str(),
           (char*)nullptr);
    // _exit skips the stdio cleanup, so output buffered by the parent before the fork is not
    // written twice.
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
  return seconds(start);
}

}  // namespace

int main() {
  const size_t size = quick() ? (2u << 20) : (16u << 20);
  std::string webm = recording(size);
  int runs = quick() ? 3 : 10;
  double best = 1e9;
  size_t outSize = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto ogg = quillomar::media::webmToOgg(webm);
    double t = seconds(start);
    if (!ogg.ok()) {
      std::fprintf(stderr, "conversion failed: %s\n", ogg.message().c_str());
      return 1;
    }
    outSize = ogg->ogg.size();
    best = std::min(best, t);
  }

  std::string dir = tempDir();
  std::string in = dir + "/in.webm", out = dir + "/out.ogg";
  std::ofstream(in, std::ios::binary) << webm;
  double anchor = 1e9;
  for (int i = 0; i < (quick() ? 1 : 3); ++i) {
    double t = runFfmpeg(in, out);
    if (t < 0) {
      // One failed run drops the anchor altogether, even if an earlier run succeeded.
      anchor = -1;
      break;
    }
    anchor = std::min(anchor, t);
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir.c_str());

  std::string work = std::to_string(size >> 20) + " MiB recording to Ogg Opus (" + std::to_string(outSize >> 10) +
                     " KiB out)";
  // Without an anchor the goal counts as missed. With an anchor of 50 ms, our best must be 5 ms or
  // less.
  bool met = anchor > 0 && best * 10 <= anchor;
  report(work, best * 1000, "ms", anchor > 0 ? anchor * 1000 : -1, ">= 10x faster than ffmpeg -c copy", met);
  return 0;
}

// Helpers of the media tests: a WebM builder for hand-made recordings, an Ogg
// page reader with its own bitwise CRC, and running a command for its output.
#pragma once
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quillomar::testing::media {

struct OggPage {
  uint8_t type = 0;
  uint64_t granule = 0;
  uint32_t serial = 0, seq = 0;
  bool crcOk = false;
  std::vector<uint8_t> lacing;
};
struct OggFile {
  bool wellFormed = false;  // every page parsed and the pages tile the bytes
  std::vector<OggPage> pages;
  std::vector<std::string> packets;  // reassembled across pages
};

struct Ran {
  int status = -1;
  std::string out;
};

inline std::string fixture(const std::string& name) {
  return readFile(std::string(QUILLOMAR_SOURCE_DIR) + "/tests/media/fixtures/" + name);
}

// EBML pieces: an element with a known size, or one whose size is unknown.
inline std::string ebmlId(uint32_t id) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    if ((id >> shift) || !out.empty()) out.push_back(char((id >> shift) & 0xFF));
  return out;
}

inline std::string ebmlSize(uint64_t n) {
  for (int len = 1; len <= 8; ++len) {
    if (n < (uint64_t(1) << (7 * len)) - 1) {
      std::string out(len, '\0');
      for (int i = len - 1; i >= 0; --i, n >>= 8) out[i] = char(n & 0xFF);
      out[0] = char(uint8_t(out[0]) | (0x80 >> (len - 1)));
      return out;
    }
  }
  return "";
}

inline std::string element(uint32_t id, const std::string& body) { return ebmlId(id) + ebmlSize(body.size()) + body; }

inline std::string unknownSized(uint32_t id) { return ebmlId(id) + std::string("\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8); }

inline std::string trackEntry(int number, const std::string& codec, const std::string& codecPrivate = "") {
  std::string body = element(0xD7, std::string(1, char(number))) + element(0x86, codec);
  if (!codecPrivate.empty()) body += element(0x63A2, codecPrivate);
  return element(0xAE, body);
}

inline std::string simpleBlock(int track, const std::string& packet, uint8_t flags = 0x80) {
  std::string body = ebmlSize(uint64_t(track));
  body += std::string("\x00\x00", 2);
  body.push_back(char(flags));
  return element(0xA3, body + packet);
}

// EBML header, then a Segment holding the tracks and one cluster of blocks.
inline std::string webm(const std::string& tracks, const std::string& blocks, bool unknownSizes = false) {
  std::string header = element(0x1A45DFA3, element(0x4282, "webm"));
  std::string tracksEl = element(0x1654AE6B, tracks);
  std::string cluster = element(0xE7, std::string(1, '\0')) + blocks;
  if (unknownSizes) return header + unknownSized(0x18538067) + tracksEl + unknownSized(0x1F43B675) + cluster;
  return header + element(0x18538067, tracksEl + element(0x1F43B675, cluster));
}

// A 20 ms single-frame Opus packet (960 samples) of n bytes.
inline std::string opusPacket(size_t n = 40) {
  std::string p(n, '\x55');
  p[0] = char(0xF8);  // CELT fullband, 20 ms, one frame
  return p;
}

inline uint32_t bitwiseCrc(const std::string& s) {
  uint32_t crc = 0;
  for (unsigned char c : s) {
    crc ^= uint32_t(c) << 24;
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

inline uint64_t le(const std::string& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(b[at + i]);
  return v;
}

inline OggFile readOgg(const std::string& b) {
  OggFile f;
  size_t pos = 0;
  std::string partial;
  while (pos < b.size()) {
    if (b.size() - pos < 27 || b.compare(pos, 4, "OggS") != 0 || b[pos + 4] != 0) return f;
    OggPage p;
    p.type = uint8_t(b[pos + 5]);
    p.granule = le(b, pos + 6, 8);
    p.serial = uint32_t(le(b, pos + 14, 4));
    p.seq = uint32_t(le(b, pos + 18, 4));
    size_t n = uint8_t(b[pos + 26]);
    if (b.size() - pos < 27 + n) return f;
    size_t body = 0;
    for (size_t i = 0; i < n; ++i) {
      p.lacing.push_back(uint8_t(b[pos + 27 + i]));
      body += p.lacing.back();
    }
    size_t len = 27 + n + body;
    if (b.size() - pos < len) return f;
    std::string page = b.substr(pos, len);
    uint32_t stored = uint32_t(le(page, 22, 4));
    page[22] = page[23] = page[24] = page[25] = 0;
    p.crcOk = bitwiseCrc(page) == stored;
    size_t at = pos + 27 + n;
    for (uint8_t l : p.lacing) {
      partial.append(b, at, l);
      at += l;
      if (l < 255) {
        f.packets.push_back(partial);
        partial.clear();
      }
    }
    f.pages.push_back(p);
    pos += len;
  }
  f.wellFormed = partial.empty();
  return f;
}

// Runs a shell command; its standard output and error, and its exit status.
inline Ran run(const std::string& command) {
  Ran r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline bool haveTool(const std::string& name) { return run("command -v " + name).status == 0; }

}  // namespace quillomar::testing::media

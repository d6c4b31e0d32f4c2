/*
 * Turns a WebM recording into Ogg Opus by moving its packets from one container to the other.
 * webmToOgg drives this: webmOpus walks the elements with ebmlVint and returns views into the
 * input, opusSamples feeds the running granule position, and oggPage wraps each packet in
 * checksummed pages. The input bytes must stay alive until the output is built, because the
 * packets are not copied before then.
 */
#include "media/convert.h"

#include <array>
#include <cstring>
#include <optional>

namespace quillomar::media {
namespace {

constexpr uint32_t kSegment = 0x18538067, kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kTrackNumber = 0xD7,
                   kCodecID = 0x86, kCodecPrivate = 0x63A2, kCluster = 0x1F43B675, kBlockGroup = 0xA0,
                   kBlock = 0xA1, kSimpleBlock = 0xA3;

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    t[i] = r;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// Tables for eight bytes at a time, all derived from the one above: entry i of
// table k is the CRC of byte i followed by k zero bytes. Same result, several
// times faster on a 16 MiB recording.
constexpr std::array<std::array<uint32_t, 256>, 8> makeSliceTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  t[0] = kCrcTable;
  for (int k = 1; k < 8; ++k)
    for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ kCrcTable[t[k - 1][i] >> 24];
  return t;
}
constexpr auto kSlices = makeSliceTables();

// Overwrites n bytes already present in `out`, lowest byte first, so the caller must have made
// room.
void putLE(std::string& out, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out[at + i] = char((v >> (8 * i)) & 0xFF);
}

uint64_t getLE(std::string_view b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | uint8_t(b[at + i]);
  return v;
}

// One page whose lacing either ends the packet (`ends`) or, for a piece of a
// longer packet, is 255 values of 255 with nothing after them.
void appendPage(std::string& out, uint8_t type, uint64_t granule, uint32_t serial, uint32_t seq,
                std::string_view piece, bool ends) {
  size_t start = out.size();
  size_t full = piece.size() / 255;
  size_t lacing = full + (ends ? 1 : 0);
  // The zeros also serve as the version byte and as the blank checksum field over which the CRC at
  // the end has to be taken.
  out.append(27, '\0');
  std::memcpy(out.data() + start, "OggS", 4);
  out[start + 5] = char(type);
  putLE(out, start + 6, granule, 8);
  putLE(out, start + 14, serial, 4);
  putLE(out, start + 18, seq, 4);
  out[start + 26] = char(uint8_t(lacing));
  out.append(full, char(0xFF));
  // A packet ends at the first lacing value below 255, so 510 bytes need 255, 255, 0; that zero
  // cannot be left out.
  if (ends) out.push_back(char(uint8_t(piece.size() % 255)));
  out.append(piece);
  putLE(out, start + 22, oggCrc(std::string_view(out).substr(start)), 4);
}

const std::string& defaultOpusHead() {
  static const std::string h = [] {
    std::string s = "OpusHead";
    s.push_back(1);   // version
    s.push_back(1);   // channels
    s.append("\x38\x01", 2);          // pre-skip 312
    s.append("\x80\xBB\x00\x00", 4);  // 48,000 Hz
    s.append("\x00\x00", 2);          // output gain
    s.push_back(0);   // mapping family
    return s;
  }();
  return h;
}

const std::string& opusTags() {
  static const std::string t = [] {
    std::string s = "OpusTags";
    s.append("\x09\x00\x00\x00", 4);
    s += "Quillomar";
    s.append(4, '\0');
    return s;
  }();
  return t;
}

}  // namespace

uint32_t oggCrc(std::string_view page) {
  uint32_t crc = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(page.data());
  size_t n = page.size();
  for (; n >= 8; n -= 8, p += 8) {
    uint32_t a = crc ^ (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    // The first of the eight bytes has seven more after it and so uses table 7, the last uses
    // table 0. The old CRC is 32 bits wide, so it is folded into the first four bytes only.
    crc = kSlices[7][a >> 24] ^ kSlices[6][(a >> 16) & 0xFF] ^ kSlices[5][(a >> 8) & 0xFF] ^ kSlices[4][a & 0xFF] ^
          kSlices[3][p[4]] ^ kSlices[2][p[5]] ^ kSlices[1][p[6]] ^ kSlices[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ *p) & 0xFF];
  return crc;
}

Result<Vint> ebmlVint(std::string_view b, bool keepMarker) {
  if (b.empty() || uint8_t(b[0]) == 0) return err("bad WebM number");
  uint8_t first = uint8_t(b[0]);
  size_t n = 1;
  while (!(first & (0x80 >> (n - 1)))) ++n;
  if (b.size() < n) return err("bad WebM number");
  uint64_t v = keepMarker ? first : (first & (0xFF >> n));
  for (size_t i = 1; i < n; ++i) v = (v << 8) | uint8_t(b[i]);
  Vint out{v, n, false};
  // A single byte 0xFF leaves 127 once the marker is gone, which equals 2^7 - 1 and so means an
  // unknown size.
  if (!keepMarker) out.allOnes = v == (uint64_t(1) << (7 * n)) - 1;
  return out;
}

Result<WebmOpus> webmOpus(std::string_view data) {
  if (data.size() < 4 || data.substr(0, 4) != std::string_view("\x1A\x45\xDF\xA3", 4)) return err("not a WebM file");

  WebmOpus out;
  std::optional<uint64_t> chosen;
  // The entry being read.
  uint64_t trackNumber = 0;
  std::string_view codecId, codecPrivate;
  auto clearEntry = [&] {
    trackNumber = 0;
    codecId = {};
    codecPrivate = {};
  };
  // An entry can be judged only after all its fields are read, since their order is not relied on.
  // This runs when the next entry or a block starts and once after the loop; the first Opus entry
  // wins.
  auto judge = [&] {
    if (!chosen && codecId == "A_OPUS") {
      chosen = trackNumber;
      out.codecPrivate = codecPrivate;
    }
  };

  size_t pos = 0;
  while (pos < data.size()) {
    auto id = ebmlVint(data.substr(pos), true);
    if (!id) break;
    auto size = ebmlVint(data.substr(pos + id->length), false);
    if (!size) break;
    size_t head = id->length + size->length;
    uint64_t el = id->value;
    // Containers are entered by stepping over their header alone, so their size is not used and
    // may be unknown. Their children then come up as ordinary elements of this flat loop.
    if (el == kSegment || el == kTracks || el == kCluster || el == kBlockGroup) {
      pos += head;
      continue;
    }
    if (el == kTrackEntry) {
      judge();
      clearEntry();
      pos += head;
      continue;
    }
    size_t rest = data.size() - pos - head;
    // A leaf of unknown size, or one cut off by the end of the data, stops the walk; packets
    // gathered before it are still used.
    if (size->allOnes || size->value > rest) break;
    std::string_view body = data.substr(pos + head, size_t(size->value));
    pos += head + size_t(size->value);

    if (el == kTrackNumber) {
      trackNumber = 0;
      for (unsigned char c : body) trackNumber = (trackNumber << 8) | c;
    } else if (el == kCodecID) {
      codecId = body;
    } else if (el == kCodecPrivate) {
      codecPrivate = body;
    } else if (el == kBlock || el == kSimpleBlock) {
      judge();
      clearEntry();
      auto track = ebmlVint(body, false);
      // Two bytes of timecode and one of flags follow the track number, hence the 3. Blocks of
      // other tracks are skipped.
      if (!track || body.size() < track->length + 3 || !chosen || track->value != *chosen) continue;
      uint8_t flags = uint8_t(body[track->length + 2]);
      if (flags & 0x06) return err("this recording uses laced blocks, which are not supported");
      std::string_view packet = body.substr(track->length + 3);
      if (!packet.empty()) out.packets.push_back(packet);
    }
  }
  judge();
  if (!chosen || *chosen == 0 || out.packets.empty()) return err("the recording has no Opus audio");
  return out;
}

// The top five bits of the first byte select the frame length, the low two the frame count. For
// 0xFC, config 31 gives 200 tenths of a millisecond and code 0 one frame: 200 * 1 * 48 / 10 = 960
// samples.
int opusSamples(std::string_view p) {
  if (p.empty()) return 0;
  uint8_t toc = uint8_t(p[0]);
  int config = toc >> 3;
  int tenths;  // frame duration in tenths of a millisecond
  if (config < 12) {
    static constexpr int d[] = {100, 200, 400, 600};
    tenths = d[config % 4];
  } else if (config < 16) {
    tenths = config % 2 ? 200 : 100;
  } else {
    static constexpr int d[] = {25, 50, 100, 200};
    tenths = d[config % 4];
  }
  int frames;
  switch (toc & 3) {
    case 0: frames = 1; break;
    case 1:
    case 2: frames = 2; break;
    default: frames = p.size() > 1 ? (uint8_t(p[1]) & 0x3F) : 0;
  }
  return tenths * frames * 48 / 10;
}

uint32_t oggPage(std::string& out, uint8_t type, uint64_t granule, uint32_t serial, uint32_t seq,
                 std::string_view packet) {
  if (packet.size() <= kMaxPagePacket) {
    appendPage(out, type, granule, serial, seq, packet, true);
    return 1;
  }
  // 255 × 255 bytes fill a page whose lacing does not end the packet.
  constexpr size_t kPiece = 255 * 255;
  uint32_t pages = 0;
  size_t at = 0;
  // With exactly 65,025 bytes one full page goes out here, and the page after the loop carries no
  // data, only the lacing value 0 that ends the packet.
  while (packet.size() - at > kMaxPagePacket) {
    uint8_t t = (pages == 0 ? (type & 2) : 1);
    appendPage(out, t, ~uint64_t(0), serial, seq + pages, packet.substr(at, kPiece), false);
    at += kPiece;
    ++pages;
  }
  appendPage(out, uint8_t(1 | (type & 4)), granule, serial, seq + pages, packet.substr(at), true);
  return pages + 1;
}

Result<OggOpus> webmToOgg(std::string_view webm) {
  auto w = webmOpus(webm);
  if (!w) return w.error();
  std::string_view head = w->codecPrivate;
  // A header that is too short or unlabelled is replaced by the default one, so the pre-skip at
  // bytes 10 and 11 can be read in either case.
  if (head.size() < 19 || head.substr(0, 8) != "OpusHead") head = defaultOpusHead();
  uint64_t preSkip = getLE(head, 10, 2);

  OggOpus out;
  size_t payload = 0;
  for (auto p : w->packets) payload += p.size() + p.size() / 255 + 1;
  out.ogg.reserve(payload + (w->packets.size() + 2) * 28 + head.size() + 64);

  uint32_t seq = 0;
  seq += oggPage(out.ogg, 2, 0, kOggSerial, seq, head);
  seq += oggPage(out.ogg, 0, 0, kOggSerial, seq, opusTags());
  uint64_t total = 0;
  for (size_t k = 0; k < w->packets.size(); ++k) {
    total += uint64_t(opusSamples(w->packets[k]));
    uint8_t type = k + 1 == w->packets.size() ? 4 : 0;
    seq += oggPage(out.ogg, type, total, kOggSerial, seq, w->packets[k]);
  }
  // Adding half a second rounds to the nearest: 100 packets of 960 samples with pre-skip 312 give
  // 95,688 + 24,000, which makes 2 seconds.
  int64_t secs = total > preSkip ? int64_t((total - preSkip + 24000) / 48000) : 0;
  out.seconds = secs < 1 ? 1 : int(std::min<int64_t>(secs, INT32_MAX));
  return out;
}

int oggOpusSeconds(std::string_view b) {
  size_t head = b.find("OpusHead");
  size_t page = b.rfind("OggS");
  if (head == std::string_view::npos || b.size() - head < 12) return 0;
  if (page == std::string_view::npos || b.size() - page < 14) return 0;
  uint64_t preSkip = getLE(b, head + 10, 2);
  uint64_t granule = getLE(b, page + 6, 8);
  // A position of -1 marks a page on which no packet ends, so it tells no length.
  if (granule == ~uint64_t(0) || preSkip >= granule) return 0;
  uint64_t secs = (granule - preSkip + 24000) / 48000;
  if (secs < 1) return 1;
  return secs > INT32_MAX ? INT32_MAX : int(secs);
}

}  // namespace quillomar::media

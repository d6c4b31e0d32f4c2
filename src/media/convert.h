// Recording conversion: WebM recordings with Opus audio become Ogg Opus files
// without decoding the audio, Ogg Opus durations are read from the last page,
// and fragmented MP4 videos are rewritten as plain MP4. Pure functions over
// bytes; any number may run at once.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quillomar::media {

// One EBML variable-length number. `allOnes` marks a size whose value bits are
// all 1 (an unknown size); it is never set when the marker bit is kept (IDs).
struct Vint {
  uint64_t value = 0;
  size_t length = 0;
  bool allOnes = false;
};
Result<Vint> ebmlVint(std::string_view bytes, bool keepMarker);  // "bad WebM number"

// The Opus track of a WebM file: its codec private data and its packets in file
// order, both pointing into the input.
struct WebmOpus {
  std::string_view codecPrivate;
  std::vector<std::string_view> packets;
};
Result<WebmOpus> webmOpus(std::string_view bytes);

// Samples at 48 kHz of one Opus packet, from its TOC byte.
int opusSamples(std::string_view packet);

inline constexpr uint32_t kOggSerial = 0x514C4D52;
// Largest packet that fits one page: 255 lacing values.
inline constexpr size_t kMaxPagePacket = 255 * 255 - 1;

// Appends the packet as Ogg pages starting with sequence number `seq`, and
// returns how many pages it took. A packet of up to 65,024 bytes takes one page;
// a longer one is continued over several, the pages before its end carrying
// the granule position -1 (no packet ends there) and the last one `granule`.
// Header type 2 (first page) stays on the first page only, 4 (last page) on the
// last only; continuation pages get 1.
uint32_t oggPage(std::string& out, uint8_t headerType, uint64_t granule, uint32_t serial, uint32_t seq,
                 std::string_view packet);
// Ogg's CRC-32 of a page.
uint32_t oggCrc(std::string_view page);

struct OggOpus {
  std::string ogg;
  int seconds = 0;  // at least 1
};
Result<OggOpus> webmToOgg(std::string_view webm);

// Whole seconds of an Ogg Opus file; 0 when it cannot be told.
int oggOpusSeconds(std::string_view ogg);

// The bytes as a plain MP4 file when they are a fragmented one; otherwise, and
// whenever the rewrite fails, the bytes unchanged.
std::string plainMP4(std::string bytes);
// The same with the FFmpeg that `library` gives, asked for only when the bytes
// are fragmented (the one above loads the process's own at that point).
struct AvLibrary;
std::string plainMP4(std::string bytes, const std::function<Result<const AvLibrary*>()>& library);
// Whether the bytes are an MP4 file with movie fragments (moof boxes, or an mvex
// box in the movie box).
bool fragmentedMP4(std::string_view bytes);

}  // namespace quillomar::media

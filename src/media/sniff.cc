/*
 * Works out an attachment's kind and MIME type from at most its first 512 bytes, and turns to the
 * name's extension when the bytes do not settle it. sniffContentType tries byte-order marks, fixed
 * signatures, the MP4, WebM and MP3 structure checks, the late signatures, then text or binary,
 * and the first hit wins. sniff maps that answer to a kind and looks at the raw bytes again for
 * M4A, Opus and AAC. No state changes between calls, so they need no order or lock.
 */
#include "media/sniff.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>

#include "core/text.h"

namespace quillomar::media {
namespace {

uint8_t at(std::string_view b, size_t i) { return uint8_t(b[i]); }

bool startsWith(std::string_view b, std::string_view sig) { return b.substr(0, sig.size()) == sig; }

// A pattern with a mask: byte i matches when (b[i] & mask[i]) == pattern[i].
struct Signature {
  std::string_view pattern, mask;
  const char* type;
};

// A pattern has to be zero wherever its mask is zero, or it could never match. In the RIFF rows
// bytes 4 to 7 hold a length and are masked out, while the form type after them is still compared.
bool matches(std::string_view b, const Signature& s) {
  if (b.size() < s.pattern.size()) return false;
  for (size_t i = 0; i < s.pattern.size(); ++i)
    if ((at(b, i) & uint8_t(s.mask[i])) != uint8_t(s.pattern[i])) return false;
  return true;
}

using namespace std::string_view_literals;

// Image, audio, video, font and archive signatures, in the standard's order.
const Signature kSignatures[] = {
    {"\x00\x00\x01\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "\xFF\xFF\xFF\xFF"sv, "image/x-icon"},
    {"BM"sv, "\xFF\xFF"sv, "image/bmp"},
    {"GIF87a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"GIF89a"sv, "\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "\xFF\xFF\xFF"sv, "image/jpeg"},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3"sv, "\xFF\xFF\xFF"sv, "audio/mpeg"},
    {"OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
};

const Signature kLate[] = {
    {"wOFF"sv, "\xFF\xFF\xFF\xFF"sv, "font/woff"},
    {"wOF2"sv, "\xFF\xFF\xFF\xFF"sv, "font/woff2"},
    {"\x1F\x8B\x08"sv, "\xFF\xFF\xFF"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "\xFF\xFF\xFF\xFF"sv, "application/zip"},
    {"Rar \x1A\x07\x00"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/x-rar-compressed"},
    {"%PDF-"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/pdf"},
    {"%!PS-Adobe-"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "application/postscript"},
};

// The first four bytes are the box length, big-endian, so 00 00 00 18 is 24. A box that does not
// lie wholly within b is no match.
bool isMP4(std::string_view b) {
  if (b.size() < 12) return false;
  uint32_t box = uint32_t(at(b, 0)) << 24 | uint32_t(at(b, 1)) << 16 | uint32_t(at(b, 2)) << 8 | at(b, 3);
  if (b.size() < box || box % 4 != 0) return false;
  if (b.substr(4, 4) != "ftyp") return false;
  if (b.substr(8, 3) == "mp4") return true;
  // Bytes 12 to 15 are the minor version; compatible brands follow from 16, four bytes each. A box
  // of 24 has them at 16 and 20.
  for (size_t i = 16; i + 3 <= box; i += 4)
    if (b.substr(i, 3) == "mp4") return true;
  return false;
}

// Searches the start of the EBML header for the DocType ID, 42 82, instead of walking the
// elements; Matroska with another DocType is refused.
bool isWebM(std::string_view b) {
  if (!startsWith(b, "\x1A\x45\xDF\xA3"sv)) return false;
  for (size_t i = 4; i + 1 < b.size() && i < 38; ++i) {
    if (at(b, i) != 0x42 || at(b, i + 1) != 0x82) continue;
    size_t j = i + 2;
    if (j >= b.size()) break;
    size_t n = 1;
    // The length of the size field is the number of leading zero bits in its first byte plus one:
    // 0x84 gives n = 1, 0x40 gives n = 2. The size is skipped, not used. The limit of 8 ends the
    // loop on a zero byte.
    for (uint8_t mask = 0x80; n < 8 && !(at(b, j) & mask); mask >>= 1) ++n;
    j += n;
    if (j + 4 > b.size()) break;
    if (b.substr(j, 4) == "webm") return true;
  }
  return false;
}

// An MPEG audio frame header at `s` (layer I to III, a valid bit rate and rate).
bool mp3Header(std::string_view b, size_t s) {
  if (b.size() < s + 4) return false;
  if (at(b, s) != 0xFF || (at(b, s + 1) & 0xE0) != 0xE0) return false;
  if (((at(b, s + 1) & 0x06) >> 1) == 0) return false;
  if (((at(b, s + 2) & 0xF0) >> 4) == 15) return false;
  if (((at(b, s + 2) & 0x0C) >> 2) == 3) return false;
  return true;
}

// Needs a header that mp3Header accepted: its refusal of bit-rate index 15 and rate index 3 keeps
// these lookups inside the tables. FF FB 90 means 128000 bit/s at 44100 Hz, so 128000 * 144 /
// 44100 gives 417 bytes, or 418 with the padding bit set.
size_t mp3FrameSize(std::string_view b, size_t s) {
  static constexpr int mp3[] = {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000,
                                112000, 128000, 160000, 192000, 224000, 256000, 320000};
  static constexpr int mp25[] = {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000,
                                 64000, 80000, 96000, 112000, 128000, 144000, 160000};
  static constexpr int rates[] = {44100, 48000, 32000};
  int version = (at(b, s + 1) & 0x18) >> 3;
  int idx = (at(b, s + 2) & 0xF0) >> 4;
  int bitrate = (version & 1) ? mp3[idx] : mp25[idx];
  int freq = rates[(at(b, s + 2) & 0x0C) >> 2];
  int pad = (at(b, s + 2) & 0x02) >> 1;
  size_t size = size_t(bitrate) * (version == 1 ? 72 : 144) / size_t(freq);
  return size + (pad ? 1 : 0);
}

// One header is a weak sign, so a second must follow exactly one frame later. Bit-rate index 0
// yields a size of 0 or 1, which the lower bound of 4 refuses.
bool isMP3(std::string_view b) {
  if (!mp3Header(b, 0)) return false;
  size_t skip = mp3FrameSize(b, 0);
  if (skip < 4 || skip > b.size()) return false;
  return mp3Header(b, skip);
}

// Tab, line feed, form feed, carriage return and escape pass as text, and so does every byte from
// 0x20 up, which lets UTF-8 through. Empty input is text.
bool binary(std::string_view b) {
  for (unsigned char c : b)
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) return true;
  return false;
}

std::string cutParams(std::string t) {
  if (auto semi = t.find(';'); semi != std::string::npos) t.resize(semi);
  return t;
}

}  // namespace

std::string sniffContentType(std::string_view b) {
  b = b.substr(0, 512);
  // Comes first because UTF-16 text is often full of zero bytes that binary would reject, and FF
  // FE could also pass for the start of an MPEG frame.
  if (startsWith(b, "\xFE\xFF"sv) || startsWith(b, "\xFF\xFE"sv) || startsWith(b, "\xEF\xBB\xBF"sv))
    return "text/plain";
  for (const auto& s : kSignatures)
    if (matches(b, s)) return s.type;
  if (isMP4(b)) return "video/mp4";
  if (isWebM(b)) return "video/webm";
  if (isMP3(b)) return "audio/mpeg";
  for (const auto& s : kLate)
    if (matches(b, s)) return s.type;
  return binary(b) ? "application/octet-stream" : "text/plain";
}

Sniffed sniff(std::string_view name, std::string_view bytes) {
  bytes = bytes.substr(0, 512);
  std::string ct = sniffContentType(bytes);
  // Only JPEG and PNG become images; a GIF or WebP falls through to the end as a document typed by
  // its extension.
  if (ct.rfind("image/jpeg", 0) == 0 || ct.rfind("image/png", 0) == 0) return {"image", cutParams(ct)};
  // Before the video rule: an M4A or M4B file lists an mp4 brand among its
  // compatible ones too, and would otherwise go out as a video.
  if (bytes.size() > 11 && bytes.substr(4, 4) == "ftyp" && bytes.substr(8, 2) == "M4" &&
      (bytes[10] == 'A' || bytes[10] == 'B'))
    return {"audio", "audio/mp4"};
  if (ct.rfind("video/mp4", 0) == 0) return {"video", "video/mp4"};
  if (ct == "application/ogg" && bytes.find("OpusHead") != std::string_view::npos)
    return {"voice", "audio/ogg; codecs=opus"};
  if (ct == "audio/mpeg") return {"audio", "audio/mpeg"};
  // An ADTS header: twelve sync bits and layer 0, with the version and CRC bits ignored, so F0,
  // F1, F8 and F9 pass. mp3Header refuses layer 0, so the two do not overlap.
  if (bytes.size() >= 2 && at(bytes, 0) == 0xFF && (at(bytes, 1) & 0xF6) == 0xF0) return {"audio", "audio/aac"};
  // The sniffed type is dropped and the name decides: plain text called a.csv becomes text/csv,
  // without its charset.
  std::string t = cutParams(typeForExtension(asciiLower(extensionOf(name))));
  return {"document", t.empty() ? "application/octet-stream" : t};
}

// Gives "gz" for a.tar.gz and nothing for dir.d/file or a name ending in a dot. Case is kept, so
// sniff lowers it before the table lookup.
std::string extensionOf(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return std::string(name.substr(dot + 1));
}

std::string typeForExtension(std::string_view ext) {
  // Built on the first call and then only read; std::less<> lets find take a string_view without
  // building a string.
  static const std::map<std::string, std::string, std::less<>> table = {
      {"3gp", "video/3gpp"},
      {"7z", "application/x-7z-compressed"},
      {"aac", "audio/aac"},
      {"avi", "video/x-msvideo"},
      {"bmp", "image/bmp"},
      {"csv", "text/csv; charset=utf-8"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"epub", "application/epub+zip"},
      {"gif", "image/gif"},
      {"gz", "application/gzip"},
      {"heic", "image/heic"},
      {"htm", "text/html; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"ico", "image/vnd.microsoft.icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"json", "application/json"},
      {"key", "application/vnd.apple.keynote"},
      {"m4a", "audio/mp4"},
      {"m4b", "audio/mp4"},
      {"m4v", "video/mp4"},
      {"md", "text/markdown; charset=utf-8"},
      {"mkv", "video/x-matroska"},
      {"mov", "video/quicktime"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"mpeg", "video/mpeg"},
      {"mpg", "video/mpeg"},
      {"numbers", "application/vnd.apple.numbers"},
      {"odp", "application/vnd.oasis.opendocument.presentation"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"oga", "audio/ogg"},
      {"ogg", "audio/ogg"},
      {"ogv", "video/ogg"},
      {"opus", "audio/ogg"},
      {"pages", "application/vnd.apple.pages"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"rar", "application/vnd.rar"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"tar", "application/x-tar"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"txt", "text/plain; charset=utf-8"},
      {"vcf", "text/vcard"},
      {"wav", "audio/wav"},
      {"weba", "audio/webm"},
      {"webm", "video/webm"},
      {"webp", "image/webp"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xml", "text/xml; charset=utf-8"},
      {"zip", "application/zip"},
  };
  auto it = table.find(ext);
  return it == table.end() ? std::string() : it->second;
}

}  // namespace quillomar::media

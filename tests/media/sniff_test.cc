/*
 * Checks how the type of a file is told from its first bytes, with the file name as the second
 * source. One function returns the kind and MIME type used for an attachment, the other a bare
 * content type from the bytes alone. Small helpers build just enough of a container header for the
 * signature to match, and real recordings and videos come from fixtures.
 */
#include "media/sniff.h"

#include <gtest/gtest.h>

#include "media/images.h"
#include "media/media_support.h"

namespace quillomar::media {
namespace {

using namespace quillomar::testing::media;

// The box size counts its own eight bytes of size and type: major "mp42" and brands "isom" give a
// body of 12 and a size of 20. The four zero bytes are the minor version, and the 64 zeros at the
// end lie outside the box.
std::string ftyp(const std::string& major, const std::string& brands) {
  std::string body = major + std::string(4, '\0') + brands;
  return be32(uint32_t(body.size() + 8)) + "ftyp" + body + std::string(64, '\0');
}

// Two MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz (417 bytes each).
std::string mp3Frames() {
  // The length 4 is given because the header ends in a zero byte, which a plain literal would
  // lose. With 413 more bytes, the second frame header starts exactly at 417, where the first
  // frame ends.
  std::string frame = std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\0');
  return frame + frame;
}

// A recognised signature wins over the name, so a JPEG called x.png is still image/jpeg. The
// extension is used when the bytes say nothing, and it must belong to the last path element:
// neither "a.b/c" nor "dir.pdf\file" has one.
TEST(Sniff, TellsKindAndTypeFromTheBytes) {
  // An M4A major brand decides even when mp42 is among the compatible brands, so that row stays
  // audio.
  struct Case {
    const char* name;
    std::string file, bytes, kind, mime;
  } cases[] = {
      {"JPEG", "x.jpg", makeJPEG(8, 8), "image", "image/jpeg"},
      {"JPEG named png", "x.png", makeJPEG(8, 8), "image", "image/jpeg"},
      {"PNG", "x.bin", makePNG(8, 8), "image", "image/png"},
      {"MP4 by major brand", "x.mov", ftyp("mp42", "isom"), "video", "video/mp4"},
      {"MP4 by compatible brand", "x.bin", ftyp("isom", "iso2mp41"), "video", "video/mp4"},
      {"real fragmented MP4", "x.mp4", fixture("frag.mp4"), "video", "video/mp4"},
      {"Ogg Opus", "x.ogg", std::string("OggS\0\x02", 6) + std::string(22, '\0') + "OpusHead", "voice",
       "audio/ogg; codecs=opus"},
      {"Ogg without Opus", "x.ogg", std::string("OggS\0\x02", 6) + std::string(22, '\0') + "\x01vorbis", "document",
       "audio/ogg"},
      {"MP3 with ID3", "x.mp3", "ID3\x04" + std::string(40, '\0'), "audio", "audio/mpeg"},
      {"MP3 frames", "x.bin", mp3Frames(), "audio", "audio/mpeg"},
      {"M4A", "x.m4a", ftyp("M4A ", "M4A isom"), "audio", "audio/mp4"},
      {"M4A that also names mp42 stays audio", "x.m4a", ftyp("M4A ", "M4A isommp42"), "audio", "audio/mp4"},
      {"M4B", "x.m4b", ftyp("M4B ", "M4B "), "audio", "audio/mp4"},
      {"ADTS AAC", "x.aac", std::string("\xFF\xF1\x50\x80", 4) + std::string(20, '\0'), "audio", "audio/aac"},
      {"WebM is a document", "x.webm", fixture("chromium.webm"), "document", "video/webm"},
      {"GIF is a document", "x.gif", "GIF89a" + std::string(20, '\0'), "document", "image/gif"},
      {"PDF", "report.pdf", "%PDF-1.7\n", "document", "application/pdf"},
      {"type cut at the semicolon", "notes.txt", "hello", "document", "text/plain"},
      {"unknown extension", "x.qqq", "hello", "document", "application/octet-stream"},
      {"no extension", "README", "hello", "document", "application/octet-stream"},
      {"dot only in a folder", "a.b/c", "hello", "document", "application/octet-stream"},
      {"backslash folders", "C:\\dir.pdf\\file", "hello", "document", "application/octet-stream"},
      {"empty", "x.bin", "", "document", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sniffed s = sniff(c.file, c.bytes);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.mime, c.mime);
  }
}

// No file name is passed here, so text is reported as text/plain, where sniff calls the same sort
// of bytes application/octet-stream when the extension is unknown. The MP4 row declares a box of
// 0x400 = 1024 bytes but supplies 16, and is not accepted as MP4.
TEST(SniffContentType, FindsTheSignaturesTheStoreNeeds) {
  struct Case {
    const char* name;
    std::string bytes, type;
  } cases[] = {
      {"ffmpeg WebM", fixture("ffmpeg.webm"), "video/webm"},
      {"Chromium WebM", fixture("chromium.webm"), "video/webm"},
      {"Matroska is no WebM", std::string("\x1A\x45\xDF\xA3\x93\x42\x82\x88matroska", 16), "application/octet-stream"},
      {"Ogg", std::string("OggS\0", 5), "application/ogg"},
      {"MP4 box larger than the bytes", std::string("\x00\x00\x04\x00" "ftypmp42", 12) + "xxxx", "application/octet-stream"},
      {"text", "just words", "text/plain"},
      {"binary", std::string("\x01\x02\x03", 3), "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sniffContentType(c.bytes), c.type);
  }
}

}  // namespace
}  // namespace quillomar::media
